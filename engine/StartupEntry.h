#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/Registry.h"

class TZorvelin;

// The Run key's entry that starts the silent run at every Windows start. Its existence is
// RunAtStartup; its slot switches are StartupChecks. Both work on the caller's registry object.
void ReadStartupEntry(platform::TRegistry& registry, TZorvelin& logoSet);
void WriteStartupEntry(platform::TRegistry& registry, const TZorvelin& logoSet);

// The entry's text: the program's path, quoted when it holds a blank, a comma or a quote so that
// it reads back as one item, then " -n" and the switches of the chosen slots.
std::string StartupCommand(std::string_view programPath, const TZorvelin& logoSet);

// The same command for the host: the program's host file, "-n" and the chosen slots' switches,
// run through env with ZORVELIN_PREFIX when the prefix is not the default one, and through a
// shell when the program's path holds "=", which env and a desktop entry would misread.
std::vector<std::string> HostStartupArguments(const std::filesystem::path& programFile,
                                              const std::filesystem::path& prefix,
                                              const TZorvelin& logoSet);

// Brings the host's autostart entry of the machine's prefix in line with RunAtStartup and the
// slot switches: written with the entry, removed without it. Throws AutostartError when
// that fails or when the user's own changes keep the file as it is.
void SaveHostStartupEntry(const TZorvelin& logoSet);
