/*
 * Drives the options dialog against the logo set of the running program and checks what is shown,
 * what is stored and when. init gives the logo set known values after the program has started,
 * Open shows a fresh dialog on them, and the tests then type, click or move the focus. The startup
 * choices reach the logo set while the dialog is still open and are put back by Cancel; the two
 * paths and the file mask are stored only by OK. Answers to message boxes must be queued before
 * the click or key that raises them.
 */
#include <optional>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "WindowTestSupport.h"
#include "engine/Zorvelin_Shared.h"
#include "qt/PathString.h"
#include "support/RegistryHelpers.h"
#include "ui/forms/Options_Dialog.h"
#include "ui/toolkit/Dialogs.h"
#include "ui/toolkit/WindowApplication.h"

using testing_support::TempMachine;
using testing_support::WindowRun;

namespace {

// In the order of StartupChecks: the box at index i shows and sets the check at index i.
const char* const SlotBoxes[] = {"CheckBoxLogo", "CheckBoxLogow", "CheckBoxLogos"};

// The text of the box for a file that is not there. The path has to be given as the dialog joins
// it, with its control characters already escaped.
std::string MissingText(const std::string& path) {
    return "Could not find the file: " + path + "\r\nAccept suspect value ?";
}

} // namespace

class Options_DialogTest : public QObject {
    Q_OBJECT

  private:
    std::optional<TempMachine> machine;
    std::optional<WindowRun> run;
    std::optional<TOptionsForm> dialog;
    // Borrowed from the program and fetched again for each test; it is never deleted here.
    TZorvelin* logoSet = nullptr;

    // Earlier boxes are forgotten first, so ShownTexts reports only those raised since the dialog
    // opened. The window must also be active, because focus changes, and the exit handlers that
    // hang on them, need an active window; activation may take a moment, hence the retrying check.
    void Open() {
        DialogAnswers::TakeShown();
        dialog.emplace();
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(&*dialog));
        dialog->activateWindow();
        QTRY_VERIFY(dialog->isActiveWindow());
    }
    template <class Control> Control* Find(const char* name) {
        return dialog->findChild<Control*>(name);
    }
    QLineEdit* Edit(const char* name) { return Find<QLineEdit>(name); }
    // Looks for the common base class of buttons, so it serves push buttons and other kinds alike.
    void Click(const char* name) { QTest::mouseClick(Find<QAbstractButton>(name), Qt::LeftButton); }
    // Clicks a check box on its square.
    void Tick(const char* name) {
        auto* box = Find<QCheckBox>(name);
        // The middle of a wide check box can lie beyond its label, where a click does nothing, so
        // the click lands 6 pixels from the left edge at half height.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    }
    // Types into an edit and moves the focus on to the startup box, which runs its exit handler.
    void TypeAndLeave(const char* edit, const QString& text) {
        // Both focus moves are waited for. The exit handler runs only if the edit really had the
        // focus and then lost it.
        Edit(edit)->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), Edit(edit));
        Edit(edit)->setText(text);
        Find<QCheckBox>("CheckBoxStartup")->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), Find<QCheckBox>("CheckBoxStartup"));
    }
    // Reading also empties the record, so a second call returns only the boxes shown in between.
    std::vector<std::string> ShownTexts() {
        std::vector<std::string> texts;
        for (const auto& shown : DialogAnswers::TakeShown())
            texts.push_back(shown.text);
        return texts;
    }
    // The two files that OK looks for under the paths set by init. With them in place OK asks
    // nothing.
    void MakeLogoFiles() {
        machine->makeFile("Logo.sys", 10);
        machine->makeFile("WINDOWS/Logow.sys", 10);
    }

  private slots:
    void init() {
        machine.emplace();
        machine->makeDir("WINDOWS");
        run.emplace(std::vector<std::string>{});
        GetLogoSet(logoSet);
        // Set after the start of the program, so that these values hold and not the ones the start
        // gave.
        logoSet->BootDir = "C:\\";
        logoSet->WinDir = "C:\\WINDOWS";
        logoSet->LogoFileMask = "*.bmp,*.sys";
        logoSet->RunAtStartup = false;
        // The checks are mixed while the startup option is off. A test can thus tell the
        // remembered checks from the cleared boxes that the dialog shows.
        logoSet->StartupChecks = {true, false, true};
    }
    void cleanup() {
        dialog.reset();
        run.reset();
        machine.reset();
    }

    // The boot path must end in a backslash and gets one if it has none, even when it is empty.
    // The Windows path loses one trailing backslash and no more, so "C:\WINDOWS\\" becomes
    // "C:\WINDOWS\" and a lone backslash becomes empty.
    void leavingAPathEditNormalisesItsBackslash_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("boot: drive") << "BootDirEdit"
                                     << "C:"
                                     << "C:\\";
        QTest::newRow("boot: ends with one") << "BootDirEdit"
                                             << "C:\\"
                                             << "C:\\";
        QTest::newRow("boot: empty") << "BootDirEdit"
                                     << ""
                                     << "\\";
        QTest::newRow("win: one trailing") << "WinDirEdit"
                                           << "C:\\WINDOWS\\"
                                           << "C:\\WINDOWS";
        QTest::newRow("win: two trailing") << "WinDirEdit"
                                           << "C:\\WINDOWS\\\\"
                                           << "C:\\WINDOWS\\";
        QTest::newRow("win: only one") << "WinDirEdit"
                                       << "\\"
                                       << "";
        QTest::newRow("win: empty") << "WinDirEdit"
                                    << ""
                                    << "";
        QTest::newRow("win: none") << "WinDirEdit"
                                   << "C:\\WINDOWS"
                                   << "C:\\WINDOWS";
    }
    void leavingAPathEditNormalisesItsBackslash() {
        QFETCH(QString, edit);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        Open();
        // Leaving the edit is what triggers the correction; setting the text alone changes nothing
        // more.
        TypeAndLeave(edit.toLatin1().constData(), typed);
        QCOMPARE(Edit(edit.toLatin1().constData())->text(), shown);
    }

    void enterInTheBootEditStoresItUntouched() {
        Open();
        Edit("BootDirEdit")->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), Edit("BootDirEdit"));
        Edit("BootDirEdit")->setText("C:");
        // Neither file exists, so two boxes come up, and one answer is queued for each.
        DialogAnswers::SetNextAnswer(mrYes);
        DialogAnswers::SetNextAnswer(mrYes);
        // Enter accepts the dialog while the focus is still in the edit, so the exit handler does
        // not add the backslash and "C:" is stored as typed.
        QTest::keyClick(Edit("BootDirEdit"), Qt::Key_Return);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(logoSet->BootDir, "C:");
        // The boot path is joined to its file name without a separator and the Windows path with
        // one, which is why the first text reads "C:Logo.sys".
        QCOMPARE(ShownTexts(), std::vector<std::string>({MissingText("C:Logo.sys"),
                                                         MissingText("C:\\WINDOWS\\Logow.sys")}));
    }

    // The stored mask has to equal an entry exactly, in case and separators. A mask that matches
    // none shows entry 0, and OK then replaces it: "*.BMP" becomes "*.bmp,*.sys".
    void theFilterShowsTheStoredMaskOrTheFirstEntry_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("entry");
        QTest::addColumn<QString>("afterOk");
        QTest::newRow("logo files") << "*.bmp,*.sys" << 0 << "*.bmp,*.sys";
        QTest::newRow("bitmaps") << "*.bmp" << 1 << "*.bmp";
        QTest::newRow("system files") << "*.sys" << 2 << "*.sys";
        QTest::newRow("upper case matches none") << "*.BMP" << 0 << "*.bmp,*.sys";
        QTest::newRow("semicolons match none") << "*.bmp;*.sys" << 0 << "*.bmp,*.sys";
    }
    void theFilterShowsTheStoredMaskOrTheFirstEntry() {
        QFETCH(QString, stored);
        QFETCH(int, entry);
        QFETCH(QString, afterOk);
        // Without these files OK would ask about the paths, and the dialog could stay open.
        MakeLogoFiles();
        logoSet->LogoFileMask = stored.toStdString();
        Open();
        QCOMPARE(Find<QComboBox>("LogoFileFilterBox")->currentIndex(), entry);
        // The first round shows that merely displaying entry 0 for an unknown mask does not change
        // the stored one. The second opens a new dialog and accepts.
        Click("CancelButton");
        QCOMPARE(QString::fromStdString(logoSet->LogoFileMask), stored);
        Open();
        Click("OKButton");
        QVERIFY(!dialog->isVisible());
        QCOMPARE(QString::fromStdString(logoSet->LogoFileMask), afterOk);
        QCOMPARE(ShownTexts(), std::vector<std::string>());
    }

    void theSlotBoxesFollowTheStartupBox() {
        Open();
        // With the startup option off the boxes are cleared and disabled, although the logo set
        // still holds true, false, true.
        for (const char* name : SlotBoxes) {
            QVERIFY(!Find<QCheckBox>(name)->isChecked());
            QVERIFY(!Find<QCheckBox>(name)->isEnabled());
        }
        Tick("CheckBoxStartup");
        // Already set by the tick, without waiting for OK.
        QVERIFY(logoSet->RunAtStartup);
        QVERIFY(Find<QGroupBox>("GroupBoxStartup")->isEnabled());
        // The remembered checks come back into the boxes as soon as the startup box is ticked.
        const bool expected[] = {true, false, true};
        for (std::size_t i = 0; i < 3; ++i) {
            QCOMPARE(Find<QCheckBox>(SlotBoxes[i])->isChecked(), expected[i]);
            QVERIFY(Find<QCheckBox>(SlotBoxes[i])->isEnabled());
        }
    }

    void cancelRestoresTheStartupValues() {
        Open();
        Tick("CheckBoxStartup");
        Tick("CheckBoxLogow");
        // Leaving the group is what stores its boxes, so the focus has to move out before the
        // middle check can be seen as true.
        Edit("BootDirEdit")->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), Edit("BootDirEdit"));
        QVERIFY(logoSet->RunAtStartup);
        QCOMPARE(logoSet->StartupChecks, (std::array<bool, 3>{true, true, true}));
        // Cancel must undo values that are already in the logo set, both the option and the three
        // checks.
        Click("CancelButton");
        QVERIFY(!dialog->isVisible());
        QVERIFY(!logoSet->RunAtStartup);
        QCOMPARE(logoSet->StartupChecks, (std::array<bool, 3>{true, false, true}));
    }

    // The keyboard moving into a path edit selects nothing; only the dialog's own steps (a refused
    // path, a chosen directory) select an edit's whole text.
    void pathEditsSelectNothingWhenTabbedInto() {
        Open();
        // Starts one stop before the boot edit in the tab order. The keyboard is used because a Qt
        // line edit by default selects its whole text when Tab brings the focus in, and that is
        // what must not be seen here.
        Find<QAbstractButton>("WinDirButton")->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), Find<QAbstractButton>("WinDirButton"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), Edit("BootDirEdit"));
        QVERIFY(!Edit("BootDirEdit")->hasSelectedText());
        QTest::keyClick(Edit("BootDirEdit"), Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), Edit("WinDirEdit"));
        QVERIFY(!Edit("WinDirEdit")->hasSelectedText());
    }

    void noForTheBootPathKeepsTheDialogOpenAndStoresNothing() {
        Open();
        Edit("BootDirEdit")->setText("D:\\BOOT\\");
        Edit("WinDirEdit")->setText("D:\\WIN");
        // One answer is enough: after a No for the boot path the Windows path is not checked, so a
        // single box is shown.
        DialogAnswers::SetNextAnswer(mrNo);
        Click("OKButton");
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->ModalResult(), int(mrNone));
        QCOMPARE(ShownTexts(), std::vector<std::string>({MissingText("D:\\BOOT\\Logo.sys")}));
        QCOMPARE(QApplication::focusWidget(), Edit("BootDirEdit"));
        // The refused text is selected as a whole, ready to be typed over.
        QCOMPARE(Edit("BootDirEdit")->selectedText(), "D:\\BOOT\\");
        QCOMPARE(logoSet->BootDir, "C:\\");
        QCOMPARE(logoSet->WinDir, "C:\\WINDOWS");
    }

    // The box names the missing file as every message names a file, control characters
    // escaped.
    void aMissingPathIsNamedWithItsControlCharactersEscaped() {
        Open();
        Edit("BootDirEdit")->setText(PathString("D:\\\x1b]0;t\x07\x1b[2J\\"));
        DialogAnswers::SetNextAnswer(mrNo);
        Click("OKButton");
        // Each control byte becomes a backslash, an x and two hex digits, so byte 7 appears as the
        // four characters \x07. The path's own backslash stays single, which is why two stand
        // before the first x1b.
        QCOMPARE(ShownTexts(),
                 std::vector<std::string>({MissingText("D:\\\\x1b]0;t\\x07\\x1b[2J\\Logo.sys")}));
    }

    // Paths whose bytes are not UTF-8 (here Latin-1) pass through the edits unchanged.
    void pathsThatAreNotUtf8AreStoredAsTheirBytes() {
        // The files exist under these very bytes. A byte changed on its way through the edits
        // would make OK ask about a missing file.
        machine->makeFile("caf\xe9/Logo.sys", 10);
        machine->makeFile("WINDOWS/caf\xe9/Logow.sys", 10);
        // Both paths already have the form that the exit handlers give them, so the comparison at
        // the end sees only the effect of the conversion.
        logoSet->BootDir = "C:\\caf\xe9\\";
        logoSet->WinDir = "C:\\WINDOWS\\caf\xe9";
        Open();
        QCOMPARE(Edit("BootDirEdit")->text(), PathString(logoSet->BootDir));
        Click("OKButton");
        QVERIFY(!dialog->isVisible());
        QCOMPARE(ShownTexts(), std::vector<std::string>());
        QCOMPARE(logoSet->BootDir, "C:\\caf\xe9\\");
        QCOMPARE(logoSet->WinDir, "C:\\WINDOWS\\caf\xe9");
    }

    void noForTheWindowsPathStoresNeither() {
        MakeLogoFiles();
        Open();
        Edit("WinDirEdit")->setText("C:\\NOWHERE");
        // The filter is changed as well, to show that nothing is stored until both paths have
        // passed. The boot path passes without a box, so the one answer belongs to the Windows
        // path.
        Find<QComboBox>("LogoFileFilterBox")->setCurrentIndex(2);
        DialogAnswers::SetNextAnswer(mrNo);
        Click("OKButton");
        QVERIFY(dialog->isVisible());
        QCOMPARE(QApplication::focusWidget(), Edit("WinDirEdit"));
        QCOMPARE(logoSet->WinDir, "C:\\WINDOWS");
        QCOMPARE(logoSet->LogoFileMask, "*.bmp,*.sys");
    }

    void yesTwiceStoresTheMissingPaths() {
        Open();
        Edit("BootDirEdit")->setText("D:\\");
        Edit("WinDirEdit")->setText("D:\\WIN");
        // One Yes for each path. Accepting both closes the dialog and stores the paths although
        // neither file exists.
        DialogAnswers::SetNextAnswer(mrYes);
        DialogAnswers::SetNextAnswer(mrYes);
        Click("OKButton");
        QVERIFY(!dialog->isVisible());
        QCOMPARE(ShownTexts().size(), std::size_t(2));
        QCOMPARE(logoSet->BootDir, "D:\\");
        QCOMPARE(logoSet->WinDir, "D:\\WIN");
    }

    void leavingTheSlotGroupStoresItsBoxes() {
        // Must be set before the dialog opens, since the slot boxes are enabled only while the
        // startup option is on.
        logoSet->RunAtStartup = true;
        Open();
        Find<QCheckBox>("CheckBoxLogo")->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), Find<QCheckBox>("CheckBoxLogo"));
        QTest::keyClick(Find<QCheckBox>("CheckBoxLogo"), Qt::Key_Space);
        // The key has changed the box but not yet the logo set; the checks change only when the
        // focus leaves the group, as the last comparison shows.
        QCOMPARE(logoSet->StartupChecks, (std::array<bool, 3>{true, false, true}));
        Edit("BootDirEdit")->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), Edit("BootDirEdit"));
        QCOMPARE(logoSet->StartupChecks, (std::array<bool, 3>{false, false, true}));
    }

    // However the dialog is closed while the focus is still on a slot box, the box's state reaches
    // the startup entry that the main window writes at its close, or, on Cancel, does not.
    void closingWithTheFocusOnASlotBox_data() {
        // A key of 0 stands for a mouse click on OK. The switches -l, -w and -s follow the three
        // slot boxes: the stored checks alone give -l and -s, and the middle box ticked by the
        // test adds -w when the dialog is accepted.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("switches");
        QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier) << " -n -l -w -s";
        // Alt+O is the accelerator of the "&Options" group, which comes first.
        QTest::newRow("OK clicked") << 0 << int(Qt::NoModifier) << " -n -l -w -s";
        QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier) << " -n -l -s";
        QTest::newRow("Alt+C") << int(Qt::Key_C) << int(Qt::AltModifier) << " -n -l -s";
    }
    void closingWithTheFocusOnASlotBox() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, switches);
        // Both files are there, so accepting raises no box that would wait for an answer.
        MakeLogoFiles();
        logoSet->RunAtStartup = true;
        Open();
        auto* box = Find<QCheckBox>("CheckBoxLogow");
        box->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), box);
        // Ticks the middle box and leaves the focus on it, so leaving the group has not stored it
        // when the dialog is closed.
        QTest::keyClick(box, Qt::Key_Space);
        QVERIFY(box->isChecked());
        if (key == 0)
            Click("OKButton");
        else
            QTest::keyClick(box, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(!dialog->isVisible());
        QCOMPARE(ShownTexts(), std::vector<std::string>());
        // The main window writes the startup entry as it closes, so the registry is read only
        // after this click.
        QTest::mouseClick(run->control<QPushButton>("Exit_Button"), Qt::LeftButton);
        QVERIFY(!run->form().isVisible());
        const std::optional<std::string> entry =
            GetString(platform::RootKey::HKEY_LOCAL_MACHINE, TestRunKey, "Zorvelin");
        // Has to hold before the entry is dereferenced below.
        QVERIFY(entry);
        // Only the end of the entry is compared, where the switches stand; a failure prints the
        // entry in full.
        QVERIFY2(QString::fromStdString(*entry).endsWith(switches), entry->c_str());
    }

    // The trailing backslash shows that the text was left alone: the exit handler's correction
    // would have removed it. The focus comes back to the edit, with all its text selected, after a
    // cancelled chooser too.
    void aCancelledChooserLeavesTheEditsText() {
        Open();
        Edit("WinDirEdit")->setText("C:\\WINDOWS\\");
        Click("WinDirButton");
        QCOMPARE(DialogAnswers::TakeShown().front().caption, "Choose a Directory");
        QCOMPARE(Edit("WinDirEdit")->text(), "C:\\WINDOWS\\");
        QCOMPARE(QApplication::focusWidget(), Edit("WinDirEdit"));
        QCOMPARE(Edit("WinDirEdit")->selectedText(), "C:\\WINDOWS\\");
    }

    void helpOpensItsTopicAndF1ItsContext() {
        std::vector<std::string> topics;
        std::vector<int> contexts;
        // The two handlers record the calls instead of opening help. The button asks for a topic
        // by name and F1 for a context by number, and each must arrive once and at its own
        // handler.
        run->application().OnHelpJump = [&](const std::string& topic) { topics.push_back(topic); };
        run->application().OnHelp = [&](int context) { contexts.push_back(context); };
        Open();
        Click("HelpButton");
        QTest::keyClick(&*dialog, Qt::Key_F1);
        QCOMPARE(topics, std::vector<std::string>({"IDH_OPTIONS"}));
        QCOMPARE(contexts, std::vector<int>({9}));
    }

    // The dialog that opens is the main window's own and is answered in advance, so the test sees
    // it only through the record of shown boxes.
    void theMainWindowsOptionsButtonOpensTheDialog() {
        DialogAnswers::TakeShown();
        QTest::mouseClick(run->control<QPushButton>("OptionsButton"), Qt::LeftButton);
        const auto shown = DialogAnswers::TakeShown();
        QCOMPARE(shown.size(), std::size_t(1));
        QCOMPARE(shown.front().caption, "Options");
    }
};

QTEST_MAIN(Options_DialogTest)
#include "Options_DialogTest.moc"
