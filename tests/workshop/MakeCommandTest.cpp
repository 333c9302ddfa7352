/*
 * Makes logos from pictures, most of them drawn here, and checks the resulting files pixel by
 * pixel, as well as the messages for input that is refused. MakeTest gives a temporary machine,
 * saves a picture on its drive C:, calls workshop::Make within the test process and reads the logo
 * back. The tables of pictures, fitting modes, truncated files and bad arguments each run through
 * one test body. Tests of exit status and standard error start the real program instead, through
 * the RunProgram wrapper, which can also run it as another user.
 */
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "formats/LogoFile.h"
#include "support/ChildProcess.h"
#include "support/TempMachine.h"
#include "tools/PhotoLikePicture.h"
#include "workshop/BootAnimationGif.h"
#include "workshop/Commands.h"
#include "workshop/PictureFit.h"
#include "workshop/PictureReader.h"

namespace fs = std::filesystem;
using testing_support::ReadHostFile;

namespace {

// The bar takes the bottom eight rows of the 400, 392 to 399.
constexpr int BarTop = 392;

// The weights add up to 1000, so the result is the brightness times 1000 in whole numbers: white
// gives 255000. Thresholds compared with it must be scaled the same way.
int Luma(logo::Rgb colour) {
    return 299 * colour.red + 587 * colour.green + 114 * colour.blue;
}

logo::Rgb RgbOf(QRgb pixel) {
    return {static_cast<std::uint8_t>(qRed(pixel)), static_cast<std::uint8_t>(qGreen(pixel)),
            static_cast<std::uint8_t>(qBlue(pixel))};
}

// Gives the largest difference of the three channels, not their sum: {200, 30, 30} and {30, 180,
// 60} differ by 170, 150 and 30, so the distance is 170.
int ChannelDistance(logo::Rgb a, logo::Rgb b) {
    return std::max(
        {std::abs(a.red - b.red), std::abs(a.green - b.green), std::abs(a.blue - b.blue)});
}

// Pixels lie row by row from the top, so x = 5, y = 2 is index 2 * 320 + 5 = 645. The leading
// factor makes the arithmetic std::size_t from the start. The coordinates are not checked.
std::uint8_t EntryAt(const logo::LogoImage& logo, int x, int y) {
    return logo.pixels[std::size_t{1} * y * logo::Width + x];
}

logo::Rgb ColourAt(const logo::LogoImage& logo, int x, int y) {
    return logo.palette[EntryAt(logo, x, y)];
}

// The darkest colour, by luma, along the edge of the area where the picture lands, worked out
// from the fitted picture pixel by pixel.
logo::Rgb ExpectedBorder(const fs::path& picture, workshop::FitMode mode) {
    // Uses the program's own reading and fitting, so this checks the choice of the border colour
    // and not the scaling.
    const workshop::FittedPicture fitted =
        workshop::FitPicture(workshop::ReadPicture(picture.string()), mode);
    // RGB32 carries no transparency, so pixel() below gives plain colours whatever format the
    // frame came in.
    const QImage frame = fitted.frame.convertToFormat(QImage::Format_RGB32);
    std::optional<logo::Rgb> darkest;
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence the <=
    // in both loops.
    for (int y = fitted.area.top(); y <= fitted.area.bottom(); ++y) {
        for (int x = fitted.area.left(); x <= fitted.area.right(); ++x) {
            const bool onEdge = y == fitted.area.top() || y == fitted.area.bottom() ||
                                x == fitted.area.left() || x == fitted.area.right();
            const logo::Rgb colour = RgbOf(frame.pixel(x, y));
            // The strict comparison keeps the first colour, from the top left, when two have the
            // same luma.
            if (onEdge && (!darkest || Luma(colour) < Luma(*darkest)))
                darkest = colour;
        }
    }
    // Relies on an area of at least one pixel; for an empty area there would be no colour to
    // return.
    return *darkest;
}

// Pictures to make logos of, drawn here.
QImage FlatDrawing() {
    // 800 x 600 is 4:3, the shape of the screen, so the drawing fills the frame without a
    // letterbox and fitting and stretching place it alike.
    QImage drawing(800, 600, QImage::Format_RGB32);
    drawing.fill(QColor(250, 250, 245));
    QPainter painter(&drawing);
    // The dark band touches the top edge and the upper ends of both sides, which makes it the
    // source of the darkest edge colour.
    painter.fillRect(0, 0, 800, 40, QColor(20, 30, 90));
    painter.fillRect(60, 100, 200, 180, QColor(220, 40, 40));
    painter.fillRect(300, 100, 200, 180, QColor(40, 160, 60));
    painter.fillRect(540, 100, 200, 180, QColor(250, 200, 30));
    painter.fillRect(60, 340, 320, 200, QColor(90, 60, 160));
    painter.fillRect(420, 340, 320, 200, QColor(0, 170, 200));
    return drawing;
}

// The flat areas of FlatDrawing, in its pixels, each with a margin that smooth scaling blurs.
const std::vector<std::pair<QRect, QColor>> FlatAreas{
    {{60, 100, 200, 180}, QColor(220, 40, 40)},   {{300, 100, 200, 180}, QColor(40, 160, 60)},
    {{540, 100, 200, 180}, QColor(250, 200, 30)}, {{60, 340, 320, 200}, QColor(90, 60, 160)},
    {{420, 340, 320, 200}, QColor(0, 170, 200)},  {{100, 50, 600, 30}, QColor(250, 250, 245)}};

// Left half transparent (its hidden colour bright green), right half orange, and a white square
// at half opacity across the middle.
QImage TransparentPicture() {
    QImage picture(400, 300, QImage::Format_ARGB32);
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 400; ++x) {
            // The green has zero opacity, so it can show up in a logo only if transparency is
            // ignored.
            QRgb pixel = x < 200 ? qRgba(0, 255, 0, 0) : qRgba(255, 128, 0, 255);
            // The square covers columns 150 to 249 and so spans both halves. It replaces the
            // pixels beneath it, so those colours do not shine through.
            if (x >= 150 && x < 250 && y >= 100 && y < 200)
                pixel = qRgba(255, 255, 255, 128);
            picture.setPixel(x, y, pixel);
        }
    }
    return picture;
}

// The smallest possible picture: scaling has a single colour to work with, so both picture and
// letterbox must come out in exactly that colour.
QImage OnePixel() {
    QImage picture(1, 1, QImage::Format_RGB32);
    picture.fill(QColor(230, 120, 20));
    return picture;
}

// 10,000 x 10,000 pixels: a diagonal gradient, darkest at the top left.
QImage HugePicture() {
    // These 100,000,000 pixels take 400,000,000 bytes in memory, yet stay below the 268,435,456
    // pixels at which the program refuses a picture.
    QImage picture(10000, 10000, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        // Writes to the row's memory directly; a setPixel call for each of the hundred million
        // pixels would be much slower.
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        // x / 50 reaches 199 at the last column, so a channel reaches 239 at most and does not
        // overflow.
        for (int x = 0; x < picture.width(); ++x)
            line[x] = qRgb(40 + x / 50, 40 + y / 50, 120);
    }
    return picture;
}

// The outer parts that --fill crops are red, the rest green: 200 columns at each side of a 16:9
// picture, 250 rows at the top and bottom of a 1:2 one.
QImage Banded(QSize size) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(QColor(200, 30, 30));
    // The green part is 4:3 in both shapes, 1200 x 900 and 400 x 300, which is what remains when a
    // picture is cropped to the screen. For 1600 columns the split is 200 + 1200 + 200; for 800
    // rows it is 250 + 300 + 250.
    const QRect inner =
        size.width() > size.height() ? QRect(200, 0, 1200, 900) : QRect(0, 250, 400, 300);
    // The painter is a temporary that ends with this statement, so painting is finished before the
    // picture is returned.
    QPainter(&picture).fillRect(inner, QColor(30, 180, 60));
    return picture;
}

// Must equal the two colours that Banded paints with, since GeometryTest compares the logo against
// these.
const logo::Rgb Red{200, 30, 30};
const logo::Rgb Green{30, 180, 60};

class MakeTest : public ::testing::Test {
  protected:
    // With no format named, Qt takes it from the ending of the file name, so the name decides
    // which format the program then has to read. A quality of -1 means the format's default.
    fs::path Save(const QImage& picture, const std::string& name, int quality = -1) {
        const fs::path file = machine.onC(name);
        EXPECT_TRUE(picture.save(QString::fromStdString(file.string()), nullptr, quality));
        return file;
    }

    // Makes a logo of `picture` with the given options and reads it back.
    logo::LogoImage MakeLogo(const fs::path& picture, std::vector<std::string> options = {}) {
        // The same output name each time: a second call in one test replaces the first logo, which
        // has been read into memory by then.
        const fs::path out = machine.onC("LOGO.SYS");
        std::vector<std::string> arguments{picture.string(), out.string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        // Called directly, so an exception for refused input would end the test here instead of
        // becoming an exit status and a message.
        EXPECT_EQ(workshop::Make(arguments), 0);
        const std::string bytes = ReadHostFile(out);
        // This only records a failure and goes on, so the problem reported by ReadLogo shows up
        // beside a wrong size.
        EXPECT_EQ(bytes.size(), logo::FileSize);
        const logo::LogoReading reading =
            logo::ReadLogo({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        EXPECT_EQ(reading.problem, logo::LogoProblem::None) << reading.detail;
        return reading.image;
    }

    // Declared in the fixture so that its drive exists before a test saves its first picture, and
    // lasts until the test ends.
    testing_support::TempMachine machine;
};

// One picture through the command: what must hold of its logo beyond a good file whose entry 0
// is the darkest edge colour.
struct RoundTrip {
    // The ending of the file field picks the picture format, so the table covers several formats
    // while varying the options.
    const char* name;
    std::function<QImage()> picture;
    const char* file;
    std::vector<std::string> options;
    std::function<void(const logo::LogoImage&)> check;
};

// Test names in listings name the case, not its bytes.
void PrintTo(const RoundTrip& c, std::ostream* out) {
    *out << c.name;
}

class RoundTripTest : public MakeTest, public ::testing::WithParamInterface<RoundTrip> {};

// Repeats the command's choice of mode for the expected border; without an option that is Fit. It
// looks for the first mode option, which is enough because the table names no more than one per
// case.
workshop::FitMode ModeOf(const std::vector<std::string>& options) {
    for (const std::string& option : options) {
        if (option == "--fill")
            return workshop::FitMode::Fill;
        if (option == "--stretch")
            return workshop::FitMode::Stretch;
    }
    return workshop::FitMode::Fit;
}

bool HasBar(const std::vector<std::string>& options) {
    return std::find(options.begin(), options.end(), "--bar") != options.end();
}

TEST_P(RoundTripTest, GivesAGoodLogoWithTheDarkestEdgeColourAsEntryZero) {
    const RoundTrip& trip = GetParam();
    // Quality 80 makes the lossy formats really lose something. The expectation below is worked
    // out from the saved file and not from the drawing, so those losses are on both sides of the
    // comparison.
    const fs::path picture = Save(trip.picture(), trip.file, 80);
    const logo::LogoImage logo = MakeLogo(picture, trip.options);
    // Compared exactly and not with a tolerance: entry 0 has to be a colour that occurs on the
    // edge, not one near it.
    EXPECT_EQ(logo.palette[0], ExpectedBorder(picture, ModeOf(trip.options)));
    // A first animated entry of 0 is how a logo says that it stands still.
    EXPECT_EQ(logo.firstAnimatedEntry, HasBar(trip.options) ? logo::BarFirstEntry : 0u);
    trip.check(logo);
}

// Every pixel of the given rows uses only entries in [first, last].
void ExpectEntriesIn(const logo::LogoImage& logo, int fromRow, int toRow, int first, int last) {
    // Counts the stray pixels and reports them once; an expectation for each pixel could print
    // 128,000 failures. The range of rows leaves out toRow, while the range of entries includes
    // last.
    int outside = 0;
    for (int y = fromRow; y < toRow; ++y) {
        for (int x = 0; x < logo::Width; ++x)
            outside += EntryAt(logo, x, y) < first || EntryAt(logo, x, y) > last;
    }
    EXPECT_EQ(outside, 0) << "rows " << fromRow << " to " << toRow;
}

void ExpectMovingBar(const logo::LogoImage& logo) {
    // The two ranges must not mix. A picture pixel with an entry from 236 up would change colour
    // as the bar moves, and a bar pixel below 236 would stand still.
    ExpectEntriesIn(logo, BarTop, logo::Height, 236, 255);
    ExpectEntriesIn(logo, 0, BarTop, 0, 235);
    // The bar's colours change smoothly from entry to entry, also from 255 back to 236, so that
    // cycling them moves the bar without a jump; and it stands out from the border.
    int brightest = 0;
    for (int i = 236; i < 256; ++i) {
        // The step from 255 leads back to 236, which closes the ring: 20 entries, 20 neighbouring
        // pairs.
        const int next = i == 255 ? 236 : i + 1;
        EXPECT_LE(ChannelDistance(logo.palette[i], logo.palette[next]), 48) << "entry " << i;
        // Measures the distance from the border's brightness in either direction, so on a bright
        // border a dark bar serves as well.
        brightest = std::max(brightest, std::abs(Luma(logo.palette[i]) - Luma(logo.palette[0])));
    }
    // Luma is scaled by 1000, so this asks for a contrast of at least 60 of the 255 levels
    // somewhere in the bar.
    EXPECT_GE(brightest, 1000 * 60);
}

// The mean colour difference between the logo and the picture's fitted frame, per channel.
double MeanError(const logo::LogoImage& logo, const fs::path& picture) {
    // Compares with the frame in Fit mode, so it suits only logos made without another mode
    // option.
    const QImage frame =
        workshop::FitPicture(workshop::ReadPicture(picture.string()), workshop::FitMode::Fit)
            .frame.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < logo::Height; ++y) {
        for (int x = 0; x < logo::Width; ++x) {
            const logo::Rgb want = RgbOf(frame.pixel(x, y));
            const logo::Rgb got = ColourAt(logo, x, y);
            sum += std::abs(want.red - got.red) + std::abs(want.green - got.green) +
                   std::abs(want.blue - got.blue);
        }
    }
    // The 3.0 turns the division into floating point. The divisor is 3 * 320 * 400 = 384,000
    // channel values, so the result is in levels from 0 to 255.
    return sum / (3.0 * logo::Width * logo::Height);
}

void ExpectFlatColoursKept(const logo::LogoImage& logo) {
    // Each area is scaled to the logo and drawn in by two pixels on every side. The first, at 60,
    // 100 with 200 x 180, scales to 24, 66 with 80 x 120 and is checked at 26, 68 with 76 x 116.
    for (const auto& [area, colour] : FlatAreas) {
        // The drawing is 4:3: 800 x 600 pixels become 320 x 400.
        const QRect inLogo(area.x() * 320 / 800 + 2, area.y() * 400 / 600 + 2,
                           area.width() * 320 / 800 - 4, area.height() * 400 / 600 - 4);
        int worst = 0;
        for (int y = inLogo.top(); y <= inLogo.bottom(); ++y) {
            for (int x = inLogo.left(); x <= inLogo.right(); ++x)
                worst = std::max(worst, ChannelDistance(ColourAt(logo, x, y), RgbOf(colour.rgb())));
        }
        // The worst pixel counts and not the mean, so a few dithered dots in a flat area would
        // already fail.
        EXPECT_LE(worst, 2) << "the flat colour " << colour.name().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, RoundTripTest,
    ::testing::Values(
        RoundTrip{"Photograph",
                  [] {
                      return tools::PhotoLikePicture({1200, 900}, 0, 5);
                  },
                  "photo.jpg",
                  {},
                  [](const logo::LogoImage& logo) {
                      // A photograph uses most of the palette and stays close to itself.
                      std::vector<bool> used(256);
                      for (std::uint8_t entry : logo.pixels)
                          used[entry] = true;
                      // 200 of the 256 entries leaves room for duplicates and unused colours, but
                      // fails if the picture is squeezed into a small part of the palette.
                      EXPECT_GE(std::count(used.begin(), used.end(), true), 200);
                  }},
        RoundTrip{"PhotographWithBar",
                  [] {
                      return tools::PhotoLikePicture({1200, 900}, 2, 6);
                  },
                  "photo.webp",
                  {"--bar"},
                  ExpectMovingBar},
        RoundTrip{"FlatDrawing", FlatDrawing, "drawing.png", {}, ExpectFlatColoursKept},
        RoundTrip{"FlatDrawingWithBar",
                  FlatDrawing,
                  "drawing.tif",
                  {"--bar", "--stretch"},
                  [](const logo::LogoImage& logo) {
                      ExpectMovingBar(logo);
                      // The flat colours can still be checked with a bar: the lowest areas end at
                      // row 540 of the drawing, which is row 360 of the logo and above the bar's
                      // first row, 392.
                      ExpectFlatColoursKept(logo);
                  }},
        RoundTrip{"Transparency",
                  TransparentPicture,
                  "transparent.png",
                  {},
                  [](const logo::LogoImage& logo) {
                      // Laid over black: the transparent half black, the white square grey.
                      EXPECT_EQ(logo.palette[0], (logo::Rgb{0, 0, 0}));
                      // The 400 x 300 picture shrinks to 0.8 of its columns and stretches to 4/3
                      // of its rows, so logo column 20, row 200 shows picture column 25, row 150,
                      // in the transparent half.
                      EXPECT_LE(ChannelDistance(ColourAt(logo, 20, 200), {0, 0, 0}), 2);
                      // Shows picture column 175, row 150, which is in the white square: white at
                      // opacity 128 over black gives 128 in each channel.
                      EXPECT_LE(ChannelDistance(ColourAt(logo, 140, 200), {128, 128, 128}), 3);
                      // Shows picture column 375, row 30, in the opaque orange and clear of the
                      // square.
                      EXPECT_LE(ChannelDistance(ColourAt(logo, 300, 40), {255, 128, 0}), 3);
                  }},
        RoundTrip{"OnePixel",
                  OnePixel,
                  "one.bmp",
                  {},
                  [](const logo::LogoImage& logo) {
                      EXPECT_EQ(logo.palette[0], (logo::Rgb{230, 120, 20}));
                      // Picture and letterbox have the same colour, so the whole logo must use
                      // entry 0 and no second entry with an equal colour.
                      ExpectEntriesIn(logo, 0, logo::Height, 0, 0);
                  }},
        RoundTrip{"HugePicture",
                  HugePicture,
                  "huge.png",
                  {"--fit"},
                  [](const logo::LogoImage& logo) {
                      // A square picture: 240 columns in the middle of the frame.
                      EXPECT_EQ(logo.palette[0], (logo::Rgb{40, 40, 120}));
                      // The picture takes columns 40 to 279, as (320 - 240) / 2 = 40. Columns 39
                      // and 280 are the first ones outside it, so a picture one column too wide or
                      // out of place is noticed.
                      for (int y = 0; y < logo::Height; y += 10) {
                          EXPECT_EQ(EntryAt(logo, 39, y), 0);
                          EXPECT_EQ(EntryAt(logo, 280, y), 0);
                      }
                      // The middle of the logo shows about pixel 5000, 5000 of the picture, where
                      // red and green are 40 + 5000 / 50 = 140. The tolerance leaves room for a
                      // gradient shown with a limited palette.
                      EXPECT_LE(ChannelDistance(ColourAt(logo, 160, 200), {140, 140, 120}), 12);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MakeTest, APhotographStaysCloseToItself) {
    const fs::path picture = Save(tools::PhotoLikePicture({1200, 900}, 1, 8), "photo.png");
    // The mean may be off by 4 of 255 levels per channel. It covers the whole frame, so small
    // local errors are allowed as long as the picture overall keeps its colours.
    EXPECT_LE(MeanError(MakeLogo(picture), picture), 4.0);
}

// Where the picture and its cropped parts land for each mode, with a picture of known aspect:
// outside `area` the letterbox (entry 0), inside it green, except where red is expected.
struct Geometry {
    const char* name;
    QSize picture;
    const char* mode;
    // In logo pixels, which are not square: the frame is 320 x 400 on a 4:3 screen. A 16:9 picture
    // at full width is 3/4 of the height, so 300 rows from row 50; a 1:2 picture at full height is
    // 3/8 of the width, so 120 columns from column 100.
    QRect area;
    // Follows from Banded: at 320 of 1600 columns the 200 red ones become 40 and the 1200 green
    // ones 240; at 400 of 800 rows the 250 red ones become 125 and the 300 green ones 150.
    QRect green;
    // Red has luma 80830 and green 121470, so red is the border wherever it reaches the picture's
    // edge. Filling crops the red away and leaves green.
    logo::Rgb border;
};

void PrintTo(const Geometry& c, std::ostream* out) {
    *out << c.name;
}

class GeometryTest : public MakeTest, public ::testing::WithParamInterface<Geometry> {};

// Whether a pixel lies within two pixels of an edge of the rectangle, where scaling blends.
bool NearEdge(QRect rect, int x, int y) {
    // Inside the grown rectangle but not inside the shrunken one: for a left edge at column 40
    // these are columns 38 to 41.
    return rect.adjusted(-2, -2, 2, 2).contains(x, y) &&
           !rect.adjusted(2, 2, -2, -2).contains(x, y);
}

TEST_P(GeometryTest, PlacesThePictureAsTheModeSays) {
    const Geometry& g = GetParam();
    const logo::LogoImage logo = MakeLogo(Save(Banded(g.picture), "banded.png"), {g.mode});
    EXPECT_EQ(logo.palette[0], g.border);
    int wrong = 0;
    for (int y = 0; y < logo::Height; ++y) {
        for (int x = 0; x < logo::Width; ++x) {
            // The letterbox must use entry 0 itself; another entry with the same colour would
            // count as wrong.
            if (!g.area.contains(x, y)) {
                wrong += EntryAt(logo, x, y) != 0;
                continue;
            }
            // Skipped because a pixel on the seam may be any mixture of red and green, which
            // neither expected colour describes.
            if (NearEdge(g.green, x, y))
                continue;
            const logo::Rgb want = g.green.contains(x, y) ? Green : Red;
            wrong += ChannelDistance(ColourAt(logo, x, y), want) > 2;
        }
    }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, GeometryTest,
    ::testing::Values(
        Geometry{"WideFit", {1600, 900}, "--fit", {0, 50, 320, 300}, {40, 50, 240, 300}, Red},
        Geometry{"WideFill", {1600, 900}, "--fill", {0, 0, 320, 400}, {0, 0, 320, 400}, Green},
        Geometry{"WideStretch", {1600, 900}, "--stretch", {0, 0, 320, 400}, {40, 0, 240, 400}, Red},
        Geometry{"TallFit", {400, 800}, "--fit", {100, 0, 120, 400}, {100, 125, 120, 150}, Red},
        Geometry{"TallFill", {400, 800}, "--fill", {0, 0, 320, 400}, {0, 0, 320, 400}, Green},
        Geometry{
            "TallStretch", {400, 800}, "--stretch", {0, 0, 320, 400}, {0, 125, 320, 150}, Red}),
    [](const auto& info) { return std::string(info.param.name); });

// The file is saved as one.png and asked for as ONE.PNG, so the lookup on the drive has to ignore
// case as Windows does.
TEST_F(MakeTest, TakesWindowsPathsOnTheMachinesDrives) {
    Save(OnePixel(), "one.png");
    EXPECT_EQ(workshop::Make(std::vector<std::string>{"C:\\ONE.PNG", "C:\\LOGOW.SYS"}), 0);
    EXPECT_EQ(fs::file_size(machine.onC("LOGOW.SYS")), logo::FileSize);
}

TEST_F(MakeTest, ReplacesTheFileALinkPointsAtAndKeepsTheLink) {
    const fs::path picture = Save(OnePixel(), "one.png");
    const fs::path target = machine.onC("real.sys");
    // The temporary stream closes at the end of the statement, so the old content is on disk
    // before Make runs.
    std::ofstream(target) << "old";
    fs::create_symlink(target, machine.onC("link.sys"));
    EXPECT_EQ(workshop::Make(
                  std::vector<std::string>{picture.string(), machine.onC("link.sys").string()}),
              0);
    // If the output were put in place by renaming a new file over the given path, the link would
    // be gone and the old target left as it was. Both checks together rule that out.
    EXPECT_TRUE(fs::is_symlink(machine.onC("link.sys")));
    EXPECT_EQ(fs::file_size(target), logo::FileSize);
}

// What make refused, in its own words; "made" when it made the logo.
std::string Refusal(const std::vector<std::string>& arguments) {
    // Make reports refusals by throwing. Its return value is not looked at, so "made" means only
    // that nothing was thrown.
    try {
        workshop::Make(arguments);
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
    return std::string("made");
}

// A link on the drive that leads off it is neither read nor written through, and the refusal
// says so: reads and writes of a Windows path stay on its drive.
TEST_F(MakeTest, ALinkThatLeadsOffTheDriveIsRefusedForWhatItIs) {
    // Within the machine's directory but beside drive C:, so a link to it leaves the drive.
    const fs::path outside = machine.prefix() / "outside";
    fs::create_directories(outside);
    ASSERT_TRUE(OnePixel().save(QString::fromStdString((outside / "picture.png").string())));
    std::ofstream(outside / "old.sys") << "not the machine's";
    fs::create_symlink(outside / "picture.png", machine.onC("picture.png"));
    fs::create_symlink(outside / "old.sys", machine.onC("logo.sys"));
    // The target does not exist. A write that followed this link would create it, which the checks
    // at the end would notice.
    fs::create_symlink(outside / "gone.sys", machine.onC("gone.sys"));
    fs::create_directory_symlink(outside, machine.onC("elsewhere"));
    Save(OnePixel(), "good.png");
    // Passed as a host path, so in the cases that use it only the output path can be what is
    // refused.
    const std::string picture = machine.onC("good.png").string();

    EXPECT_EQ(Refusal({"C:\\picture.png", "C:\\new.sys"}),
              "C:\\picture.png: the file is a link that leads off drive C:");
    EXPECT_EQ(Refusal({picture, "C:\\logo.sys"}),
              "C:\\logo.sys: the file is a link that leads off drive C:");
    EXPECT_EQ(Refusal({picture, "C:\\gone.sys"}),
              "C:\\gone.sys: the file is a link that leads off drive C:");
    EXPECT_EQ(Refusal({picture, "C:\\elsewhere\\new.sys"}),
              "C:\\elsewhere\\new.sys: C:\\elsewhere is a link that leads off drive C:");
    // The messages alone would not prove that nothing was written first, so the old file's content
    // and the absence of new files are checked too.
    EXPECT_EQ(ReadHostFile(outside / "old.sys"), "not the machine's");
    EXPECT_FALSE(fs::exists(outside / "gone.sys"));
    EXPECT_FALSE(fs::exists(outside / "new.sys"));
    EXPECT_FALSE(fs::exists(machine.onC("new.sys")));
}

// A picture file cut short in the middle is refused with its reader's reason, where the reader
// would otherwise fill in the rest; the whole file makes a picture.
struct CutShortCase {
    const char* name;
    // Builds the complete file when the test runs; the test itself does the cutting, so the same
    // bytes serve for the good and the bad half.
    std::function<QByteArray()> whole;
    const char* reason;
};

void PrintTo(const CutShortCase& c, std::ostream* out) {
    *out << c.name;
}

QByteArray Saved(const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // QImage::save needs a device open for writing, and the buffer appends to the array that is
    // returned.
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(tools::PhotoLikePicture({640, 480}, 1, 3).save(&buffer, format));
    return bytes;
}

QByteArray BootAnimation() {
    logo::LogoImage image;
    // 7 and 251 have no common factor, so the pixels run through all the values 0 to 250 in a
    // jumping order and give the encoder varied data.
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
    for (int i = 0; i < logo::PaletteSize; ++i)
        image.palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 40};
    const std::vector<std::uint8_t> gif = workshop::EncodeBootAnimation(image);
    // The constructor copies the bytes, so the array stays valid after the vector is gone.
    return QByteArray(reinterpret_cast<const char*>(gif.data()), qsizetype(gif.size()));
}

class CutShortTest : public ::testing::TestWithParam<CutShortCase> {};

TEST_P(CutShortTest, IsRefusedWithTheReadersReason) {
    const QByteArray whole = GetParam().whole();
    const auto span = [](const QByteArray& bytes) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             static_cast<std::size_t>(bytes.size()));
    };
    // Proves first that the sample itself is readable; without this, a format that cannot be read
    // at all could pass for a file cut short.
    EXPECT_FALSE(workshop::DecodePicture(span(whole), "whole").isNull());
    try {
        // The shortened copy is a temporary that lives until the whole call has ended, so the span
        // into it stays valid while the picture is decoded.
        workshop::DecodePicture(span(whole.left(whole.size() / 2)), "half");
        // Reached only when nothing was thrown, which means that the reader filled in the missing
        // part.
        FAIL() << "a picture cut short was read";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  std::string("half: cannot read the picture: ") + GetParam().reason);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CutShortTest,
    ::testing::Values(
        CutShortCase{"Jpeg", [] { return Saved("jpg"); },
                     "Corrupt JPEG data: premature end of data segment"},
        CutShortCase{"Gif", BootAnimation, "the file ends inside the picture"},
        CutShortCase{"Bitmap", [] { return Saved("bmp"); }, "the file ends inside the picture"},
        CutShortCase{"Png", [] { return Saved("png"); }, "Unable to read image data"}),
    [](const auto& info) { return std::string(info.param.name); });

// What is not a regular file is refused at once, as the picture and as OUT.
TEST_F(MakeTest, RefusesPipes) {
    const fs::path picture = Save(OnePixel(), "one.png");
    const fs::path pipe = machine.onC("pipe");
    // Opening a pipe for reading blocks until someone opens it for writing, so code that just
    // opened the path would hang here instead of failing.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(Refusal({"C:\\PIPE", "C:\\NEW.SYS"}), "C:\\PIPE: not a regular file");
    EXPECT_EQ(Refusal({pipe.string(), "C:\\NEW.SYS"}), pipe.string() + ": not a regular file");
    // rfind with position 0 tests for a prefix; the reason after it is left open.
    EXPECT_EQ(Refusal({picture.string(), "C:\\PIPE"}).rfind("C:\\PIPE: cannot write it: ", 0), 0u);
    // The output path must still be the pipe, not a logo that has taken its place.
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_FALSE(fs::exists(machine.onC("NEW.SYS")));
}

// Running the real program.
struct ProgramRun {
    int exitStatus = -1; // -1 when it did not exit normally
    std::string errors;
};

// Used only when the tests run as root, to start the program without root's right to read every
// file.
constexpr uid_t OrdinaryUser = 65534;

// Runs a program as the test's user, or as another one (the test's user being root).
ProgramRun RunProgram(const fs::path& program, const std::vector<std::string>& arguments,
                      std::optional<uid_t> user = std::nullopt) {
    // With no user given the child keeps the test's own. What the program prints to standard
    // output is dropped from the result, as these tests look at the status and the errors.
    testing_support::ChildSetup setup;
    setup.user = user;
    const testing_support::RunResult run =
        testing_support::RunProgram(program.string(), arguments, setup);
    return {run.exitStatus, run.errors};
}

ProgramRun RunLogoProgram(const std::vector<std::string>& arguments) {
    return RunProgram(ZORVELIN_LOGO_PROGRAM, arguments);
}

// A directory under /tmp for one test, removed with all it holds when the test ends, however it
// ends.
class TemporaryDirectory {
  public:
    explicit TemporaryDirectory(const std::string& name) {
        // mkdtemp replaces the six X characters within the string, so pattern holds the real name
        // afterwards. If it fails, the constructor throws and the destructor does not run, as
        // there is nothing to remove.
        std::string pattern = "/tmp/" + name + "-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        path_ = pattern;
    }
    // A copy would remove the same directory a second time, possibly while the other object still
    // uses it.
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    ~TemporaryDirectory() {
        // The overload with an error code does not throw on a failed removal, which matters in a
        // destructor that may run while an exception is on its way.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Every entry under a directory with its content.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Keys are relative to the root. What is not a regular file is recorded with empty
        // content, so a new directory still shows up as a difference; times and permissions are
        // not compared.
        entries[entry.path().lexically_relative(root).string()] =
            entry.is_regular_file() ? ReadHostFile(entry.path()) : "";
    }
    return entries;
}

TEST_F(MakeTest, TheProgramMakesALogo) {
    const fs::path picture = Save(tools::PhotoLikePicture({800, 600}, 3, 2), "photo.jpg");
    const fs::path out = machine.onC("out.sys");
    const ProgramRun run = RunLogoProgram({"make", picture.string(), out.string(), "--bar"});
    EXPECT_EQ(run.exitStatus, 0);
    // A successful run must be silent on standard error, so a warning from an image library would
    // fail the test.
    EXPECT_EQ(run.errors, "");
    const std::string bytes = ReadHostFile(out);
    const logo::LogoReading reading =
        logo::ReadLogo({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    EXPECT_EQ(reading.problem, logo::LogoProblem::None);
    EXPECT_EQ(reading.image.firstAnimatedEntry, 236u);
}

void AppendBigEndian(std::string& bytes, std::uint32_t value) {
    // The highest byte comes first, as PNG requires: 640 is added as the bytes 00 00 02 80.
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += static_cast<char>(value >> shift);
}

void AppendChunk(std::string& png, const std::string& type, const std::string& data) {
    // The length counts the data alone, while the checksum added last covers the type and the
    // data. Mixing them up would make the file fail as damaged and not as cut short.
    AppendBigEndian(png, static_cast<std::uint32_t>(data.size()));
    const std::string chunk = type + data;
    png += chunk;
    AppendBigEndian(
        png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(chunk.data()),
                                              static_cast<uInt>(chunk.size()))));
}

// A well-formed PNG file that declares a colour picture of the given size but holds the pixels
// of one row only.
std::string PngCutShort(std::uint32_t width, std::uint32_t height) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    AppendBigEndian(header, width);
    AppendBigEndian(header, height);
    // The explicit length 5 keeps the zero bytes, at the first of which a plain literal would end.
    // They say 8 bits per channel, RGB colour, and the standard compression, filter and no
    // interlacing; with width and height the header has its 13 bytes.
    AppendChunk(png, "IHDR", header + std::string("\x08\x02\x00\x00\x00", 5));
    // One filter byte and three bytes per pixel, so a width of 640 gives 1921 zero bytes.
    const std::string row(1 + 3 * std::size_t{width}, '\0');
    std::string data(compressBound(static_cast<uLong>(row.size())), '\0');
    // Goes in as the room available and comes out as the compressed length, which is why only that
    // much of data is put into the chunk.
    uLongf size = static_cast<uLongf>(data.size());
    compress(reinterpret_cast<Bytef*>(data.data()), &size,
             reinterpret_cast<const Bytef*>(row.data()), static_cast<uLong>(row.size()));
    AppendChunk(png, "IDAT", data.substr(0, size));
    AppendChunk(png, "IEND", "");
    return png;
}

// Input the command refuses: what is on drive C: first, the arguments after "make" (with "@"
// standing for drive C:'s host directory), and the message after "zorvelin-logo: ".
struct BadInput {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    // "@" is replaced only at the start of an argument, so a drive path such as C:\MISSING.PNG
    // passes unchanged.
    std::vector<std::string> arguments;
    std::string message;
};

void PrintTo(const BadInput& c, std::ostream* out) {
    *out << c.name;
}

class BadInputTest : public MakeTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadInputTest, EndsWithAMessageAndWritesNothing) {
    const BadInput& bad = GetParam();
    const std::string drive = machine.driveC().string();
    for (const auto& [name, content] : bad.files)
        std::ofstream(machine.onC(name), std::ios::binary) << content;
    Save(OnePixel(), "good.png");
    std::ofstream(machine.onC("old.sys")) << "the old logo";
    // Taken after the case's files, good.png and old.sys are in place, so the comparison at the
    // end sees only what the program did.
    const auto before = Snapshot(machine.driveC());

    std::vector<std::string> arguments{"make"};
    for (std::string argument : bad.arguments) {
        if (argument.starts_with("@"))
            argument = drive + argument.substr(1);
        arguments.push_back(argument);
    }
    std::string message = bad.message;
    // Replaces the first "@" wherever it stands, since some messages quote the path in the middle.
    // A message with a second one would keep it.
    if (const auto at = message.find('@'); at != std::string::npos)
        message.replace(at, 1, drive);

    const ProgramRun run = RunLogoProgram(arguments);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.errors, "zorvelin-logo: " + message + "\n");
    // Covers more than the output file: an overwritten old.sys or a temporary file left on the
    // drive would also show.
    EXPECT_EQ(Snapshot(machine.driveC()), before);
}

const std::string Usage = " (see zorvelin-logo --help)";

// The cases that name old.sys as output show that a picture which fails during reading leaves an
// existing logo alone. HugeDeclaredSize is a small file that declares 10,000,000,000 pixels, so it
// has to be refused by its header.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputTest,
    ::testing::Values(
        BadInput{"NoArguments", {}, {}, "make: PICTURE and OUT are missing" + Usage},
        BadInput{"NoOut", {}, {"@/good.png"}, "make: OUT is missing" + Usage},
        BadInput{"OneTooMany",
                 {},
                 {"@/good.png", "@/new.sys", "@/more.sys"},
                 "make: one argument too many: '@/more.sys'" + Usage},
        BadInput{"UnknownOption",
                 {},
                 {"@/good.png", "@/new.sys", "--wide"},
                 "make: unknown option '--wide'" + Usage},
        BadInput{"TwoModes",
                 {},
                 {"--fill", "@/good.png", "@/new.sys", "--stretch"},
                 "make: --fill and --stretch exclude each other" + Usage},
        BadInput{"MissingPicture",
                 {},
                 {"@/missing.png", "@/new.sys"},
                 "@/missing.png: cannot open it: No such file or directory"},
        BadInput{"MissingPictureOnTheMachine",
                 {},
                 {"C:\\MISSING.PNG", "@/new.sys"},
                 "C:\\MISSING.PNG: cannot open it: No such file or directory"},
        BadInput{
            "PictureIsADirectory", {}, {"@", "@/new.sys"}, "@: cannot open it: Is a directory"},
        BadInput{"NotAPicture",
                 {{"notes.png", "these are notes, not a picture\n"}},
                 {"@/notes.png", "@/new.sys"},
                 "@/notes.png: not a picture in a format that zorvelin-logo reads"},
        BadInput{"CutShortPicture",
                 {{"cut.png", PngCutShort(640, 480)}},
                 {"@/cut.png", "@/old.sys"},
                 "@/cut.png: cannot read the picture: Unable to read image data"},
        BadInput{"HugeDeclaredSize",
                 {{"huge.png", PngCutShort(100000, 100000)}},
                 {"@/huge.png", "@/old.sys"},
                 "@/huge.png: a picture of 100,000 x 100,000 pixels, more than the 268,435,456 "
                 "pixels that zorvelin-logo reads"},
        BadInput{"OutInAMissingDirectory",
                 {},
                 {"@/good.png", "@/nowhere/new.sys"},
                 "@/nowhere/new.sys: cannot write it: No such file or directory"},
        BadInput{"OutIsADirectory", {}, {"@/good.png", "@"}, "@: cannot write it: Is a directory"},
        BadInput{"OutOnAMissingDrive",
                 {},
                 {"@/good.png", "Q:\\LOGO.SYS"},
                 "Q:\\LOGO.SYS: not on the machine's drives"},
        BadInput{"PictureInAMissingDirectoryOnTheMachine",
                 {},
                 {"C:\\NOSUCH\\X.BMP", "@/new.sys"},
                 "C:\\NOSUCH\\X.BMP: the directory C:\\NOSUCH does not exist"},
        BadInput{"OutInAMissingDirectoryOnTheMachine",
                 {},
                 {"@/good.png", "C:\\NOWHERE\\DEEP\\NEW.SYS"},
                 "C:\\NOWHERE\\DEEP\\NEW.SYS: the directory C:\\NOWHERE does not exist"},
        BadInput{"OutBelowAFileOnTheMachine",
                 {},
                 {"@/good.png", "C:\\old.sys\\NEW.SYS"},
                 "C:\\old.sys\\NEW.SYS: C:\\old.sys is a file, not a directory"},
        BadInput{"OutWithAWildcard",
                 {},
                 {"@/good.png", "C:\\*.SYS"},
                 "C:\\*.SYS: \"*.SYS\" is not a name that a Windows file may have"}),
    [](const auto& info) { return std::string(info.param.name); });

// A picture that the user running the program may not read ends the command with the reason, and
// nothing is written. Root reads every file, so a root test runs the program as an ordinary user,
// from a copy that user can reach: the build may lie under a home that only root may enter.
TEST(MakeAsUserTest, AnUnreadablePictureEndsWithAMessageAndWritesNothing) {
    const TemporaryDirectory work("zorvelin-logo-user");
    // Declared out here because the copied program must stay on disk until the run is over; when
    // the user is not root it remains empty.
    std::optional<TemporaryDirectory> programCopy;
    fs::path program = ZORVELIN_LOGO_PROGRAM;
    std::optional<uid_t> user;
    if (geteuid() == 0) {
        // The ordinary user must be able to write in this directory. Otherwise new.sys could be
        // missing for want of permission and not because the picture was refused.
        ASSERT_EQ(chown(work.path().c_str(), OrdinaryUser, OrdinaryUser), 0);
        programCopy.emplace("zorvelin-logo-program");
        program = programCopy->path() / "zorvelin-logo";
        fs::copy_file(ZORVELIN_LOGO_PROGRAM, program);
        const fs::perms reachable = fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec;
        // mkdtemp gives a directory that only its owner may enter, so the copy would be out of the
        // other user's reach without this.
        fs::permissions(programCopy->path(), reachable);
        fs::permissions(program, reachable);
        user = OrdinaryUser;
    }
    const fs::path picture = work.path() / "secret.png";
    ASSERT_TRUE(OnePixel().save(QString::fromStdString(picture.string())));
    // Removes the owner's rights too, so the picture is unreadable also when the test's own
    // ordinary user runs the program.
    fs::permissions(picture, fs::perms::none);

    const ProgramRun run =
        RunProgram(program, {"make", picture.string(), (work.path() / "new.sys").string()}, user);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.errors,
              "zorvelin-logo: " + picture.string() + ": cannot open it: Permission denied\n");
    EXPECT_FALSE(fs::exists(work.path() / "new.sys"));
    // The one entry is the picture itself; a temporary file left behind would raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(work.path()), fs::directory_iterator()), 1);
}

} // namespace
