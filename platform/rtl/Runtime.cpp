/*
 * Keeps one process-wide command line, program file, random seed and clock behind free functions.
 * SetCommandLine fills the list that ParamCount and ParamStr read, so it must run first, while
 * ParamStr(0) asks ProgramFile afresh on each call. Randomize overwrites the seed and Random
 * advances it, so putting back a value saved from RandSeed repeats the same draws.
 */
#include "platform/rtl/Runtime.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/AsciiFold.h"
#include "platform/machine/Paths.h"

namespace platform {

namespace {

std::vector<std::string> arguments;
std::filesystem::path programFile;
std::uint32_t seed = 0;
ClockSource clockSource;

std::uint32_t MillisecondsSinceUtcMidnight() {
    using namespace std::chrono;
    constexpr std::int64_t MillisecondsPerDay = 24 * 60 * 60 * 1000;
    // The system clock counts no leap seconds, so whole days divide it evenly.
    const std::int64_t sinceEpoch =
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // The added day keeps the result non-negative for a clock set before 1970: -1 ms gives
    // 86399999.
    return static_cast<std::uint32_t>((sinceEpoch % MillisecondsPerDay + MillisecondsPerDay) %
                                      MillisecondsPerDay);
}

} // namespace

void SetCommandLine(int argc, const char* const* argv) {
    arguments.clear();
    // Starts at 1 because argv[0] is not kept, so ParamStr(i) is arguments[i - 1].
    for (int i = 1; argv && i < argc && argv[i]; ++i)
        arguments.emplace_back(argv[i]);
}

void SetProgramFile(const std::filesystem::path& hostFile) {
    programFile = hostFile;
}

int ParamCount() {
    return static_cast<int>(arguments.size());
}

std::filesystem::path ProgramFile() {
    if (!programFile.empty())
        return programFile;
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : program;
}

std::string ParamStr(int index) {
    if (index == 0) {
        const std::filesystem::path program = ProgramFile();
        return program.empty() ? std::string() : WindowsPath(program);
    }
    if (index < 0 || index > ParamCount())
        return {};
    return arguments[static_cast<std::size_t>(index - 1)];
}

void Randomize() {
    seed = clockSource ? clockSource() : MillisecondsSinceUtcMidnight();
}

std::uint32_t Random(std::uint32_t range) {
    seed = seed * 134775813u + 1u;
    // The 64-bit product keeps the upper bits: from seed 0, Random(100) gives 0 (seed 1), then 3
    // (seed 134775814). A range of 0 gives 0 but still advances the seed.
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(seed) * range) >> 32);
}

std::uint32_t RandSeed() {
    return seed;
}

void SetRandSeed(std::uint32_t newSeed) {
    seed = newSeed;
}

void SetClockSource(ClockSource source) {
    clockSource = std::move(source);
}

int StrIComp(std::string_view a, std::string_view b) {
    return base::CompareIgnoringAsciiCase(a, b, base::Fold::Up);
}

} // namespace platform
