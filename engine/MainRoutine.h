#pragma once

#include <functional>

#include "platform/rtl/Application.h"

// What every run of the program does first and last, around the part that differs between the
// silent run and the windowed one: standard descriptors, the command line, the application
// object with its title and help file; an error that leaves the run is reported by the
// application object and ends the process with status 1. Returns the exit status.
int RunMainRoutine(TApplication& application, int argc, char** argv,
                   const std::function<void()>& run);

// Whether the command line (platform::SetCommandLine) asks for a silent run, read by the same
// rule as ParseCommandLine.
bool IsSilentRun();
