#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/host/UniqueFd.h"

namespace platform {

// The new content of one host file, written beside it and put in its place in one step, so that
// the file is always either wholly old or wholly new. The content goes into an unnamed file in
// the target's directory (O_TMPFILE), which vanishes by itself if the process dies; it gets a
// ".zorvelin-tmp-" name only for the moment of the rename that replaces the target. Where the
// file system has no unnamed files (FAT), it is a named ".zorvelin-tmp-" file from the start.
// Either is locked while its writer lives, and whatever a killed writer left behind is removed
// at the next write into that directory.
class AtomicFile {
  public:
    // Starts the replacement of the host file `target`, whose links the caller has resolved.
    // The new file's permission bits are 0666 less the umask until the caller sets others.
    explicit AtomicFile(std::filesystem::path target);
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    // Discards the new content unless it has been committed.
    ~AtomicFile();

    // The temporary file is open (and nothing has failed yet).
    bool valid() const { return file_.valid() && error_ == 0; }
    // The temporary file's descriptor, open for reading and writing, for fchmod, fchown and
    // reading back. Valid until the object goes, also after the commit.
    int fd() const { return file_.get(); }
    // A path by which the temporary file can be reached, for calls that take a path.
    const std::string& path() const { return path_; }
    // The errno of the first failure, 0 while there was none.
    int error() const { return error_; }

    bool Write(std::string_view data);
    // Records a failure of the caller's own step on the file, which discards it.
    bool Fail(int error);

    enum class Replace { Always, IfAbsent };
    // Whether the file must survive a crash of the machine once Commit has returned: Flushed
    // files are; an Advisory file (one whose loss only costs a later refusal) is put in place
    // in the same one step, but left to the system to write out when it will.
    enum class Durability { Flushed, Advisory };
    // Flushes the data to disk and puts the file in the target's place: with IfAbsent only when
    // no file of that name exists. Then flushes the directory; the new file is in place even
    // when that last flush fails. False, with the target untouched, on any failure before. An
    // Advisory commit leaves out both flushes.
    bool Commit(Replace mode = Replace::Always, Durability durability = Durability::Flushed);

  private:
    bool OpenUnnamed();
    bool OpenNamed();
    bool LinkUnnamed(Replace mode);
    bool RenameNamed(Replace mode);

    std::filesystem::path target_;
    std::filesystem::path directory_;
    UniqueFd file_;
    std::string path_;
    bool named_ = false;
    bool committed_ = false;
    int error_ = 0;
};

// Who is told of each directory whose entries a commit changed: the path layer, which keeps an
// index of a directory's entries while the directory's time stays the same (Paths.h), and which
// lies above this file. Nobody until it says so.
void SetDirectoryChangeObserver(void (*observer)(const std::filesystem::path& directory));

// Removes the temporary files of writers that died in `directory`: ".zorvelin-tmp-" files that
// no live writer holds locked and that are not brand new. Called at the start of every write
// into a directory; exposed for tests.
void RemoveStaleTemporaryFiles(const std::filesystem::path& directory);

// Makes every later AtomicFile behave as on a file system without unnamed files, as FAT is; for
// tests, which have no such file system at hand.
void UseNamedTemporaryFilesOnly(bool namedOnly);

// How many flushes to disk (of files and of directories) AtomicFile has made in this process; for
// tests that count what a run asks of the disk.
unsigned long AtomicFileFlushes();

// The process's umask, which new files' permission bits are made within.
mode_t ProcessUmask();

} // namespace platform
