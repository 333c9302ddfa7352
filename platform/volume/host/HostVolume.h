#pragma once

#include <memory>

#include "platform/volume/Volume.h"

// Internal to the platform layer: a drive that is a directory of the host, its root the end of
// the drive's link in dosdevices/. Its files are host files, with DOS attributes kept as Wine
// keeps them (DosAttributes.h); links on it are followed for reading and writing only while
// they stay below its root.
namespace platform {

std::unique_ptr<Volume> MakeHostVolume(char letter);

} // namespace platform
