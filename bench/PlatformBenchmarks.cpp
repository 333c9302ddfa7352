// The platform layer's directory search and path resolution against directory size: a search
// reads every entry once, and a name that is missing in its exact case makes the resolver scan
// the whole directory, so both should grow linearly.

#include "bench/BenchMachine.h"

#include "platform/FileServices.h"
#include "platform/Paths.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

std::unique_ptr<bench::BenchMachine> machine;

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

// No entry matches even without regard to case, so every entry is compared.
void ResolveCaseInsensitiveMiss(benchmark::State& state) {
    const std::string path =
        machine->DirectoryOf(static_cast<int>(state.range(0))) + "\\nosuch.bmp";
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::HostPath(path));
    state.SetComplexityN(state.range(0));
}

void OverDirectorySizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->RangeMultiplier(10)->Range(1'000, 100'000)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(SearchBitmaps)->Apply(OverDirectorySizes)->Complexity(benchmark::oN);
BENCHMARK(ResolveExactName)->Apply(OverDirectorySizes)->Complexity(benchmark::o1);
BENCHMARK(ResolveCaseInsensitiveMiss)->Apply(OverDirectorySizes)->Complexity(benchmark::oN);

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
