// How close zorvelin-logo make keeps a photograph, against Qt's own 8-bit conversion: for each
// photograph, the PSNR of the logo against the true-colour picture scaled into the frame, and of
// QImage::convertToFormat(Format_Indexed8) (its default, diffuse dithering) of that same scaled
// picture. Prints a table and ends with status 1 when the logo is less than 10 dB ahead on any
// photograph. The photographs are photograph-like, made procedurally (PhotoLikePicture), and go
// through the real command as lossless PNG files.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QImage>

#include "formats/LogoFile.h"
#include "tools/PhotoLikePicture.h"
#include "workshop/Commands.h"
#include "workshop/PictureFit.h"
#include "workshop/PictureReader.h"

namespace {

namespace fs = std::filesystem;

constexpr double LeastLeadDb = 10;

struct Photograph {
    const char* name;
    QSize size;
    int theme;
    std::uint32_t seed;
};

constexpr Photograph Photographs[] = {
    {"sunset", {2000, 1500}, 0, 11},   {"forest", {2000, 1500}, 1, 12},
    {"sea", {2000, 1500}, 2, 13},      {"desert", {2000, 1500}, 3, 14},
    {"sunset 2", {1600, 1200}, 0, 21}, {"forest 2", {1600, 1200}, 1, 22},
};

// The peak signal-to-noise ratio of `colours` against `reference` over `area`, in dB.
template <typename ColourAt> double Psnr(const QImage& reference, QRect area, ColourAt colourAt) {
    double squares = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb want = reference.pixel(x, y);
            const QRgb got = colourAt(x, y);
            for (const int shift : {16, 8, 0}) {
                const double difference = int(want >> shift & 0xff) - int(got >> shift & 0xff);
                squares += difference * difference;
            }
        }
    }
    const double meanSquare = squares / (3.0 * area.width() * area.height());
    return 10 * std::log10(255.0 * 255.0 / meanSquare);
}

logo::LogoImage MakeLogo(const fs::path& picture, const fs::path& out) {
    if (workshop::Make(std::vector<std::string>{picture.string(), out.string()}) != 0)
        std::exit(2);
    std::FILE* file = std::fopen(out.c_str(), "rb");
    std::vector<std::uint8_t> bytes(logo::FileSize + 1);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    const logo::LogoReading reading = logo::ReadLogo(bytes);
    if (reading.problem != logo::LogoProblem::None)
        std::exit(2);
    return reading.image;
}

} // namespace

int main() {
    std::string pattern = (fs::temp_directory_path() / "zorvelin-psnr-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        return 2;
    const fs::path directory = pattern;
    std::printf("%-10s %14s %14s %10s\n", "photograph", "make (dB)", "Qt Indexed8", "lead");
    bool allAhead = true;
    for (const Photograph& photograph : Photographs) {
        const fs::path picture = directory / "photo.png";
        tools::PhotoLikePicture(photograph.size, photograph.theme, photograph.seed)
            .save(QString::fromStdString(picture.string()));
        const logo::LogoImage logo = MakeLogo(picture, directory / "LOGO.SYS");
        const workshop::FittedPicture fitted =
            workshop::FitPicture(workshop::ReadPicture(picture.string()), workshop::FitMode::Fit);
        const QImage reference = fitted.frame.convertToFormat(QImage::Format_RGB32);
        const QImage qtIndexed = reference.convertToFormat(QImage::Format_Indexed8);

        const double ours = Psnr(reference, fitted.area, [&](int x, int y) {
            const logo::Rgb colour =
                logo.palette[logo.pixels[std::size_t{1} * y * logo::Width + x]];
            return qRgb(colour.red, colour.green, colour.blue);
        });
        const double qt =
            Psnr(reference, fitted.area, [&](int x, int y) { return qtIndexed.pixel(x, y); });
        const bool ahead = ours - qt >= LeastLeadDb;
        allAhead = allAhead && ahead;
        std::printf("%-10s %14.2f %14.2f %9.2f %s\n", photograph.name, ours, qt, ours - qt,
                    ahead ? "PASS" : "FAIL");
    }
    fs::remove_all(directory);
    std::printf("%s make's colour reduction leads Qt's 8-bit conversion by at least %.0f dB on "
                "every photograph\n",
                allAhead ? "PASS" : "FAIL", LeastLeadDb);
    return allAhead ? 0 : 1;
}
