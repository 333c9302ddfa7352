// Writes a machine hive the size of a whole exported Windows 9x registry, as a user might import
// it: KEYS keys under SOFTWARE with VALUES values among them (strings, paths, numbers and binary
// data), plus the Windows Setup key and the program's saved settings.
// Usage: registry_bench_make_hive FILE KEYS VALUES

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/registry/RegFile.h"

using namespace platform::registry;

namespace {

Value Text(std::string text) {
    text.push_back('\0');
    return {REG_SZ, std::move(text)};
}

Value Number(unsigned long number) {
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<char>(number >> shift & 0xff));
    return {REG_DWORD, bytes};
}

Value Binary(unsigned long seed) {
    std::string bytes;
    for (int i = 0; i < 24; ++i)
        bytes.push_back(static_cast<char>((seed * 31 + static_cast<unsigned long>(i) * 7) & 0xff));
    return {REG_BINARY, bytes};
}

// The nth value of an item key: cycling through the kinds of data an exported registry holds.
Value ItemValue(unsigned long item, unsigned long n) {
    switch (n % 4) {
    case 0:
        return Text("Component " + std::to_string(item) + " of the sample vendor");
    case 1:
        return Text("C:\\Program Files\\Vendor" + std::to_string(item / 500) + "\\Item" +
                    std::to_string(item) + "\\bin");
    case 2:
        return Number(item * 2654435761UL);
    default:
        return Binary(item + n);
    }
}

void AddFixedKeys(Key& root) {
    Key& settings = *WalkPath(root, "SOFTWARE\\Taldrin\\Zorvelin", PathWalk::CreateMissing);
    for (const char* slot : {"Logo.sys", "Logow.sys", "Logos.sys"})
        settings.SetValue(slot, Text(""));
    settings.SetValue("BootDir", Text("C:\\"));
    settings.SetValue("WinDir", Text("C:\\WINDOWS"));
    settings.SetValue("Logo File Mask", Text("*.bmp,*.sys"));

    Key& setup = *WalkPath(root, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup",
                           PathWalk::CreateMissing);
    setup.SetValue("BootDir", Text("C:\\"));
    setup.SetValue("WinDir", Text("C:\\WINDOWS"));
    setup.SetValue("SourcePath", Text("D:\\WIN98\\"));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: registry_bench_make_hive FILE KEYS VALUES\n", stderr);
        return 2;
    }
    const unsigned long keys = std::strtoul(argv[2], nullptr, 10);
    const unsigned long values = std::strtoul(argv[3], nullptr, 10);
    if (keys == 0) {
        std::fputs("registry_bench_make_hive: KEYS must be at least 1\n", stderr);
        return 2;
    }
    Key root;
    AddFixedKeys(root);
    // Vendors of 500 items in products of 50, as deep as real software keys go.
    for (unsigned long item = 0; item < keys; ++item) {
        const std::string path = "SOFTWARE\\Vendor" + std::to_string(item / 500) + "\\Product" +
                                 std::to_string(item / 50 % 10) + "\\Item" + std::to_string(item);
        Key& key = *WalkPath(root, path, PathWalk::CreateMissing);
        const unsigned long count = values / keys + (item < values % keys ? 1 : 0);
        for (unsigned long n = 0; n < count; ++n)
            key.SetValue("Value" + std::to_string(n), ItemValue(item, n));
    }
    const std::string text = WriteRegFile(root, "HKEY_LOCAL_MACHINE");
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return out ? 0 : 1;
}
