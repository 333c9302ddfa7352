#include <functional>
#include <memory>
#include <optional>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTemporaryFile>
#include <QTest>
#include <QWindow>

#include "WindowTestSupport.h"
#include "ui/forms/ChooseDirDlg.h"
#include "ui/forms/Dir_Dialog.h"
#include "ui/forms/Options_Dialog.h"
#include "ui/toolkit/Image.h"
#include "ui/toolkit/TabControl.h"

using testing_support::TempMachine;
using testing_support::WindowRun;
using testing_support::WriteLogo;

namespace {

using MakeWindow = std::function<TForm*(TZorvelin_Form& main)>;

template <class Dialog> MakeWindow Make() {
    return [](TZorvelin_Form& main) -> TForm* { return new Dialog(&main); };
}

// The factor that this run of the suite is scaled by (ctest runs it at several).
qreal Factor() {
    return qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble();
}

// The pixels on the screen of the window at the screen's top left corner.
QImage OnScreen(QWidget& window) {
    window.repaint();
    const QImage screen = window.screen()->grabWindow(0).toImage();
    return screen.copy(QRect(QPoint(0, 0), window.size() * window.devicePixelRatio()))
        .convertToFormat(QImage::Format_RGB32);
}

// The window as it draws itself on a screen of scale 1.
QImage AtScaleOne(QWidget& window) {
    QImage picture(window.size(), QImage::Format_RGB32);
    picture.setDevicePixelRatio(1);
    window.render(&picture);
    return picture;
}

QImage Magnified(const QImage& picture, int factor) {
    return picture.scaled(picture.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// Where two pictures of the same size differ: the bounding rectangle of their differing pixels.
QRect DifferingArea(const QImage& one, const QImage& other) {
    QRect area;
    for (int y = 0; y < one.height(); ++y) {
        for (int x = 0; x < one.width(); ++x) {
            if (one.pixel(x, y) != other.pixel(x, y))
                area |= QRect(x, y, 1, 1);
        }
    }
    return area;
}

// The columns of a part of a picture that hold ink (text), as a row of flags.
std::vector<bool> InkColumns(const QImage& picture, const QRect& part) {
    std::vector<bool> inked;
    for (int x = part.left(); x <= part.right(); ++x) {
        bool ink = false;
        for (int y = part.top(); y <= part.bottom() && !ink; ++y)
            ink = qGray(picture.pixel(x, y)) < 64;
        inked.push_back(ink);
    }
    return inked;
}

struct TextExtent {
    int width = 0;     // from the first column of ink to the last
    int widestGap = 0; // the widest run of columns without ink inside it
};

TextExtent Extent(const std::vector<bool>& inked) {
    TextExtent extent;
    int first = -1, gap = 0;
    for (int x = 0; x < int(inked.size()); ++x) {
        if (!inked[x]) {
            ++gap;
            continue;
        }
        if (first < 0)
            first = x;
        else
            extent.widestGap = std::max(extent.widestGap, gap);
        extent.width = x - first + 1;
        gap = 0;
    }
    return extent;
}

// An area of the window in the window's own pixels at the factor.
QRect DeviceArea(const QRect& logical, qreal factor) {
    return QRect(QPoint(qCeil(logical.left() * factor), qCeil(logical.top() * factor)),
                 QPoint(qFloor((logical.right() + 1) * factor) - 1,
                        qFloor((logical.bottom() + 1) * factor) - 1));
}

QRect DeviceArea(const QWidget& control, qreal factor) {
    return DeviceArea(QRect(control.mapTo(control.window(), QPoint(0, 0)), control.size()), factor);
}

// Where a control shows its text, in its window: inside its frame, or on the first tab.
QRect TextArea(const QWidget& control) {
    QRect area = control.rect();
    if (auto* tabs = qobject_cast<const TTabControl*>(&control))
        area = tabs->TabBar()->tabRect(0).translated(tabs->TabBar()->pos());
    return QRect(control.mapTo(control.window(), area.topLeft()), area.size())
        .adjusted(3, 3, -3, -3);
}

} // namespace

Q_DECLARE_METATYPE(MakeWindow)

// The windows on a screen that Qt scales by QT_SCALE_FACTOR: at a whole factor each window is
// its picture at scale 1 magnified by whole pixels, its texts as wide as at scale 1 times the
// factor and never spread apart, and the mouse, the keyboard and a screen reader find every
// control where it is drawn.
class ScaledWindowTest : public QObject {
    Q_OBJECT

  private:
    std::optional<TempMachine> machine;
    std::optional<WindowRun> run;
    std::unique_ptr<TForm> dialog;

    // The window of a row: the main window, or a dialog opened above it.
    TForm& Show(const MakeWindow& make) {
        TForm* window = &run->form();
        if (make) {
            dialog.reset(make(run->form()));
            window = dialog.get();
            // The screen's picture shows the dialog alone.
            run->form().hide();
        }
        window->show();
        window->move(0, 0);
        window->activateWindow();
        [&] { QVERIFY(QTest::qWaitForWindowExposed(window)); }();
        return *window;
    }

    static void AddWindows() {
        QTest::addColumn<MakeWindow>("make");
        QTest::newRow("main window") << MakeWindow();
        QTest::newRow("logo directories") << Make<TDir_Dialog>();
        QTest::newRow("options") << Make<TOptionsForm>();
        QTest::newRow("directory chooser") << Make<TChooseDirDlg>();
    }

  private slots:
    void init() {
        machine.emplace();
        WriteLogo(*machine, "Logo.sys", "START", 1);
        run.emplace(std::vector<std::string>{});
        QCOMPARE(run->form().devicePixelRatio(), Factor());
    }
    void cleanup() {
        dialog.reset();
        run.reset();
        machine.reset();
    }

    void windowIsItsScaleOnePictureMagnified_data() { AddWindows(); }
    void windowIsItsScaleOnePictureMagnified() {
        QFETCH(MakeWindow, make);
        TForm& window = Show(make);
        const qreal factor = Factor();
        if (factor != qRound(factor))
            QSKIP("a factor that is not whole magnifies by uneven pixels");
        const QImage onScreen = OnScreen(window);
        QCOMPARE(onScreen.size(), window.size() * factor);
        QImage expected = Magnified(AtScaleOne(window), qRound(factor));
        // The preview is drawn from the picture's own pixels at the screen's resolution.
        for (TImage* image : window.findChildren<TImage*>()) {
            const QRect area = DeviceArea(*image, factor);
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x)
                    expected.setPixel(x, y, onScreen.pixel(x, y));
            }
        }
        QCOMPARE(DifferingArea(onScreen, expected), QRect());
    }

    // Texts in the bitmap font: a tab's caption, a button's, a list row, the status bar.
    void textIsAsWideAsAtScaleOneTimesTheFactor_data() {
        QTest::addColumn<QString>("control");
        QTest::newRow("tab") << "Main_Tab_Control";
        QTest::newRow("button") << "Randomize_All_Button";
        QTest::newRow("list") << "Dir_List_Box";
        QTest::newRow("status bar") << "Status_Bar";
    }
    void textIsAsWideAsAtScaleOneTimesTheFactor() {
        QFETCH(QString, control);
        auto* list = run->control<QListWidget>("Dir_List_Box");
        list->clear();
        list->addItem("C:\\LOGOS\\BOOT");
        TForm& window = Show({});
        const qreal factor = Factor();
        const QWidget* shown = window.findChild<QWidget*>(control);
        QVERIFY(shown);
        const QRect text = TextArea(*shown);
        const std::vector<bool> scaled = InkColumns(OnScreen(window), DeviceArea(text, factor));
        const std::vector<bool> one = InkColumns(AtScaleOne(window), text);
        const TextExtent atScale = Extent(scaled), atOne = Extent(one);
        QVERIFY2(atOne.width > 10 && atOne.widestGap > 0, "the control shows a text");
        // Within a pixel at scale 1 where the factor is not whole.
        const int slack = factor == qRound(factor) ? 0 : qCeil(factor);
        QVERIFY2(std::abs(atScale.width - atOne.width * factor) <= slack,
                 qPrintable(QString("%1 pixels wide at %2, %3 at 1")
                                .arg(atScale.width)
                                .arg(factor)
                                .arg(atOne.width)));
        QVERIFY2(atScale.widestGap <= atOne.widestGap * factor + slack,
                 qPrintable(QString("a gap of %1 pixels between letters at %2, %3 at 1")
                                .arg(atScale.widestGap)
                                .arg(factor)
                                .arg(atOne.widestGap)));
    }

    // A click on a button presses it, up to its last pixel and not one beyond: the click goes
    // through the window system in the screen's pixels and back into the window's.
    void clickHitsTheControlDrawnThere_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("atLastPixel");
        for (const char* name : {"Add_Button", "Remove_Button", "Randomize_Button",
                                 "Randomize_All_Button", "Exit_Button"}) {
            QTest::newRow(qPrintable(QString(name) + " centre")) << name << false;
            QTest::newRow(qPrintable(QString(name) + " corner")) << name << true;
        }
    }
    void clickHitsTheControlDrawnThere() {
        QFETCH(QString, button);
        QFETCH(bool, atLastPixel);
        TForm& window = Show({});
        auto* pressed = window.findChild<QPushButton*>(button);
        QVERIFY(pressed);
        // Only the press is looked at: the buttons' handlers open dialogs and boxes.
        QStringList hit;
        for (QPushButton* each : window.findChildren<QPushButton*>())
            connect(each, &QPushButton::pressed, this, [&hit, each] { hit << each->objectName(); });
        const QRect area(pressed->mapTo(&window, QPoint(0, 0)), pressed->size());
        const QPoint inside = atLastPixel ? area.bottomRight() : area.center();
        QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, inside);
        QCOMPARE(hit, QStringList{button});
        QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, inside);
        hit.clear();
        const QPoint beyond(area.right() + 1, area.center().y());
        QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, beyond);
        QVERIFY(!hit.contains(button));
        QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, beyond);
    }

    // The preview shows the logo with the screen's own pixels: at a whole factor it is not made of
    // blocks of the factor's size, as a magnified picture of scale 1 is.
    void previewUsesTheScreensOwnPixels() {
        TForm& window = Show({});
        const int factor = qRound(Factor());
        if (factor != Factor() || factor == 1)
            QSKIP("only a whole factor above 1 magnifies by blocks");
        const QImage onScreen = OnScreen(window);
        const QRect area = DeviceArea(*window.findChild<TImage*>("Logo_Bitmap"), factor);
        int finer = 0;
        for (int y = area.top(); y + factor <= area.bottom(); y += factor) {
            for (int x = area.left(); x + factor <= area.right(); x += factor) {
                for (int inside = 1; inside < factor * factor; ++inside) {
                    if (onScreen.pixel(x + inside % factor, y + inside / factor) !=
                        onScreen.pixel(x, y)) {
                        ++finer;
                        break;
                    }
                }
            }
        }
        QVERIFY2(finer > area.width() * area.height() / (factor * factor) / 10,
                 qPrintable(QString("%1 blocks of %2 pixels hold more than one colour")
                                .arg(finer)
                                .arg(factor * factor)));
    }

    // A screen reader finds each control inside the area that it is drawn in, and inside its
    // window.
    void accessibleGeometryIsWhereTheControlsAreDrawn_data() { AddWindows(); }
    void accessibleGeometryIsWhereTheControlsAreDrawn() {
        QFETCH(MakeWindow, make);
        TForm& window = Show(make);
        QAccessibleInterface* windowAccessible = QAccessible::queryAccessibleInterface(&window);
        QVERIFY(windowAccessible);
        const QRect windowArea = windowAccessible->rect();
        QCOMPARE(windowArea, QRect(window.mapToGlobal(QPoint(0, 0)), window.size()));
        int looked = 0;
        for (QWidget* control : window.findChildren<QWidget*>()) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
            if (!control->isVisible() || control->isWindow() || !accessible)
                continue;
            const QRect drawn(control->mapToGlobal(QPoint(0, 0)), control->size());
            QVERIFY2(drawn.contains(accessible->rect()) && windowArea.contains(accessible->rect()),
                     qPrintable(control->objectName()));
            ++looked;
        }
        QVERIFY(looked > 5);
    }
};

int main(int argc, char** argv) {
    // A screen on which the main window fits at scale 3.
    QTemporaryFile screens;
    if (!screens.open())
        return 1;
    screens.write(R"({"windowFrameMargins": false,)"
                  R"( "screens": [{"name": "large", "width": 2400, "height": 2400}]})");
    screens.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screens.fileName().toLocal8Bit());
    QApplication application(argc, argv);
    ScaledWindowTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "ScaledWindowTest.moc"
