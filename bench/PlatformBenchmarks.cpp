// The platform layer's directory search and path resolution against directory size: a search
// reads every entry once, and so does the first name that is missing in its exact case, after
// which the directory's index answers for it. A run that resolves many such names in one large
// directory should therefore cost about one reading of it.

#include "BenchMachine.h"

#include "platform/machine/Paths.h"
#include "platform/rtl/FileSearch.h"
#include "platform/rtl/FileServices.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

std::unique_ptr<bench::BenchMachine> machine;

constexpr int CaseMissesPerRun = 2'000;

// A directory of `entries` files whose time lies an hour back: it was filled a moment ago,
// while the directories a run resolves names in have stood unchanged for a while.
std::string SettledDirectoryOf(int entries) {
    const std::string directory = machine->DirectoryOf(entries);
    const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
    if (utimensat(AT_FDCWD, platform::HostPath(directory)->c_str(), times, 0) != 0)
        throw std::runtime_error("cannot set the time of " + directory);
    return directory;
}

void SearchBitmaps(benchmark::State& state) {
    const std::string pattern = machine->DirectoryOf(static_cast<int>(state.range(0))) + "\\*.bmp";
    for (auto _ : state) {
        int found = 0;
        platform::FileSearch search;
        for (bool more = search.FindFirst(pattern, platform::faAnyFile); more;
             more = search.FindNext())
            ++found;
        benchmark::DoNotOptimize(found);
    }
    state.SetComplexityN(state.range(0));
}

void ResolveExactName(benchmark::State& state) {
    const std::string path =
        machine->DirectoryOf(static_cast<int>(state.range(0))) + "\\FILE000010.bmp";
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::HostPath(path));
    state.SetComplexityN(state.range(0));
}

// No entry matches even without regard to case: the first lookup reads the directory into its
// index, and every later one searches the index.
void ResolveCaseInsensitiveMiss(benchmark::State& state) {
    const std::string path = SettledDirectoryOf(static_cast<int>(state.range(0))) + "\\nosuch.bmp";
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::HostPath(path));
    state.SetComplexityN(state.range(0));
}

// One run's worth of names that exist only in another case (FILE000100.bmp asked for as
// file000100.bmp, as installations copied from FAT keep upper-case names), spread over a large
// directory. Each iteration starts without an index, as a new run does.
void ResolveCaseMissesInOneRun(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    const std::string directory = SettledDirectoryOf(entries);
    std::vector<std::string> paths;
    for (int i = 0; i < CaseMissesPerRun; ++i) {
        const int index = i * (entries / CaseMissesPerRun);
        char name[32];
        std::snprintf(name, sizeof name, "\\file%06d.%s", index, index % 10 == 0 ? "bmp" : "txt");
        paths.push_back(directory + name);
    }
    const std::filesystem::path host = *platform::HostPath(directory);
    for (auto _ : state) {
        platform::ForgetDirectoryIndex(host);
        for (const std::string& path : paths)
            benchmark::DoNotOptimize(platform::HostPath(path));
    }
}

void OverDirectorySizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->RangeMultiplier(10)
        ->Range(1'000, 100'000)
        ->Arg(200'000)
        ->Unit(benchmark::kMicrosecond);
}

BENCHMARK(SearchBitmaps)->Apply(OverDirectorySizes)->Complexity(benchmark::oN);
BENCHMARK(ResolveExactName)->Apply(OverDirectorySizes)->Complexity(benchmark::o1);
BENCHMARK(ResolveCaseInsensitiveMiss)->Apply(OverDirectorySizes)->Complexity(benchmark::oLogN);
BENCHMARK(ResolveCaseMissesInOneRun)->Arg(200'000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    machine = std::make_unique<bench::BenchMachine>();
    benchmark::RunSpecifiedBenchmarks();
    machine.reset();
    benchmark::Shutdown();
    return 0;
}
