#pragma once

// One hive file on disk, shared safely between processes. Readers take a shared lock while they
// read the file; a commit takes an exclusive one for its whole read, change and write, and
// replaces the file atomically (temporary file, flush, rename, flush of the directory), keeping
// its owner, group and mode, and writing through a link to where it points. The lock is flock on
// "<hive>.lock" beside the file that is replaced, since the hive itself changes by rename. The
// parsed tree of each file stays in memory and is reused while the file is the same one (device,
// inode, size and modification time), so a run of reads parses a hive once. A file that cannot be
// read or parsed is never written, and no descriptor of a written file stays open.

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/host/FileStamp.h"
#include "platform/registry/Hive.h"

namespace platform::registry {

// Far beyond any real registry (a Windows 9x hive stays below a few tens of megabytes), and
// small enough that reading one cannot exhaust memory. Larger files are neither read nor written.
inline constexpr std::size_t MaxHiveSize = 256 * 1024 * 1024;

class HiveFile {
  public:
    // The state of the file a tree was read from: unset for a missing file.
    using Version = std::optional<FileStamp>;

    // A private copy of the hive, to be changed now and committed later.
    struct Draft {
        Key tree;
        Version base;
    };

    // rootName is the root key that the file holds, such as "HKEY_LOCAL_MACHINE".
    HiveFile(std::filesystem::path file, std::string rootName);

    const std::filesystem::path& file() const { return file_; }

    // Calls inspect with the hive's tree as the file holds it now; a missing file is an empty
    // hive. Raises ERegistryException, naming the file and the reason, when the file or its lock
    // cannot be read, and RegFileError when the file cannot be parsed.
    void Inspect(const std::function<void(const Key&)>& inspect) const;

    // A copy of the hive as the file holds it now. Raises as Inspect does.
    Draft Copy() const;

    // Replays changes on the tree; false when one of them cannot be applied.
    using Replay = std::function<bool(Key&)>;
    enum class Outcome { Unchanged, Written, Refused };

    // Commits a draft: draft.tree is what replay made of the hive of draft.base. When the file has
    // changed since, replay is applied again to the hive as the file holds it now, under the
    // exclusive lock; Refused means that it could not be, and nothing is written. A result equal
    // to the file's content leaves the file alone (Unchanged). Raises ERegistryException, with
    // the file and the system's reason, when the hive cannot be read, locked or written; the file
    // is then as it was.
    Outcome Commit(Draft draft, const Replay& replay);

    // Why this process cannot replace the hive, or nothing when it can: the directory of the file
    // must be writable, and the file, where it exists, a regular file with a write permission bit
    // that this process may write. The permission bits count even for root, as the read-only
    // attribute does for other files.
    std::optional<std::string> WriteBlocker() const;

  private:
    std::filesystem::path file_;
    std::string rootName_;
};

} // namespace platform::registry
