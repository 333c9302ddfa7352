#pragma once

#include <string>
#include <string_view>

#include "platform/registry/Registry.h"

class TZorvelin;

// The Run key's entry that starts the silent run at every Windows start. Its existence is
// RunAtStartup; its slot switches are StartupChecks. Both work on the caller's registry object.
void ReadStartupEntry(platform::TRegistry& registry, TZorvelin& logoSet);
void WriteStartupEntry(platform::TRegistry& registry, const TZorvelin& logoSet);

// The entry's text: the program's path, quoted when it holds a blank, a comma or a quote so that
// it reads back as one item, then " -n" and the switches of the chosen slots.
std::string StartupCommand(std::string_view programPath, const TZorvelin& logoSet);
