/*
 * Runs the directory list, drive combo, file list and filter combo against a temporary machine and
 * checks the rows they show. SetDirList and SetFileList link the controls: choosing a drive moves
 * the directory list, and opening a directory there moves the file list and the platform layer's
 * current directory. That directory is shared and outlives a single control, so init sets it anew,
 * on a fresh machine, before each slot.
 */
#include <filesystem>
#include <optional>

#include <QTest>

#include "WindowTestSupport.h"
#include "platform/error/PlatformError.h"
#include "platform/machine/Paths.h"
#include "platform/machine/Prefix.h"
#include "platform/rtl/FileServices.h"
#include "support/TempMachine.h"
#include "ui/toolkit/DirectoryListBox.h"
#include "ui/toolkit/DriveComboBox.h"
#include "ui/toolkit/FileListBox.h"
#include "ui/toolkit/FilterComboBox.h"

namespace fs = std::filesystem;
using testing_support::TempMachine;

namespace {

// Keeps the combo's order, so a position in the result can be used as the combo's index.
QStringList Items(const QComboBox& combo) {
    QStringList items;
    for (int i = 0; i < combo.count(); ++i)
        items << combo.itemText(i);
    return items;
}

} // namespace

class FileControlsTest : public QObject {
    Q_OBJECT

  private:
    std::optional<TempMachine> machine;

    // Gives the file list something to leave out: a directory whose name matches *.bmp, a file of
    // another type, and one hidden and one system file. The attributes can be set only once the
    // files exist.
    void MakeFiles() {
        for (const char* file : {"LOGOS/b.bmp", "LOGOS/A.SYS", "LOGOS/c.txt", "LOGOS/logo1.bmp"})
            machine->makeFile(file, 10);
        machine->makeDir("LOGOS/dir.bmp");
        machine->makeFile("LOGOS/hidden.bmp", 10);
        machine->makeFile("LOGOS/system.sys", 10);
        QVERIFY(platform::FileSetAttr("C:\\LOGOS\\hidden.bmp", platform::faHidden));
        QVERIFY(platform::FileSetAttr("C:\\LOGOS\\system.sys", platform::faSysFile));
    }

  private slots:
    void init() {
        machine.emplace();
        for (const char* dir : {"WINDOWS/system", "WINDOWS/Fonts", "WINDOWS/COMMAND", "LOGOS"})
            machine->makeDir(dir);
        QVERIFY(platform::SetCurrentDir("C:\\WINDOWS"));
    }
    void cleanup() { machine.reset(); }

    void directoryListShowsAncestorsThenChildrenInNameOrder() {
        TDirectoryListBox list;
        QCOMPARE(list.Directory(), "C:\\WINDOWS");
        // Row 1 is the open directory, and its sibling LOGOS is left out.
        QCOMPARE(testing_support::ListRows(list),
                 QStringList({"C:\\", "WINDOWS", "COMMAND", "Fonts", "system"}));
        QCOMPARE(list.currentRow(), 1);
        QCOMPARE(list.item(0)->data(Qt::UserRole + 1).toInt(), 0);
        QCOMPARE(list.item(2)->data(Qt::UserRole + 1).toInt(), 2);
    }

    void openingAnEntryMovesTheCurrentDirectoryAndTheFileList() {
        TDirectoryListBox list;
        TFileListBox files;
        list.SetFileList(&files);
        machine->makeFile("WINDOWS/Fonts/x.fon", 1);
        list.setCurrentRow(3);
        list.OpenCurrent();
        QCOMPARE(list.Directory(), "C:\\WINDOWS\\Fonts");
        QCOMPARE(platform::GetCurrentDir(), "C:\\WINDOWS\\Fonts");
        QCOMPARE(files.Directory(), "C:\\WINDOWS\\Fonts");
        QCOMPARE(testing_support::ListRows(files), QStringList({"x.fon"}));
        list.setCurrentRow(0);
        list.OpenCurrent();
        QCOMPARE(list.Directory(), "C:\\");
        QCOMPARE(testing_support::ListRows(list), QStringList({"C:\\", "LOGOS", "WINDOWS"}));
    }

    void settingADirectoryReadsTheCurrentDirectoryBack() {
        TDirectoryListBox list;
        // The doubled and the trailing separator are dropped and the drive letter becomes a
        // capital, but the names keep the case given here, not that of the directories made in
        // init.
        list.SetDirectory("c:\\windows\\\\SYSTEM\\");
        QCOMPARE(list.Directory(), platform::GetCurrentDir());
        QCOMPARE(list.Directory(), "C:\\windows\\SYSTEM");
    }

    void aDirectoryThatVanishedWhileHighlightedRaisesAndTheListStays() {
        TDirectoryListBox list;
        list.setCurrentRow(2);
        fs::remove(machine->onC("WINDOWS/COMMAND"));
        // Taken after the removal, when the list still has the COMMAND row at position 2; a failed
        // open has to leave these rows and the current directory alone.
        const QStringList before = testing_support::ListRows(list);
        QVERIFY_THROWS_EXCEPTION(platform::PlatformError, list.OpenCurrent());
        QCOMPARE(list.Directory(), "C:\\WINDOWS");
        QCOMPARE(platform::GetCurrentDir(), "C:\\WINDOWS");
        QCOMPARE(testing_support::ListRows(list), before);
        try {
            list.OpenCurrent();
        } catch (const platform::PlatformError& error) {
            QVERIFY(std::string(error.what()).find("C:\\WINDOWS\\COMMAND") != std::string::npos);
        }
    }

    void fileListMatchesAnyMaskAndTheFileType_data() {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("system");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("both masks")
            << "*.bmp;*.sys" << false << false << QStringList({"A.SYS", "b.bmp", "logo1.bmp"});
        // A space after the semicolon does not become part of the mask, and both flags together
        // add hidden.bmp and system.sys.
        QTest::newRow("hidden and system")
            << "*.bmp; *.sys" << true << true
            << QStringList({"A.SYS", "b.bmp", "hidden.bmp", "logo1.bmp", "system.sys"});
        QTest::newRow("hidden only") << "*.bmp;*.sys" << true << false
                                     << QStringList({"A.SYS", "b.bmp", "hidden.bmp", "logo1.bmp"});
        QTest::newRow("prefix, any case")
            << "LOGO*.*" << false << false << QStringList({"logo1.bmp"});
        QTest::newRow("matches nothing") << "*.gif" << true << true << QStringList();
        // An empty mask matches nothing, rather than standing for all files.
        QTest::newRow("empty mask") << "" << true << true << QStringList();
    }
    void fileListMatchesAnyMaskAndTheFileType() {
        QFETCH(QString, mask);
        QFETCH(bool, hidden);
        QFETCH(bool, system);
        QFETCH(QStringList, rows);
        MakeFiles();
        TFileListBox files;
        files.setMask(mask);
        files.setShowHidden(hidden);
        files.setShowSystem(system);
        files.SetDirectory("C:\\LOGOS");
        QCOMPARE(testing_support::ListRows(files), rows);
    }

    void driveComboListsTheMappedDrivesAndMovesTheDirectoryList() {
        const fs::path other = machine->makeDir("other");
        fs::create_symlink(other, machine->prefix() / "dosdevices" / "d:");
        // The drive link is added after init has set up the machine, so the platform state is
        // reset and the current directory set again before the controls are created.
        platform::ResetMachine();
        QVERIFY(platform::SetCurrentDir("C:\\WINDOWS"));
        TDirectoryListBox list;
        TDriveComboBox drives;
        drives.SetDirList(&list);
        const QStringList items = Items(drives);
        QVERIFY(items.indexOf("c: [drive_c]") >= 0);
        QCOMPARE(items.indexOf("d: [other]"), items.indexOf("c: [drive_c]") + 1);
        QCOMPARE(drives.Drive(), 'C');
        drives.setCurrentIndex(items.indexOf("d: [other]"));
        // QComboBox sends activated only for a choice by the user, not for setCurrentIndex, so the
        // test sends it itself.
        emit drives.activated(drives.currentIndex());
        QCOMPARE(list.Directory(), "D:\\");
        QCOMPARE(testing_support::ListRows(list), QStringList({"D:\\"}));
        // Coming back to C: leads to its root, not to the earlier C:\WINDOWS.
        drives.setCurrentIndex(items.indexOf("c: [drive_c]"));
        emit drives.activated(drives.currentIndex());
        QCOMPARE(list.Directory(), "C:\\");
    }

    void filterComboTakesItsEntriesFromTheFilter() {
        TFilterComboBox filter;
        QCOMPARE(filter.Mask(), "*.*");
        filter.SetFilter("Logo Files (*.bmp,*.sys)|*.bmp,*.sys|Bitmap Files (*.bmp)|*.bmp");
        QCOMPARE(Items(filter), QStringList({"Logo Files (*.bmp,*.sys)", "Bitmap Files (*.bmp)"}));
        QCOMPARE(filter.currentIndex(), 0);
        QCOMPARE(filter.Mask(), "*.bmp,*.sys");
        filter.setCurrentIndex(-1);
        // Asking for the mask with no entry selected selects the last one, index 1, as a side
        // effect. The index is therefore checked after the call.
        QCOMPARE(filter.Mask(), "*.bmp");
        QCOMPARE(filter.currentIndex(), 1);
    }
};

QTEST_MAIN(FileControlsTest)
#include "FileControlsTest.moc"
