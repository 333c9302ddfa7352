// The time of zorvelin-logo make on a 4,000 x 3,000 photograph, the whole command: reading,
// scaling, colour reduction and the atomic write. Reading the picture alone is the floor it is
// measured against. The photograph is photograph-like, made procedurally (PhotoLikePicture), and
// saved as a JPEG as a camera would.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QImageReader>
#include <benchmark/benchmark.h>

#include "tools/PhotoLikePicture.h"
#include "workshop/Commands.h"

namespace {

namespace fs = std::filesystem;

// A temporary directory with the photograph, made once for all benchmarks.
class PhotoDirectory {
  public:
    PhotoDirectory() {
        std::string pattern = (fs::temp_directory_path() / "zorvelin-make-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        directory_ = pattern;
        if (!tools::PhotoLikePicture({4000, 3000}, 0, 1)
                 .save(QString::fromStdString(photo().string()), nullptr, 90))
            std::abort();
    }
    PhotoDirectory(const PhotoDirectory&) = delete;
    PhotoDirectory& operator=(const PhotoDirectory&) = delete;
    ~PhotoDirectory() { fs::remove_all(directory_); }

    fs::path photo() const { return directory_ / "photo.jpg"; }
    fs::path logo() const { return directory_ / "LOGO.SYS"; }

  private:
    fs::path directory_;
};

const PhotoDirectory& Photo() {
    static const PhotoDirectory photo;
    return photo;
}

void MakeLogo(benchmark::State& state) {
    const std::vector<std::string> arguments{Photo().photo().string(), Photo().logo().string()};
    for (auto _ : state) {
        if (workshop::Make(arguments) != 0)
            state.SkipWithError("make failed");
    }
}
BENCHMARK(MakeLogo)->Unit(benchmark::kMillisecond)->UseRealTime();

void ReadPicture(benchmark::State& state) {
    const QString file = QString::fromStdString(Photo().photo().string());
    for (auto _ : state) {
        QImageReader reader(file);
        const QImage picture = reader.read();
        if (picture.isNull())
            state.SkipWithError("the photograph could not be read");
        benchmark::DoNotOptimize(picture.constBits());
    }
}
BENCHMARK(ReadPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
