#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The logo set: the three logo slots with their directory and candidate lists, the boot and
// Windows directories, the mask list and the start-up options. It scans, chooses and installs
// logo files and loads and saves its settings; it never shows anything, and its operations
// report failure through their results alone.

inline constexpr std::size_t SlotCount = 3;
inline constexpr std::size_t MaxDirs = 32;
inline constexpr std::size_t MaxFiles = 512;
inline constexpr std::size_t MaxMaskLength = 255;

// Attributes passed to the directory search: read-only, hidden, system and archive files.
inline constexpr int LogoSearchAttributes = 39;
// A logo file's size lies in [LogoMinSize, LogoMaxSize).
inline constexpr std::uint64_t LogoMinSize = 129078;
inline constexpr std::uint64_t LogoMaxSize = 131000;

// One slot: a system logo file with its directories of candidate pictures.
struct Logo_sys {
    std::uint8_t DirCount = 0;
    std::uint16_t FileCount = 0;
    std::string Name;
    std::string CurrentFile;
    bool Marked = false;
    // A candidate was chosen into CurrentFile during this run; what is installed at the end,
    // whatever a later scan finds.
    bool Chosen = false;
    std::array<std::string, MaxDirs> Dirs;
    std::array<std::string, MaxFiles> Files;
};

// The switch that asks for a silent run: '-' or '/' followed by 'n' or 'N' ("-n", "/Nothing").
// ParseCommandLine reads it by this rule, and so does the program before it decides whether to
// start its window at all.
bool IsSilentSwitch(std::string_view argument);

// Whether a load of the settings writes the values it finds missing with their defaults, as the
// program's own runs do, or only reads, as the workshop's commands do: there the defaults stand in
// memory alone, and the registry files stay as they are (or absent).
enum class SettingsLoad { WriteDefaults, ReadOnly };

// What the installation of one slot came to, so that a window can tell the user why a logo file
// was left as it was.
enum class InstallResult {
    Installed,
    // The chosen file is the logo file itself: there is nothing to copy.
    AlreadyInPlace,
    // No logo file is there to be replaced; none is ever created.
    NoLogoFile,
    // The logo file is as it was: its attributes, its original or the copy could not be handled.
    NotReplaced,
};

class TZorvelin {
  public:
    TZorvelin() = default;
    // LogoRefs point into the instance itself.
    TZorvelin(const TZorvelin&) = delete;
    TZorvelin& operator=(const TZorvelin&) = delete;

    bool Interactive = false;
    std::array<bool, SlotCount> StartupChecks{};
    bool RunAtStartup = false;
    std::array<Logo_sys, SlotCount> Logos;
    std::array<Logo_sys*, SlotCount> LogoRefs{};
    std::string WinDir;
    std::string BootDir;
    std::string LogoFileMask;
    // The run's generator was seeded at its first pick; every later pick draws the next number.
    bool GeneratorSeeded = false;

    // Set-up and the directory lists.
    void Init(SettingsLoad load = SettingsLoad::WriteDefaults);
    void LoadState(SettingsLoad load = SettingsLoad::WriteDefaults);
    bool AddDir(std::string_view path, Logo_sys& slot);
    // Adds a directory of the saved settings whether it exists now or not, since its drive may
    // only be away; false once the slot is full.
    bool AddSavedDir(std::string_view path, Logo_sys& slot);
    void RemoveDir(std::uint8_t index, Logo_sys& slot);
    void MarkAll();
    void FreeLists();
    // Releases the slot's candidates and empties its list.
    void ClearFiles(Logo_sys& slot);

    // The command line: directory arguments, marks and the silent switch.
    void ParseCommandLine();

    // Candidate scan and random choice.
    bool ScanDir(Logo_sys& slot, std::string_view directory, std::string_view mask);
    // ScanDir of one directory with every mask in turn, with the same result and the same
    // candidates in the same order, but the directory read once.
    bool ScanDirForMasks(Logo_sys& slot, std::string_view directory,
                         const std::vector<std::string>& masks);
    void CollectFiles(Logo_sys& slot);
    bool ChooseRandom(Logo_sys& slot);

    // Installation over the system logo files.
    bool InstallLogo(const Logo_sys& slot);
    // InstallLogo with what came of it; a drive that refuses the write throws PlatformError.
    InstallResult InstallSlot(const Logo_sys& slot);
    void InstallMarked();
    // Whether InstallMarked installs the slot: it is marked, and a candidate was chosen for it
    // during the run.
    static bool ToBeInstalled(const Logo_sys& slot);
    // Throws PlatformError, in the volume's own words, when a marked slot's logo file lies on a
    // volume that would refuse the write, or one of its directories on a file system that is not
    // sound, whose files may not read back whole. Judged before the scan, so that a silent run's
    // status never hangs on which file the random choice takes.
    void RequireUsableVolumes();

    // Settings in the registry, with the startup entry.
    void LoadSettings(SettingsLoad load = SettingsLoad::WriteDefaults);
    void SaveSettings() const;

    // The slot's system logo file, built from the directories as they stand now:
    // BootDir + Name for slot 0, WinDir + "\" + Name for the others.
    std::string TargetPath(const Logo_sys& slot) const;
    // Stores a mask list, cut to its first MaxMaskLength characters.
    void SetLogoFileMask(std::string_view mask);
};
