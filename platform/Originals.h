#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The logo files as they were before the program first replaced them, kept in the prefix under
// originals/<drive letter>/<path on the drive> (<prefix>/originals/c/WINDOWS/LOGOW.SYS), so that
// they can be put back. A copy is kept once and never overwritten; its DOS attributes are kept
// beside it in "<name>:attributes", a name that no file on a drive can have.

namespace platform {

// The kept copy of the file at a Windows path, with the names as they are on the disk, whether
// it exists or not; nothing for a path that names no file on a mapped drive.
std::optional<std::filesystem::path> OriginalCopyOf(std::string_view windowsPath);

// Keeps a copy of the existing file at the Windows path, with the DOS attributes given (the
// file's own before any change), unless a copy is kept already. The attributes and then the copy
// are each written in one step. True when a copy is kept, now or from before.
bool KeepOriginal(std::string_view windowsPath, int attributes);

// Puts the kept copies of the files at the Windows paths back, with their attributes, all or
// nothing: every copy is staged beside its target first, and only when all are staged are they
// put in place. Throws PlatformError "Could not restore <path>: <reason>" when one cannot be
// staged (a missing copy among them), and then replaces none.
void RestoreOriginals(const std::vector<std::string>& windowsPaths);

// The points where a process that dies must leave every file whole: a copy kept and its target
// not yet replaced; every original staged and none yet in place.
enum class OriginalsStep { CopyKept, RestoreStaged };
// Calls the hook at those points; for tests, which end the process there. Empty: no hook.
void SetOriginalsStepHook(std::function<void(OriginalsStep)> hook);

} // namespace platform
