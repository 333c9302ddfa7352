#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/FileServices.h"

// The logo files as they were before the program first replaced them, kept in the prefix for the
// installation they came from (Installation.h), so that they can be put back onto it and onto no
// other installation that the same drive letter may lead to later:
//
//   originals/<installation key>/installation           who the installation is
//   originals/<installation key>/files/<path>           the copy, by its path on the drive
//   originals/<installation key>/files/<path>:attributes    its DOS attributes
//   originals/<installation key>/files/<path>:installed     what the program last put there
//
// (":" is a character that no file on a drive can have in its name.) A copy is kept once and
// never overwritten. Nothing under originals/ is reached through a link: a link planted there is
// never followed, neither by a read nor by a write. Copies that an earlier version kept by drive
// letter, under originals/<letter>/, are adopted by the installation that the letter leads to
// when they are first needed, unless that installation has copies of its own already.

namespace platform {
class VolumeFile;
struct VolumePath;
} // namespace platform

// The host path of the kept copy of the file at a Windows path, whether the copy exists or not,
// with the names as they are on the disk (those of a logo file or directory gone from the drive
// as they are kept, else as given); nothing for a path on no mapped drive.
std::optional<std::filesystem::path> OriginalCopyOf(std::string_view windowsPath);

// Something is kept for the file at a Windows path: a copy, or an entry in its place that
// RestoreOriginals refuses. A link that points at nothing is not a kept copy.
bool HasKeptOriginal(std::string_view windowsPath);

// What the logo file at a Windows path holds, as the kept originals and the record of what was
// installed tell it. Reads only: copies that an earlier version kept by drive letter are looked
// at where they lie.
struct LogoFileRecord {
    enum class Holds {
        Nothing,      // there is no such file
        OwnLogo,      // nothing was ever kept of it: the machine's own logo, never replaced
        Original,     // its kept original, put back
        Installed,    // what the program installed there last
        SomeoneElses, // a picture put there by someone else since
    };
    Holds holds = Holds::Nothing;
    // A copy of the original is kept.
    bool kept = false;
    // For Installed: the Windows path of the candidate it came from; empty when it was made by
    // zorvelin-logo make or installed by a version that did not record it.
    std::string installedFrom;
};
LogoFileRecord DescribeLogoFile(std::string_view windowsPath);

// Copies the candidate at `source` over the logo file at a located path, as CopyFile does (the
// copy takes the candidate's DOS attributes) with the sizes `accepted`. The file's original is
// kept first, with the DOS attributes given (the file's own before any change), unless a copy is
// kept already, and what replaces it is recorded, so that a logo changed since is never
// overwritten by a restore. The candidate is read once, for its copy and its digest; the record
// is written when the copy is ready and before it takes the file's place, and keeps the content
// installed before as well, so that a process that dies on the way leaves a true record. False,
// with the file's content as it was, when the original cannot be kept, the candidate cannot be
// copied or the record cannot be written.
// The logo file is the one found at its located path (Volume::Find), and every step acts on it.
bool InstallLogoFile(platform::VolumeFile& logoFile, const platform::VolumePath& logo,
                     int attributes, std::string_view source, platform::SizeWindow accepted);

// Replaces a slot's logo file with the bytes given, as `make` does, by the same step as
// InstallLogoFile: keeps the original first and records what it installs; the file keeps its DOS
// attributes, owner and permission bits, as a file that the replacing writer replaces does (only
// the silent run's installation resets them, before this step, by its own rule). Throws
// PlatformError "<path>: cannot write it: <reason>" and leaves the file as it was when that fails.
void ReplaceLogoFile(std::string_view windowsPath, std::span<const std::uint8_t> bytes);

// Puts the kept copies of the files at the Windows paths back, with their attributes, all or
// nothing, and returns the paths of which no original is kept, which are left as they are,
// whether their files exist or not. Refuses before anything is written (PlatformError "Could not
// restore <path>: <reason>") when a drive is not mapped or its root is empty (an installation not
// mounted), and, for a file whose original is kept, when it or its directory is missing (restore
// never creates one), the kept copy is not a regular file, is a link or has a size outside
// keptSizes, or the file no longer holds what the program last installed there. Every copy is then
// staged beside its target, a record of the restore is written in the prefix, and only then are
// they put in place; a process that dies after that record has been written leaves the rest to
// CompletePendingRestore.
std::vector<std::string> RestoreOriginals(const std::vector<std::string>& windowsPaths,
                                          platform::SizeWindow keptSizes);

// Completes a restore that a process left unfinished when it died: puts the rest of its copies in
// place, all together, and removes its record. Leaves the record for a later run when that
// cannot be done now (the drive leads to another installation, say). Each of the programs calls
// it when it starts, before it touches a logo file.
void CompletePendingRestore();

// The points where a process that dies must leave every file whole or recoverable: a copy kept
// and its target not yet replaced; every original staged and none yet in place; the record of a
// restore written and one original in place.
enum class OriginalsStep { CopyKept, RestoreStaged, RestorePartlyDone };
// Calls the hook at those points; for tests, which end the process there. Empty: no hook.
void SetOriginalsStepHook(std::function<void(OriginalsStep)> hook);
