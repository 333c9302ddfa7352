#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/registry/ERegistryException.h"

namespace platform {

enum class RootKey { HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER };

// A view of the registry in the manner of the VCL's TRegistry: a root, a current key and its
// path. Key paths that begin with "\" are taken from the root, others from the current key; keys
// and value names match without regard to ASCII case.
//
// Reads see the hives as their files hold them; a hive that the object has changed is seen as it
// stood at the object's first change to it, with all its changes on top. Changes are gathered
// and committed when the object is closed (Commit, or at the latest the destructor):
// each changed hive is written once, atomically, by replaying the changes on the hive as its
// file holds it at that moment, so that two processes that change different values both keep
// theirs; a hive whose content would not change is not written at all. Before an error leaves
// the object, the changes made before it are committed.
class TRegistry {
  public:
    TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;
    // Commits what is still pending. It never raises: an owner that must hear of a failure calls
    // Commit first, so that a failure here can only come while another error is on its way,
    // which is the one reported.
    ~TRegistry();

    RootKey GetRootKey() const { return root_; }
    // Choosing a root closes the current key.
    void SetRootKey(RootKey root);

    // The current key's path from its root, without a leading backslash; empty when none.
    const std::string& CurrentPath() const { return currentPath_; }
    bool HasCurrentKey() const { return hasCurrentKey_; }

    // Makes the key current; with canCreate a missing key is created with its parents. Fails,
    // leaving the current key as it was, for a missing key without canCreate and for a path that
    // no key can have (a name longer than 255 characters, more than 512 levels).
    bool OpenKey(std::string_view key, bool canCreate);
    void CloseKey();

    // The key exists. A hive that can be read but not written counts: only a write to it fails.
    bool KeyExists(std::string_view key);
    // A value of any type exists in the current key; false without a current key.
    bool ValueExists(std::string_view name);
    // The text of a REG_SZ or REG_EXPAND_SZ value up to its first NUL; raises
    // "Invalid data type for '%s'" for any other type or a missing value.
    std::string ReadString(std::string_view name);
    // Stores a REG_SZ; raises "Failed to set data for '%s' (why)" when the value cannot be
    // stored: no key is current, the key is gone, or the name is longer than 16383 characters.
    // Failures of the file itself are raised by the commit.
    void WriteString(std::string_view name, std::string_view text);
    // Removes a key with its values and subkeys, and the parents that this object created for
    // it and that are now empty.
    bool DeleteKey(std::string_view key);
    bool DeleteValue(std::string_view name);

    // Commits the changes gathered so far, each changed hive once, in the order in which the
    // object first changed them. A hive that cannot be written raises ERegistryException with
    // the registry's message for the first change it holds and, in parentheses, the file and the
    // system's reason, such as "Failed to set data for 'WinDir' (/p/system.reg: No space left on
    // device)"; the changes not yet committed are then dropped.
    void Commit();

  private:
    // The changes not yet committed, with the drafts that reads see.
    struct Changes;

    template <typename Operation> auto CommittingBeforeErrors(Operation operation);
    void CommitBeforeError() noexcept;
    std::string Resolve(std::string_view key) const;
    bool KeyExistsAt(const std::string& path);

    RootKey root_ = RootKey::HKEY_CURRENT_USER;
    std::string currentPath_;
    bool hasCurrentKey_ = false;
    std::unique_ptr<Changes> changes_;
};

} // namespace platform
