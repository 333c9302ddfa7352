// The directory list that the logo directory dialog and the directory chooser browse with,
// against the directory search it is built on: opening a directory of 100,000 subdirectories
// should cost little more than searching it once.

#include "BenchMachine.h"

#include "platform/rtl/FileSearch.h"
#include "platform/rtl/FileServices.h"
#include "ui/toolkit/DirectoryListBox.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

std::unique_ptr<bench::BenchMachine> machine;

constexpr int Entries = 100'000;

void SearchDirectories(benchmark::State& state) {
    const std::string pattern = machine->SubdirectoriesOf(Entries) + "\\*.*";
    for (auto _ : state) {
        int found = 0;
        platform::FileSearch search;
        for (bool more = search.FindFirst(pattern, platform::faDirectory); more;
             more = search.FindNext())
            found += (search.Current().Attr & platform::faDirectory) != 0;
        benchmark::DoNotOptimize(found);
    }
}

void OpenDirectoryList(benchmark::State& state) {
    const std::string directory = machine->SubdirectoriesOf(Entries);
    TDirectoryListBox list;
    for (auto _ : state) {
        list.SetDirectory("C:\\");
        list.SetDirectory(directory);
        benchmark::DoNotOptimize(list.count());
    }
}

BENCHMARK(SearchDirectories)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenDirectoryList)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Qt gets the program's name only.
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    machine = std::make_unique<bench::BenchMachine>();
    benchmark::RunSpecifiedBenchmarks();
    machine.reset();
    benchmark::Shutdown();
    return 0;
}
