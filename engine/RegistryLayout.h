/*
 * Names the registry keys, values and fallback texts shared by the settings and the startup entry.
 */
#pragma once

// Where the settings live in the registry.
inline constexpr const char* SettingsKey = "\\SOFTWARE\\Taldrin\\Zorvelin";
inline constexpr const char* SetupKey = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup";
inline constexpr const char* RunKey = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

inline constexpr const char* MaskValue = "Logo File Mask";
inline constexpr const char* BootDirValue = "BootDir";
inline constexpr const char* WinDirValue = "WinDir";
inline constexpr const char* StartupValue = "Zorvelin";

inline constexpr const char* DefaultMask = "*.bmp,*.sys";
// The closing backslash matters: TargetPath appends the slot's name directly to BootDir, but adds
// its own backslash after WinDir.
inline constexpr const char* DefaultBootDir = "C:\\";
inline constexpr const char* DefaultWinDir = "C:\\WINDOWS";
