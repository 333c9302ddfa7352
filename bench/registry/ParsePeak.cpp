// Reads and parses one hive file, for the peak memory that bench/registry/run.sh measures against
// the file's size. A hive the reader refuses counts too: the memory it took before the refusal is
// what a hostile file can cost. Prints "read" or "refused: <why>".
// Usage: registry_bench_parse_peak FILE

#include <cstdio>

#include "platform/registry/HiveFile.h"
#include "platform/registry/Registry.h"

using namespace platform::registry;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: registry_bench_parse_peak FILE\n", stderr);
        return 2;
    }
    try {
        HiveFile(argv[1], "HKEY_LOCAL_MACHINE").Inspect([](const Key&) {});
        std::puts("read");
    } catch (const platform::ERegistryException& error) {
        std::printf("refused: %s\n", error.what());
    }
    return 0;
}
