#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// The process's arguments as the shell split them; kept by the main routine before any other
// use. ParamStr(0) is the Windows form of the running program's file.
void SetCommandLine(int argc, const char* const* argv);
// Names the host file that ParamStr(0) reports instead of the running program's own: a program
// that another one started on its behalf reports the program that the user ran.
void SetProgramFile(const std::filesystem::path& hostFile);
// The host file of the program that ParamStr(0) names; empty when it cannot be learnt.
std::filesystem::path ProgramFile();
int ParamCount();
std::string ParamStr(int index);

// The run-time library's generator: a 32-bit linear congruential generator (multiplier
// 134775813, increment 1) whose seed Randomize takes from the UTC time of day in milliseconds.
// Random(range) draws one number in [0, range) from the upper bits of seed * range.
void Randomize();
std::uint32_t Random(std::uint32_t range);
std::uint32_t RandSeed();
void SetRandSeed(std::uint32_t seed);

// Milliseconds since UTC midnight; the default reads the system clock.
using ClockSource = std::function<std::uint32_t()>;
// Replaces the clock that Randomize reads; an empty source restores the system clock.
void SetClockSource(ClockSource source);

// Compares two texts folding ASCII letters only: <0, 0 or >0, as strcmp. Letters fold to upper
// case, as in the run-time library, so "a" sorts before "_"; other bytes compare as unsigned
// values, and a text that is the start of another sorts first.
int StrIComp(std::string_view a, std::string_view b);

} // namespace platform
