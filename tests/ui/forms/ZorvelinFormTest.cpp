/*
 * Drives the main window as a user does, with clicks, keys, command-line arguments and signals,
 * and checks what it shows, what the shared logo set holds and what is left in the registry and on
 * drive C: at exit. init() makes a machine with three sample pictures, but no installed logo and
 * no window. A test then adds its own files and saved lists and calls Start(), which has to come
 * after them because the window reads them as it starts. Message boxes are recorded, and
 * TakeShown() hands over those that came since the last look.
 */
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>

#include <QAccessible>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>

#include "WindowTestSupport.h"
#include "engine/Autostart.h"
#include "engine/Zorvelin_Shared.h"
#include "platform/machine/Prefix.h"
#include "support/RegistryHelpers.h"
#include "ui/toolkit/BitmapFile.h"
#include "ui/toolkit/Dialogs.h"
#include "ui/toolkit/TabControl.h"
#include "ui/toolkit/WindowApplication.h"

namespace fs = std::filesystem;
using testing_support::ReadHostFile;
using testing_support::TempMachine;
using testing_support::WindowRun;
using testing_support::WriteLogo;

namespace {

constexpr auto Machine = platform::RootKey::HKEY_LOCAL_MACHINE;

// The candidate pictures of the tests, each a sample logo with its own label.
const char* const Samples[] = {"LOGOS/a.bmp", "LOGOS/b.bmp", "LOGOS/c.bmp"};

// Writes a slot's list as the window finds it at its start: the directories in order, each ended
// by CR LF. Called after Start(), it would not reach the open window.
void SaveList(const char* slotName, const std::string& list) {
    PutString(Machine, TestSettingsKey, slotName, list);
}

} // namespace

// Each test opens its window itself, as many need files or settings in place first. SharedLogoSet
// gives access to the slots behind the tabs, with the same indexes 0 to 2.
class ZorvelinFormTest : public QObject {
    Q_OBJECT

  private:
    std::optional<TempMachine> machine;
    std::optional<WindowRun> run;

    void Start(const std::vector<std::string>& arguments = {}) {
        run.emplace(arguments);
        QVERIFY(QTest::qWaitForWindowExposed(&run->form()));
    }
    QString Status() { return run->control<QStatusBar>("Status_Bar")->currentMessage(); }
    QImage Preview() { return run->control<QLabel>("Logo_Bitmap")->pixmap().toImage(); }
    // Reads the file anew at each call, so a test that needs the old picture has to take it before
    // it overwrites the file.
    QImage Picture(std::string_view relative) {
        return LoadBitmapFile("C:\\" + std::string(relative));
    }
    TTabControl* Tabs() { return run->control<TTabControl>("Main_Tab_Control"); }
    // Checks at once that the page has changed, so that a missed click is not taken for a wrong
    // page content later.
    void ClickTab(int index) {
        QTabBar* bar = Tabs()->TabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
        QCOMPARE(Tabs()->TabIndex(), index);
    }
    void Click(const char* button) {
        QTest::mouseClick(run->control<QPushButton>(button), Qt::LeftButton);
    }
    QStringList ListRows() {
        return testing_support::ListRows(*run->control<QListWidget>("Dir_List_Box"));
    }
    // The file's bytes as the host sees them, for telling whether a logo was installed or left
    // alone.
    std::string LogoContent(std::string_view relative) {
        return ReadHostFile(machine->onC(relative));
    }
    // The window picks at random, so a test accepts any of the three samples.
    bool IsSample(const std::string& content) {
        for (const char* sample : Samples) {
            if (content == LogoContent(sample))
                return true;
        }
        return false;
    }

  private slots:
    // The loop writes "SAMPLE A" with hue 1 up to "SAMPLE C" with hue 3, so the three files
    // differ. No Logo.sys is made: a test that wants one writes it, and the others start with a
    // failed load.
    void init() {
        machine.emplace();
        machine->makeDir("WINDOWS");
        for (int i = 0; i < 3; ++i)
            WriteLogo(*machine, Samples[i], std::string("SAMPLE ") + char('A' + i), i + 1);
    }
    // The run has to end while the machine's files are still there.
    void cleanup() {
        run.reset();
        machine.reset();
    }

    void layout_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("name");
        // The control's name serves as the row's name too. QTest turns the C strings into QString,
        // which is the type the columns are declared with.
        const auto row = [](const char* name, QRect geometry, const char* caption, const char* hint,
                            const char* accessibleName) {
            QTest::newRow(name) << name << geometry << caption << hint << accessibleName;
        };
        // Each rectangle is x, y, width and height within the control's parent.
        row("Main_Tab_Control", {0, 0, 257, 441}, "", "", "Logo files");
        row("Logo_sys_Label", {16, 32, 225, 23}, "Logo.sys", "", "Logo.sys");
        row("Dir_List_Box", {16, 64, 225, 65}, "", "", "Logo directories");
        row("Add_Button", {8, 136, 73, 25}, "&Add...", "Add a directory containing bitmaps",
            "Add...");
        row("Remove_Button", {91, 136, 75, 25}, "&Remove", "Remove selected directories", "Remove");
        row("OptionsButton", {176, 136, 75, 25}, "&Options...", "", "Options...");
        // A frame that only decorates is not announced.
        row("Bevel1", {8, 168, 241, 209}, "", "", "");
        row("Logo_Bitmap", {16, 176, 225, 193}, "", "", "Preview");
        row("Randomize_Button", {8, 384, 75, 25}, "&Randomize", "Randomize the current logo",
            "Randomize");
        row("Randomize_All_Button", {91, 384, 75, 25}, "Randomize &All", "Randomize all logos",
            "Randomize All");
        row("Exit_Button", {176, 384, 75, 25}, "&Exit", "", "Exit");
        // The status bar reads as its message.
        row("Status_Bar", {4, 416, 249, 21}, "", "", "Failed to load: Logo.sys");
    }
    // The window is started without settings in each row, which is why the status bar is expected
    // to tell of a missing Logo.sys.
    void layout() {
        QFETCH(QString, control);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        QFETCH(QString, hint);
        QFETCH(QString, name);
        Start();
        auto* widget = run->control<QWidget>(control.toUtf8().constData());
        QVERIFY(widget);
        QCOMPARE(widget->geometry(), geometry);
        // The other controls are children of the tab control, so the positions in the table count
        // from its corner.
        if (control != "Main_Tab_Control")
            QCOMPARE(widget->parentWidget(), Tabs());
        // Stays empty for controls that are neither button nor label, in line with the empty
        // captions of their rows.
        QString text;
        if (auto* button = qobject_cast<QPushButton*>(widget))
            text = button->text();
        else if (auto* label = qobject_cast<QLabel*>(widget))
            text = label->text();
        QCOMPARE(text, caption);
        QCOMPARE(widget->toolTip(), hint);
        auto* accessible = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), name);
    }

    void windowProperties() {
        Start();
        TZorvelin_Form& form = run->form();
        QCOMPARE(form.windowTitle(), QString("Zorvelin v0.2"));
        QCOMPARE(form.size(), QSize(257, 441));
        // Equal limits mean that the window cannot be resized.
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QCOMPARE(form.pos(), QPoint(204, 109));
        QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!form.windowIcon().isNull());
        QCOMPARE(form.font().family(), QString("MS Sans Serif"));
        QCOMPARE(form.font().pointSize(), 8);
        QCOMPARE(run->control<QLabel>("Logo_sys_Label")->font().family(), QString("Tahoma"));
        // The alignment may hold a vertical flag as well, so the horizontal one is masked out
        // before comparing.
        QCOMPARE(run->control<QLabel>("Logo_sys_Label")->alignment() & Qt::AlignHCenter,
                 Qt::AlignHCenter);
        QCOMPARE(Tabs()->tabs(), (QStringList{"&Logo.sys", "Logo&w.sys", "Logo&s.sys"}));
        QCOMPARE(Tabs()->TabIndex(), 0);
        QCOMPARE(run->control<QListWidget>("Dir_List_Box")->selectionMode(),
                 QAbstractItemView::ExtendedSelection);
        QVERIFY(!run->control<QStatusBar>("Status_Bar")->isSizeGripEnabled());
        QCOMPARE(run->control<QFrame>("Bevel1")->frameShadow(), QFrame::Raised);
        QVERIFY(run->control<QLabel>("Logo_Bitmap")->hasScaledContents());
        // The same number must arrive at the help handler when F1 is pressed.
        QCOMPARE(form.HelpContext(), 1);
    }

    void focusStartsOnTheTabsAndFollowsTheTabOrder() {
        Start();
        run->form().activateWindow();
        // The focus arrives once the window has become active, which takes the event loop.
        QTRY_COMPARE(QApplication::focusWidget(), Tabs()->TabBar());
        // The order is that of the Tab key, not of the places on the window: OptionsButton comes
        // last, though it stands beside Remove_Button.
        for (const char* name : {"Dir_List_Box", "Add_Button", "Remove_Button", "Randomize_Button",
                                 "Randomize_All_Button", "Exit_Button", "OptionsButton"}) {
            // The key goes to whichever control has the focus now, so one wrong step makes the
            // following ones fail as well.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), QString(name));
        }
    }

    void tabAcceleratorsSelectTheirTabs() {
        Start();
        run->form().activateWindow();
        QTRY_VERIFY(run->form().isActiveWindow());
        // The keys are the marked letters of the three tabs. The first tab comes last, because it
        // is selected at the start and choosing it right away would prove nothing.
        for (const auto& [key, tab] : {std::pair{Qt::Key_W, 1}, {Qt::Key_S, 2}, {Qt::Key_L, 0}}) {
            QTest::keyClick(&run->form(), key, Qt::AltModifier);
            QCOMPARE(Tabs()->TabIndex(), tab);
        }
        QCOMPARE(run->control<QLabel>("Logo_sys_Label")->text(), QString("Logo.sys"));
    }

    void tabUnderTheMouseIsHighlighted() {
        Start();
        QTabBar* bar = Tabs()->TabBar();
        // The mouse visits two tabs in turn, to show that a tab loses its highlight when the mouse
        // leaves it.
        QTest::mouseMove(bar, bar->tabRect(2).center());
        QTRY_COMPARE(bar->tabTextColor(2), bar->palette().color(QPalette::Highlight));
        QTest::mouseMove(bar, bar->tabRect(1).center());
        QTRY_COMPARE(bar->tabTextColor(1), bar->palette().color(QPalette::Highlight));
        QVERIFY(bar->tabTextColor(2) != bar->palette().color(QPalette::Highlight));
    }

    void f1AsksForTheWindowsHelpContext() {
        Start();
        // Starts at a value other than the expected 1, so that a handler that was never called
        // fails the test.
        int context = 0;
        run->application().OnHelp = [&](int asked) { context = asked; };
        QTest::keyClick(&run->form(), Qt::Key_F1);
        QCOMPARE(context, 1);
    }

    void firstPageWithoutLogoSysShowsNoPicture() {
        Start();
        QCOMPARE(Status(), QString("Failed to load: Logo.sys"));
        QVERIFY(Preview().isNull());
        QCOMPARE(run->control<QLabel>("Logo_sys_Label")->text(), QString("Logo.sys"));
    }

    void aTabWhoseFileIsMissingKeepsTheOldPicture() {
        // Logo.sys is there and Logow.sys is not, so the first page has a picture and the second
        // has none to replace it with.
        WriteLogo(*machine, "Logo.sys", "OLD START");
        SaveList("Logow.sys", "C:\\LOGOS\r\n");
        Start();
        QCOMPARE(Status(), QString("Loaded: Logo.sys"));
        QCOMPARE(Preview(), Picture("Logo.sys"));
        ClickTab(1);
        QCOMPARE(Status(), QString("Failed to load: Logow.sys"));
        QCOMPARE(Preview(), Picture("Logo.sys"));
        // The label and the list do follow the new tab, though the picture stays.
        QCOMPARE(run->control<QLabel>("Logo_sys_Label")->text(), QString("Logow.sys"));
        QCOMPARE(ListRows(), QStringList{"C:\\LOGOS"});
    }

    void randomizeOnTab1_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("randomized");
        QTest::newRow("nothing else marked") << QStringList{} << true;
        // A bare -l marks slot 0, whose list is empty here. The expectation is that Randomize on
        // the second tab then finds no new logo for its own slot either, although that one has
        // candidates.
        QTest::newRow("slot 0 marked without candidates") << QStringList{"-l"} << false;
    }
    void randomizeOnTab1() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, randomized);
        SaveList("Logow.sys", "C:\\LOGOS\r\n");
        std::vector<std::string> argv;
        for (const QString& argument : arguments)
            argv.push_back(argument.toStdString());
        Start(argv);
        ClickTab(1);
        Click("Randomize_Button");
        const Logo_sys& slot = *SharedLogoSet->LogoRefs[1];
        QVERIFY(slot.Marked);
        if (randomized) {
            QVERIFY(Status().startsWith("New Logo File: "));
            // "New Logo File: " is 15 characters long, so the rest is the file's name; section()
            // takes what follows the last backslash of the path.
            QCOMPARE(Status().mid(15), QString::fromStdString(slot.CurrentFile).section('\\', -1));
            QCOMPARE(Preview(), LoadBitmapFile(slot.CurrentFile));
        } else {
            QCOMPARE(Status(), QString("Failed to load: Logow.sys"));
            // A slot for which nothing was chosen has its own target as its current file.
            QCOMPARE(slot.CurrentFile, SharedLogoSet->TargetPath(slot));
        }
    }

    void randomizeAllOnTab2PreviewsOnlyItsSlot() {
        for (const char* slot : {"Logo.sys", "Logow.sys", "Logos.sys"})
            SaveList(slot, "C:\\LOGOS\r\n");
        Start();
        ClickTab(2);
        Click("Randomize_All_Button");
        const TZorvelin& logoSet = *SharedLogoSet;
        // All three slots get a choice from the one directory, also those whose pages are not
        // shown.
        for (const Logo_sys* slot : logoSet.LogoRefs) {
            QVERIFY(slot->Marked);
            QVERIFY(slot->CurrentFile.starts_with("C:\\LOGOS\\"));
        }
        const std::string chosen = logoSet.LogoRefs[2]->CurrentFile;
        // "C:\\LOGOS\\" is nine characters long once the escapes are read, so "a.bmp" is left of
        // the path to that file.
        QCOMPARE(Status(), QString::fromStdString("New Logo File: " + chosen.substr(9)));
        // The picture must be that of slot 2, whose tab is open, whichever files the other two
        // slots got.
        QCOMPARE(Preview(), LoadBitmapFile(chosen));
    }

    // Randomize answers in the status line only, so a screen reader must read it there.
    void theStatusLineIsRead() {
        SaveList("Logo.sys", "C:\\LOGOS\r\n");
        Start();
        Click("Randomize_Button");
        QVERIFY(Status().startsWith("New Logo File: "));
        auto* status = QAccessible::queryAccessibleInterface(run->control<QWidget>("Status_Bar"));
        QCOMPARE(status->text(QAccessible::Name), Status());
        QCOMPARE(status->role(), QAccessible::StatusBar);
    }

    void removingRows0And2Of4LeavesRows1And3() {
        for (const char* dir : {"A", "B", "C", "D"})
            machine->makeDir(dir);
        SaveList("Logo.sys", "C:\\A\r\nC:\\B\r\nC:\\C\r\nC:\\D\r\n");
        Start();
        auto* list = run->control<QListWidget>("Dir_List_Box");
        QCOMPARE(ListRows(), (QStringList{"C:\\A", "C:\\B", "C:\\C", "C:\\D"}));
        // The plain click selects row 0 alone, and the click with Ctrl adds row 2 without dropping
        // it. Row 1 between them stays unselected, which a selection by range would not leave so.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(0)).center());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          list->visualItemRect(list->item(2)).center());
        Click("Remove_Button");
        QCOMPARE(ListRows(), (QStringList{"C:\\B", "C:\\D"}));
        const Logo_sys& slot = *SharedLogoSet->LogoRefs[0];
        // The slot's array closes up along with the list: B moves from index 1 to 0 and D from 3
        // to 1.
        QCOMPARE(slot.DirCount, 2);
        QCOMPARE(slot.Dirs[0], std::string("C:\\B"));
        QCOMPARE(slot.Dirs[1], std::string("C:\\D"));
    }

    void aThirtyThirdDirectoryIsRefusedWithAMessage() {
        machine->makeDir("A");
        std::string list;
        // The same directory fills all the places, so repeated entries count towards the limit
        // like others.
        for (std::size_t i = 0; i < MaxDirs; ++i)
            list += "C:\\A\r\n";
        SaveList("Logo.sys", list);
        Start();
        // Called directly, as the directory dialog would do it, so the test needs no second
        // window.
        run->form().AddDirToCurrLogo("C:\\LOGOS");
        const auto shown = DialogAnswers::TakeShown();
        QCOMPARE(shown.size(), std::size_t{1});
        QCOMPARE(shown[0].caption, std::string("Zorvelin v0.2"));
        QCOMPARE(shown[0].text, std::string("Maximum number of directories (32) reached!"));
        // The refused directory is neither in the list nor in the slot.
        QCOMPARE(ListRows().size(), 32);
        QCOMPARE(SharedLogoSet->LogoRefs[0]->DirCount, 32);
    }

    void anAddedDirectoryJoinsTheCurrentTabsList() {
        Start();
        ClickTab(2);
        // The directory goes to the slot of the open tab, which is why the third is chosen first.
        run->form().AddDirToCurrLogo("C:\\LOGOS");
        QCOMPARE(ListRows(), QStringList{"C:\\LOGOS"});
        QCOMPARE(SharedLogoSet->LogoRefs[2]->DirCount, 1);
        QVERIFY(DialogAnswers::TakeShown().empty());
    }

    // A logo file the preview cannot show is reported at once, whatever kind of file it is: the
    // window neither waits on a pipe nor reads through a link that leaves the drive. The first
    // page's file is read while the window is made, another page's when the page is shown.
    void aPreviewThatCannotBeShownReportsTheError_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        // The two tabs stand for the two moments at which a file is read. Their files lie in
        // different directories, so the expected messages carry different paths.
        for (const int tab : {0, 1}) {
            const std::string file = tab == 0 ? "C:\\Logo.sys" : "C:\\WINDOWS\\Logow.sys";
            const auto row = [&](const char* kind, const std::string& message) {
                QTest::newRow((std::string(kind) + " on tab " + std::to_string(tab)).c_str())
                    << tab << kind << QString::fromStdString(message);
            };
            row("no bitmap", "Bitmap image is not valid");
            row("pipe", file + ": not a regular file");
            row("link off the drive", file + ": a link that leads off drive C:");
        }
    }
    void aPreviewThatCannotBeShownReportsTheError() {
        QFETCH(int, tab);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        WriteLogo(*machine, "Logo.sys", "OLD START");
        // Taken now, because for the first tab the file is replaced below.
        const QImage oldPicture = Picture("Logo.sys");
        const std::string relative = tab == 0 ? "Logo.sys" : "WINDOWS/Logow.sys";
        const fs::path file = machine->onC(relative);
        // A good logo outside drive C:, copied before Logo.sys may be removed. As the picture
        // itself is in order, a refusal can only come from where the link leads.
        const fs::path outside = machine->prefix() / "outside.bmp";
        fs::copy_file(machine->onC("Logo.sys"), outside);
        // On the second tab there is no such file yet, and removing nothing is no error.
        fs::remove(file);
        // Opening a pipe for reading normally waits until someone writes to it, and nobody does
        // here. A window that simply opened the file would hang the test.
        if (kind == "no bitmap")
            machine->makeFile(relative, LogoMinSize, 'x');
        else if (kind == "pipe")
            QCOMPARE(mkfifo(file.c_str(), 0600), 0);
        else
            fs::create_symlink(outside, file);
        Start();
        if (tab != 0)
            ClickTab(tab);
        // Takes the part after the last slash: "WINDOWS/Logow.sys" gives "Logow.sys", and
        // "Logo.sys" stays whole.
        const QString name = QString::fromStdString(relative).section('/', -1);
        QCOMPARE(Status(), "Failed to load: " + name);
        QCOMPARE(run->control<QLabel>("Logo_sys_Label")->text(), name);
        // A page whose file cannot be shown keeps the picture shown before, none on the first.
        QCOMPARE(Preview(), tab == 0 ? QImage() : oldPicture);
        const auto shown = DialogAnswers::TakeShown();
        // Exactly one box is expected, so a file that is read twice and reported twice fails.
        QCOMPARE(shown.size(), std::size_t{1});
        QCOMPARE(shown[0].caption, std::string("Zorvelin v0.2"));
        QCOMPARE(QString::fromStdString(shown[0].text), message);
        QVERIFY(run->form().isVisible());
    }

    // The picture read while the window is made is shown once: a page shown again shows its file
    // as it is then.
    void theFirstPageShownAgainShowsItsFileAsItIsThen() {
        WriteLogo(*machine, "Logo.sys", "OLD START");
        Start();
        QCOMPARE(Preview(), Picture("Logo.sys"));
        // Kept before the file is overwritten, since Picture() would return the new one
        // afterwards.
        const QImage oldPicture = Picture("Logo.sys");
        WriteLogo(*machine, "Logo.sys", "NEW START", 3);
        ClickTab(1);
        ClickTab(0);
        QCOMPARE(Status(), QString("Loaded: Logo.sys"));
        QCOMPARE(Preview(), Picture("Logo.sys"));
        // Guards the check above: if both logos looked the same, it would hold without a second
        // read.
        QVERIFY(Preview() != oldPicture);
    }

    void exitInstallsTheMarkedSlotsAndSaves() {
        WriteLogo(*machine, "Logo.sys", "OLD START");
        WriteLogo(*machine, "WINDOWS/Logow.sys", "OLD WAIT");
        const std::string oldWait = LogoContent("WINDOWS/Logow.sys");
        Start({"-l", "C:\\LOGOS"});
        // The list given by -l is in the window, but nothing is saved until it closes.
        QVERIFY(!HasKey(Machine, TestSettingsKey));
        Click("Exit_Button");
        QVERIFY(!run->form().isVisible());
        QVERIFY(IsSample(LogoContent("Logo.sys")));
        // Only Logo.sys was marked by -l, so the other installed logo keeps its bytes.
        QCOMPARE(LogoContent("WINDOWS/Logow.sys"), oldWait);
        QCOMPARE(GetString(Machine, TestSettingsKey, "Logo.sys"), std::string("C:\\LOGOS\r\n"));
    }

    // What the preview showed as the slot's new logo is installed at close, though the slot's
    // only directory went and a later Randomize found nothing.
    void thePreviewedLogoIsInstalledWhateverALaterScanFound_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("chosen at start by -l") << QStringList{"-l"};
        QTest::newRow("chosen by Randomize") << QStringList{};
    }
    void thePreviewedLogoIsInstalledWhateverALaterScanFound() {
        QFETCH(QStringList, arguments);
        WriteLogo(*machine, "Logo.sys", "OLD START");
        SaveList("Logo.sys", "C:\\LOGOS\r\n");
        std::vector<std::string> argv;
        for (const QString& argument : arguments)
            argv.push_back(argument.toStdString());
        Start(argv);
        // With -l the choice is made at the start; otherwise this click makes it.
        if (arguments.isEmpty())
            Click("Randomize_Button");
        // The last word of the message is the file's name, as the samples' names hold no spaces:
        // "New Logo File: b.bmp" gives "b.bmp".
        const QString shown = Status().section(' ', -1);
        QVERIFY2(Status() == "Loaded: " + shown || Status() == "New Logo File: " + shown,
                 qPrintable(Status()));
        const QImage previewed = Preview();
        QCOMPARE(previewed, Picture("LOGOS/" + shown.toStdString()));

        auto* list = run->control<QListWidget>("Dir_List_Box");
        // This was the slot's one directory, so the next Randomize has no candidates. The preview
        // must not change, and what it shows is what Exit has to install.
        list->item(0)->setSelected(true);
        Click("Remove_Button");
        QCOMPARE(ListRows(), QStringList{});
        Click("Randomize_Button");
        QCOMPARE(Preview(), previewed);
        Click("Exit_Button");
        QVERIFY(!run->form().isVisible());
        // Compared with the one file that was previewed and not with any sample, since another
        // random choice would be wrong here.
        QCOMPARE(LogoContent("Logo.sys"), LogoContent("LOGOS/" + shown.toStdString()));
        QVERIFY(DialogAnswers::TakeShown().empty());
    }

    // A logo that was chosen but could not be installed is named with why, and the window
    // still saves and closes.
    void aChosenLogoThatCannotBeInstalledIsNamedAtClose_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no logo file")
            << "no logo file"
            << "C:\\Logo.sys: there is no such file, and Zorvelin replaces only a logo file that "
               "is there; zorvelin-logo make PICTURE C:\\Logo.sys makes one";
        // The %1 takes the path of the chosen picture, which is known only after the window has
        // picked it. The other row's text has no such place, and QString::arg leaves it unchanged
        // but prints a warning.
        QTest::newRow("the chosen picture went")
            << "picture went"
            << "C:\\Logo.sys: the chosen picture %1 is no longer there";
    }
    void aChosenLogoThatCannotBeInstalledIsNamedAtClose() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const bool logoFile = kind != "no logo file";
        if (logoFile)
            WriteLogo(*machine, "Logo.sys", "OLD START");
        const std::string old = logoFile ? LogoContent("Logo.sys") : std::string();
        WriteLogo(*machine, "WINDOWS/Logos.sys", "OLD STOP");
        // The other slot's own picture, which does not go.
        WriteLogo(*machine, "STOP/d.bmp", "SAMPLE D", 4);
        // Two slots get a choice, so that the failure of one can be seen not to stop the other.
        Start({"-l", "C:\\LOGOS", "-s", "C:\\STOP"});
        // Read before the exit, because both the removal below and the expected message need the
        // path.
        const std::string chosen = SharedLogoSet->LogoRefs[0]->CurrentFile;
        // A missing Logo.sys brings no box when the window opens; it is told of at close. In the
        // other row the chosen picture is deleted after it was picked, the path being cut after
        // the nine characters of its directory.
        if (!logoFile)
            QVERIFY(DialogAnswers::TakeShown().empty());
        else
            fs::remove(machine->onC("LOGOS/" + chosen.substr(9)));
        Click("Exit_Button");
        QVERIFY(!run->form().isVisible());
        const auto shown = DialogAnswers::TakeShown();
        QCOMPARE(shown.size(), std::size_t{1});
        QCOMPARE(shown[0].caption, std::string("Warning"));
        QCOMPARE(QString::fromStdString(shown[0].text),
                 "The logo chosen for Logo.sys was not installed:\n\n" +
                     reason.arg(QString::fromStdString(chosen)) + ".");
        // The install must not create a Logo.sys where there was none.
        QCOMPARE(fs::exists(machine->onC("Logo.sys")), logoFile);
        if (logoFile)
            QCOMPARE(LogoContent("Logo.sys"), old);
        // The other slot is installed all the same.
        QCOMPARE(LogoContent("WINDOWS/Logos.sys"), LogoContent("STOP/d.bmp"));
        QCOMPARE(GetString(Machine, TestSettingsKey, "Logo.sys"), std::string("C:\\LOGOS\r\n"));
    }

    void aFailingSaveKeepsTheWindowOpen() {
        Start();
        // With a directory in its place, the registry file cannot be written, and the save at exit
        // fails.
        const fs::path hive = machine->prefix() / "system.reg";
        fs::remove(hive);
        fs::create_directory(hive);
        Click("Exit_Button");
        QVERIFY(run->form().isVisible());
        const auto shown = DialogAnswers::TakeShown();
        QCOMPARE(shown.size(), std::size_t{1});
        QCOMPARE(shown[0].caption, std::string("Zorvelin v0.2"));
        QVERIFY(!shown[0].text.empty());

        // Taking the obstacle away shows that the failed attempt left the window usable: the
        // second Exit saves and closes. fs::remove deletes a directory only if it is empty.
        fs::remove(hive);
        Click("Exit_Button");
        QVERIFY(!run->form().isVisible());
        QVERIFY(HasKey(Machine, TestSettingsKey));
    }

    void aHostEntryThatCannotBeKeptIsReportedAndTheWindowStillCloses() {
        // The Run entry has to be there before the window starts, as it is what calls for an entry
        // on the host.
        PutString(Machine, TestRunKey, "Zorvelin", "C:\\ZORVELIN.EXE -n -l");
        const fs::path entry = AutostartEntryFile(platform::MachinePrefix());
        fs::create_directories(entry.parent_path());
        // Stands for an entry the user wrote. It has to be the same, byte for byte, after the
        // window has closed.
        const std::string ownEntry = "[Desktop Entry]\nType=Application\nName=Mine\nExec=my-own\n";
        std::ofstream(entry) << ownEntry;
        Start();
        Click("Exit_Button");
        QVERIFY(!run->form().isVisible());
        const auto shown = DialogAnswers::TakeShown();
        QCOMPARE(shown.size(), std::size_t{1});
        // The test looks for a part of the message, so the rest of its wording may change.
        QVERIFY2(shown[0].text.find("changed by hand") != std::string::npos, shown[0].text.c_str());
        // A notice, not an error.
        QCOMPARE(shown[0].caption, "Information");
        QVERIFY(HasKey(Machine, TestSettingsKey));
        QCOMPARE(ReadHostFile(entry), ownEntry);
    }

    void aSessionThatEndsInstallsAndSavesAndACancelledOneGoesOn() {
        machine->makeDir("A");
        WriteLogo(*machine, "Logo.sys", "OLD START");
        SaveList("Logo.sys", "C:\\LOGOS\r\nC:\\A\r\n");
        Start({"-l"});
        // This is what a session manager's request leads to: the logo is installed, but the window
        // stays open, because the session may yet go on.
        QVERIFY(run->application().CommitData());
        QVERIFY(run->form().isVisible());
        QVERIFY(IsSample(LogoContent("Logo.sys")));

        auto* list = run->control<QListWidget>("Dir_List_Box");
        // Row 1 is C:\A. It is removed after the commit, so the value checked at the end shows
        // that Exit saves again and does not keep what was stored before.
        list->item(1)->setSelected(true);
        Click("Remove_Button");
        Click("Exit_Button");
        QVERIFY(!run->form().isVisible());
        QCOMPARE(GetString(Machine, TestSettingsKey, "Logo.sys"), std::string("C:\\LOGOS\r\n"));
    }

    void aTerminationSignalClosesTheWindow_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void aTerminationSignalClosesTheWindow() {
        QFETCH(int, signal);
        WriteLogo(*machine, "Logo.sys", "OLD START");
        Start({"-l", "C:\\LOGOS"});
        // Unless the application handles the signal, it would end the test program here. The
        // window closes later, from the event loop, so the next check waits for it.
        std::raise(signal);
        QTRY_VERIFY(!run->form().isVisible());
        // A signal counts as an ordinary close: the chosen logo is installed and the settings are
        // saved.
        QVERIFY(IsSample(LogoContent("Logo.sys")));
        QVERIFY(HasKey(Machine, TestSettingsKey));
    }
};

QTEST_MAIN(ZorvelinFormTest)
#include "ZorvelinFormTest.moc"
