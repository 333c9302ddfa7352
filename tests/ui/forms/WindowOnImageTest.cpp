// The window on a machine whose drive C: is a disk image: the drive list, the main window's lists
// and preview, the logo directory dialog and the install at close all reach the FAT volume inside
// the image, and mtools and fsck.fat judge what the window left there. An image that a virtual
// machine holds, or whose file system is not sound, is told of when the window opens and when a
// logo could not be installed, and never keeps the window from closing.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <QWindow>

#include "WindowTestSupport.h"
#include "platform/machine/Paths.h"
#include "platform/machine/Prefix.h"
#include "platform/rtl/FileServices.h"
#include "support/DiskTestSupport.h"
#include "support/RegistryHelpers.h"
#include "tools/LogoBitmap.h"
#include "ui/forms/Dir_Dialog.h"
#include "ui/toolkit/BitmapFile.h"
#include "ui/toolkit/Dialogs.h"
#include "ui/toolkit/TabControl.h"

namespace fs = std::filesystem;
using testing_support::ReadHostFile;
using testing_support::TempMachine;
using testing_support::WindowRun;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The tests tell files apart by comparing whole contents, so each caller passes a label and a hue
// of its own.
Bytes SampleLogo(const char* label, int hue) {
    return tools::BuildLogoBitmap({label, hue});
}

// The candidates in C:\LOGOS, by their long names, and what each holds.
struct Candidate {
    const char* name;
    Bytes bytes;
};

// Built at the first call and kept for the run, so that the tests compare with the same bytes that
// init() put into the image. The third entry is ten bytes of 'x': the dialog's file list has to
// leave it out.
const std::vector<Candidate>& Candidates() {
    static const std::vector<Candidate> candidates = {
        {"Sunset over the hills.bmp", SampleLogo("SUNSET", 1)},
        {"Night sky with stars.sys", SampleLogo("NIGHT", 2)},
        {"A note on the pictures.txt", Bytes(10, 'x')}};
    return candidates;
}

// What LOGO.SYS holds before the window runs. Reading the same bytes back afterwards means that
// nothing was installed there.
const Bytes OldStart = SampleLogo("OLD START", 3);
const Bytes OldWait = SampleLogo("OLD WAIT", 4);

// What stops writes to the image while the window runs.
enum class Refusal { None, HeldByVirtualMachine, MarkedDirty };
// How the user closes the window. The close box and Alt+F4 are both the window manager's request
// to close the window.
enum class CloseBy { ExitButton, ExitAccelerator, CloseBox };

// Watches a window for its first drawing, and takes the boxes shown before it.
class FirstPaintWatch : public QObject {
  public:
    // The filter sees the first drawing only if it is installed before the window is exposed, so
    // make the watch between making the window and waiting for it.
    explicit FirstPaintWatch(QWidget& window) : window_(window) { window.installEventFilter(this); }
    bool painted = false;
    // Filled once, at the first drawing. Boxes taken into it are gone from the common record, so a
    // later Boxes() does not return them.
    std::vector<DialogAnswers::Shown> boxesBefore;

  protected:
    // A filter runs before the window gets the event, so the boxes taken here were shown before
    // any drawing. Later paint events find `painted` set and leave the result alone.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Paint && !painted) {
            painted = true;
            boxesBefore = DialogAnswers::TakeShown();
        }
        // False passes the event on to the window; true would swallow the paint event and leave
        // the window undrawn.
        return false;
    }

  private:
    QWidget& window_;
};

} // namespace

// The data tables store their columns as QVariant, which needs the enums known as metatypes. The
// macro specializes a Qt template and so has to stand outside any namespace.
Q_DECLARE_METATYPE(Refusal)
Q_DECLARE_METATYPE(CloseBy)

class WindowOnImageTest : public QObject {
    Q_OBJECT

  private:
    // The machine is made before the window and the dialog that work on its files, and cleanup()
    // takes them down the other way round.
    std::optional<TempMachine> machine;
    // The volume lies somewhere inside the file, so reaching it takes both `file` and `offset`.
    disk_test::FatImage image;
    std::optional<WindowRun> run;
    std::optional<TDir_Dialog> dialog;

    // Runs a tool that must succeed; the test fails with its output when it does not.
    void MustRun(const std::vector<std::string>& argv) {
        const disk_test::ToolRun tool = disk_test::RunTool(argv);
        // A failed check returns from this helper, not from the test that called it: the test is
        // marked as failed and its next lines still run.
        QVERIFY2(tool.status == 0, (argv[0] + ": " + tool.output).c_str());
    }
    // mcopy copies files, so the bytes go through a scratch file in the prefix first. The path is
    // relative to the volume's root and uses forward slashes: "LOGOS/a.bmp" becomes
    // "::/LOGOS/a.bmp".
    void Put(const std::string& path, const Bytes& bytes) {
        const fs::path file = machine->prefix() / "put";
        // The stream is a temporary that is closed at the end of this statement, so the bytes are
        // on disk before mcopy reads them.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        MustRun({"mcopy", "-o", "-i", disk_test::MtoolsImage(image.file, image.offset),
                 file.string(), "::/" + path});
    }
    // A file of the image as mtools reads it.
    std::string OnImage(const std::string& path) {
        // Each read goes to the same scratch file, and -n keeps mcopy from asking before it
        // overwrites the last one. The content is returned as a string, so an earlier result stays
        // valid.
        const fs::path copy = machine->prefix() / "read-back";
        MustRun({"mcopy", "-o", "-n", "-i", disk_test::MtoolsImage(image.file, image.offset),
                 "::/" + path, copy.string()});
        return ReadHostFile(copy);
    }
    void VerifySoundFileSystem() {
        const disk_test::FsckReport report = image.Check();
        QVERIFY2(report.clean, report.output.c_str());
    }

    // Sets the dirty bit in the state byte of the FAT32 boot sector, as a crash leaves it.
    void MarkDirty() {
        // Opened for reading and writing, since opening for output alone would cut the image to
        // nothing.
        std::fstream out(image.file, std::ios::in | std::ios::out | std::ios::binary);
        out.seekg(std::streamoff(image.offset + 0x41));
        const char state = char(out.get());
        // The read moved the position on by one, and a file stream needs a seek between a read and
        // a write.
        out.seekp(std::streamoff(image.offset + 0x41));
        // Just the lowest bit is set and the others are kept: a state byte of 0x00 becomes 0x01,
        // and 0x01 stays as it is.
        out.put(char(state | 1));
        QVERIFY(out.good());
    }

    // The boxes shown since the last look, once at least `count` have come and what the window
    // has posted by then has been delivered too.
    std::vector<DialogAnswers::Shown> Boxes(std::size_t count) {
        // TakeShown() empties the record, so what each look finds is gathered here until the count
        // is reached.
        std::vector<DialogAnswers::Shown> shown;
        const auto collect = [&shown, count] {
            for (DialogAnswers::Shown& box : DialogAnswers::TakeShown())
                shown.push_back(std::move(box));
            return shown.size() >= count;
        };
        // qWaitFor runs `collect` again and again while events are handled, until it returns true
        // or the time is up. With a count of 0 it is true at once, and the look after
        // processEvents() is what catches a box that should not have come. When the time runs out,
        // the boxes found so far are returned, and the caller's check of their number fails.
        if (QTest::qWaitFor(collect)) {
            QCoreApplication::processEvents();
            collect();
        }
        return shown;
    }

    // The window reads its arguments, saved lists and drives as it starts, so a test puts registry
    // values, links and locks in place before this call.
    void Start(const std::vector<std::string>& arguments = {}) {
        run.emplace(arguments);
        QVERIFY(QTest::qWaitForWindowExposed(&run->form()));
    }
    QString Status() { return run->control<QStatusBar>("Status_Bar")->currentMessage(); }
    // Takes the pixmap the label holds rather than a picture of the screen, so that it can be
    // compared pixel for pixel with a decoded file.
    QImage Preview() { return run->control<QLabel>("Logo_Bitmap")->pixmap().toImage(); }
    QStringList SlotRows() {
        return testing_support::ListRows(*run->control<QListWidget>("Dir_List_Box"));
    }
    // The index follows the order of the tabs: 0 for Logo.sys, 1 for Logow.sys, 2 for Logos.sys.
    void ClickTab(int index) {
        QTabBar* bar = run->control<TTabControl>("Main_Tab_Control")->TabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    }

    // show() returns at once, unlike exec(), so the test can go on to click in the dialog. The
    // tests call Start() first, as the dialog's Add button fills the main window's list.
    void OpenDialog() {
        dialog.emplace();
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(&*dialog));
    }
    // Null when the dialog has no child of that type and name; the callers use the result without
    // a check, so a renamed control ends the test program rather than failing one test.
    template <class Control> Control* InDialog(const char* name) {
        return dialog->findChild<Control*>(name);
    }
    // The name must match exactly one row; otherwise the check returns before a click is made.
    // Mouse events go to the viewport, whose coordinates visualItemRect() uses.
    void DoubleClickDirectory(const QString& name) {
        auto* list = InDialog<QListWidget>("DirSelectBox1");
        const auto rows = list->findItems(name, Qt::MatchExactly);
        QCOMPARE(rows.size(), 1);
        const QPoint centre = list->visualItemRect(rows.front()).center();
        // A double-click is the press of a first click followed by the second.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
    }

  private slots:
    // Runs before each test and each data row, so every one starts from a newly made image.
    // Without the tools the test is skipped, not failed.
    void init() {
        for (const char* tool : {"mkfs.fat", "fsck.fat", "sfdisk", "mcopy", "mmd", "mattrib"}) {
            if (!disk_test::HaveTool(tool))
                QSKIP("needs mtools, dosfstools and fdisk");
        }
        machine.emplace();
        const fs::path file = machine->prefix() / "win98.img";
        image = disk_test::MakeFatImage(file, 32, disk_test::Layout::Partitioned);
        // The directories come first, since mcopy needs them to exist before files are put into
        // them.
        MustRun(image.Mtools("mmd", "WINDOWS"));
        MustRun(image.Mtools("mmd", "LOGOS"));
        Put("LOGO.SYS", OldStart);
        Put("WINDOWS/LOGOW.SYS", OldWait);
        for (const Candidate& candidate : Candidates())
            Put(std::string("LOGOS/") + candidate.name, candidate.bytes);
        // The file list shows hidden pictures too.
        MustRun({"mattrib", "-i", disk_test::MtoolsImage(image.file, image.offset), "+h",
                 "::/LOGOS/Night sky with stars.sys"});
        const fs::path link = machine->prefix() / "dosdevices" / "c:";
        // create_symlink throws when the name is taken, while removing a name that is not there is
        // no error.
        fs::remove(link);
        fs::create_symlink(file, link);
        // The tests reset the machine after each change to dosdevices and before they use the
        // drive, so that the new link is the one that counts.
        platform::ResetMachine();
        QVERIFY(platform::SetCurrentDir("C:\\"));
    }
    // The dialog goes before the window, and the window before the machine whose files it uses.
    // Resetting an empty optional does nothing, so tests without a dialog need no case of their
    // own.
    void cleanup() {
        dialog.reset();
        run.reset();
        machine.reset();
    }

    void theMainWindowShowsTheListsAndTheInstalledLogosFromTheImage() {
        // A saved list holds its directories one after another, each ended by CR LF. It must be in
        // the registry before the window starts.
        PutString(platform::RootKey::HKEY_LOCAL_MACHINE, TestSettingsKey, "Logo.sys",
                  "C:\\LOGOS\r\n");
        Start();
        QCOMPARE(SlotRows(), QStringList{"C:\\LOGOS"});
        // init() stored the file as LOGO.SYS, so this also shows that the case of a name does not
        // matter on the image.
        QCOMPARE(Status(), QString("Loaded: Logo.sys"));
        QCOMPARE(Preview(), DecodeBitmap(OldStart));
        ClickTab(1);
        QCOMPARE(Status(), QString("Loaded: Logow.sys"));
        QCOMPARE(Preview(), DecodeBitmap(OldWait));
        QCOMPARE(DialogAnswers::TakeShown().size(), std::size_t{0});
    }

    // Picked from another drive, the image's drive opens at its root.
    void theDriveListNamesTheImagesVolumeByItsLabel() {
        // The dialog opens on the drive of the current directory, so Z: has to be current before
        // it is made.
        QVERIFY(platform::SetCurrentDir("Z:\\"));
        Start();
        OpenDialog();
        auto* drives = InDialog<QComboBox>("DriveComboBox1");
        QCOMPARE(drives->currentText(), QString("z: [/]"));
        // The row of c: stands directly above that of z:, which is why one press of the Up key
        // selects it.
        QCOMPARE(drives->itemText(drives->currentIndex() - 1), QString("c: [ZORVELIN]"));
        QTest::keyClick(drives, Qt::Key_Up);
        QCOMPARE(drives->currentText(), QString("c: [ZORVELIN]"));
        QCOMPARE(testing_support::ListRows(*InDialog<QListWidget>("DirSelectBox1")),
                 QStringList({"C:\\", "LOGOS", "WINDOWS"}));
        QCOMPARE(DialogAnswers::TakeShown().size(), std::size_t{0});
    }

    // A disk with a primary partition and a logical drive: c: and d: both lead to it, and the
    // drive list shows each with its own label and lists each drive's directories.
    void theDriveListShowsEachDriveOfADiskWithItsLabel() {
        const fs::path file = machine->prefix() / "two drives.img";
        const std::vector<disk_test::FatImage> drives = disk_test::MakeMultiDriveImage(
            file, {{16, false, false, "SYSTEM"}, {12, true, false, "PICTURES"}});
        // The directory is made on the second volume only, so a listing that shows it cannot have
        // come from the first.
        MustRun(drives[1].Mtools("mmd", "My pictures"));
        // Both links lead to the same file, so the letter alone decides which volume is meant: c:
        // the first, d: the second. The link init() made for c: is replaced too.
        for (const char* letter : {"c:", "d:"}) {
            const fs::path link = machine->prefix() / "dosdevices" / letter;
            fs::remove(link);
            fs::create_symlink(file, link);
        }
        platform::ResetMachine();
        QVERIFY(platform::SetCurrentDir("C:\\"));
        Start();
        OpenDialog();
        auto* list = InDialog<QComboBox>("DriveComboBox1");
        QCOMPARE(list->currentText(), QString("c: [SYSTEM]"));
        QCOMPARE(list->itemText(list->currentIndex() + 1), QString("d: [PICTURES]"));
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentText(), QString("d: [PICTURES]"));
        QCOMPARE(testing_support::ListRows(*InDialog<QListWidget>("DirSelectBox1")),
                 QStringList({"D:\\", "My pictures"}));
        QCOMPARE(DialogAnswers::TakeShown().size(), std::size_t{0});
    }

    void theDirectoryDialogBrowsesIntoTheImageAndAddsADirectory() {
        Start();
        OpenDialog();
        QCOMPARE(testing_support::ListRows(*InDialog<QListWidget>("DirSelectBox1")),
                 QStringList({"C:\\", "LOGOS", "WINDOWS"}));
        DoubleClickDirectory("LOGOS");
        QCOMPARE(platform::GetCurrentDir(), std::string("C:\\LOGOS"));
        // The sunset picture was put into the image first, so the expected order is by name and
        // not by place in the directory. The hidden file is listed and the text file is not.
        QCOMPARE(testing_support::ListRows(*InDialog<QListWidget>("FileListBox1")),
                 QStringList({"Night sky with stars.sys", "Sunset over the hills.bmp"}));
        QTest::mouseClick(InDialog<QPushButton>("AddToList_Button"), Qt::LeftButton);
        QCOMPARE(SlotRows(), QStringList{"C:\\LOGOS"});
        QCOMPARE(DialogAnswers::TakeShown().size(), std::size_t{0});
    }

    void aDriveThatRefusesWritesIsToldOfAndNeverKeepsTheWindowOpen_data() {
        QTest::addColumn<Refusal>("refusal");
        QTest::addColumn<CloseBy>("closeBy");
        const std::pair<const char*, Refusal> refusals[] = {
            {"writable", Refusal::None},
            {"held by a virtual machine", Refusal::HeldByVirtualMachine},
            {"marked dirty", Refusal::MarkedDirty}};
        const std::pair<const char*, CloseBy> closes[] = {{"Exit", CloseBy::ExitButton},
                                                          {"Alt+E", CloseBy::ExitAccelerator},
                                                          {"close box", CloseBy::CloseBox}};
        // Each refusal is paired with each way of closing, which makes nine rows with names such
        // as "marked dirty, Alt+E".
        for (const auto& [refusalName, refusal] : refusals) {
            for (const auto& [closeName, closeBy] : closes)
                QTest::addRow("%s, %s", refusalName, closeName) << refusal << closeBy;
        }
    }
    void aDriveThatRefusesWritesIsToldOfAndNeverKeepsTheWindowOpen() {
        QFETCH(Refusal, refusal);
        QFETCH(CloseBy, closeBy);
        // Declared outside the branch so that the lock lasts from before the window opens until it
        // has closed; inside, it would be released at the branch's end.
        std::optional<disk_test::QemuStyleLock> lock;
        std::string reason;
        if (refusal == Refusal::HeldByVirtualMachine) {
            lock.emplace(image.file);
            QVERIFY(lock->held());
            // Kept without its full stop, because both messages below put one after it.
            reason =
                "The disk image " + image.file.string() + " is in use by a running virtual machine";
        } else if (refusal == Refusal::MarkedDirty) {
            // The volume has to be marked before Start(), since the window asks about the drive
            // soon after it opens.
            MarkDirty();
            reason = image.file.string() +
                     ": the volume is marked dirty; the file system is not sound: check the disk "
                     "(ScanDisk in the machine, or fsck.fat)";
        }
        // -l with a directory fills the list of Logo.sys and chooses a logo from it, so that
        // closing the window has something to install.
        Start({"-l", "C:\\LOGOS"});
        // The notice comes once the window is up, and only once.
        std::vector<DialogAnswers::Shown> shown = Boxes(refusal == Refusal::None ? 0 : 1);
        if (refusal == Refusal::None) {
            QCOMPARE(shown.size(), std::size_t{0});
        } else {
            QCOMPARE(shown.size(), std::size_t{1});
            QCOMPARE(shown[0].caption, std::string("Warning"));
            QCOMPARE(shown[0].text, "Drive C: cannot be written now:\n" + reason +
                                        ".\n\nThe logos chosen now for Logo.sys, Logow.sys and "
                                        "Logos.sys cannot be installed until that changes.");
        }
        // Going to another page and back must not bring the notice a second time.
        ClickTab(1);
        ClickTab(0);
        QCOMPARE(DialogAnswers::TakeShown().size(), std::size_t{0});

        switch (closeBy) {
        case CloseBy::ExitButton:
            QTest::mouseClick(run->control<QPushButton>("Exit_Button"), Qt::LeftButton);
            break;
        case CloseBy::ExitAccelerator:
            // The accelerator is meant for the active window, so the key is sent only after the
            // window has become active.
            run->form().activateWindow();
            QTRY_VERIFY(run->form().isActiveWindow());
            QTest::keyClick(&run->form(), Qt::Key_E, Qt::AltModifier);
            break;
        case CloseBy::CloseBox:
            // Closing the QWindow takes the route of a window manager's request; calling close()
            // on the widget would pass that route by.
            run->form().windowHandle()->close();
            break;
        }
        // The close may need the event loop to be carried out, so the check is repeated until it
        // holds.
        QTRY_VERIFY(!run->form().isVisible());
        shown = DialogAnswers::TakeShown();
        // The list is saved in all nine rows, also when drive C: refuses writes.
        QCOMPARE(GetString(platform::RootKey::HKEY_LOCAL_MACHINE, TestSettingsKey, "Logo.sys"),
                 std::string("C:\\LOGOS\r\n"));
        // The lock is given up before mcopy reads the image below.
        lock.reset();
        if (refusal == Refusal::None) {
            QCOMPARE(shown.size(), std::size_t{0});
            // The choice is random, so the test can only ask that the old logo has gone.
            QVERIFY(OnImage("LOGO.SYS") != std::string(OldStart.begin(), OldStart.end()));
            return;
        }
        // -l chose a logo for one slot only, so one box comes at close and it names that slot
        // alone.
        QCOMPARE(shown.size(), std::size_t{1});
        QCOMPARE(shown[0].caption, std::string("Warning"));
        QCOMPARE(shown[0].text,
                 "The logo chosen for Logo.sys was not installed:\n\nC:\\Logo.sys: " + reason +
                     ".");
        QCOMPARE(OnImage("LOGO.SYS"), std::string(OldStart.begin(), OldStart.end()));
    }

    // The drive is asked whether it takes writes once the window has been drawn, and the notice
    // then stands over it.
    void theNoticeComesAfterTheWindowIsDrawn() {
        const disk_test::QemuStyleLock lock(image.file);
        QVERIFY(lock.held());
        // Start() would wait for the window to be exposed, and the watch must be in place before
        // that, so the two steps are taken apart here.
        run.emplace(std::vector<std::string>{"-l", "C:\\LOGOS"});
        const FirstPaintWatch watch(run->form());
        QVERIFY(QTest::qWaitForWindowExposed(&run->form()));
        // A window can be exposed before its paint event has been delivered, hence the repeated
        // check.
        QTRY_VERIFY(watch.painted);
        QCOMPARE(watch.boxesBefore.size(), std::size_t{0});
        const std::vector<DialogAnswers::Shown> shown = Boxes(1);
        QCOMPARE(shown.size(), std::size_t{1});
        QVERIFY(
            QString::fromStdString(shown[0].text).startsWith("Drive C: cannot be written now:"));
    }

    // With the boot directory on a drive that may be written, only the logos of the image are
    // named, and Logo.sys is installed.
    void onlyTheLogosOfTheRefusingDriveAreNamed() {
        const fs::path hostDrive = machine->prefix() / "d-drive";
        fs::create_directory(hostDrive);
        std::ofstream(hostDrive / "Logo.sys", std::ios::binary)
            .write(reinterpret_cast<const char*>(OldStart.data()),
                   std::streamsize(OldStart.size()));
        // D: is a plain directory of the host, so Logo.sys can be written there while the image is
        // locked. BootDir, set below, is what moves Logo.sys to it; the other two logos stay on
        // C:.
        fs::create_symlink(hostDrive, machine->prefix() / "dosdevices" / "d:");
        platform::ResetMachine();
        PutString(platform::RootKey::HKEY_LOCAL_MACHINE, TestSettingsKey, "BootDir", "D:\\");
        const disk_test::QemuStyleLock lock(image.file);
        QVERIFY(lock.held());
        // Unlike in the test of the closing ways, this text already ends with its full stop.
        const std::string reason =
            "The disk image " + image.file.string() + " is in use by a running virtual machine.";
        Start({"-l", "C:\\LOGOS", "-w", "C:\\LOGOS"});
        std::vector<DialogAnswers::Shown> shown = Boxes(1);
        QCOMPARE(shown.size(), std::size_t{1});
        // Logos.sys is named too, as it would go to the same drive, though no logo has been chosen
        // for it. The box at close names just the chosen one, Logow.sys.
        QCOMPARE(shown[0].text, "Drive C: cannot be written now:\n" + reason +
                                    "\n\nThe logos chosen now for Logow.sys and Logos.sys "
                                    "cannot be installed until that changes.");
        // close() returns true only when the window accepted it, so a window kept open fails here.
        QVERIFY(run->form().close());
        shown = DialogAnswers::TakeShown();
        QCOMPARE(shown.size(), std::size_t{1});
        QCOMPARE(shown[0].text, "The logo chosen for Logow.sys was not installed:\n\n"
                                "C:\\WINDOWS\\Logow.sys: " +
                                    reason);
        // Which candidate was picked is random, so the installed file is compared with each of
        // them in turn.
        bool isCandidate = false;
        for (const Candidate& candidate : Candidates())
            isCandidate =
                isCandidate || ReadHostFile(hostDrive / "Logo.sys") ==
                                   std::string(candidate.bytes.begin(), candidate.bytes.end());
        QVERIFY2(isCandidate, "D:\\Logo.sys holds no candidate of C:\\LOGOS");
    }

    void closingInstallsARandomLogoIntoTheImage() {
        Start({"-l", "C:\\LOGOS"});
        QVERIFY(run->form().close());
        QTRY_VERIFY(!run->form().isVisible());
        QCOMPARE(DialogAnswers::TakeShown().size(), std::size_t{0});
        const std::string installed = OnImage("LOGO.SYS");
        bool isCandidate = false;
        for (const Candidate& candidate : Candidates())
            isCandidate = isCandidate ||
                          installed == std::string(candidate.bytes.begin(), candidate.bytes.end());
        QVERIFY2(isCandidate, "Logo.sys holds no candidate of C:\\LOGOS");
        // No logo was chosen for this slot, so its file must be untouched.
        QCOMPARE(OnImage("WINDOWS/LOGOW.SYS"), std::string(OldWait.begin(), OldWait.end()));
        // fsck.fat looks at the volume after the window has written to it, so damage that a
        // correct read of one file would hide still fails the test.
        VerifySoundFileSystem();
    }
};

// The class with Q_OBJECT is declared in this .cpp, so the file moc generates from it has to be
// included after it.
QTEST_MAIN(WindowOnImageTest)
#include "WindowOnImageTest.moc"
