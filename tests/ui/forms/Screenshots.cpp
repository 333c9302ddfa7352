// Writes PNG pictures of the real main window as the X server shows it, one for each tab and
// one with the mouse over a tab, and of each dialog, a warning box and the help window, for a
// person to look at.
// Needs a display (./run screenshot starts Xvfb for it). Usage: zorvelin_screenshots
// OUTPUT_DIRECTORY

#include <cstdio>
#include <filesystem>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include "WindowTestSupport.h"
#include "engine/Zorvelin_Shared.h"
#include "platform/machine/Paths.h"
#include "platform/rtl/FileServices.h"
#include "support/RegistryHelpers.h"
#include "ui/forms/ChooseDirDlg.h"
#include "ui/forms/Dir_Dialog.h"
#include "ui/forms/Options_Dialog.h"
#include "ui/toolkit/Dialogs.h"
#include "ui/toolkit/HelpWindow.h"
#include "ui/toolkit/TabControl.h"
#include "ui/toolkit/WindowApplication.h"

namespace fs = std::filesystem;
using testing_support::TempMachine;
using testing_support::WindowRun;
using testing_support::WriteLogo;

namespace {

// A machine with a picture in each logo file and a few directories in each list.
void FurnishMachine(const TempMachine& machine) {
    WriteLogo(machine, "Logo.sys", "START", 1);
    WriteLogo(machine, "WINDOWS/Logow.sys", "PLEASE WAIT", 6);
    WriteLogo(machine, "WINDOWS/Logos.sys", "GOOD NIGHT", 10);
    for (const char* dir : {"LOGOS/BOOT", "LOGOS/WAIT", "LOGOS/SHUTDOWN", "PICTURES",
                            "PICTURES/HOLIDAYS/SUMMER 1998 AT THE SEA"})
        machine.makeDir(dir);
    WriteLogo(machine, "LOGOS/BOOT/sunrise.bmp", "SUNRISE", 2);
    WriteLogo(machine, "LOGOS/BOOT/logo-clouds.sys", "CLOUDS", 3);
    WriteLogo(machine, "LOGOS/BOOT/Logo-98.bmp", "98", 4);
    const auto root = platform::RootKey::HKEY_LOCAL_MACHINE;
    // A row longer than the list is wide is cut at its edge.
    PutString(root, TestSettingsKey, "Logo.sys",
              "C:\\LOGOS\\BOOT\r\nC:\\PICTURES\r\n"
              "C:\\PICTURES\\HOLIDAYS\\SUMMER 1998 AT THE SEA\r\n");
    PutString(root, TestSettingsKey, "Logow.sys", "C:\\LOGOS\\WAIT\r\n");
    PutString(root, TestSettingsKey, "Logos.sys", "C:\\LOGOS\\SHUTDOWN\r\nC:\\PICTURES\r\n");
}

// The window's pixels as the X server holds them, once everything asked for has been drawn.
bool Save(QWidget& window, const fs::path& file) {
    window.repaint();
    QApplication::sync();
    const QPixmap picture = window.screen()->grabWindow(window.winId());
    if (picture.isNull() || !picture.save(QString::fromStdString(file.string()), "PNG"))
        return false;
    std::printf("%s\n", file.c_str());
    return true;
}

// The box that OK of the Options dialog shows for a path without its logo file, saved while it
// waits for its answer, which is then No.
bool SaveWarningBox(TOptionsForm& options, const fs::path& file) {
    options.show();
    if (!QTest::qWaitForWindowExposed(&options))
        return false;
    options.findChild<QLineEdit*>("BootDirEdit")->setText("C:\\NOWHERE\\");
    DialogAnswers::AnswerInAdvance(false);
    bool saved = false;
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        saved = box && QTest::qWaitForWindowExposed(box) && Save(*box, file);
        if (box)
            QTest::keyClick(box, Qt::Key_Escape);
    });
    QTest::mouseClick(options.findChild<QPushButton*>("OKButton"), Qt::LeftButton);
    DialogAnswers::AnswerInAdvance(true);
    options.close();
    return saved;
}

// Shows a window on its own, saves its picture and closes it again.
bool SaveShown(QWidget& window, const fs::path& file) {
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    const bool saved = Save(window, file);
    window.close();
    return saved;
}

bool SaveDialogs(const fs::path& output) {
    platform::SetCurrentDir("C:\\LOGOS\\BOOT");
    TDir_Dialog directories;
    bool saved = SaveShown(directories, output / "logo-directories.png");
    char result[platform::MaxPath] = {};
    TChooseDirDlg chooser;
    chooser.SetResultBuffer(result, sizeof result);
    saved = SaveShown(chooser, output / "choose-directory.png") && saved;
    TZorvelin* logoSet = nullptr;
    GetLogoSet(logoSet);
    logoSet->RunAtStartup = true;
    logoSet->StartupChecks = {true, false, true};
    TOptionsForm options;
    saved = SaveShown(options, output / "options.png") && saved;
    saved = SaveWarningBox(options, output / "warning-box.png") && saved;
    TWindowApplication::Instance().HelpJump("IDH_OPTIONS");
    THelpWindow* help = TWindowApplication::Instance().HelpWindow();
    return help && QTest::qWaitForWindowExposed(help) && Save(*help, output / "help.png") && saved;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: zorvelin_screenshots OUTPUT_DIRECTORY\n", stderr);
        return 2;
    }
    const fs::path output = fs::absolute(argv[1]);
    fs::create_directories(output);
    TempMachine machine;
    FurnishMachine(machine);
    WindowRun run({});
    TZorvelin_Form& form = run.form();
    if (!QTest::qWaitForWindowExposed(&form)) {
        std::fputs("zorvelin_screenshots: the window was never shown\n", stderr);
        return 1;
    }
    auto* tabs = run.control<TTabControl>("Main_Tab_Control");
    bool saved = true;
    for (int tab = 0; tab < 3; ++tab) {
        tabs->SetTabIndex(tab);
        saved = Save(form, output / ("main-window-tab" + std::to_string(tab) + ".png")) && saved;
    }
    tabs->SetTabIndex(0);
    QTabBar* bar = tabs->TabBar();
    QTest::mouseMove(bar, bar->tabRect(2).center());
    saved = Save(form, output / "main-window-mouse-over-tab2.png") && saved;
    saved = SaveDialogs(output) && saved;
    return saved ? 0 : 1;
}
