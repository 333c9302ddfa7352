// Feeds arbitrary bytes to the FAT volume as the start of a 64 MB volume: the boot sector, the
// FAT (chains walked, soundness judged) and the directories with their long names, then, on a
// volume found sound, a replacement and a new file. Nothing may crash, hang or reach outside the
// volume (the device refuses that, and the refusal is a failure here).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "SparseDevice.h"
#include "platform/disk/FatVolume.h"
#include "platform/error/PlatformError.h"

using namespace platform::disk;

namespace {

struct NullJournal : InFlightJournal {
    void Begin(const InFlightRecord&) override {}
    void End() override {}
};

bool OutsideTheMedium(const platform::PlatformError& error) {
    return std::string(error.what()).find("outside the medium") != std::string::npos;
}

// Lists directories from the root, reads their files, and returns the path of one file.
std::string Walk(FatVolume& volume) {
    std::string someFile;
    std::vector<std::string> pending{""};
    for (int directories = 0; !pending.empty() && directories < 64; ++directories) {
        const std::string directory = pending.back();
        pending.pop_back();
        std::vector<DirectoryEntry> entries;
        try {
            entries = volume.List(directory);
        } catch (const platform::PlatformError& error) {
            if (OutsideTheMedium(error))
                std::abort();
            continue;
        }
        for (const DirectoryEntry& entry : entries) {
            const std::string path = directory + "\\" + entry.name;
            if (entry.isDirectory()) {
                pending.push_back(path);
                continue;
            }
            someFile = path;
            try {
                volume.ReadFile(path, 1 << 20);
            } catch (const platform::PlatformError& error) {
                if (OutsideTheMedium(error))
                    std::abort();
            }
        }
    }
    return someFile;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SparseDevice device(data, size, 64 << 20);
    try {
        FatVolume volume(device);
        volume.Label();
        const std::string file = Walk(volume);
        volume.Find("WINDOWS\\LOGOW.SYS");
        if (volume.FindFault())
            return 0;
        NullJournal journal;
        const std::vector<uint8_t> content(3000, 0x5A);
        if (!file.empty())
            volume.ReplaceContent(file, content, {}, 0x20, journal);
        volume.CreateFile("A new file with a long name.bmp", content, {}, 0x20, journal);
        Walk(volume);
    } catch (const platform::PlatformError& error) {
        if (OutsideTheMedium(error))
            std::abort();
    }
    return 0;
}
