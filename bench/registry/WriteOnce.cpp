// The floor of one durable change of the machine hive: read and parse it, change one value in a
// copy, and replace the file once (temporary file, flush, rename, flush of the directory).
// Usage: registry_bench_write_once FILE

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/registry/HiveFile.h"

using namespace platform::registry;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: registry_bench_write_once FILE\n", stderr);
        return 2;
    }
    // A text of its own for each run, so that every run really writes.
    std::string text = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    text.push_back('\0');
    const auto change = [&text](Key& root) {
        WalkPath(root, "SOFTWARE\\Taldrin\\Zorvelin", PathWalk::CreateMissing)
            ->SetValue("Bench", {REG_SZ, text});
        return true;
    };
    HiveFile hive(argv[1], "HKEY_LOCAL_MACHINE");
    HiveFile::Draft draft = hive.Copy();
    change(draft.tree);
    return hive.Commit(std::move(draft), change) == HiveFile::Outcome::Written ? 0 : 1;
}
