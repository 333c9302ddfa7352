/*
 * Starts the window program on a temporary machine and checks which help page opens by F1, by the
 * Options dialog's button and by HelpJump. Help() fetches the application's help window anew at
 * each use, because it may not exist until help is first asked for. The tests find the window's
 * parts by object name (Contents, Page, Back, Forward), so renaming one of those breaks them.
 */
#include <optional>

#include <QCheckBox>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QWindow>

#include "WindowTestSupport.h"
#include "ui/forms/Dir_Dialog.h"
#include "ui/forms/Options_Dialog.h"
#include "ui/toolkit/Dialogs.h"
#include "ui/toolkit/HelpWindow.h"
#include "ui/toolkit/WindowApplication.h"

using testing_support::TempMachine;
using testing_support::WindowRun;

class HelpWindowTest : public QObject {
    Q_OBJECT

  private:
    // Declared before run and reset after it, so the machine is there for as long as the program
    // runs on it.
    std::optional<TempMachine> machine;
    std::optional<WindowRun> run;

    THelpWindow* Help() { return run->application().HelpWindow(); }
    void PressF1(QWidget& window) {
        window.activateWindow();
        // Activation is settled by the window system some time after the request, so the key waits
        // until the window is active.
        QTRY_VERIFY(window.isActiveWindow());
        QTest::keyClick(&window, Qt::Key_F1);
        QVERIFY(Help());
        QTRY_VERIFY(Help()->isVisible());
    }

  private slots:
    void init() {
        machine.emplace();
        run.emplace(std::vector<std::string>{});
        QVERIFY(QTest::qWaitForWindowExposed(&run->form()));
        // Discards the messages recorded so far, so that a test counts only its own.
        DialogAnswers::TakeShown();
    }
    void cleanup() {
        run.reset();
        machine.reset();
    }

    void f1OpensTheTopicOfTheWindowsContext() {
        PressF1(run->form());
        QCOMPARE(Help()->CurrentPage(), "main.html");
        TDir_Dialog directories;
        directories.show();
        PressF1(directories);
        QCOMPARE(Help()->CurrentPage(), "main.html");
        TOptionsForm options;
        options.show();
        PressF1(options);
        QCOMPARE(Help()->CurrentPage(), "options.html");
    }

    void theOptionsHelpButtonOpensItsTopic() {
        TOptionsForm options;
        options.show();
        QTest::mouseClick(options.findChild<QPushButton*>("HelpButton"), Qt::LeftButton);
        QVERIFY(Help() && Help()->isVisible());
        QCOMPARE(Help()->CurrentPage(), "options.html");
    }

    void contentsBackAndForwardMoveThroughThePages() {
        run->application().HelpJump("IDH_OPTIONS");
        auto* contents = Help()->findChild<QListWidget*>("Contents");
        auto* back = Help()->findChild<QPushButton*>("Back");
        auto* forward = Help()->findChild<QPushButton*>("Forward");
        // The first page shown has no predecessor in the history.
        QVERIFY(!back->isEnabled());
        for (int row = 0; row < contents->count(); ++row) {
            // The click goes to the viewport, since visualItemRect gives its coordinates. Rows are
            // visited from the top, so Back must later reach row count - 2 and Forward return to
            // count - 1.
            QTest::mouseClick(contents->viewport(), Qt::LeftButton, {},
                              contents->visualItemRect(contents->item(row)).center());
            const QString page = contents->item(row)->data(Qt::UserRole).toString();
            QCOMPARE(Help()->CurrentPage(), page);
            QVERIFY(QFile::exists(":/Zorvelin.hlp/" + page));
            QVERIFY(!Help()->findChild<QTextBrowser*>("Page")->toPlainText().isEmpty());
        }
        QTest::mouseClick(back, Qt::LeftButton);
        QCOMPARE(Help()->CurrentPage(),
                 contents->item(contents->count() - 2)->data(Qt::UserRole).toString());
        QTest::mouseClick(forward, Qt::LeftButton);
        QCOMPARE(Help()->CurrentPage(),
                 contents->item(contents->count() - 1)->data(Qt::UserRole).toString());
    }

    // The help stands beside the modal dialog that asked for it, and both stay usable.
    void helpBesideAModalDialogLeavesBothUsable() {
        // A help window small enough to stand beside the dialog on the test's screen.
        run->application().HelpJump("IDH_MAIN");
        Help()->resize(300, 300);
        TOptionsForm options(&run->form());
        options.setWindowModality(Qt::ApplicationModal);
        options.move(0, 0);
        // show() returns at once, unlike exec(), so the test can go on while the dialog is modal.
        options.show();
        QVERIFY(QTest::qWaitForWindowExposed(&options));
        PressF1(options);
        QCOMPARE(Help()->windowModality(), Qt::NonModal);
        // Qt lets a window past a modal dialog's block when its transient parent leads to that
        // dialog; without this link the help would not take the click below.
        QCOMPARE(Help()->windowHandle()->transientParent(), options.windowHandle());
        QVERIFY(Help()->frameGeometry().left() > options.frameGeometry().right());
        auto* startup = options.findChild<QCheckBox*>("CheckBoxStartup");
        // Aims near the left edge, at the box itself, rather than at the middle of a control that
        // may be wider than its text.
        QTest::mouseClick(startup, Qt::LeftButton, {}, QPoint(6, startup->height() / 2));
        QVERIFY(startup->isChecked());
        auto* contents = Help()->findChild<QListWidget*>("Contents");
        QTest::mouseClick(contents->viewport(), Qt::LeftButton, {},
                          contents->visualItemRect(contents->item(0)).center());
        QCOMPARE(Help()->CurrentPage(), "contents.html");
    }

    void theContentsMarkThePageShown() {
        run->application().HelpJump("IDH_OPTIONS");
        auto* contents = Help()->findChild<QListWidget*>("Contents");
        QCOMPARE(contents->currentItem()->data(Qt::UserRole).toString(), "options.html");
        auto* page = Help()->findChild<QTextBrowser*>("Page");
        // Changes the page without a click in the contents, so the mark has to follow the browser.
        page->setSource(QUrl("qrc:/Zorvelin.hlp/drives.html"));
        QCOMPARE(contents->currentItem()->data(Qt::UserRole).toString(), "drives.html");
        QTest::mouseClick(Help()->findChild<QPushButton*>("Back"), Qt::LeftButton);
        QCOMPARE(contents->currentItem()->data(Qt::UserRole).toString(), "options.html");
    }

    void anUnknownTopicIsReported() {
        run->application().HelpJump("IDH_NOWHERE");
        const auto shown = DialogAnswers::TakeShown();
        // front() needs a list that is not empty, so the count comes first.
        QCOMPARE(shown.size(), std::size_t(1));
        QCOMPARE(shown.front().text, "The help file Zorvelin.hlp has no topic IDH_NOWHERE.");
    }
};

QTEST_MAIN(HelpWindowTest)
#include "HelpWindowTest.moc"
