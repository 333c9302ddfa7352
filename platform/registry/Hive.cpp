/*
 * Splits backslash-separated key paths, looks names up without regard to ASCII case, and compares,
 * counts, copies and takes apart whole key trees. Opening, creating and finding share one walk,
 * which gets its names from the same splitter that checks and canonicalises paths, so they agree
 * on what a component is. Removal cuts off the last name itself and walks to the parent.
 * Whole-tree operations keep pending keys in a vector instead of recursing, so depth costs heap,
 * not call stack. Creating a key or setting a value does not check the name: callers do that
 * first.
 */
#include "platform/registry/Hive.h"

#include "base/AsciiFold.h"
#include "base/Utf8.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace platform::registry {

namespace {

// Calls visit with each component of a key path until it returns false; returns whether it
// went through all of them.
template <typename Visit> bool ForEachComponent(std::string_view path, Visit visit) {
    std::size_t pos = 0;
    while (pos < path.size()) {
        if (path[pos] == '\\') {
            ++pos;
            continue;
        }
        // The last component has no separator after it, so find gives npos and min turns that into
        // the path's end. The character at pos is no backslash here, so a visited name is never
        // empty.
        const std::size_t end = std::min(path.find('\\', pos), path.size());
        if (!visit(path.substr(pos, end - pos)))
            return false;
        pos = end;
    }
    return true;
}

// The one path walk behind opening, creating and finding: step goes from a key to its subkey of
// a name, or gives nullptr.
template <typename K, typename Step> K* Walk(K& root, std::string_view path, Step step) {
    K* key = &root;
    ForEachComponent(path, [&key, &step](std::string_view name) {
        key = step(*key, name);
        // Stopping at the first null keeps step from being called on a missing key. An empty path
        // never gets here and yields the root.
        return key != nullptr;
    });
    return key;
}

template <typename Map> auto FindIgnoringCase(Map& map, std::string_view name) {
    // lower_bound gives the first name not less than the one sought, which is either the match or
    // proof that there is none. This needs the map's order and EqualsIgnoringCase to fold alike.
    const auto it = map.lower_bound(name);
    return it != map.end() && EqualsIgnoringCase(it->first, name) ? it : map.end();
}

template <typename Map> bool EraseIgnoringCase(Map& map, std::string_view name) {
    const auto it = FindIgnoringCase(map, name);
    if (it == map.end())
        return false;
    map.erase(it);
    return true;
}

} // namespace

// Keys and values are kept, and written, in the order of their names with letters folded to
// lower case: "_" before "a".
bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
    // The direction of folding decides the order: "_" (0x5F) lies between "Z" (0x5A) and "a"
    // (0x61), so folding up would put it after the letters.
    return base::CompareIgnoringAsciiCase(a, b, base::Fold::Down) < 0;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return base::EqualsIgnoringAsciiCase(a, b);
}

Key::~Key() {
    std::vector<std::unique_ptr<Key>> doomed;
    const auto detachSubkeys = [&doomed](Key& key) {
        for (auto& entry : key.subkeys_)
            doomed.push_back(std::move(entry.second));
        key.subkeys_.clear();
    };
    detachSubkeys(*this);
    while (!doomed.empty()) {
        // Taken out of the vector first, because detaching its subkeys may reallocate the vector.
        // When this key is destroyed its map is already empty, so its own destructor goes no
        // deeper.
        const std::unique_ptr<Key> key = std::move(doomed.back());
        doomed.pop_back();
        detachSubkeys(*key);
    }
}

Key* Key::FindSubkey(std::string_view name) {
    const auto it = FindIgnoringCase(subkeys_, name);
    return it == subkeys_.end() ? nullptr : it->second.get();
}

const Key* Key::FindSubkey(std::string_view name) const {
    const auto it = FindIgnoringCase(subkeys_, name);
    return it == subkeys_.end() ? nullptr : it->second.get();
}

Key& Key::CreateSubkey(std::string_view name) {
    // The position serves both as the lookup and as the hint for the insertion, so a new name
    // needs no second search.
    auto it = subkeys_.lower_bound(name);
    if (it == subkeys_.end() || !EqualsIgnoringCase(it->first, name))
        it = subkeys_.emplace_hint(it, std::string(name), std::make_unique<Key>());
    return *it->second;
}

bool Key::RemoveSubkey(std::string_view name) {
    return EraseIgnoringCase(subkeys_, name);
}

const Value* Key::FindValue(std::string_view name) const {
    const auto it = FindIgnoringCase(values_, name);
    return it == values_.end() ? nullptr : &it->second;
}

bool Key::SetValue(std::string_view name, Value value) {
    const auto it = values_.lower_bound(name);
    if (it == values_.end() || !EqualsIgnoringCase(it->first, name)) {
        values_.emplace_hint(it, std::string(name), std::move(value));
        return true;
    }
    // Only type and bytes count: setting "PATH" over an equal "Path" returns false and the name
    // stays "Path".
    if (it->second == value)
        return false;
    it->second = std::move(value);
    return true;
}

bool Key::RemoveValue(std::string_view name) {
    return EraseIgnoringCase(values_, name);
}

const char* KeyNameFault(std::string_view name) {
    if (name.empty())
        return "a key name cannot be empty";
    if (name.find_first_of("\\\r\n") != std::string_view::npos)
        return "a key name cannot hold a backslash or a line break";
    if (base::CharacterCount(name) > MaxKeyNameLength)
        return "a key name holds at most 255 characters";
    return nullptr;
}

const char* KeyPathFault(std::string_view path) {
    const char* fault = nullptr;
    std::size_t depth = 0;
    ForEachComponent(path, [&fault, &depth](std::string_view name) {
        // Depth is counted before the test, so the 512th component passes and the 513th is
        // refused, whatever its name.
        fault = ++depth > MaxKeyDepth ? "keys nest at most 512 levels deep" : KeyNameFault(name);
        return fault == nullptr;
    });
    return fault;
}

const char* ValueNameFault(std::string_view name) {
    return base::CharacterCount(name) > MaxValueNameLength
               ? "a value name holds at most 16383 characters"
               : nullptr;
}

std::string CanonicalKeyPath(std::string_view path) {
    std::string canonical;
    ForEachComponent(path, [&canonical](std::string_view name) {
        if (!canonical.empty())
            canonical += '\\';
        canonical += name;
        return true;
    });
    return canonical;
}

Key* WalkPath(Key& root, std::string_view path, PathWalk mode, std::size_t* created) {
    if (mode == PathWalk::CreateMissing) {
        return Walk(root, path, [created](Key& key, std::string_view name) {
            if (Key* existing = key.FindSubkey(name))
                return existing;
            // The count is added to, not reset, so the caller sets its start. For "A\B\C" with
            // only A present it grows by 2.
            if (created != nullptr)
                ++*created;
            return &key.CreateSubkey(name);
        });
    }
    return Walk(root, path, [](Key& key, std::string_view name) { return key.FindSubkey(name); });
}

const Key* FindKey(const Key& root, std::string_view path) {
    return Walk(root, path,
                [](const Key& key, std::string_view name) { return key.FindSubkey(name); });
}

bool RemoveKey(Key& root, std::string_view path) {
    // For "\A\B\\" the trimmed path is "\A\B", the name "B" and the parent path "\A". A path that
    // is empty or all backslashes means the root and is refused.
    const std::size_t last = path.find_last_not_of('\\');
    if (last == std::string_view::npos)
        return false;
    const std::string_view trimmed = path.substr(0, last + 1);
    const std::size_t separator = trimmed.rfind('\\');
    const std::string_view name =
        separator == std::string_view::npos ? trimmed : trimmed.substr(separator + 1);
    const std::string_view parentPath =
        separator == std::string_view::npos ? std::string_view() : trimmed.substr(0, separator);
    Key* parent = WalkPath(root, parentPath, PathWalk::OpenExisting);
    return parent != nullptr && parent->RemoveSubkey(name);
}

bool SameTree(const Key& a, const Key& b) {
    std::vector<std::pair<const Key*, const Key*>> pending{{&a, &b}};
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        // Equal sizes are what make it safe to advance j in step with the loop below without
        // testing for its end.
        if (x->values() != y->values() || x->subkeys().size() != y->subkeys().size())
            return false;
        auto j = y->subkeys().begin();
        for (const auto& [name, subkey] : x->subkeys()) {
            if (name != j->first)
                return false;
            pending.emplace_back(subkey.get(), j->second.get());
            ++j;
        }
    }
    return true;
}

std::size_t CountKeys(const Key& root) {
    std::size_t count = 0;
    std::vector<const Key*> pending{&root};
    while (!pending.empty()) {
        const Key* key = pending.back();
        pending.pop_back();
        // Adding subkeys at their parent leaves the root itself out: a root with A and B, and C
        // under A, gives 3.
        count += key->subkeys().size();
        for (const auto& entry : key->subkeys())
            pending.push_back(entry.second.get());
    }
    return count;
}

Key CopyTree(const Key& root) {
    Key copy;
    std::vector<std::pair<const Key*, Key*>> pending{{&root, &copy}};
    while (!pending.empty()) {
        // Copied out, since emplace_back may move the vector's elements. The Key pointers stay
        // good while siblings are added, because each subkey has its own allocation.
        const auto [from, to] = pending.back();
        pending.pop_back();
        for (const auto& [name, value] : from->values())
            to->SetValue(name, value);
        for (const auto& [name, subkey] : from->subkeys())
            pending.emplace_back(subkey.get(), &to->CreateSubkey(name));
    }
    return copy;
}

} // namespace platform::registry
