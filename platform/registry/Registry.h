#pragma once

#include <string>
#include <string_view>

#include "platform/PlatformError.h"

namespace platform {

enum class RootKey { HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER };

// Raised for a value that cannot be written or read as asked, with the registry's message.
class ERegistryException : public PlatformError {
  public:
    using PlatformError::PlatformError;
};

// A view of the registry in the manner of the VCL's TRegistry: a root, a current key and its
// path. Each operation goes straight to the machine's hive files, so every change is durable
// when it returns. Key paths that begin with "\" are taken from the root, others from the
// current key; keys and value names match without regard to ASCII case.
class TRegistry {
  public:
    TRegistry() = default;
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    RootKey GetRootKey() const { return root_; }
    // Choosing a root closes the current key.
    void SetRootKey(RootKey root);

    // The current key's path from its root, without a leading backslash; empty when none.
    const std::string& CurrentPath() const { return currentPath_; }
    bool HasCurrentKey() const { return hasCurrentKey_; }

    // Makes the key current; with canCreate a missing key is created with its parents.
    bool OpenKey(std::string_view key, bool canCreate);
    void CloseKey();

    // The key exists and this process may change it (full access).
    bool KeyExists(std::string_view key);
    // A value of any type exists in the current key; false without a current key.
    bool ValueExists(std::string_view name);
    // The text of a REG_SZ or REG_EXPAND_SZ value up to its first NUL; raises
    // "Invalid data type for '%s'" for any other type or a missing value.
    std::string ReadString(std::string_view name);
    // Stores a REG_SZ; raises "Failed to set data for '%s'" when it cannot be written.
    void WriteString(std::string_view name, std::string_view text);
    // Removes a key with its values and subkeys.
    bool DeleteKey(std::string_view key);
    bool DeleteValue(std::string_view name);

  private:
    std::string Resolve(std::string_view key) const;

    RootKey root_ = RootKey::HKEY_CURRENT_USER;
    std::string currentPath_;
    bool hasCurrentKey_ = false;
};

} // namespace platform
