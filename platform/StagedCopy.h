#pragma once

#include <memory>
#include <string_view>

#include "platform/AtomicFile.h"
#include "platform/FileServices.h"

// Internal to the platform layer: copies of host files that are made ready beside their targets
// and put in place later, so that several files can be replaced all or nothing.
namespace platform {

// Copies the bytes of an open file to the end into `to`, failing as soon as they leave the
// accepted sizes: what is copied is exactly the file that was measured, however it changes.
bool CopyData(int from, AtomicFile& to, SizeWindow accepted = {});

// The data of an open host file, with the DOS attributes given, staged over the file at a
// Windows path whatever that file's own attributes: where its links lead, on its drive, or a new
// file where it is missing. The staged file keeps the replaced file's owner and permission bits,
// with the write bits that the read-only attribute asks for. Commit puts it in place.
class StagedCopy {
  public:
    StagedCopy(int source, std::string_view target, int attributes);

    // Everything is staged (and nothing has failed yet).
    bool valid() const { return file_ && file_->valid(); }
    // The errno of the first failure, 0 while there was none.
    int error() const { return file_ ? file_->error() : error_; }
    bool Commit() { return valid() && file_->Commit(); }

  private:
    std::unique_ptr<AtomicFile> file_;
    int error_ = 0;
};

} // namespace platform
