/*
 * Tries the listed places in order against the own file's directory and returns the first that
 * this process may execute.
 */
#include "engine/WindowProgram.h"

#include <unistd.h>

std::filesystem::path FindWindowProgram(const std::filesystem::path& ownFile) {
    if (!ownFile.is_absolute())
        return {};
    for (const char* place : WindowProgramPlaces) {
        const std::filesystem::path candidate = ownFile.parent_path() / place;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}
