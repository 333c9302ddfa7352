#pragma once

// DOS file attributes, with their Windows values: the bits the run-time library's searches and
// FileSetAttr speak of, and the attribute byte of a FAT directory entry, which holds the same.
namespace base {

enum FileAttribute : int {
    faReadOnly = 0x01,
    faHidden = 0x02,
    faSysFile = 0x04,
    faVolumeID = 0x08,
    faDirectory = 0x10,
    faArchive = 0x20,
    faAnyFile = 0x3F,
};

} // namespace base
