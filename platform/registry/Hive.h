#pragma once

// The in-memory tree of one registry hive, in the manner of Wine's registry server: a key holds
// its sorted subkeys and its sorted values, both found without regard to ASCII case and kept in
// the case in which they were created; a value is a type and bytes. Types mean nothing here: only
// the .reg reader and writer interpret them. No file access, no locking.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace platform::registry {

// The value types that the .reg format writes in a form of their own; any other number is kept
// and written as hex(N).
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;

struct Value {
    std::uint32_t type = REG_NONE;
    std::string data;

    bool operator==(const Value&) const = default;
};

// Orders names as the registry compares them: ASCII letters folded, other bytes as they are.
struct CaseInsensitiveLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

bool EqualsIgnoringCase(std::string_view a, std::string_view b);

class Key {
  public:
    using Subkeys = std::map<std::string, std::unique_ptr<Key>, CaseInsensitiveLess>;
    using Values = std::map<std::string, Value, CaseInsensitiveLess>;

    Key() = default;
    Key(Key&&) noexcept = default;
    Key& operator=(Key&&) noexcept = default;
    // Takes the subtree apart level by level, so that a chain of any depth cannot exhaust the
    // stack.
    ~Key();

    const Subkeys& subkeys() const { return subkeys_; }
    const Values& values() const { return values_; }

    Key* FindSubkey(std::string_view name);
    const Key* FindSubkey(std::string_view name) const;
    // The subkey of that name; a missing one is created with the name as given.
    Key& CreateSubkey(std::string_view name);
    bool RemoveSubkey(std::string_view name);

    const Value* FindValue(std::string_view name) const;
    // Stores the value under an existing name's case, or under this one. Returns false when the
    // value held exactly this already.
    bool SetValue(std::string_view name, Value value);
    bool RemoveValue(std::string_view name);

  private:
    Subkeys subkeys_;
    Values values_;
};

// The limits of Windows' registry, which the .reg reader and every change keep, so that no tree
// can grow without bound from a short text: names counted in characters
// (base::CharacterCount).
inline constexpr std::size_t MaxKeyNameLength = 255;
inline constexpr std::size_t MaxKeyDepth = 512;
inline constexpr std::size_t MaxValueNameLength = 16383;

// Why a key name cannot be stored, or nullptr when it can: it must not be empty, hold a backslash
// (the path separator) or a line break (a key line cannot hold one), or exceed MaxKeyNameLength.
const char* KeyNameFault(std::string_view name);
// Why a key path (as WalkPath splits it) cannot be stored, or nullptr when it can: a name's fault,
// or more than MaxKeyDepth levels below the root.
const char* KeyPathFault(std::string_view path);
// Why a value name cannot be stored, or nullptr when it can.
const char* ValueNameFault(std::string_view name);

// A tree takes far more memory per key than the text that names it, and one key line can name
// MaxKeyDepth new keys: so that a hive's tree stays within a small multiple of its text's size,
// a text holds at most one key per MinTextBytesPerKey bytes beyond the first FreeKeys.
inline constexpr std::size_t MinTextBytesPerKey = 32;
inline constexpr std::size_t FreeKeys = 4096;

inline std::size_t MaxKeysForText(std::size_t textSize) {
    return FreeKeys + textSize / MinTextBytesPerKey;
}

// The keys below root.
std::size_t CountKeys(const Key& root);

// The path with each run of backslashes made one and none at either end: one spelling for each
// path, names keeping their case.
std::string CanonicalKeyPath(std::string_view path);

enum class PathWalk { OpenExisting, CreateMissing };

// Follows a key path such as "SOFTWARE\Taldrin" from root. Components are separated by
// backslashes; runs of them and leading or trailing ones separate nothing more, as in Wine. The
// empty path is the root itself. With OpenExisting a missing key gives nullptr; CreateMissing
// creates the missing keys, and expects a storable path; created, when given, counts them.
Key* WalkPath(Key& root, std::string_view path, PathWalk mode, std::size_t* created = nullptr);
const Key* FindKey(const Key& root, std::string_view path);
// Removes the key at the path with everything below it; the root cannot be removed.
bool RemoveKey(Key& root, std::string_view path);

// Both trees hold the same keys and values, names compared exactly (case included).
bool SameTree(const Key& a, const Key& b);

// A deep copy of the tree.
Key CopyTree(const Key& root);

} // namespace platform::registry
