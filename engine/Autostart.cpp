#include "engine/Autostart.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "base/ErrorText.h"
#include "base/Sha256.h"
#include "base/Utf8.h"
#include "platform/error/PlatformError.h"
#include "platform/machine/Prefix.h"
#include "platform/rtl/ReplacingWriter.h"
#include "platform/rtl/SmallFile.h"

namespace fs = std::filesystem;

using platform::DefaultMachinePrefix;
using platform::FileReadError;
using platform::FileWriteError;
using platform::HomeDirectory;
using platform::MakeHostDirectories;
using platform::PlatformError;
using platform::ReadSmallHostFile;
using platform::RemoveHostFile;
using platform::ReplaceHostFile;

namespace {

constexpr std::string_view EntryGroup = "[Desktop Entry]";
constexpr std::string_view ExecKey = "Exec";
// The command that the program wrote last: an Exec that differs from it was changed by hand.
constexpr std::string_view WrittenExecKey = "X-Zorvelin-Exec";

// Far beyond any entry the program writes or a user would; a larger file is no entry of ours.
constexpr std::size_t MaxEntrySize = 64 * 1024;

// Characters for which a desktop entry's Exec value wants its argument quoted.
constexpr std::string_view ReservedCharacters = " \t\n\"'\\><~|&;$*?#()`";
// Characters that take a backslash inside a quoted argument.
constexpr std::string_view QuotedEscapes = "\"`$\\";

std::string HomeConfigDirectory() {
    if (const char* configHome = std::getenv("XDG_CONFIG_HOME");
        configHome && fs::path(configHome).is_absolute())
        return configHome;
    return (HomeDirectory() / ".config").string();
}

// The path with its links, "." and ".." resolved as far as it exists, so that every way of
// naming one directory leads to the same entry file.
fs::path CanonicalPath(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : canonical;
}

// A string value holds no control character but those it has escapes for.
bool HoldsUnescapableControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto code = static_cast<unsigned char>(c);
        return (code < 0x20 || code == 0x7F) && c != '\n' && c != '\t' && c != '\r';
    });
}

// Throws when no Exec value can carry the argument as it stands.
void CheckExpressible(std::string_view argument) {
    const char* why = !base::IsUtf8(argument)
                          ? "the text of a desktop entry must be UTF-8, and this is not"
                      : HoldsUnescapableControl(argument)
                          ? "the command of a desktop entry cannot hold its control characters"
                          : nullptr;
    if (why)
        throw AutostartError("The startup entry cannot name " + std::string(argument) + ": " + why +
                             ".");
}

std::string QuotedArgument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(ReservedCharacters) == std::string_view::npos)
        return std::string(argument);
    std::string quoted = "\"";
    for (char c : argument) {
        if (QuotedEscapes.find(c) != std::string_view::npos)
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

// The escapes of every value of type string, applied after the quoting; field codes start
// with %, so a literal one is doubled.
std::string EscapedValue(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '%':
            escaped += "%%";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string EntryText(std::string_view exec) {
    std::string text(EntryGroup);
    text += "\nType=Application\nName=Zorvelin\n"
            "Comment=Chooses new start-up and shut-down logos for the Windows machine\n";
    text += std::string(ExecKey) + "=" + std::string(exec) + "\n";
    text += "Terminal=false\n";
    text += std::string(WrittenExecKey) + "=" + std::string(exec) + "\n";
    return text;
}

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// An entry file as it stands on the disk.
struct ExistingEntry {
    std::string text;
    std::optional<std::string> exec;
    std::optional<std::string> writtenExec;

    bool EditedByHand() const { return !exec || !writtenExec || *exec != *writtenExec; }
};

void ReadKeys(ExistingEntry& entry) {
    bool inEntryGroup = false;
    std::string_view rest = entry.text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = Trimmed(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.starts_with('[')) {
            inEntryGroup = line == EntryGroup;
            continue;
        }
        const auto equals = line.find('=');
        if (!inEntryGroup || equals == std::string_view::npos)
            continue;
        const std::string_view key = Trimmed(line.substr(0, equals));
        const std::string value(Trimmed(line.substr(equals + 1)));
        if (key == ExecKey)
            entry.exec = value;
        else if (key == WrittenExecKey)
            entry.writtenExec = value;
    }
}

[[noreturn]] void Fail(std::string_view what, const fs::path& file, std::string_view reason) {
    throw AutostartError(std::string(what) + " the startup entry " + file.string() + ": " +
                         std::string(reason));
}

[[noreturn]] void ReportEditedByHand(const fs::path& file) {
    throw AutostartEntryEditedByHand(
        "The startup entry " + file.string() +
        " has been changed by hand, so Zorvelin leaves it as it is; remove it "
        "to let Zorvelin manage it again.");
}

std::optional<ExistingEntry> ReadEntry(const fs::path& file) {
    ExistingEntry entry;
    try {
        const std::vector<std::uint8_t> bytes = ReadSmallHostFile(file, MaxEntrySize);
        entry.text.assign(bytes.begin(), bytes.end());
    } catch (const FileReadError& error) {
        if (error.error() == ENOENT)
            return std::nullopt;
        Fail("Could not read", file, error.reason());
    }
    ReadKeys(entry);
    return entry;
}

// A string value with its escapes undone: the inverse of EscapedValue, and \s as a blank.
std::string UnescapedString(std::string_view value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's':
            text += ' ';
            break;
        case 'n':
            text += '\n';
            break;
        case 't':
            text += '\t';
            break;
        case 'r':
            text += '\r';
            break;
        default:
            text += value[i];
        }
    }
    return text;
}

// An argument with the field code %% read as the % it stands for.
std::string WithoutFieldCodes(std::string_view argument) {
    std::string text;
    for (std::size_t i = 0; i < argument.size(); ++i) {
        if (argument[i] == '%' && i + 1 < argument.size() && argument[i + 1] == '%')
            ++i;
        text += argument[i];
    }
    return text;
}

// Whether an entry runs the program for this prefix: its command, as the program wrote it, sets
// ZORVELIN_PREFIX to a name of the prefix.
bool RunsForPrefix(const ExistingEntry& entry, const fs::path& canonicalPrefix) {
    const std::optional<std::string>& exec = entry.writtenExec ? entry.writtenExec : entry.exec;
    if (!exec)
        return false;
    const std::vector<std::string> arguments = DesktopExecArguments(*exec);
    constexpr std::string_view Assignment = "ZORVELIN_PREFIX=";
    return arguments.size() >= 2 && arguments[0] == "env" && arguments[1].starts_with(Assignment) &&
           CanonicalPath(arguments[1].substr(Assignment.size())) == canonicalPrefix;
}

// Earlier versions named the entry of a prefix other than the default one
// zorvelin-<8 hexadecimal digits>.desktop. Such an entry of this prefix keeps its name, so that
// it is found, replaced or removed, and never doubled by a second one.
std::optional<fs::path> FormerEntryFile(const fs::path& canonicalPrefix) {
    std::error_code error;
    for (fs::directory_iterator it(AutostartDirectory(), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        constexpr std::string_view Start = "zorvelin-";
        constexpr std::string_view End = ".desktop";
        const bool formerName =
            name.size() == Start.size() + 8 + End.size() && name.starts_with(Start) &&
            name.ends_with(End) &&
            std::all_of(name.begin() + Start.size(), name.end() - End.size(),
                        [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
        if (!formerName)
            continue;
        try {
            if (const std::optional<ExistingEntry> entry = ReadEntry(it->path());
                entry && RunsForPrefix(*entry, canonicalPrefix))
                return it->path();
        } catch (const AutostartError&) {
            // An entry that cannot be read is no entry that can be known as this prefix's.
        }
    }
    return std::nullopt;
}

} // namespace

fs::path AutostartDirectory() {
    return fs::path(HomeConfigDirectory()) / "autostart";
}

fs::path AutostartEntryFile(const fs::path& prefix) {
    const fs::path canonical = CanonicalPath(prefix);
    if (canonical == CanonicalPath(DefaultMachinePrefix()))
        return AutostartDirectory() / "zorvelin.desktop";
    const std::string& text = canonical.native();
    const std::string digest =
        base::Sha256Hex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    const fs::path file = AutostartDirectory() / ("zorvelin-" + digest.substr(0, 16) + ".desktop");
    if (std::error_code error; fs::exists(file, error))
        return file;
    return FormerEntryFile(canonical).value_or(file);
}

std::string DesktopExec(const std::vector<std::string>& arguments) {
    std::string command;
    for (const std::string& argument : arguments) {
        CheckExpressible(argument);
        if (!command.empty())
            command += ' ';
        command += QuotedArgument(argument);
    }
    return EscapedValue(command);
}

std::vector<std::string> DesktopExecArguments(std::string_view exec) {
    const std::string command = UnescapedString(exec);
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < command.size()) {
        if (command[i] == ' ') {
            ++i;
            continue;
        }
        std::string argument;
        if (command[i] == '"') {
            for (++i; i < command.size() && command[i] != '"'; ++i) {
                if (command[i] == '\\' && i + 1 < command.size() &&
                    std::string_view("\"`$\\").find(command[i + 1]) != std::string_view::npos)
                    ++i;
                argument += command[i];
            }
            if (i == command.size())
                throw AutostartError("The startup entry's command " + std::string(exec) +
                                     " has a quote that does not end.");
            ++i;
        } else {
            for (; i < command.size() && command[i] != ' '; ++i)
                argument += command[i];
        }
        arguments.push_back(WithoutFieldCodes(argument));
    }
    return arguments;
}

void WriteAutostartEntry(const fs::path& file, std::string_view exec) {
    const std::string text = EntryText(exec);
    if (const std::optional<ExistingEntry> existing = ReadEntry(file)) {
        if (existing->EditedByHand()) {
            if (existing->exec == exec)
                return;
            ReportEditedByHand(file);
        }
        if (existing->text == text)
            return;
    }
    try {
        MakeHostDirectories(file.parent_path());
        ReplaceHostFile(file, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    } catch (const FileWriteError& failure) {
        Fail("Could not write", file, failure.reason());
    }
}

void RemoveAutostartEntry(const fs::path& file) {
    const std::optional<ExistingEntry> existing = ReadEntry(file);
    if (!existing)
        return;
    if (existing->EditedByHand())
        ReportEditedByHand(file);
    try {
        RemoveHostFile(file);
    } catch (const FileWriteError& failure) {
        Fail("Could not remove", file, failure.reason());
    }
}
