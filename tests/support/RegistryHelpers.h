#pragma once

#include <optional>
#include <string>

#include "platform/registry/Registry.h"

// Short ways for tests to arrange and inspect registry values.
inline constexpr const char* TestSettingsKey = "\\SOFTWARE\\Taldrin\\Zorvelin";
inline constexpr const char* TestSetupKey = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup";
inline constexpr const char* TestRunKey = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

inline void PutString(platform::RootKey root, const char* key, const std::string& name,
                      const std::string& text) {
    platform::TRegistry registry;
    registry.SetRootKey(root);
    registry.OpenKey(key, true);
    registry.WriteString(name, text);
    registry.Commit();
}

// The text of a value, or nothing when the key or the value is missing.
inline std::optional<std::string> GetString(platform::RootKey root, const char* key,
                                            const std::string& name) {
    platform::TRegistry registry;
    registry.SetRootKey(root);
    if (!registry.OpenKey(key, false) || !registry.ValueExists(name))
        return std::nullopt;
    return registry.ReadString(name);
}

inline bool HasKey(platform::RootKey root, const char* key) {
    platform::TRegistry registry;
    registry.SetRootKey(root);
    return registry.KeyExists(key);
}
