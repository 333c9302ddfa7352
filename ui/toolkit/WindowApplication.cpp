#include "ui/toolkit/WindowApplication.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <QAccessible>
#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QPalette>
#include <QSessionManager>
#include <QStyle>
#include <fontconfig/fontconfig.h>

#include "platform/error/PlatformError.h"
#include "platform/error/PrintableText.h"
#include "qt/Display.h"
#include "ui/toolkit/Dialogs.h"
#include "ui/toolkit/Form.h"
#include "ui/toolkit/HelpWindow.h"
#include "ui/toolkit/Meanwhile.h"
#include "ui/toolkit/TerminationSignals.h"
#include "ui/toolkit/WholePixels.h"
#include "ui/toolkit/WineFonts.h"
#include "ui/toolkit/ZorvelinIcon.h"

namespace {

TWindowApplication* instance = nullptr;

// Qt keeps references to its argument count and vector for its whole life: the program's name,
// and the platform chosen for it.
char toolkitProgramName[] = "zorvelin";
char toolkitPlatformOption[] = "-platform";
std::string toolkitPlatform;
int toolkitArgc = 1;
char* toolkitArgv[] = {toolkitProgramName, nullptr, nullptr, nullptr};

void ChoosePlatform(const std::string& platform) {
    toolkitArgc = 1;
    if (platform.empty())
        return;
    toolkitPlatform = platform;
    toolkitArgv[toolkitArgc++] = toolkitPlatformOption;
    toolkitArgv[toolkitArgc++] = toolkitPlatform.data();
}

bool DisplayAvailable() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

// The colours of the classic Windows 9x scheme: grey faces, white fields, navy selection.
QPalette ClassicPalette() {
    const QColor face(192, 192, 192);
    const QColor shadow(128, 128, 128);
    QPalette palette(Qt::black, face, Qt::white, shadow, shadow, Qt::black, Qt::white, Qt::white,
                     face);
    palette.setColor(QPalette::Midlight, QColor(223, 223, 223));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(0, 0, 128));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
    palette.setColor(QPalette::ToolTipText, Qt::black);
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, shadow);
    }
    return palette;
}

// fontconfig reads its whole configuration when the first font is asked for, which takes about
// as long as Qt's own start on the display; Wine's fonts are added to it meanwhile too.
void ReadFontConfiguration() {
    FcInit();
    AddWineFontsToFontconfig();
}

} // namespace

TWindowApplication::TWindowApplication() = default;

TWindowApplication::~TWindowApplication() {
    if (fontList_.joinable())
        fontList_.join();
    terminationSignals_.reset();
    helpWindow_.reset();
    forms_.clear();
    // Qt 6.4's Wayland platform may wait forever, as the application object goes, for its event
    // thread to end a read that no one finishes; the process ends right after this, and the
    // compositor lets go of what the window held, so the object is left to go with the process.
    if (toolkit_ && QGuiApplication::platformName() == QLatin1String("wayland"))
        (void)toolkit_.release();
    toolkit_.reset();
    if (instance == this) {
        instance = nullptr;
        TForm::SetHost(nullptr);
    }
}

TWindowApplication& TWindowApplication::Instance() {
    return *instance;
}

void TWindowApplication::Initialize() {
    TApplication::Initialize();
    instance = this;
    TForm::SetHost(this);
}

void TWindowApplication::StartToolkit() {
    if (toolkitStarted_)
        return;
    if (!QApplication::instance()) {
        if (!DisplayAvailable())
            throw platform::PlatformError(
                "there is no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY "
                "is set); run with -n for the silent run");
        // Qt would end the process on a display it cannot open.
        const platform::WindowSystem windowSystem = platform::ChooseWindowSystem();
        if (windowSystem.problem)
            throw platform::PlatformError(*windowSystem.problem);
        ChoosePlatform(windowSystem.platform);
        std::jthread fontConfiguration = Meanwhile(ReadFontConfiguration);
        // A screen of 150 % gets scale 2, one of 125 % scale 1: whole factors draw the windows
        // crisp.
        QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
            Qt::HighDpiScaleFactorRoundingPolicy::Round);
        toolkit_ = std::make_unique<QApplication>(toolkitArgc, toolkitArgv);
        // Before Qt first lists the fonts.
        fontConfiguration.join();
        // Qt's accessibility bridge connects to the session bus when it is first asked for, and
        // where no bus runs, the bus library forks to start one. The child may take no lock that
        // another thread held at the fork, which the sanitizers' allocator does not ensure, so
        // the bridge is made now, before the window's own threads start.
        (void)QAccessible::isActive();
        // Qt lists all the fonts when a control first needs one, which it would do on this thread
        // while the window's controls are made; the list is Qt's for every thread, so it is made
        // meanwhile.
        fontList_ = Meanwhile([] { (void)QFontDatabase::families(); });
    } else {
        AddWineFontsToQt();
    }
    toolkitStarted_ = true;
    // The program ends when its main form closes, not when the last box does.
    QApplication::setQuitOnLastWindowClosed(false);
    if (qEnvironmentVariableIsEmpty("QT_STYLE_OVERRIDE")) {
        QApplication::setStyle("Windows");
        QApplication::setPalette(ClassicPalette());
    }
    QApplication::setFont(QFont("MS Sans Serif", 8));
    TWholePixels::Install();
    QApplication::setWindowIcon(ZorvelinIcon());
    // Desktops match the window to its launcher, and so to the installed icon, by this name.
    QGuiApplication::setDesktopFileName("org.zorvelin.Zorvelin");
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp,
                     [this](QSessionManager& manager) {
                         if (!CommitData())
                             manager.cancel();
                     });
}

void TWindowApplication::AddForm(std::unique_ptr<TForm> form) {
    forms_.push_back(std::move(form));
    if (mainForm_)
        return;
    mainForm_ = forms_.back().get();
    QObject::connect(mainForm_, &TForm::Closed, qApp, [] { QCoreApplication::exit(0); });
    terminationSignals_ = std::make_unique<TerminationSignals>(*mainForm_);
}

void TWindowApplication::Run() {
    if (!mainForm_ || Terminated())
        return;
    mainForm_->show();
    // A box shown while the form opens runs an event loop of its own, in which a termination
    // signal may already have closed the form: the main loop would then wait for nothing.
    if (mainForm_->isVisible())
        QApplication::exec();
}

void TWindowApplication::Terminate() {
    TApplication::Terminate();
    QCoreApplication::exit(0);
}

void TWindowApplication::ShowException(const std::exception& error) {
    if (!mainForm_) {
        TApplication::ShowException(error);
        if (SilentRun || !DisplayAvailable() || platform::UnreachableDisplay())
            return;
        StartToolkit();
    }
    // The box shows the text that standard error would, control characters escaped alike.
    ShowErrorBox(platform::PrintableText(error.what()));
}

void TWindowApplication::HandleException(const std::exception& error) {
    ShowException(error);
}

THelpWindow& TWindowApplication::Help() {
    if (!helpWindow_)
        helpWindow_ = std::make_unique<THelpWindow>(HelpFile);
    return *helpWindow_;
}

void TWindowApplication::HelpContext(int context) {
    if (OnHelp)
        OnHelp(context);
    else if (!Help().ShowContext(context))
        ShowErrorBox("The help file " + HelpFile + " has no topic for context " +
                     std::to_string(context) + ".");
}

void TWindowApplication::HelpJump(const std::string& topic) {
    if (OnHelpJump)
        OnHelpJump(topic);
    else if (!Help().ShowTopic(topic))
        ShowErrorBox("The help file " + HelpFile + " has no topic " + topic + ".");
}

bool TWindowApplication::CommitData() {
    return mainForm_ && mainForm_->CloseQuery();
}
