#pragma once

#include <filesystem>

namespace platform {

// The directory that holds the emulated machine: the drive mappings under dosdevices/ and the
// two registry hives. Taken from $ZORVELIN_PREFIX, else $XDG_DATA_HOME/zorvelin, else
// ~/.local/share/zorvelin. Created with its default drives (c: -> ../drive_c, z: -> /) on
// first use; an existing prefix is never rewritten. The layer is used from one thread: the
// reference stays valid until ResetMachine.
const std::filesystem::path& MachinePrefix();

// The prefix that MachinePrefix takes when $ZORVELIN_PREFIX is not set, in the same absolute
// form; it is not created.
std::filesystem::path DefaultMachinePrefix();

// The user's home directory: $HOME when it is set and not empty, else the user's entry in the
// password database, else "/". The one rule for every file the programs keep under a home.
std::filesystem::path HomeDirectory();

// Forgets everything the layer has learnt about the machine (prefix, drive mappings, current
// directory), so that the next call reads the environment again. For tests and tools that
// switch prefixes within one process.
void ResetMachine();

// Counts the calls of ResetMachine: the layer's caches remember the count they were filled
// under and fill themselves again when it has moved on.
unsigned long MachineGeneration();

} // namespace platform
