/*
 * Writes, updates and removes the desktop entry that starts the program at login, and leaves an
 * entry alone once its command was changed by hand. An entry carries its command twice, and
 * ReadEntry loads both copies from the disk so that a later write or removal can compare them.
 * Callers take the path from AutostartEntryFile and the command from DesktopExec, which has
 * already quoted and escaped it; from there on it is stored and compared as plain text. System
 * failures leave as AutostartError, a refusal to touch an edited entry as
 * AutostartEntryEditedByHand.
 */
#include "platform/Autostart.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/PlatformError.h"
#include "platform/Prefix.h"
#include "platform/UniqueFd.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

constexpr std::string_view EntryGroup = "[Desktop Entry]";
constexpr std::string_view ExecKey = "Exec";
// The command that the program wrote last: an Exec that differs from it was changed by hand.
constexpr std::string_view WrittenExecKey = "X-Zorvelin-Exec";

// Characters for which a desktop entry's Exec value wants its argument quoted.
constexpr std::string_view ReservedCharacters = " \t\n\"'\\><~|&;$*?#()`";
// Characters that take a backslash inside a quoted argument.
constexpr std::string_view QuotedEscapes = "\"`$\\";

std::string HomeConfigDirectory() {
    // A relative or empty XDG_CONFIG_HOME is treated as if it were not set.
    if (const char* configHome = std::getenv("XDG_CONFIG_HOME");
        configHome && fs::path(configHome).is_absolute())
        return configHome;
    const char* home = std::getenv("HOME");
    return (fs::path(home && *home ? home : "/") / ".config").string();
}

// FNV-1a: stable from one run and one build to the next, unlike std::hash.
std::uint32_t ShortHash(std::string_view text) {
    std::uint32_t hash = 2166136261u;
    for (char c : text) {
        // Without the cast, a byte from 0x80 up would be sign-extended where char is signed, and a
        // non-ASCII path would hash differently from one platform to another.
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

std::string QuotedArgument(std::string_view argument) {
    // An empty argument is quoted as well; otherwise it would vanish from the command.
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
    // Working on text that is already quoted doubles the backslashes added there: the argument a$b
    // is first quoted as "a\$b" and then stored as "a\\$b".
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

// The command must arrive escaped, as DesktopExec returns it: a raw line feed would end the Exec
// line early. Both copies are written from the same text, so a fresh entry does not count as
// edited.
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

    // A missing key counts as an edit, which protects an entry that came from elsewhere. Changes
    // to other lines, such as Terminal, do not count, and the next write replaces them.
    bool EditedByHand() const { return !exec || !writtenExec || *exec != *writtenExec; }
};

// Keeps the values as they stand in the file, still escaped, to match what DesktopExec returns.
// When a key appears twice, the later one wins.
void ReadKeys(ExistingEntry& entry) {
    bool inEntryGroup = false;
    std::string_view rest = entry.text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = Trimmed(rest.substr(0, end));
        // A last line without a line feed is still read; the rest then becomes empty and ends the
        // loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.starts_with('[')) {
            // Other groups, such as those of desktop actions, may have an Exec of their own, which
            // must not be taken for the entry's.
            inEntryGroup = line == EntryGroup;
            continue;
        }
        // Splitting at the first equals sign keeps later ones in the value: Exec=env A=b gives the
        // command env A=b.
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

[[noreturn]] void Fail(std::string_view what, const fs::path& file, int error) {
    throw AutostartError(std::string(what) + " the startup entry " + file.string() + ": " +
                         std::generic_category().message(error));
}

[[noreturn]] void ReportEditedByHand(const fs::path& file) {
    throw AutostartEntryEditedByHand(
        "The startup entry " + file.string() +
        " has been changed by hand, so Zorvelin leaves it as it is; remove it "
        "to let Zorvelin manage it again.");
}

std::optional<ExistingEntry> ReadEntry(const fs::path& file) {
    const UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT)
            return std::nullopt;
        Fail("Could not read", file, errno);
    }
    ExistingEntry entry;
    char buffer[4096];
    ssize_t count;
    while ((count = read(fd.get(), buffer, sizeof buffer)) > 0)
        entry.text.append(buffer, static_cast<std::size_t>(count));
    // A text cut off by a read error must not be judged: with its last keys missing it would seem
    // to be edited by hand.
    if (count < 0)
        Fail("Could not read", file, errno);
    ReadKeys(entry);
    return entry;
}

// Where a new entry file goes: through a link to the file it points at.
fs::path WriteTarget(const fs::path& file) {
    std::error_code error;
    if (!fs::is_symlink(file, error))
        return file;
    const fs::path target = fs::weakly_canonical(file, error);
    return error ? file : target;
}

} // namespace

fs::path AutostartDirectory() {
    return fs::path(HomeConfigDirectory()) / "autostart";
}

// The default machine has a fixed name, other prefixes a hash, so that their entries can stand
// side by side. The hash is taken from the path as spelled: the same directory with and without a
// final slash gives two names, so callers must keep to one spelling.
fs::path AutostartEntryFile(const fs::path& prefix) {
    if (prefix == DefaultMachinePrefix())
        return AutostartDirectory() / "zorvelin.desktop";
    char name[32];
    std::snprintf(name, sizeof name, "zorvelin-%08x.desktop", ShortHash(prefix.string()));
    return AutostartDirectory() / name;
}

// Quoting is done for each argument, but escaping once for the joined command, so the separating
// spaces stay outside the quotes.
std::string DesktopExec(const std::vector<std::string>& arguments) {
    std::string command;
    for (const std::string& argument : arguments) {
        if (!command.empty())
            command += ' ';
        command += QuotedArgument(argument);
    }
    return EscapedValue(command);
}

void WriteAutostartEntry(const fs::path& file, std::string_view exec) {
    const std::string text = EntryText(exec);
    if (const std::optional<ExistingEntry> existing = ReadEntry(file)) {
        // An edited entry that already runs the wanted command, for instance one that lost just
        // its second copy, is accepted in silence; any other edited entry is refused before
        // anything is written.
        if (existing->EditedByHand()) {
            if (existing->exec == exec)
                return;
            ReportEditedByHand(file);
        }
        if (existing->text == text)
            return;
    }
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error)
        Fail("Could not write", file, error.value());
    AtomicFile entry(WriteTarget(file));
    if (!entry.Write(text) || !entry.Commit())
        Fail("Could not write", file, entry.error());
}

void RemoveAutostartEntry(const fs::path& file) {
    const std::optional<ExistingEntry> existing = ReadEntry(file);
    if (!existing)
        return;
    if (existing->EditedByHand())
        ReportEditedByHand(file);
    // A file that disappeared since it was read counts as removed. If the entry is a link, the
    // link goes and its target stays.
    if (unlink(file.c_str()) != 0 && errno != ENOENT)
        Fail("Could not remove", file, errno);
}

} // namespace platform
