#pragma once

#include <filesystem>

// The window program to which the zorvelin program hands every run that is not silent. It is
// found only from the zorvelin program's own file: beside it in a build tree, or in the private
// program directory of an installation. It is never looked for relative to the current
// directory, where anyone could have put a program of that name.

// Where the window program lies relative to the directory of the zorvelin program's own file.
inline constexpr const char* WindowProgramPlaces[] = {"zorvelin-window",
                                                      "../libexec/zorvelin/zorvelin-window"};

// The first executable of WindowProgramPlaces beside `ownFile`, or an empty path when there is
// none, or when `ownFile` is not an absolute path (the own file could not be learnt).
std::filesystem::path FindWindowProgram(const std::filesystem::path& ownFile);
