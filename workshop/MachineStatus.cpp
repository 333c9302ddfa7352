/*
 * Builds a snapshot of the drives, logo slots and start-up entry, then derives a list of problems
 * from it. ReadMachineStatus runs in two phases: the Read functions fill MachineStatus, and the
 * Find functions look only at that snapshot and append to its problems. The finders depend on both
 * drives and slots being filled, since a drive's problem is weighed by the slots whose logo files
 * lie on it, and a slot's problem by the state of its drive. Refusals met while reading drives,
 * directories' drives and logo files are mostly turned into fields, so one bad drive does not end
 * the report.
 */
#include "workshop/MachineStatus.h"

#include <algorithm>

#include "base/AsciiFold.h"
#include "engine/Autostart.h"
#include "engine/RegistryLayout.h"
#include "platform/error/PlatformError.h"
#include "platform/machine/Paths.h"
#include "platform/machine/Prefix.h"
#include "platform/registry/Registry.h"
#include "platform/rtl/FileServices.h"
#include "platform/volume/DriveVolumes.h"
#include "workshop/LogoCheck.h"
#include "workshop/ReportText.h"

namespace workshop {
namespace {

// Gives '?' when the path has no full Windows form. The result is compared exactly with the
// letters of the drive links, so both must come in the same case.
char DriveLetterOf(const std::string& windowsPath) {
    const std::optional<std::string> full = platform::FullWindowsPath(windowsPath);
    return full ? (*full)[0] : '?';
}

std::string DriveName(char letter) {
    return std::string{letter, ':'};
}

// Ends in one of three ways: not opened and no refusal (the link leads nowhere usable, or there is
// no volume), opened, or a refusal text. The finders tell these apart by openRefusal and opened.
DriveStatus ReadDrive(const platform::DriveLink& link) {
    DriveStatus drive;
    drive.link = link;
    if (link.leads == platform::DriveLink::Leads::Nothing ||
        link.leads == platform::DriveLink::Leads::Other)
        return drive;
    try {
        platform::Volume* volume = platform::VolumeOf(link.letter);
        if (!volume)
            return drive;
        // Set before the label and write state are asked for, so a refusal from either leaves
        // opened true with openRefusal filled as well. Whoever reads the two must therefore test
        // openRefusal first.
        drive.opened = true;
        drive.label = volume->Label();
        drive.writeRefusal = volume->WriteRefusal();
    } catch (const platform::PlatformError& refusal) {
        drive.openRefusal = refusal.what();
    }
    return drive;
}

// The drive of a letter as the report found it; nothing when dosdevices/ has no link for it.
const DriveStatus* FindDrive(const MachineStatus& status, char letter) {
    const auto drive =
        std::find_if(status.drives.begin(), status.drives.end(),
                     [letter](const DriveStatus& d) { return d.link.letter == letter; });
    // The pointer leads into status.drives and holds only while that vector is not changed; adding
    // problems does not disturb it.
    return drive == status.drives.end() ? nullptr : &*drive;
}

// The drive is settled before the directory, so that a missing directory is told apart from a
// drive that is not mapped or refuses to open. In those cases the counts stay 0.
DirectoryStatus ReadDirectory(const std::string& path, const LogoCheck& check) {
    DirectoryStatus directory;
    directory.path = path;
    try {
        if (!platform::VolumeOfPath(path)) {
            directory.state = DirectoryStatus::State::DriveNotMapped;
            return directory;
        }
        if (!platform::DirectoryExists(path)) {
            directory.state = DirectoryStatus::State::Missing;
            return directory;
        }
    } catch (const platform::PlatformError&) {
        directory.state = DirectoryStatus::State::DriveRefused;
        return directory;
    }
    // Three chosen files of which one is not good give candidates 3 and wouldNotShowWell 1: the
    // second count is part of the first. A file that a mask takes but that has an error is in none
    // of the counts.
    check.CheckArgument(path, [&directory](const FileVerdict& verdict) {
        if (verdict.chosen) {
            ++directory.candidates;
            directory.wouldNotShowWell += verdict.good() ? 0 : 1;
        } else if (verdict.maskTakes && !verdict.error) {
            ++directory.neverChosen;
        }
    });
    return directory;
}

// The slot is not const because the scan at the end fills its own file list. The index must be the
// slot's place in LogoRefs, as it also picks the slot's start-up check.
SlotStatus ReadSlot(TZorvelin& logoSet, Logo_sys& slot, std::size_t index, const LogoCheck& check) {
    SlotStatus status;
    status.name = slot.Name;
    status.path = logoSet.TargetPath(slot);
    // Both are needed: a checked slot does not count while the start-up run as a whole is off.
    status.atStartup = logoSet.RunAtStartup && logoSet.StartupChecks[index];
    try {
        // Stored before the file is described, so a refusal during the description still leaves
        // exists true.
        status.exists = platform::FileExists(status.path);
        status.record = DescribeLogoFile(status.path);
    } catch (const platform::PlatformError&) {
        // A drive that cannot be opened is told of with the drives.
    }
    for (std::size_t i = 0; i < slot.DirCount; ++i)
        status.directories.push_back(ReadDirectory(slot.Dirs[i], check));
    // The engine's own scan: what the silent run would choose among. A drive that cannot be
    // opened ends it with what was found before.
    logoSet.ClearFiles(slot);
    try {
        logoSet.CollectFiles(slot);
    } catch (const platform::PlatformError&) {
    }
    // Read after the catch, so a scan that was cut off still counts what it had found. This is
    // separate from the directories' own counts, and need not equal their sum.
    status.candidates = slot.FileCount;
    return status;
}

// The key is opened without asking for its creation, in keeping with a report that only reads. A
// missing key and a missing value give the same empty result.
std::optional<std::string> ReadStartupEntryText() {
    platform::TRegistry registry;
    registry.SetRootKey(platform::RootKey::HKEY_LOCAL_MACHINE);
    if (!registry.OpenKey(RunKey, false) || !registry.ValueExists(StartupValue))
        return std::nullopt;
    return registry.ReadString(StartupValue);
}

void AddProblem(MachineStatus& status, std::string text, bool stopsStartup) {
    status.problems.push_back({std::move(text), stopsStartup});
}

// Gives at most one problem a drive, the first that applies.
void FindDriveProblems(MachineStatus& status) {
    for (const DriveStatus& drive : status.drives) {
        const std::string name = DriveName(drive.link.letter);
        const auto onDrive = [&](const SlotStatus& slot) {
            return slot.atStartup && DriveLetterOf(slot.path) == drive.link.letter;
        };
        // A refusal stops the start-up run only if a slot marked for it has its logo file here.
        // With one marked slot on C:, a refusal of C: counts and one of D: does not.
        const bool marked = std::any_of(status.logoSlots.begin(), status.logoSlots.end(), onDrive);
        // Never flagged as stopping the run here: a marked slot on such a drive gets its own
        // flagged problem from FindLogoFileProblems.
        if (drive.link.leads == platform::DriveLink::Leads::Nothing)
            AddProblem(status,
                       "drive " + name + " leads to nothing (" + Printable(drive.link.linkText) +
                           "): mount what it points at, or point it elsewhere",
                       false);
        else if (!drive.openRefusal.empty())
            AddProblem(status, "drive " + name + " cannot be opened: " + drive.openRefusal, marked);
        else if (drive.writeRefusal)
            AddProblem(status,
                       "drive " + name + " refuses writes: " + *drive.writeRefusal +
                           "; the logo files on it cannot be changed until that changes",
                       marked);
    }
}

void FindLogoFileProblems(MachineStatus& status, const SlotStatus& slot, std::size_t index) {
    const char letter = DriveLetterOf(slot.path);
    const std::string shown = Printable(slot.path);
    const DriveStatus* drive = FindDrive(status, letter);
    // A drive that cannot be opened is a problem of its own, told with the drives.
    if (drive && !drive->openRefusal.empty())
        return;
    // Covers a letter without a link as well as a link that gave no volume. The file's absence is
    // not reported then, since nothing could be looked up.
    if (!drive || !drive->opened) {
        AddProblem(status,
                   shown + ": drive " + DriveName(letter) + " is not mapped: point dosdevices/" +
                       base::AsciiLower(letter) + ": in the prefix at the Windows drive",
                   slot.atStartup);
        return;
    }
    if (slot.exists)
        return;
    const std::string make = "`zorvelin-logo make PICTURE " + shown + "`";
    // Only the wording differs for the first slot; the flag follows atStartup in both cases.
    if (index == 0)
        AddProblem(status,
                   shown +
                       " does not exist: Windows shows its built-in start-up picture; give "
                       "it one with " +
                       make + ", and Zorvelin changes it from then on",
                   slot.atStartup);
    else
        AddProblem(status,
                   shown +
                       " does not exist: Zorvelin replaces a logo file but never creates "
                       "one; give it one with " +
                       make,
                   slot.atStartup);
}

void FindSlotProblems(MachineStatus& status) {
    for (std::size_t i = 0; i < SlotCount; ++i) {
        const SlotStatus& slot = status.logoSlots[i];
        FindLogoFileProblems(status, slot, i);
        // Directory problems are not flagged, because another directory may still supply
        // candidates. Whether the slot is left with none is decided after the loop.
        for (const DirectoryStatus& directory : slot.directories) {
            const std::string shown = Printable(directory.path);
            if (directory.state == DirectoryStatus::State::Missing)
                AddProblem(status,
                           "the directory " + shown + " of " + slot.name +
                               " does not exist: create it, or remove it from the list in "
                               "Zorvelin's window",
                           false);
            else if (directory.state != DirectoryStatus::State::Exists)
                AddProblem(status,
                           "the directory " + shown + " of " + slot.name +
                               " is on a drive that is not mapped or cannot be opened",
                           false);
        }
        if (slot.atStartup && slot.candidates == 0)
            AddProblem(status,
                       "the start-up entry randomizes " + slot.name +
                           ", but its directories hold no candidate: add a directory of logos "
                           "in Zorvelin's window, and look at it with `zorvelin-logo check "
                           "DIRECTORY`",
                       true);
    }
}

// Silent without a start-up entry, as there is then no run to start. The problem is unflagged, so
// it does not make StopsStartup() true by itself.
void FindStartupProblems(MachineStatus& status) {
    if (status.startupEntry && !status.autostartFileExists)
        AddProblem(status,
                   "the host's autostart file " + Printable(status.autostartFile.native()) +
                       " is missing, so the desktop session does not start the silent run at "
                       "log-in: open Zorvelin's window and close it, which saves the start-up "
                       "entry and writes the file",
                   false);
}

} // namespace

bool MachineStatus::StopsStartup() const {
    return std::any_of(problems.begin(), problems.end(),
                       [](const Problem& problem) { return problem.stopsStartup; });
}

MachineStatus ReadMachineStatus() {
    MachineStatus status;
    status.prefix = platform::MachinePrefix();
    for (const platform::DriveLink& link : platform::DriveLinks())
        status.drives.push_back(ReadDrive(link));

    TZorvelin logoSet;
    // Has to come before the mask, the slots and their paths are used, as these are taken from the
    // loaded settings.
    logoSet.Init(SettingsLoad::ReadOnly);
    const LogoCheck check(logoSet.LogoFileMask);
    for (std::size_t i = 0; i < SlotCount; ++i)
        status.logoSlots[i] = ReadSlot(logoSet, *logoSet.LogoRefs[i], i, check);

    status.startupEntry = ReadStartupEntryText();
    status.autostartFile = AutostartEntryFile(status.prefix);
    std::error_code error;
    // The overload with an error code does not throw; a path that cannot be examined counts as a
    // missing file.
    status.autostartFileExists = std::filesystem::exists(status.autostartFile, error);

    // The order of these calls is the order of the problems in the report: drives, slots, then the
    // start-up entry.
    FindDriveProblems(status);
    FindSlotProblems(status);
    FindStartupProblems(status);
    return status;
}

} // namespace workshop
