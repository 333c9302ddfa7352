// Feeds arbitrary bytes to the REGEDIT4 reader. Whatever it reads must survive a round trip: the
// written text reads back to the same tree and writes again to the same text, unless it holds
// more keys than its size allows, which the hive store never writes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/registry/RegFile.h"

using namespace platform::registry;

namespace {

constexpr std::string_view Root = "HKEY_LOCAL_MACHINE";

void Require(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Key tree;
    try {
        tree = ReadRegFile(text, Root, "fuzz");
    } catch (const RegFileError& error) {
        Require(error.line() >= 1);
        return 0;
    }
    const std::string written = WriteRegFile(tree, Root);
    // Text that filled out its keys (comments, deleted keys) may write back too dense for a
    // reader; the hive store refuses to write such a tree.
    if (CountKeys(tree) > MaxKeysForText(written.size()))
        return 0;
    const Key reread = ReadRegFile(written, Root, "written");
    Require(SameTree(tree, reread));
    Require(WriteRegFile(reread, Root) == written);
    return 0;
}
