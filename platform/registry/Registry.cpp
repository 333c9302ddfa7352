#include "platform/registry/Registry.h"

#include <algorithm>
#include <optional>

#include "platform/Prefix.h"
#include "platform/registry/HiveFile.h"

namespace platform {

using registry::HiveFile;
using registry::Key;

namespace {

HiveFile HiveOf(RootKey root) {
    if (root == RootKey::HKEY_LOCAL_MACHINE)
        return HiveFile(MachinePrefix() / "system.reg", "HKEY_LOCAL_MACHINE");
    return HiveFile(MachinePrefix() / "user.reg", "HKEY_CURRENT_USER");
}

// Creates the key with its missing parents, or finds it. Every open asks for full access, so
// finding it needs a writable hive too.
bool CreateKey(RootKey root, const std::string& path) {
    return registry::IsStorableKeyPath(path) && HiveOf(root).Modify([&path](Key& tree) {
        if (registry::FindKey(tree, path) != nullptr)
            return false;
        registry::WalkPath(tree, path, registry::PathWalk::CreateMissing);
        return true;
    }) != HiveFile::Outcome::Failed;
}

[[noreturn]] void ThrowCannotSet(std::string_view name) {
    throw ERegistryException("Failed to set data for '" + std::string(name) + "'");
}

[[noreturn]] void ThrowInvalidType(std::string_view name) {
    throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
}

} // namespace

void TRegistry::SetRootKey(RootKey root) {
    CloseKey();
    root_ = root;
}

bool TRegistry::OpenKey(std::string_view key, bool canCreate) {
    const std::string path = Resolve(key);
    const bool opened = canCreate ? CreateKey(root_, path) : KeyExists(key);
    if (opened) {
        currentPath_ = path;
        hasCurrentKey_ = true;
    }
    return opened;
}

void TRegistry::CloseKey() {
    currentPath_.clear();
    hasCurrentKey_ = false;
}

bool TRegistry::KeyExists(std::string_view key) {
    const std::string path = Resolve(key);
    const HiveFile hive = HiveOf(root_);
    bool exists = false;
    hive.Inspect([&](const Key& root) { exists = registry::FindKey(root, path) != nullptr; });
    return exists && hive.IsWritable();
}

bool TRegistry::ValueExists(std::string_view name) {
    if (!hasCurrentKey_)
        return false;
    bool exists = false;
    HiveOf(root_).Inspect([&](const Key& root) {
        const Key* key = registry::FindKey(root, currentPath_);
        exists = key != nullptr && key->FindValue(name) != nullptr;
    });
    return exists;
}

std::string TRegistry::ReadString(std::string_view name) {
    std::optional<std::string> text;
    if (hasCurrentKey_) {
        HiveOf(root_).Inspect([&](const Key& root) {
            const Key* key = registry::FindKey(root, currentPath_);
            const registry::Value* value = key ? key->FindValue(name) : nullptr;
            if (value &&
                (value->type == registry::REG_SZ || value->type == registry::REG_EXPAND_SZ))
                text = value->data.substr(0, value->data.find('\0'));
        });
    }
    if (!text)
        ThrowInvalidType(name);
    return *text;
}

void TRegistry::WriteString(std::string_view name, std::string_view text) {
    if (!hasCurrentKey_)
        ThrowCannotSet(name);
    registry::Value value{registry::REG_SZ, std::string(text)};
    value.data.push_back('\0');
    bool keyFound = false;
    const HiveFile::Outcome outcome = HiveOf(root_).Modify([&](Key& root) {
        Key* key = registry::WalkPath(root, currentPath_, registry::PathWalk::OpenExisting);
        keyFound = key != nullptr;
        return keyFound && key->SetValue(name, std::move(value));
    });
    if (!keyFound || outcome == HiveFile::Outcome::Failed)
        ThrowCannotSet(name);
}

bool TRegistry::DeleteKey(std::string_view key) {
    const std::string path = Resolve(key);
    return HiveOf(root_).Modify([&path](Key& root) { return registry::RemoveKey(root, path); }) ==
           HiveFile::Outcome::Written;
}

bool TRegistry::DeleteValue(std::string_view name) {
    if (!hasCurrentKey_)
        return false;
    return HiveOf(root_).Modify([&](Key& root) {
        Key* key = registry::WalkPath(root, currentPath_, registry::PathWalk::OpenExisting);
        return key != nullptr && key->RemoveValue(name);
    }) == HiveFile::Outcome::Written;
}

// As in the VCL, a path that starts with a backslash is taken from the root, any other from the
// current key; the text is kept as given.
std::string TRegistry::Resolve(std::string_view key) const {
    if (!key.empty() && key.front() == '\\')
        return std::string(key.substr(std::min(key.find_first_not_of('\\'), key.size())));
    if (!hasCurrentKey_ || currentPath_.empty())
        return std::string(key);
    return currentPath_ + "\\" + std::string(key);
}

} // namespace platform
