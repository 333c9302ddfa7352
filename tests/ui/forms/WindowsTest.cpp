/*
 * Opens the main window on a new machine before each test row and inspects it, the dialogs and the
 * help window through their Qt flags, their accessible names and the pixels they draw. Dialogs are
 * made inside the tests with the main window or another dialog as opener, so they are gone before
 * cleanup() takes down the run and then the machine. Where a property of a font could mislead, the
 * text is drawn and measured instead.
 */
#include <functional>
#include <memory>
#include <optional>

#include <QAbstractButton>
#include <QAccessible>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QWindow>

#include "WindowTestSupport.h"
#include "ui/forms/ChooseDirDlg.h"
#include "ui/forms/Dir_Dialog.h"
#include "ui/forms/Options_Dialog.h"
#include "ui/toolkit/Dialogs.h"
#include "ui/toolkit/HelpWindow.h"
#include "ui/toolkit/StaticText.h"
#include "ui/toolkit/WindowApplication.h"

using testing_support::TempMachine;
using testing_support::WindowRun;

namespace {

using MakeDialog = std::function<std::unique_ptr<TForm>(QWidget* opener)>;

// Wraps a dialog's type in a function object, so that a data table can hold it as a value. The
// caller owns the dialog it gets, and the opener is handed to the constructor.
template <class Dialog> MakeDialog Make() {
    return [](QWidget* opener) { return std::make_unique<Dialog>(opener); };
}

// The caption a control shows, without its accelerator marks; empty for a control without one.
QString ShownCaption(const QWidget& control) {
    // The casts try the kinds of control that carry a caption, buttons first; a control of another
    // kind falls through to the empty string.
    if (auto* button = qobject_cast<const QAbstractButton*>(&control))
        return StripAccelerators(button->text());
    if (auto* group = qobject_cast<const QGroupBox*>(&control))
        return StripAccelerators(group->title());
    if (auto* label = qobject_cast<const QLabel*>(&control))
        return StripAccelerators(label->text());
    return {};
}

// How much ink the text takes when drawn in the font: the darkness of its pixels, summed.
int Ink(const QFont& font, const QString& text) {
    // White adds 0 and black 255, so the size of the empty margin does not matter, and smoothed
    // edges count in part.
    QImage picture(120, 60, QImage::Format_RGB32);
    picture.fill(Qt::white);
    {
        // The painter lives in a block of its own so that drawing has ended before the pixels are
        // read.
        QPainter painter(&picture);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(picture.rect(), Qt::AlignCenter, text);
    }
    int ink = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            ink += 255 - qGray(picture.pixel(x, y));
    }
    return ink;
}

// Whether bold text in the font covers visibly more than plain text.
bool VisiblyBold(QFont font, const QString& text) {
    // The font is a copy, so the caller's stays as it is.
    font.setBold(true);
    QFont plain = font;
    plain.setBold(false);
    // Where no bold face is drawn, both sums are equal and the check fails. The bold text needs
    // over a quarter more: with 1000 for plain the limit is 1000 * 5 / 4 = 1250, so 1251 passes.
    // Multiplying first keeps the integer division from dropping the quarter, and an all-black
    // picture, 120 * 60 * 255 = 1836000, times 5 still fits an int.
    return Ink(font, text) > Ink(plain, text) * 5 / 4;
}

} // namespace

// Needed for a column of factories, since QTest keeps the table's values as QVariant.
Q_DECLARE_METATYPE(MakeDialog)

// What every window shows of itself to the window manager and to a screen reader.
class WindowsTest : public QObject {
    Q_OBJECT

  private:
    std::optional<TempMachine> machine;
    std::optional<WindowRun> run;

    // Every control's accessible name is what it shows: no accelerator mark, and no name that
    // differs from the caption only in case.
    static void CheckNames(const QWidget& window) {
        // Matches an ampersand with something other than a space or another ampersand behind it:
        // "&Add" is caught, while the one in "Logow.sys & Logos.sys" is plain text and passes.
        const QRegularExpression mark("&[^&\\s]");
        for (QWidget* control : window.findChildren<QWidget*>()) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
            if (!accessible)
                continue;
            const QString name = accessible->text(QAccessible::Name);
            const QString where = control->objectName() + ": " + name;
            QVERIFY2(!name.contains(mark), qPrintable(where));
            const QString caption = ShownCaption(*control);
            // Names that say something else than the caption are allowed, as for a list that has
            // none. With the caption "Add...", the name "add..." fails, because a reader would
            // hear nearly the same text twice.
            if (name.compare(caption, Qt::CaseInsensitive) == 0)
                QVERIFY2(name == caption, qPrintable(where));
        }
    }

  private slots:
    void init() {
        machine.emplace();
        run.emplace(std::vector<std::string>{});
        QVERIFY(QTest::qWaitForWindowExposed(&run->form()));
    }
    void cleanup() {
        // The window goes first, as it works on the machine's files.
        run.reset();
        machine.reset();
    }

    void dialogsHaveACloseBoxAndStandAboveTheirOpener_data() {
        QTest::addColumn<MakeDialog>("make");
        QTest::addColumn<bool>("fromOptions");
        QTest::newRow("Choose Logo Directories") << Make<TDir_Dialog>() << false;
        QTest::newRow("Options") << Make<TOptionsForm>() << false;
        // This dialog is opened from the options dialog, so its row asks for that opener.
        QTest::newRow("Choose a Directory") << Make<TChooseDirDlg>() << true;
    }
    void dialogsHaveACloseBoxAndStandAboveTheirOpener() {
        QFETCH(MakeDialog, make);
        QFETCH(bool, fromOptions);
        // Made in every row but shown only where it is the opener. It is declared before the
        // dialog and so destroyed after it, which keeps the opener alive as long as the dialog.
        TOptionsForm options(&run->form());
        QWidget* opener = &run->form();
        if (fromOptions) {
            options.show();
            QVERIFY(QTest::qWaitForWindowExposed(&options));
            opener = &options;
        }
        const std::unique_ptr<TForm> dialog = make(opener);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        const Qt::WindowFlags flags = dialog->windowFlags();
        // Qt::Dialog contains the bit of Qt::Window, so testing for bits would not tell them
        // apart; the whole type is compared.
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        // The transient parent is what tells the window manager to keep the dialog above its
        // opener.
        QCOMPARE(dialog->windowHandle()->transientParent(), opener->windowHandle());
        // Equal limits leave no other size to drag the dialog to.
        QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
    }

    void theMainWindowIsNoDialog() {
        const Qt::WindowFlags flags = run->form().windowFlags();
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Window);
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    }

    void namesAreWhatIsShown() {
        CheckNames(run->form());
        TDir_Dialog directories(&run->form());
        CheckNames(directories);
        TOptionsForm options(&run->form());
        CheckNames(options);
        TChooseDirDlg chooser(&options);
        CheckNames(chooser);
        // The help window is asked for after the jump that opens it.
        run->application().HelpJump("IDH_OPTIONS");
        THelpWindow* help = run->application().HelpWindow();
        CheckNames(*help);
        // These two have no caption to compare with, and CheckNames() accepts an empty name, so
        // their names are checked here.
        for (const char* part : {"Contents", "Page"}) {
            QAccessibleInterface* accessible =
                QAccessible::queryAccessibleInterface(help->findChild<QWidget*>(part));
            QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(), part);
        }
    }

    void boldCaptionsAreVisiblyBold_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("text");
        QTest::newRow("BootDirButton") << "BootDirButton"
                                       << "...";
        QTest::newRow("WinDirButton") << "WinDirButton"
                                      << "...";
        QTest::newRow("Edit1") << "Edit1"
                               << "Zorvelin v0.2";
    }
    void boldCaptionsAreVisiblyBold() {
        QFETCH(QString, control);
        QFETCH(QString, text);
        TOptionsForm options(&run->form());
        const QFont font = options.findChild<QWidget*>(control)->font();
        // The flag alone says that bold was asked for; the next check says that it can be seen.
        QVERIFY(font.bold());
        QVERIFY(VisiblyBold(font, text));
    }

    void helpHeadingsAreVisiblyBold() {
        run->application().HelpJump("IDH_OPTIONS");
        auto* page = run->application().HelpWindow()->findChild<QTextBrowser*>("Page");
        QTextCursor heading(page->document());
        // charFormat() describes the character before the cursor, so one step to the right makes
        // it the heading's first character.
        heading.movePosition(QTextCursor::NextCharacter);
        const QFont font = heading.charFormat().font();
        QVERIFY(font.bold());
        QVERIFY(VisiblyBold(font, heading.block().text()));
    }

    // A long row is cut at the list's edge: no list has a horizontal scroll bar, and a vertical
    // one only when there are more rows than fit.
    void listsCutLongRowsAndScrollOnlyDownwards() {
        TDir_Dialog directories(&run->form());
        TChooseDirDlg chooser(&run->form());
        for (const QWidget* window :
             {static_cast<QWidget*>(&run->form()), static_cast<QWidget*>(&directories),
              static_cast<QWidget*>(&chooser)}) {
            for (const QListWidget* list : window->findChildren<QListWidget*>()) {
                QCOMPARE(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
                QCOMPARE(list->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
                // Without eliding, a long row is cut off and gets no dots at its end.
                QCOMPARE(list->textElideMode(), Qt::ElideNone);
            }
        }
    }

    // The focus rectangle stands where the first row would be, also in an empty list.
    void aFocusedEmptyListShowsItsFocus() {
        auto* list = run->form().findChild<QListWidget*>("Dir_List_Box");
        QCOMPARE(list->count(), 0);
        run->form().activateWindow();
        QTRY_VERIFY(run->form().isActiveWindow());
        // The focus is first moved to a button, so that the first picture is sure to show the list
        // without it.
        run->form().findChild<QWidget*>("Add_Button")->setFocus();
        QTRY_VERIFY(!list->hasFocus());
        const QImage unfocused = list->viewport()->grab().toImage();
        list->setFocus();
        QTRY_VERIFY(list->hasFocus());
        const QImage focused = list->viewport()->grab().toImage();
        QVERIFY(focused != unfocused);
        // Only the first row's height changes (in the picture's pixels, which a scaled screen
        // multiplies).
        const int rowHeight =
            qRound(list->property("itemHeight").toInt() * focused.devicePixelRatio());
        // Everything below the first row must be the same in both pictures. The row's height is
        // rounded to whole pixels: a height of 13 at a ratio of 1.5 is 19.5 and gives 20.
        QCOMPARE(focused.copy(0, rowHeight, focused.width(), focused.height() - rowHeight),
                 unfocused.copy(0, rowHeight, unfocused.width(), unfocused.height() - rowHeight));
    }

    void staticTextsReadWithoutTheirMarks_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        QTest::newRow("StaticText1") << "StaticText1"
                                     << "Logo.sys Path";
        // The ampersand between the two file names is part of the text and has to stay in the
        // accessible name.
        QTest::newRow("StaticText3") << "StaticText3"
                                     << "Logow.sys & Logos.sys Path";
        QTest::newRow("StaticText5") << "StaticText5"
                                     << "Logo File Filter";
    }
    void staticTextsReadWithoutTheirMarks() {
        QFETCH(QString, control);
        QFETCH(QString, name);
        TOptionsForm options(&run->form());
        QAccessibleInterface* accessible =
            QAccessible::queryAccessibleInterface(options.findChild<QWidget*>(control));
        QCOMPARE(accessible->text(QAccessible::Name), name);
        QCOMPARE(accessible->role(), QAccessible::StaticText);
    }
};

QTEST_MAIN(WindowsTest)
#include "WindowsTest.moc"
