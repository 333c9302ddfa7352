/*
 * Drives the dialog that adds logo directories while the main window is open beside it. A
 * directory highlighted in the dialog's list becomes current when it is added, then appears as a
 * row of the main window's list and as an entry of SharedLogoSet. The dialog stays open for
 * further additions, and the current directory is what carries over from one opening to the next.
 * init prepares the machine and the main window, and each test that needs the dialog calls Open
 * itself.
 */
#include <filesystem>
#include <optional>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "WindowTestSupport.h"
#include "engine/Zorvelin_Shared.h"
#include "platform/machine/Paths.h"
#include "platform/rtl/FileServices.h"
#include "qt/PathString.h"
#include "ui/forms/Dir_Dialog.h"
#include "ui/toolkit/Dialogs.h"

namespace fs = std::filesystem;
using testing_support::TempMachine;
using testing_support::WindowRun;

class Dir_DialogTest : public QObject {
    Q_OBJECT

  private:
    // Each member needs the ones above it, and cleanup resets them from the bottom up.
    std::optional<TempMachine> machine;
    std::optional<WindowRun> run;
    std::optional<TDir_Dialog> dialog;

    // May be called twice in a test: emplace destroys the earlier dialog before it builds a new
    // one.
    void Open() {
        dialog.emplace();
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(&*dialog));
    }
    template <class Control> Control* Find(const char* name) {
        return dialog->findChild<Control*>(name);
    }
    // Needs exactly one matching row and only makes it current; the directory is opened by a later
    // button or key.
    void Highlight(const QString& name) {
        auto* list = Find<QListWidget>("DirSelectBox1");
        const auto rows = list->findItems(name, Qt::MatchExactly);
        QCOMPARE(rows.size(), 1);
        list->setCurrentItem(rows.front());
    }
    void AddToList() { QTest::mouseClick(Find<QPushButton>("AddToList_Button"), Qt::LeftButton); }
    // These rows belong to the main window, so they show what arrived there and not what the
    // dialog displays.
    QStringList SlotRows() {
        return testing_support::ListRows(*run->control<QListWidget>("Dir_List_Box"));
    }

  private slots:
    void init() {
        machine.emplace();
        for (const char* dir : {"LOGOS/DAY", "LOGOS/NIGHT"})
            machine->makeDir(dir);
        // The dialog starts its browsing from here, so DAY and NIGHT are in its list when it
        // opens.
        QVERIFY(platform::SetCurrentDir("C:\\LOGOS"));
        run.emplace(std::vector<std::string>{});
        QVERIFY(QTest::qWaitForWindowExposed(&run->form()));
        // Drops what the start of the program showed, so that tests count only their own boxes.
        DialogAnswers::TakeShown();
    }
    void cleanup() {
        dialog.reset();
        run.reset();
        machine.reset();
    }

    void theLabelNamesTheFileListsMask() {
        Open();
        // The label separates the masks with a semicolon.
        QCOMPARE(Find<QLabel>("ValidLogoFilesLabel")->text(), "Valid Logo Files (*.bmp;*.sys):");
        QCOMPARE(dialog->HelpContext(), 1);
        QCOMPARE(QApplication::focusWidget(), Find<QListWidget>("DirSelectBox1"));
    }

    void addToListAddsTheHighlightedEntryEachTime() {
        Open();
        Highlight("NIGHT");
        AddToList();
        QCOMPARE(platform::GetCurrentDir(), "C:\\LOGOS\\NIGHT");
        QCOMPARE(SlotRows(), QStringList({"C:\\LOGOS\\NIGHT"}));
        // The first press opened NIGHT, which stays highlighted, so the second adds the same path
        // again. Duplicates are kept, not merged.
        AddToList();
        QCOMPARE(SlotRows(), QStringList({"C:\\LOGOS\\NIGHT", "C:\\LOGOS\\NIGHT"}));
        QVERIFY(dialog->isVisible());
    }

    void enterAddsAndEscapeCloses() {
        Open();
        Highlight("DAY");
        QTest::keyClick(Find<QListWidget>("DirSelectBox1"), Qt::Key_Return);
        QCOMPARE(SlotRows(), QStringList({"C:\\LOGOS\\DAY"}));
        QTest::keyClick(Find<QListWidget>("DirSelectBox1"), Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
        // Escape ends with mrOk and not with a cancel result: the additions have already been
        // made, and closing takes none of them back.
        QCOMPARE(dialog->ModalResult(), int(mrOk));
    }

    void aDirectoryThatVanishedIsReportedAndNotAdded() {
        Open();
        Highlight("DAY");
        // The list was read before this, so DAY can still be chosen. The failed addition gives one
        // message with the full path, adds no row and leaves the current directory as it was.
        fs::remove(machine->onC("LOGOS/DAY"));
        AddToList();
        QCOMPARE(SlotRows(), QStringList());
        const auto shown = DialogAnswers::TakeShown();
        QCOMPARE(shown.size(), std::size_t(1));
        QVERIFY(shown.front().text.find("C:\\LOGOS\\DAY") != std::string::npos);
        QCOMPARE(platform::GetCurrentDir(), "C:\\LOGOS");
    }

    // A host name that is not UTF-8 (here Latin-1) is opened, added and saved as its own bytes,
    // and the saved list reads back the same.
    void aDirectoryWhoseNameIsNotUtf8IsAddedAndSavedAsItsBytes() {
        const std::string name = "caf\xe9";
        machine->makeDir("LOGOS/" + name);
        Open();
        Highlight(PathString(name));
        AddToList();
        const std::string added = "C:\\LOGOS\\" + name;
        QCOMPARE(platform::GetCurrentDir(), added);
        QCOMPARE(SlotRows(), QStringList({PathString(added)}));
        // Compared as bytes in the logo set itself, since the row above went through a conversion
        // to text.
        QCOMPARE(SharedLogoSet->LogoRefs[0]->Dirs[0], added);
        SharedLogoSet->SaveSettings();
        // A second, separate object has to load the directory from the saved settings, so an equal
        // path proves the whole way out and back.
        TZorvelin saved;
        saved.Init();
        QCOMPARE(saved.LogoRefs[0]->DirCount, 1);
        QCOMPARE(saved.LogoRefs[0]->Dirs[0], added);
    }

    // The attributes and the size of 3 bytes make no difference here; only notes.txt is left out,
    // because it does not fit the mask.
    void hiddenAndSystemFilesOfAnySizeAreListed() {
        machine->makeFile("LOGOS/NIGHT/tiny.bmp", 3);
        machine->makeFile("LOGOS/NIGHT/hidden.sys", 3);
        machine->makeFile("LOGOS/NIGHT/system.bmp", 3);
        machine->makeFile("LOGOS/NIGHT/notes.txt", 3);
        QVERIFY(platform::FileSetAttr("C:\\LOGOS\\NIGHT\\hidden.sys", platform::faHidden));
        QVERIFY(platform::FileSetAttr("C:\\LOGOS\\NIGHT\\system.bmp", platform::faSysFile));
        Open();
        Highlight("NIGHT");
        // Adding opens NIGHT, and that is what fills the file list with its files.
        AddToList();
        QCOMPARE(testing_support::ListRows(*Find<QListWidget>("FileListBox1")),
                 QStringList({"hidden.sys", "system.bmp", "tiny.bmp"}));
    }

    void reopeningStartsWhereBrowsingEnded() {
        Open();
        auto* list = Find<QListWidget>("DirSelectBox1");
        // An item's rectangle is measured in the viewport, so the clicks go to the viewport and
        // not to the list widget.
        const QPoint night = list->visualItemRect(list->findItems("NIGHT", {}).front()).center();
        // A double-click is the press of a first click followed by the second.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, night);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, night);
        QCOMPARE(QString::fromStdString(platform::GetCurrentDir()), "C:\\LOGOS\\NIGHT");
        dialog->close();
        Open();
        QCOMPARE(testing_support::ListRows(*Find<QListWidget>("DirSelectBox1")),
                 QStringList({"C:\\", "LOGOS", "NIGHT"}));
        QCOMPARE(Find<QListWidget>("DirSelectBox1")->currentRow(), 2);
    }

    void theMainWindowsAddButtonOpensTheDialog() {
        // The modal dialog is answered in advance, so the click returns at once and the record
        // tells which dialog was opened. The dialog member stays empty here.
        QTest::mouseClick(run->control<QPushButton>("Add_Button"), Qt::LeftButton);
        const auto shown = DialogAnswers::TakeShown();
        QCOMPARE(shown.size(), std::size_t(1));
        QCOMPARE(shown.front().caption, "Choose Logo Directories");
    }
};

QTEST_MAIN(Dir_DialogTest)
#include "Dir_DialogTest.moc"
