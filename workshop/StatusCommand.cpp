/*
 * Reports the state of the machine, as text for a reader or as JSON for a program. The arguments
 * are checked first, then the machine is read once into a MachineStatus, and everything after that
 * only formats this one value. Text and Json each walk it from drives through slots and start-up
 * to problems, with one helper for each nested record. The finished report is written in one
 * piece, and the exit status comes from the same MachineStatus.
 */
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "base/ErrorText.h"
#include "workshop/Commands.h"
#include "workshop/HostFile.h"
#include "workshop/MachineStatus.h"
#include "workshop/ReportText.h"

namespace workshop {
namespace {

using platform::DriveLink;

// Indexed by the enumerator's value, so the order here must be that of DriveLink::Leads, counted
// from 0. The words are values in the JSON report: changing one changes what its readers get.
constexpr const char* LeadsNames[] = {"directory", "image", "device", "nothing", "other"};

const char* LeadsName(DriveLink::Leads leads) {
    return LeadsNames[static_cast<int>(leads)];
}

// Follows the order of LogoFileRecord::Holds in the same way; an enumerator added or moved there
// needs the same change here.
constexpr const char* HoldsNames[] = {"nothing", "own", "original", "installed", "other"};

const char* HoldsName(LogoFileRecord::Holds holds) {
    return HoldsNames[static_cast<int>(holds)];
}

// Follows the order of DirectoryStatus::State.
constexpr const char* StateNames[] = {"exists", "missing", "drive-not-mapped", "drive-refused"};

const char* StateName(DirectoryStatus::State state) {
    return StateNames[static_cast<int>(state)];
}

// Only exactly one takes the singular: 1 gives "1 candidate", 0 gives "0 candidates".
std::string Count(std::size_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What the link of a drive leads to, for one line.
std::string LinkText(const DriveStatus& drive) {
    const DriveLink& link = drive.link;
    const std::string resolved = Printable(link.resolved.native());
    switch (link.leads) {
    case DriveLink::Leads::Directory:
        return "the directory " + resolved;
    case DriveLink::Leads::Image:
        return "the disk image " + resolved + " (" + link.format + ")";
    case DriveLink::Leads::Device:
        return "the device " + resolved + " (" + link.format + ")";
    case DriveLink::Leads::Nothing:
        return "nothing: the link points at nothing, so the drive is not mapped";
    case DriveLink::Leads::Other:
        break;
    }
    return "nothing a drive can be: not a link to a directory, an image or a device";
}

// The order of the tests matters: a refusal to open is told before the plain "not mapped", and the
// label is shown only for a drive that did open.
std::string WritableText(const DriveStatus& drive) {
    if (!drive.openRefusal.empty())
        return "cannot be opened: " + drive.openRefusal;
    if (!drive.opened)
        return "not mapped";
    if (drive.writeRefusal)
        return "label \"" + Printable(drive.label) +
               "\", cannot be written: " + *drive.writeRefusal;
    return "label \"" + Printable(drive.label) + "\", can be written";
}

// Each case returns, and the one that breaks shares the last return, so a value outside the
// enumeration also gets a text.
std::string HoldsText(const SlotStatus& slot) {
    switch (slot.record.holds) {
    case LogoFileRecord::Holds::Nothing:
        return "missing";
    case LogoFileRecord::Holds::OwnLogo:
        return "the machine's own logo (Zorvelin has not replaced it)";
    case LogoFileRecord::Holds::Original:
        return "its kept original";
    case LogoFileRecord::Holds::Installed:
        // The source of the installed logo may be unrecorded; the text then names no candidate.
        return slot.record.installedFrom.empty()
                   ? std::string("the logo Zorvelin put there last")
                   : "the candidate " + Printable(slot.record.installedFrom) +
                         ", installed by Zorvelin";
    case LogoFileRecord::Holds::SomeoneElses:
        break;
    }
    return "a picture put there by someone else since Zorvelin installed one";
}

// Counts are given only once the three states without a readable directory are ruled out. Three
// candidates of which one would not show well give "3 candidates (1 would not show well), 0 files
// a mask takes that are never chosen": the middle part is left out at zero, the last is not.
std::string DirectoryText(const DirectoryStatus& directory) {
    const std::string shown = "directory " + Printable(directory.path) + ": ";
    if (directory.state == DirectoryStatus::State::Missing)
        return shown + "does not exist";
    if (directory.state == DirectoryStatus::State::DriveNotMapped)
        return shown + "its drive is not mapped";
    if (directory.state == DirectoryStatus::State::DriveRefused)
        return shown + "its drive cannot be opened";
    std::string text = shown + Count(directory.candidates, "candidate", "candidates");
    if (directory.wouldNotShowWell > 0)
        text += " (" + std::to_string(directory.wouldNotShowWell) + " would not show well)";
    return text + ", " +
           Count(directory.neverChosen, "file a mask takes that is never chosen",
                 "files a mask takes that are never chosen");
}

// Builds several lines and ends the last one itself; Text adds one more newline, which makes the
// blank line between slots.
std::string SlotText(const SlotStatus& slot) {
    std::string text = slot.name + ": " + Printable(slot.path) + "\n";
    text += "  logo file: " + HoldsText(slot) + "\n";
    text += std::string("  original kept: ") + (slot.record.kept ? "yes" : "no") + "\n";
    if (slot.directories.empty())
        text += "  no directories\n";
    for (const DirectoryStatus& directory : slot.directories)
        text += "  " + DirectoryText(directory) + "\n";
    // The slot's own count as it was read, not a sum over the directories listed above.
    text += "  the silent run chooses among " + Count(slot.candidates, "candidate", "candidates") +
            "\n";
    text += std::string("  the start-up entry ") +
            (slot.atStartup ? "randomizes it" : "leaves it alone") + "\n";
    return text;
}

std::string Text(const MachineStatus& status) {
    std::string text = "Machine: " + Printable(status.prefix.native()) + "\n\nDrives:\n";
    for (const DriveStatus& drive : status.drives) {
        // The braces build a string of two characters, 'C' and ':' giving "C:". With parentheses
        // the letter would be taken as a repeat count.
        text += "  " + std::string{drive.link.letter, ':'} + " -> " +
                Printable(drive.link.linkText) + ": " + LinkText(drive);
        // For a link to nothing, LinkText has already said that the drive is not mapped.
        if (drive.link.leads != DriveLink::Leads::Nothing)
            text += "; " + WritableText(drive);
        text += "\n";
    }
    text += "\n";
    for (const SlotStatus& slot : status.logoSlots)
        text += SlotText(slot) + "\n";
    text += "Start-up entry: " +
            (status.startupEntry ? "\"" + Printable(*status.startupEntry) + "\""
                                 : std::string("none (the silent run is not started)")) +
            "\n";
    text += "Host autostart file: " + Printable(status.autostartFile.native()) +
            (status.autostartFileExists ? "" : " (missing)") + "\n\n";
    if (status.problems.empty())
        return text + "No problems.\n";
    text += "Problems:\n";
    for (const Problem& problem : status.problems)
        text += "  " + problem.text + "\n";
    return text;
}

// Keys that do not apply are left out rather than set to null: "target" and "format" when empty,
// "openRefusal" without a refusal. A reader must test for them.
QJsonObject DriveJson(const DriveStatus& drive) {
    QJsonObject object;
    object["letter"] = QString(QChar(drive.link.letter));
    PutText(object, "link", drive.link.linkText);
    object["leadsTo"] = LeadsName(drive.link.leads);
    if (!drive.link.resolved.empty())
        PutText(object, "target", drive.link.resolved.native());
    if (!drive.link.format.empty())
        object["format"] = QString::fromStdString(drive.link.format);
    object["opened"] = drive.opened;
    if (!drive.openRefusal.empty())
        object["openRefusal"] = QString::fromStdString(drive.openRefusal);
    // "label" and "writable" exist only for an opened drive, so their absence does not mean that
    // the drive is read-only.
    if (drive.opened) {
        PutText(object, "label", drive.label);
        object["writable"] = !drive.writeRefusal;
        if (drive.writeRefusal)
            object["writeRefusal"] = QString::fromStdString(*drive.writeRefusal);
    }
    return object;
}

QJsonObject DirectoryJson(const DirectoryStatus& directory) {
    QJsonObject object;
    PutText(object, "path", directory.path);
    object["state"] = StateName(directory.state);
    // QJsonValue takes int, qint64 or double; a size_t without the cast would be ambiguous.
    object["candidates"] = static_cast<qint64>(directory.candidates);
    object["wouldNotShowWell"] = static_cast<qint64>(directory.wouldNotShowWell);
    object["neverChosen"] = static_cast<qint64>(directory.neverChosen);
    return object;
}

QJsonObject SlotJson(const SlotStatus& slot) {
    QJsonObject object;
    object["name"] = QString::fromStdString(slot.name);
    PutText(object, "path", slot.path);
    object["exists"] = slot.exists;
    object["kept"] = slot.record.kept;
    object["holds"] = HoldsName(slot.record.holds);
    if (!slot.record.installedFrom.empty())
        PutText(object, "installedFrom", slot.record.installedFrom);
    QJsonArray directories;
    for (const DirectoryStatus& directory : slot.directories)
        directories.append(DirectoryJson(directory));
    // Assigned after the loop because the object stores the array by value: what is appended later
    // would not reach it. With no directories the key is still there, holding an empty array.
    object["directories"] = directories;
    object["candidates"] = static_cast<qint64>(slot.candidates);
    object["atStartup"] = slot.atStartup;
    return object;
}

// The order of the assignments does not show in the output, since QJsonObject keeps its keys
// sorted.
QByteArray Json(const MachineStatus& status) {
    QJsonObject document;
    PutText(document, "prefix", status.prefix.native());
    QJsonArray drives;
    for (const DriveStatus& drive : status.drives)
        drives.append(DriveJson(drive));
    document["drives"] = drives;
    QJsonArray slotArray;
    for (const SlotStatus& slot : status.logoSlots)
        slotArray.append(SlotJson(slot));
    document["slots"] = slotArray;
    QJsonObject startup;
    startup["exists"] = status.startupEntry.has_value();
    // "command" is present only when "exists" is true.
    if (status.startupEntry)
        PutText(startup, "command", *status.startupEntry);
    document["startupEntry"] = startup;
    QJsonObject autostart;
    PutText(autostart, "path", status.autostartFile.native());
    autostart["exists"] = status.autostartFileExists;
    document["autostartFile"] = autostart;
    QJsonArray problems;
    for (const Problem& problem : status.problems) {
        QJsonObject entry;
        PutText(entry, "text", problem.text);
        entry["stopsStartup"] = problem.stopsStartup;
        problems.append(entry);
    }
    document["problems"] = problems;
    // The same call decides the exit status in Status, so the report and the status agree.
    document["stopsStartup"] = status.StopsStartup();
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

bool WantsJson(Arguments arguments) {
    for (const std::string& argument : arguments) {
        if (argument != "--json")
            throw UsageError("status takes no argument '" + argument + "'");
    }
    // Here every argument is known to be --json, so having one is enough; repeating it does no
    // harm.
    return !arguments.empty();
}

void WriteReport(const std::string& report) {
    // fwrite may only fill the buffer, so a full disk can first show at fflush. The test stops at
    // the first call that fails, which leaves errno as that call set it.
    if (std::fwrite(report.data(), 1, report.size(), stdout) != report.size() ||
        std::fflush(stdout) != 0)
        throw std::runtime_error("status: cannot write the report: " + base::ErrorReason(errno));
}

} // namespace

// The machine as the next silent run will meet it. Exit status 1 when a problem keeps the
// start-up entry's next run from changing a slot it marks, else 0.
int Status(Arguments arguments) {
    // Comes before the machine is read, so a wrong argument is refused without that work.
    const bool json = WantsJson(arguments);
    const MachineStatus status = ReadMachineStatus();
    // A report that cannot be written throws here, and then no status is returned.
    WriteReport(json ? Json(status).toStdString() : Text(status));
    return status.StopsStartup() ? 1 : 0;
}

} // namespace workshop
