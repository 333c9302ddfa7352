#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/Originals.h"
#include "engine/Zorvelin_Main.h"
#include "platform/machine/DriveLinks.h"

// The machine as the next silent run will meet it: the drives, each slot's logo file and
// directories, the start-up entry and what keeps that entry from changing a logo. Gathered by
// reading only: no setting, hive or file is written.
namespace workshop {

struct DriveStatus {
    platform::DriveLink link;
    // The volume could be opened; when not, why not (a disk it cannot read, say).
    bool opened = false;
    std::string openRefusal;
    std::string label;
    // Why a write would be refused now; nothing when it may be made.
    std::optional<std::string> writeRefusal;
};

struct DirectoryStatus {
    enum class State { Exists, Missing, DriveNotMapped, DriveRefused };
    std::string path;
    State state = State::Exists;
    // Files the silent run would choose, those of them that would not show well, and files a
    // mask takes that it never chooses (their size is outside the logo window).
    std::size_t candidates = 0;
    std::size_t wouldNotShowWell = 0;
    std::size_t neverChosen = 0;
};

struct SlotStatus {
    std::string name;
    std::string path;
    bool exists = false;
    LogoFileRecord record;
    std::vector<DirectoryStatus> directories;
    // What a silent run chooses among, by the engine's own scan: at most MaxFiles.
    std::size_t candidates = 0;
    // The start-up entry randomizes the slot.
    bool atStartup = false;
};

struct Problem {
    std::string text;
    // It keeps the start-up entry's next run from changing a slot the entry marks.
    bool stopsStartup = false;
};

struct MachineStatus {
    std::filesystem::path prefix;
    std::vector<DriveStatus> drives;
    std::array<SlotStatus, SlotCount> logoSlots;
    // The Run key's "Zorvelin" value, when there is one.
    std::optional<std::string> startupEntry;
    std::filesystem::path autostartFile;
    bool autostartFileExists = false;
    std::vector<Problem> problems;

    bool StopsStartup() const;
};

MachineStatus ReadMachineStatus();

} // namespace workshop
