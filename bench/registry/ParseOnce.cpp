// The floor of a start-up that reads the machine hive: one read and parse of the file, under the
// same lock as every read, and nothing else.
// Usage: registry_bench_parse_once FILE

#include <cstdio>

#include "platform/registry/HiveFile.h"

using namespace platform::registry;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: registry_bench_parse_once FILE\n", stderr);
        return 2;
    }
    bool found = false;
    HiveFile(argv[1], "HKEY_LOCAL_MACHINE").Inspect([&found](const Key& root) {
        found = FindKey(root, "SOFTWARE\\Taldrin\\Zorvelin") != nullptr;
    });
    return found ? 0 : 1;
}
