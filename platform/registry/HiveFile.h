#pragma once

// One hive file on disk, shared safely between processes: read under a shared lock, changed one
// change at a time under an exclusive lock, and replaced atomically (temporary file, flush,
// rename, flush of the directory). The lock is flock on "<hive>.lock" beside the hive, since the
// hive itself is replaced by rename. The parsed tree of each file stays in memory and is reused
// while the file is the same one (device, inode, size and modification time), so a run of
// reads parses a hive once. A file that cannot be read or parsed is never written.

#include <filesystem>
#include <functional>
#include <string>

#include "platform/registry/Hive.h"

namespace platform::registry {

class HiveFile {
  public:
    // rootName is the root key that the file holds, such as "HKEY_LOCAL_MACHINE".
    HiveFile(std::filesystem::path file, std::string rootName);

    const std::filesystem::path& file() const { return file_; }

    // Calls inspect with the hive's tree under a shared lock; a missing file is an empty hive.
    // Raises ERegistryException when the file cannot be read, RegFileError when it cannot be
    // parsed.
    void Inspect(const std::function<void(const Key&)>& inspect) const;

    enum class Outcome { Unchanged, Written, Failed };
    // Applies one change to the hive as the file holds it now, under an exclusive lock; change
    // returns whether it changed the tree, and only then is the file written. Failed means the
    // hive could not be written and the file is as it was. Raises as Inspect does, before
    // anything is changed.
    Outcome Modify(const std::function<bool(Key&)>& change);

    // This process may replace the hive: its directory is writable, and the file, where it
    // exists, is a regular file with a write permission bit that this process may write. The
    // permission bits count even for root, as the read-only attribute does for other files.
    bool IsWritable() const;

  private:
    std::filesystem::path file_;
    std::string rootName_;
};

} // namespace platform::registry
