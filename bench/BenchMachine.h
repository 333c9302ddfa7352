#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>

namespace bench {

// A throw-away machine prefix for the platform benchmarks: drive C: is an empty directory in a
// temporary folder, and $ZORVELIN_PREFIX points there for as long as the object lives. It fills
// directories of a given number of entries on demand and removes everything when it ends.
class BenchMachine {
  public:
    BenchMachine();
    BenchMachine(const BenchMachine&) = delete;
    BenchMachine& operator=(const BenchMachine&) = delete;
    ~BenchMachine();

    // The Windows path ("C:\E1000") of a directory holding `entries` empty files, one in ten of
    // them named *.bmp and the rest *.txt, named FILE000000.* upwards. Made on first request.
    std::string DirectoryOf(int entries);
    // The Windows path ("C:\D1000") of a directory holding `entries` empty subdirectories,
    // named DIR000000 upwards. Made on first request.
    std::string SubdirectoriesOf(int entries);

  private:
    std::filesystem::path prefix_;
    // Makes the directory C:\<name> and an entry in it for each index; returns its Windows path.
    std::string Fill(const char* prefix, int entries,
                     void (*make)(const std::filesystem::path&, int));

    std::map<std::pair<char, int>, std::string> directories_;
};

} // namespace bench
