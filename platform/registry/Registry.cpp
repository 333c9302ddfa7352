#include "platform/registry/Registry.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/machine/Prefix.h"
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

std::size_t IndexOf(RootKey root) {
    return root == RootKey::HKEY_LOCAL_MACHINE ? 0 : 1;
}

// One change as the object made it, kept to be replayed on the hive as its file holds it when
// the change is committed. Paths are canonical (registry::CanonicalKeyPath).
struct Change {
    enum class Kind { CreateKey, SetValue, DeleteValue, DeleteKey };
    Kind kind = Kind::CreateKey;
    std::string path;
    std::string name;
    registry::Value value;
    // For DeleteKey: the parents that the object created for the key, deepest first. Each goes
    // too while it is empty.
    std::vector<std::string> createdParents;
};

Change ChangeOf(Change::Kind kind, std::string path, std::string_view name = {}) {
    Change change;
    change.kind = kind;
    change.path = std::move(path);
    change.name = name;
    return change;
}

enum class Effect { Changed, Unchanged, Refused };

Effect Apply(Key& tree, const Change& change) {
    using Kind = Change::Kind;
    if (change.kind == Kind::CreateKey) {
        if (registry::FindKey(tree, change.path) != nullptr)
            return Effect::Unchanged;
        registry::WalkPath(tree, change.path, registry::PathWalk::CreateMissing);
        return Effect::Changed;
    }
    if (change.kind == Kind::DeleteKey) {
        if (!registry::RemoveKey(tree, change.path))
            return Effect::Unchanged;
        for (const std::string& parent : change.createdParents) {
            const Key* key = registry::FindKey(tree, parent);
            if (key == nullptr || !key->values().empty() || !key->subkeys().empty())
                break;
            registry::RemoveKey(tree, parent);
        }
        return Effect::Changed;
    }
    Key* key = registry::WalkPath(tree, change.path, registry::PathWalk::OpenExisting);
    if (change.kind == Kind::SetValue) {
        if (key == nullptr)
            return Effect::Refused;
        return key->SetValue(change.name, change.value) ? Effect::Changed : Effect::Unchanged;
    }
    return key != nullptr && key->RemoveValue(change.name) ? Effect::Changed : Effect::Unchanged;
}

std::string CannotSet(std::string_view name) {
    return "Failed to set data for '" + std::string(name) + "'";
}

// The registry's message for a change that could not be committed.
std::string FailureMessage(const Change& change) {
    switch (change.kind) {
    case Change::Kind::CreateKey:
        return "Failed to create key " + change.path;
    case Change::Kind::SetValue:
        return CannotSet(change.name);
    case Change::Kind::DeleteValue:
        return "Failed to delete value '" + change.name + "'";
    case Change::Kind::DeleteKey:
        break;
    }
    return "Failed to delete key " + change.path;
}

std::string Explained(const std::string& message, std::string_view why) {
    return message + " (" + std::string(why) + ")";
}

// One hive's draft with the changes that made it.
struct PendingHive {
    RootKey root;
    HiveFile::Draft draft;
    std::vector<Change> log;
    // The change that a failed commit names: the first value write that changed the draft, else
    // the first change that did, since a value is what the registry's messages speak of.
    std::optional<std::size_t> named;
};

void CommitHive(PendingHive& pending) {
    HiveFile hive = HiveOf(pending.root);
    const std::vector<Change>& log = pending.log;
    std::size_t refused = 0;
    const auto replay = [&log, &refused](Key& tree) {
        for (refused = 0; refused < log.size(); ++refused) {
            if (Apply(tree, log[refused]) == Effect::Refused)
                return false;
        }
        return true;
    };
    HiveFile::Outcome outcome{};
    try {
        outcome = hive.Commit(std::move(pending.draft), replay);
    } catch (const ERegistryException& error) {
        throw ERegistryException(
            Explained(FailureMessage(log[pending.named.value_or(0)]), error.what()));
    }
    if (outcome == HiveFile::Outcome::Refused) {
        throw ERegistryException(Explained(FailureMessage(log[refused]),
                                           hive.file().string() + ": its key " + log[refused].path +
                                               " was deleted meanwhile"));
    }
}

} // namespace

struct TRegistry::Changes {
    // In the order of their first change.
    std::vector<PendingHive> hives;
    // For each root, the keys that this object created.
    std::array<std::set<std::string, registry::CaseInsensitiveLess>, 2> created;

    PendingHive* Find(RootKey root) {
        const auto it = std::find_if(hives.begin(), hives.end(),
                                     [root](const PendingHive& hive) { return hive.root == root; });
        return it == hives.end() ? nullptr : &*it;
    }

    // Reads see the object's draft of a hive, else the hive as its file holds it now.
    void Read(RootKey root, const std::function<void(const Key&)>& read) {
        if (const PendingHive* hive = Find(root))
            read(hive->draft.tree);
        else
            HiveOf(root).Inspect(read);
    }

    PendingHive& DraftOf(RootKey root) {
        if (PendingHive* hive = Find(root))
            return *hive;
        return hives.emplace_back(PendingHive{root, HiveOf(root).Copy(), {}, {}});
    }

    // Applies a change to the draft and keeps it for the commit. A refused change is dropped, and
    // so is a draft that it alone asked for: reads go to the file again.
    Effect Record(RootKey root, Change change) {
        PendingHive& hive = DraftOf(root);
        const Effect effect = Apply(hive.draft.tree, change);
        if (effect == Effect::Refused) {
            std::erase_if(hives, [](const PendingHive& pending) { return pending.log.empty(); });
            return effect;
        }
        const auto isValueWrite = [](const Change& change) {
            return change.kind == Change::Kind::SetValue;
        };
        if (effect == Effect::Changed &&
            (!hive.named || (!isValueWrite(hive.log[*hive.named]) && isValueWrite(change))))
            hive.named = hive.log.size();
        hive.log.push_back(std::move(change));
        return effect;
    }

    // Remembers which keys the creation brings into being, so that deleting the key takes its new
    // parents along while they are empty.
    void CreateKey(RootKey root, const std::string& path) {
        const std::string canonical = registry::CanonicalKeyPath(path);
        const std::string_view names = canonical;
        const Key* key = &DraftOf(root).draft.tree;
        for (std::size_t start = 0; start < names.size();) {
            const std::size_t end = std::min(names.find('\\', start), names.size());
            key = key != nullptr ? key->FindSubkey(names.substr(start, end - start)) : nullptr;
            if (key == nullptr)
                created[IndexOf(root)].emplace(names.substr(0, end));
            start = end + 1;
        }
        Record(root, ChangeOf(Change::Kind::CreateKey, canonical));
    }

    std::vector<std::string> CreatedParents(RootKey root, const std::string& canonical) const {
        std::vector<std::string> parents;
        const auto& made = created[IndexOf(root)];
        for (std::size_t cut = canonical.rfind('\\'); cut != std::string::npos && cut > 0;
             cut = canonical.rfind('\\', cut - 1)) {
            std::string parent = canonical.substr(0, cut);
            if (!made.contains(parent))
                break;
            parents.push_back(std::move(parent));
        }
        return parents;
    }
};

TRegistry::TRegistry() : changes_(std::make_unique<Changes>()) {}

TRegistry::~TRegistry() {
    CommitBeforeError();
}

// Every operation that may raise goes through here, so that the changes made before an error
// are committed before it leaves the object.
template <typename Operation> auto TRegistry::CommittingBeforeErrors(Operation operation) {
    try {
        return operation();
    } catch (const ERegistryException&) {
        CommitBeforeError();
        throw;
    }
}

// The error on its way is the one to report; a failure of this commit is swallowed.
void TRegistry::CommitBeforeError() noexcept {
    try {
        Commit();
    } catch (...) {
    }
}

void TRegistry::SetRootKey(RootKey root) {
    CloseKey();
    root_ = root;
}

bool TRegistry::OpenKey(std::string_view key, bool canCreate) {
    return CommittingBeforeErrors([&] {
        const std::string path = Resolve(key);
        if (registry::KeyPathFault(path) != nullptr)
            return false;
        if (!KeyExistsAt(path)) {
            if (!canCreate)
                return false;
            changes_->CreateKey(root_, path);
        }
        currentPath_ = path;
        hasCurrentKey_ = true;
        return true;
    });
}

void TRegistry::CloseKey() {
    currentPath_.clear();
    hasCurrentKey_ = false;
}

bool TRegistry::KeyExists(std::string_view key) {
    return CommittingBeforeErrors([&] {
        const std::string path = Resolve(key);
        return registry::KeyPathFault(path) == nullptr && KeyExistsAt(path);
    });
}

bool TRegistry::ValueExists(std::string_view name) {
    return CommittingBeforeErrors([&] {
        bool exists = false;
        if (hasCurrentKey_) {
            changes_->Read(root_, [&](const Key& root) {
                const Key* key = registry::FindKey(root, currentPath_);
                exists = key != nullptr && key->FindValue(name) != nullptr;
            });
        }
        return exists;
    });
}

std::string TRegistry::ReadString(std::string_view name) {
    return CommittingBeforeErrors([&] {
        std::optional<std::string> text;
        if (hasCurrentKey_) {
            changes_->Read(root_, [&](const Key& root) {
                const Key* key = registry::FindKey(root, currentPath_);
                const registry::Value* value = key ? key->FindValue(name) : nullptr;
                if (value &&
                    (value->type == registry::REG_SZ || value->type == registry::REG_EXPAND_SZ))
                    text = value->data.substr(0, value->data.find('\0'));
            });
        }
        if (!text)
            throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
        return *text;
    });
}

void TRegistry::WriteString(std::string_view name, std::string_view text) {
    CommittingBeforeErrors([&] {
        if (const char* fault = registry::ValueNameFault(name))
            throw ERegistryException(Explained(CannotSet(name), fault));
        if (!hasCurrentKey_)
            throw ERegistryException(Explained(CannotSet(name), "no key is open"));
        Change change =
            ChangeOf(Change::Kind::SetValue, registry::CanonicalKeyPath(currentPath_), name);
        change.value = {registry::REG_SZ, std::string(text)};
        change.value.data.push_back('\0');
        if (changes_->Record(root_, change) == Effect::Refused) {
            throw ERegistryException(
                Explained(CannotSet(name), "its key " + change.path + " does not exist"));
        }
    });
}

bool TRegistry::DeleteKey(std::string_view key) {
    return CommittingBeforeErrors([&] {
        const std::string path = registry::CanonicalKeyPath(Resolve(key));
        if (path.empty() || !KeyExistsAt(path))
            return false;
        Change change = ChangeOf(Change::Kind::DeleteKey, path);
        if (changes_->created[IndexOf(root_)].contains(path))
            change.createdParents = changes_->CreatedParents(root_, path);
        return changes_->Record(root_, std::move(change)) == Effect::Changed;
    });
}

bool TRegistry::DeleteValue(std::string_view name) {
    return CommittingBeforeErrors([&] {
        if (!ValueExists(name))
            return false;
        return changes_->Record(root_, ChangeOf(Change::Kind::DeleteValue,
                                                registry::CanonicalKeyPath(currentPath_), name)) ==
               Effect::Changed;
    });
}

void TRegistry::Commit() {
    std::vector<PendingHive>& hives = changes_->hives;
    while (!hives.empty()) {
        PendingHive pending = std::move(hives.front());
        hives.erase(hives.begin());
        if (pending.log.empty())
            continue;
        try {
            CommitHive(pending);
        } catch (...) {
            // Later hives' changes may rest on the failed ones: a save removes the user's copy of
            // the settings only once the machine's hive holds them.
            hives.clear();
            throw;
        }
    }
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

bool TRegistry::KeyExistsAt(const std::string& path) {
    bool exists = false;
    changes_->Read(root_,
                   [&](const Key& root) { exists = registry::FindKey(root, path) != nullptr; });
    return exists;
}

} // namespace platform
