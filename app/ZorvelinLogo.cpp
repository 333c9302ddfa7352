// zorvelin-logo: the companion program that makes, checks, shows and restores logo files and
// tells the state of the machine. It is a program of its own because every argument of zorvelin
// that is not a switch is a directory.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Originals.h"
#include "platform/rtl/ErrorReport.h"
#include "workshop/Commands.h"

namespace {

// Printed word for word by main. The raw string ends at the first closing parenthesis directly
// followed by a double quote, so the help may hold quotes and parentheses but not that pair in
// that order. A command added to or taken from Commands needs its paragraph changed here by hand.
constexpr const char* Usage = R"(Usage: zorvelin-logo COMMAND [ARGUMENT...]

Makes, checks and shows the start-up and shut-down logo files of a Windows 95/98 machine, puts
back the machine's own logos, and tells why a logo did not change.

Commands:
  make PICTURE OUT [--fit | --fill | --stretch] [--bar]
        Converts a picture (PNG, JPEG, GIF, BMP, WebP, ...) into a logo file: 320 x 400
        pixels, 256 colours, shown on a 4:3 screen. --fit (the default) letterboxes the
        picture, --fill crops it, --stretch stretches it; --bar adds a moving bar across
        the bottom. Written over one of the machine's logo files, it keeps that file's
        original under originals/ first, and the file's attributes. A stock Windows 98 has
        no C:\Logo.sys (its start-up picture is built in): make one there, and the silent
        run, which only ever replaces a logo file, changes it from then on.
  check [--json] PATH...
        Tells for each file, and each file in a directory, whether the silent run would
        choose it and whether it shows well at boot, and if not why ("a 24-bit bitmap").
        Exit status 0 when every file is a good logo, 1 otherwise; of a directory's files
        only those that a mask takes count (a readme.txt does not). --json writes the same
        as a JSON document.
  show FILE [--gif OUT.gif]
        Shows a logo as the machine will, with its animation; --gif writes the animation
        to an animated GIF instead.
  restore [--slot l|w|s]...
        Puts back the logo files that were there before Zorvelin first replaced them
        (kept in the prefix under originals/, for each installation) onto the
        installation they came from: all three, or the slots given (l Logo.sys,
        w Logow.sys, s Logos.sys), all or nothing, and lists each file restored. Exit
        status 0 when every slot was restored, 2 when a slot had no kept original (the
        others are restored), 1 when one could not be restored (then none is): a logo
        file that no longer holds what Zorvelin installed there, a missing logo file or
        directory, an empty drive, a kept copy that is no logo-sized plain file. A slot
        of which nothing is kept (a stock Windows 98's Logo.sys) is left alone.
  status [--json]
        Tells the machine as the next silent run will meet it, and writes nothing: each
        drive, where its link leads and whether it can be written; each logo file, what it
        holds, its directories and the candidates in them; the start-up entry; and every
        problem with what to do about it. Exit status 1 when a problem keeps the start-up
        entry from changing a logo it should, 0 otherwise. --json writes the same as a
        JSON document.

PATH and FILE are Windows paths on the machine's drives (C:\LOGOS\BOOT.BMP) or host paths.
The machine is the prefix in $ZORVELIN_PREFIX, else ~/.local/share/zorvelin.
)";

using Command = int (*)(workshop::Arguments);

// A command that only reads leaves even an unfinished restore as it is.
enum class Access { Writes, ReadsOnly };

// One row of the command table. The access defaults to Writes, so a row that leaves it out gets a
// pending restore finished before its command runs; a command that must change nothing has to say
// ReadsOnly.
struct NamedCommand {
    std::string_view name;
    Command run;
    Access access = Access::Writes;
};

// Names are matched exactly and in lower case. Of these rows just status states ReadsOnly; check
// and show take the default and so finish a pending restore first, like make and restore.
constexpr NamedCommand Commands[] = {{"make", workshop::Make},
                                     {"check", workshop::Check},
                                     {"show", workshop::Show},
                                     {"restore", workshop::Restore},
                                     {"status", workshop::Status, Access::ReadsOnly}};

// Returns the exit status 1 along with reporting, so that a handler in main can report and leave
// in one statement.
int Fail(const std::string& message) {
    platform::ReportError("zorvelin-logo", message);
    return 1;
}

// Searches the table from the top and hands the command the arguments after its name. The pending
// restore is completed after the name has matched, so a mistyped command ends in the UsageError
// below without having touched any file.
int RunCommand(std::string_view name, workshop::Arguments arguments) {
    for (const NamedCommand& command : Commands) {
        if (command.name != name)
            continue;
        // A restore that a killed process left half done is finished before any logo is
        // touched.
        if (command.access == Access::Writes)
            CompletePendingRestore();
        // The command's own result becomes the exit status of the program, which is how restore
        // can answer 2.
        return command.run(arguments);
    }
    throw workshop::UsageError("unknown command '" + std::string(name) + "'");
}

} // namespace

int main(int argc, char** argv) {
    // The smaller of argc and 1 skips the program name without running past the end: with argc 3
    // the list holds argv[1] and argv[2], and with argc 0 it is empty.
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    // Help is recognised as the first argument alone; in "make --help" the word goes to the make
    // command like any other argument.
    if (!arguments.empty() && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::fputs(Usage, stdout);
        return 0;
    }
    try {
        if (arguments.empty())
            throw workshop::UsageError("no command given");
        // Dropping the first element needs a list that is not empty, which the check above
        // guarantees.
        return RunCommand(arguments[0], workshop::Arguments(arguments).subspan(1));
    } catch (const workshop::UsageError& error) {
        // Wrong usage gets the pointer to the help text; the handler below reports other failures
        // without it, since the command line was not at fault there.
        return Fail(std::string(error.what()) + " (see zorvelin-logo --help)");
    } catch (const std::exception& error) {
        return Fail(error.what());
    }
}
