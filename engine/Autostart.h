#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/PlatformError.h"

// The host's own startup entry: a desktop entry file in the XDG autostart directory, which the
// desktop session runs at log-in. The machine's Run key lives in a hive that nothing on the host
// reads, so the host learns of the startup entry only through this file. One file per machine
// prefix; a file whose command the user has changed by hand is never overwritten nor removed.

// A failure of the host's entry alone. It is raised after the machine's own settings are saved,
// so a caller may report it and go on.
class AutostartError : public platform::PlatformError {
  public:
    using platform::PlatformError::PlatformError;
};

// Not a failure but a notice: the entry file's command was changed by hand, so the file is the
// user's and is left as it is.
class AutostartEntryEditedByHand : public AutostartError {
  public:
    using AutostartError::AutostartError;
};

// $XDG_CONFIG_HOME/autostart when that variable holds an absolute path, else
// ~/.config/autostart.
std::filesystem::path AutostartDirectory();

// The prefix's entry in the autostart directory: zorvelin.desktop for the default prefix, and
// zorvelin-<hash>.desktop (the first 16 hexadecimal digits of the SHA-256 of the prefix's
// canonical path) for any other, so that the entries of two prefixes never share a file and two
// names of one prefix share one. An entry that an earlier version made for the prefix under a
// name of its own (zorvelin-<8 hexadecimal digits>.desktop) keeps that name.
std::filesystem::path AutostartEntryFile(const std::filesystem::path& prefix);

// The value of a desktop entry's Exec key that runs the arguments as they stand: each argument
// quoted where it holds a reserved character, with the escapes of quoted arguments, of field
// codes (%) and of string values (\, newline, tab, carriage return) applied. Throws
// AutostartError naming the argument when the format cannot express it: the file is UTF-8 text,
// so an argument that is not UTF-8, or that holds another control character, has no Exec form.
std::string DesktopExec(const std::vector<std::string>& arguments);

// The arguments of a desktop entry's Exec value, read as a desktop reads them: first the escapes
// of string values (\s, \n, \t, \r, \\), then the split at blanks with double-quoted arguments
// and their backslash escapes, then the field code %% as a literal %. Throws AutostartError for
// a quote that does not end.
std::vector<std::string> DesktopExecArguments(std::string_view exec);

// Writes the entry file with the given Exec value, in one step; a file that already runs that
// command is left alone. Throws AutostartError "Could not write the startup entry <file>: <why>"
// when the file cannot be written, and a report when the file's command was changed by hand.
void WriteAutostartEntry(const std::filesystem::path& file, std::string_view exec);

// Removes the entry file where it exists and was written by the program. Throws AutostartError
// "Could not remove the startup entry <file>: <why>" when it cannot be removed, and a report
// when the file's command was changed by hand.
void RemoveAutostartEntry(const std::filesystem::path& file);
