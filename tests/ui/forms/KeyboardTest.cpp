/*
 * Presses one key per table row in the main window or a dialog and compares everything that
 * followed with the row's expectations. keys_data fills the table. For each row Qt Test calls
 * init, keys and cleanup, so a row starts with its own machine and run. In keys, Open shows the
 * window, the named control gets the focus, and Record then starts collecting clicks and help
 * requests in outcome. Boxes and dialogs come from DialogAnswers instead. A second test checks
 * which push button is the default as the focus moves.
 */
#include <memory>
#include <optional>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

#include "WindowTestSupport.h"
#include "ui/forms/ChooseDirDlg.h"
#include "ui/forms/Dir_Dialog.h"
#include "ui/forms/Options_Dialog.h"
#include "ui/toolkit/Dialogs.h"
#include "ui/toolkit/TabControl.h"
#include "ui/toolkit/WindowApplication.h"

using testing_support::TempMachine;
using testing_support::WindowRun;

namespace {

// What a key press did in a window.
struct Outcome {
    // Object names in the order the buttons sent clicked. Check boxes count too, since they are
    // QAbstractButtons.
    QStringList clicked;
    // A request by number is stored as "context 9" and a topic jump as the bare topic, so the two
    // kinds stay distinguishable in one list.
    QStringList help;
};

} // namespace

// Each window at the keyboard: a control has the focus (or its drop-down list is open), a key is
// pressed, and the table says which buttons that clicked, whether the window is still open, where
// the focus went, which help it asked for and which box or dialog it showed.
class KeyboardTest : public QObject {
    Q_OBJECT

  private:
    std::optional<TempMachine> machine;
    std::optional<WindowRun> run;
    // Stays empty for rows on the main window, whose form belongs to run.
    std::unique_ptr<TForm> dialog;
    Outcome outcome;

    // Returns a borrowed pointer that is good until cleanup. A name other than the three tested
    // here gives the directory chooser, which is how the "Chooser" rows reach it.
    TForm* Open(const QString& window) {
        if (window == "Main")
            return &run->form();
        if (window == "Options")
            dialog = std::make_unique<TOptionsForm>(&run->form());
        else if (window == "Logo Directories")
            dialog = std::make_unique<TDir_Dialog>(&run->form());
        else
            dialog = std::make_unique<TChooseDirDlg>(&run->form());
        dialog->show();
        return dialog.get();
    }
    // Connects only the buttons that exist at the time of the call. keys calls it after the focus
    // has settled, so outcome holds what the key press caused and nothing from the setup.
    void Record(TForm& window) {
        for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
            connect(button, &QAbstractButton::clicked, this,
                    [this, button] { outcome.clicked << button->objectName(); });
        }
        run->application().OnHelp = [this](int context) {
            outcome.help << QString("context %1").arg(context);
        };
        run->application().OnHelpJump = [this](const std::string& topic) {
            outcome.help << QString::fromStdString(topic);
        };
    }
    // A control may hand its focus to a proxy, and then focusWidget() reports the proxy. The null
    // check comes first because a control without a proxy returns null, which would otherwise
    // match "no focus at all".
    static bool HasFocus(const QWidget& control) {
        QWidget* focused = QApplication::focusWidget();
        return focused && (focused == &control || focused == control.focusProxy());
    }
    static QStringList ShownCaptions() {
        QStringList captions;
        for (const auto& shown : DialogAnswers::TakeShown())
            captions << QString::fromStdString(shown.caption);
        return captions;
    }

  private slots:
    void init() {
        machine.emplace();
        machine->makeDir("WINDOWS");
        machine->makeDir("LOGOS");
        // The logo files exist, so that OK in Options asks nothing and every tab shows a picture.
        testing_support::WriteLogo(*machine, "Logo.sys", "BOOT");
        testing_support::WriteLogo(*machine, "WINDOWS/Logow.sys", "WAIT");
        run.emplace(std::vector<std::string>{});
        QVERIFY(QTest::qWaitForWindowExposed(&run->form()));
        // Drops what was shown while the main window started. The test object outlives the row, so
        // outcome must be emptied here as well.
        DialogAnswers::TakeShown();
        outcome = {};
    }
    void cleanup() {
        // The dialog was built on the run's main form, and the run works on the machine's files,
        // so they are taken down in the reverse of the order they were made in.
        dialog.reset();
        run.reset();
        machine.reset();
    }

    // The order of these columns must match the order in which the row lambda streams its values.
    // keys fetches them by name and type.
    void keys_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("focused");
        QTest::addColumn<bool>("dropDown");
        QTest::addColumn<QKeyCombination>("key");
        QTest::addColumn<QStringList>("clicked");
        QTest::addColumn<bool>("stillOpen");
        QTest::addColumn<QString>("focusAfter");
        QTest::addColumn<QStringList>("help");
        QTest::addColumn<QStringList>("shown");

        const QKeyCombination enter(Qt::Key_Return), escape(Qt::Key_Escape), space(Qt::Key_Space),
            f1(Qt::Key_F1);
        const auto alt = [](Qt::Key key) { return QKeyCombination(Qt::AltModifier, key); };
        // focused and focusAfter are object names. An empty focusAfter means that the focus is not
        // checked, as in the rows where the window closes.
        const auto row = [](const char* name, const char* window, const char* focused,
                            bool dropDown, QKeyCombination key, QStringList clicked, bool stillOpen,
                            const char* focusAfter, QStringList help, QStringList shown) {
            QTest::newRow(name) << window << focused << dropDown << key << clicked << stillOpen
                                << focusAfter << help << shown;
        };
        const QStringList none;
        const QStringList chooser{"Choose Logo Directories"};

        // The main window has no default button: Enter presses only a focused push button.
        row("main: Enter on Add...", "Main", "Add_Button", false, enter, {"Add_Button"}, true,
            "Add_Button", none, chooser);
        row("main: Space on Randomize", "Main", "Randomize_Button", false, space,
            {"Randomize_Button"}, true, "Randomize_Button", none, none);
        row("main: Enter in the list", "Main", "Dir_List_Box", false, enter, none, true,
            "Dir_List_Box", none, none);
        row("main: Escape in the list", "Main", "Dir_List_Box", false, escape, none, true,
            "Dir_List_Box", none, none);
        // Two controls share the letter and the first one wins. The button is clicked but the
        // focus stays in the list, unlike Alt+S in Options, which also moves the focus to its
        // check box.
        row("main: Alt+A, Add... before Randomize All", "Main", "Dir_List_Box", false,
            alt(Qt::Key_A), {"Add_Button"}, true, "Dir_List_Box", none, chooser);
        row("main: Alt+R, Remove before Randomize", "Main", "Dir_List_Box", false, alt(Qt::Key_R),
            {"Remove_Button"}, true, "Dir_List_Box", none, none);
        // Selecting a tab clicks no button, so the row sees the effect through the focus, which
        // moves to the tab control.
        row("main: Alt+W selects its tab", "Main", "Dir_List_Box", false, alt(Qt::Key_W), none,
            true, "Main_Tab_Control", none, none);
        row("main: Alt+E", "Main", "Dir_List_Box", false, alt(Qt::Key_E), {"Exit_Button"}, false,
            "", none, none);
        row("main: F1", "Main", "Dir_List_Box", false, f1, none, true, "Dir_List_Box",
            {"context 1"}, none);

        row("options: Enter on Cancel", "Options", "CancelButton", false, enter, {"CancelButton"},
            false, "", none, none);
        row("options: Enter on Help", "Options", "HelpButton", false, enter, {"HelpButton"}, true,
            "HelpButton", {"IDH_OPTIONS"}, none);
        row("options: Enter in an edit", "Options", "BootDirEdit", false, enter, {"OKButton"},
            false, "", none, none);
        // Enter passes over the check box to the default button, OK, while Space in the next row
        // toggles the box and leaves the dialog open.
        row("options: Enter on a check box", "Options", "CheckBoxStartup", false, enter,
            {"OKButton"}, false, "", none, none);
        row("options: Space on a check box", "Options", "CheckBoxStartup", false, space,
            {"CheckBoxStartup"}, true, "CheckBoxStartup", none, none);
        row("options: Escape in an edit", "Options", "BootDirEdit", false, escape, {"CancelButton"},
            false, "", none, none);
        row("options: Escape on OK", "Options", "OKButton", false, escape, {"CancelButton"}, false,
            "", none, none);
        row("options: Enter on the closed filter list", "Options", "LogoFileFilterBox", false,
            enter, {"OKButton"}, false, "", none, none);
        // With the list open, the key closes only the list: no button is clicked and the dialog
        // stays. With it closed, the same Enter reaches OK, as the row above shows.
        row("options: Escape in the open filter list", "Options", "LogoFileFilterBox", true, escape,
            none, true, "LogoFileFilterBox", none, none);
        row("options: Enter in the open filter list", "Options", "LogoFileFilterBox", true, enter,
            none, true, "LogoFileFilterBox", none, none);
        row("options: Alt+O, the Options group before OK", "Options", "HelpButton", false,
            alt(Qt::Key_O), none, true, "LogoFileFilterBox", none, none);
        row("options: Alt+S, the startup box before Logos.sys", "Options", "BootDirEdit", false,
            alt(Qt::Key_S), {"CheckBoxStartup"}, true, "CheckBoxStartup", none, none);
        row("options: Alt+L, a static text and a disabled box", "Options", "BootDirEdit", false,
            alt(Qt::Key_L), none, true, "BootDirEdit", none, none);
        row("options: Alt+C", "Options", "BootDirEdit", false, alt(Qt::Key_C), {"CancelButton"},
            false, "", none, none);
        row("options: F1", "Options", "BootDirEdit", false, f1, none, true, "BootDirEdit",
            {"context 9"}, none);

        // The default button here adds to the list and does not close the dialog, so Enter leaves
        // it open. Escape clicks Done_Button instead, as there is no Cancel row here.
        row("directories: Enter in the directory list", "Logo Directories", "DirSelectBox1", false,
            enter, {"AddToList_Button"}, true, "DirSelectBox1", none, none);
        row("directories: Enter on Done", "Logo Directories", "Done_Button", false, enter,
            {"Done_Button"}, false, "", none, none);
        row("directories: Escape in the directory list", "Logo Directories", "DirSelectBox1", false,
            escape, {"Done_Button"}, false, "", none, none);
        row("directories: Escape in the open drive list", "Logo Directories", "DriveComboBox1",
            true, escape, none, true, "DriveComboBox1", none, none);
        row("directories: Alt+D", "Logo Directories", "DirSelectBox1", false, alt(Qt::Key_D),
            {"Done_Button"}, false, "", none, none);
        row("directories: F1", "Logo Directories", "DirSelectBox1", false, f1, none, true,
            "DirSelectBox1", {"context 1"}, none);

        row("chooser: Enter in the directory list", "Chooser", "DirectoryListBox1", false, enter,
            {"OKBtn"}, false, "", none, none);
        row("chooser: Enter on Cancel", "Chooser", "CancelBtn", false, enter, {"CancelBtn"}, false,
            "", none, none);
        row("chooser: F1 without a help context", "Chooser", "DirectoryListBox1", false, f1, none,
            true, "DirectoryListBox1", none, none);
    }
    void keys() {
        QFETCH(QString, window);
        QFETCH(QString, focused);
        QFETCH(bool, dropDown);
        QFETCH(QKeyCombination, key);
        QFETCH(QStringList, clicked);
        QFETCH(bool, stillOpen);
        QFETCH(QString, focusAfter);
        QFETCH(QStringList, help);
        QFETCH(QStringList, shown);

        TForm* form = Open(window);
        QVERIFY(QTest::qWaitForWindowExposed(form));
        // focusWidget() reports a widget only in the active window, so activation has to be
        // complete before the focus is set and waited for.
        form->activateWindow();
        QTRY_VERIFY(form->isActiveWindow());
        auto* control = form->findChild<QWidget*>(focused);
        QVERIFY(control);
        control->setFocus();
        QTRY_VERIFY(HasFocus(*control));
        Record(*form);

        // The key goes to the widget that really holds the focus, which may be the control's
        // proxy.
        QWidget* receiver = QApplication::focusWidget();
        auto* combo = qobject_cast<QComboBox*>(control);
        if (dropDown) {
            QVERIFY(combo);
            combo->showPopup();
            QTRY_VERIFY(combo->view()->isVisible());
            // The open list is a view of its own and takes the keys while it is shown, so the key
            // is sent there and not to the combo box.
            receiver = combo->view();
        }
        QTest::keyClick(receiver, key.key(), key.keyboardModifiers());

        if (dropDown)
            QTRY_VERIFY(!combo->view()->isVisible());
        QCOMPARE(outcome.clicked, clicked);
        // A closed window still exists as an object until cleanup, so its visibility can be asked
        // for.
        QCOMPARE(form->isVisible(), stillOpen);
        if (!focusAfter.isEmpty())
            QTRY_VERIFY2(HasFocus(*form->findChild<QWidget*>(focusAfter)),
                         qPrintable(QApplication::focusWidget()->objectName()));
        QCOMPARE(outcome.help, help);
        QCOMPARE(ShownCaptions(), shown);
    }

    // The default frame: on the default button while no push button has the focus, else on the
    // focused push button.
    void theDefaultFrameFollowsTheFocus() {
        TForm* form = Open("Options");
        QVERIFY(QTest::qWaitForWindowExposed(form));
        form->activateWindow();
        QTRY_VERIFY(form->isActiveWindow());
        auto* ok = form->findChild<QPushButton*>("OKButton");
        auto* cancel = form->findChild<QPushButton*>("CancelButton");
        form->findChild<QWidget*>("BootDirEdit")->setFocus();
        QTRY_VERIFY(ok->isDefault());
        QVERIFY(!cancel->isDefault());
        cancel->setFocus();
        QTRY_VERIFY(cancel->isDefault());
        QVERIFY(!ok->isDefault());
        // A check box is a button but not a push button, so the default goes back to OK, just as
        // it was with the focus in the edit.
        form->findChild<QWidget*>("CheckBoxStartup")->setFocus();
        QTRY_VERIFY(ok->isDefault());
        QVERIFY(!cancel->isDefault());
    }
};

QTEST_MAIN(KeyboardTest)
#include "KeyboardTest.moc"
