/*
 * Shows a logo file in a window, or writes its animation to a GIF. The arguments are parsed first,
 * then the logo is read and judged, and only then does the presence of --gif pick the way out. The
 * window branch checks for a display before it makes the QApplication; the GIF branch never does,
 * so it also works without one. Failures leave as exceptions.
 */
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include <QApplication>

#include "formats/LogoFile.h"
#include "qt/Display.h"
#include "qt/PathString.h"
#include "workshop/BootAnimationGif.h"
#include "workshop/BootScreenWindow.h"
#include "workshop/Commands.h"
#include "workshop/HostFile.h"

namespace workshop {
namespace {

struct ShowOptions {
    std::string file;
    std::optional<std::string> gif;
};

ShowOptions ParseShowArguments(Arguments arguments) {
    ShowOptions options;
    std::optional<std::string> file;
    // The two arguments may come in either order; a FILE that starts with "--" is taken for an
    // option.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--gif") {
            if (i + 1 == arguments.size())
                throw UsageError("show: --gif needs a file name");
            // Steps over the name, so that the loop does not take it for FILE. A repeated --gif
            // replaces the earlier name.
            options.gif = arguments[++i];
        } else if (argument.starts_with("--")) {
            throw UsageError("show: unknown option '" + argument + "'");
        } else if (file) {
            throw UsageError("show takes one FILE");
        } else {
            file = argument;
        }
    }
    if (!file)
        throw UsageError("show needs a FILE");
    options.file = *file;
    return options;
}

// The picture of a good logo file; a file with a problem is refused with the problem's text.
logo::LogoImage ReadGoodLogo(const std::string& argument) {
    logo::LogoReading reading = logo::ReadLogo(ReadLogoArgument(argument));
    if (reading.problem != logo::LogoProblem::None)
        throw std::runtime_error(argument + ": " + logo::ProblemText(reading));
    return std::move(reading.image);
}

// Qt ends the process when it finds no display, so the command looks first.
void RequireDisplay() {
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(variable);
        // A variable set to an empty string counts as unset.
        if (value && *value)
            return;
    }
    throw std::runtime_error("show needs a display; --gif writes the animation without one");
}

// Qt ends the process on a display it cannot open, so the command asks first.
void RequireReachableDisplay() {
    RequireDisplay();
    if (const std::optional<std::string> problem = platform::UnreachableDisplay())
        throw std::runtime_error(*problem);
}

int ShowWindow(const logo::LogoImage& image, const std::string& file) {
    RequireReachableDisplay();
    // QApplication keeps references to argc and argv, so they are locals declared before it and
    // outlive it.
    int argc = 1;
    char name[] = "zorvelin-logo";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    BootScreenWindow window(image, PathString(file));
    window.show();
    return application.exec();
}

} // namespace

int Show(Arguments arguments) {
    const ShowOptions options = ParseShowArguments(arguments);
    // Read before the branch, so a bad file is reported as such even where there is no display.
    const logo::LogoImage image = ReadGoodLogo(options.file);
    if (!options.gif)
        return ShowWindow(image, options.file);
    WriteBootAnimation(image, *options.gif);
    return 0;
}

} // namespace workshop
