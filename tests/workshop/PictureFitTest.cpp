#include <ostream>

#include <gtest/gtest.h>

#include "workshop/PictureFit.h"

namespace {

using workshop::FitMode;
using workshop::PlacePicture;

struct PlacementCase {
    const char* name;
    QSize picture;
    FitMode mode;
    QRect source;
    QRect target;
};

// Test names in listings name the case, not its bytes.
void PrintTo(const PlacementCase& c, std::ostream* out) {
    *out << c.name;
}

class PlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTest, PlacesThePictureOnTheFourByThreeScreen) {
    const PlacementCase& c = GetParam();
    const workshop::Placement placement = PlacePicture(c.picture, c.mode);
    EXPECT_EQ(placement.source, c.source);
    EXPECT_EQ(placement.target, c.target);
}

// A 4:3 picture fills the frame in every mode; a wider one is letterboxed above and below or
// cropped at the sides, a taller one the other way round; no part is ever empty.
INSTANTIATE_TEST_SUITE_P(
    Pictures, PlacementTest,
    ::testing::Values(
        PlacementCase{
            "FourByThreeFit", {640, 480}, FitMode::Fit, {0, 0, 640, 480}, {0, 0, 320, 400}},
        PlacementCase{
            "FourByThreeFill", {640, 480}, FitMode::Fill, {0, 0, 640, 480}, {0, 0, 320, 400}},
        PlacementCase{"WideFit", {1600, 900}, FitMode::Fit, {0, 0, 1600, 900}, {0, 50, 320, 300}},
        PlacementCase{
            "WideFill", {1600, 900}, FitMode::Fill, {200, 0, 1200, 900}, {0, 0, 320, 400}},
        PlacementCase{
            "WideStretch", {1600, 900}, FitMode::Stretch, {0, 0, 1600, 900}, {0, 0, 320, 400}},
        PlacementCase{"TallFit", {400, 800}, FitMode::Fit, {0, 0, 400, 800}, {100, 0, 120, 400}},
        PlacementCase{"TallFill", {400, 800}, FitMode::Fill, {0, 250, 400, 300}, {0, 0, 320, 400}},
        PlacementCase{"OnePixelFit", {1, 1}, FitMode::Fit, {0, 0, 1, 1}, {40, 0, 240, 400}},
        PlacementCase{"OnePixelFill", {1, 1}, FitMode::Fill, {0, 0, 1, 1}, {0, 0, 320, 400}},
        PlacementCase{"LineFit", {10000, 1}, FitMode::Fit, {0, 0, 10000, 1}, {0, 199, 320, 1}},
        PlacementCase{"LineFill", {10000, 1}, FitMode::Fill, {4999, 0, 1, 1}, {0, 0, 320, 400}},
        PlacementCase{"ColumnFit", {1, 10000}, FitMode::Fit, {0, 0, 1, 10000}, {159, 0, 1, 400}},
        PlacementCase{"ColumnFill", {1, 10000}, FitMode::Fill, {0, 4999, 1, 1}, {0, 0, 320, 400}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
