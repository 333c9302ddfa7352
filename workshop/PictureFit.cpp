#include "workshop/PictureFit.h"

#include <algorithm>
#include <cstdint>

#include "formats/LogoFile.h"

namespace workshop {
namespace {

// The frame is the 4:3 screen: a picture is wider than it when width / height > 4 / 3.
bool WiderThanScreen(QSize picture) {
    return std::int64_t{picture.width()} * 3 > std::int64_t{picture.height()} * 4;
}

// numerator / denominator, rounded, and at least 1: a part of a picture is never empty.
int RoundedShare(std::int64_t numerator, std::int64_t denominator) {
    return static_cast<int>(std::max<std::int64_t>(1, (numerator + denominator / 2) / denominator));
}

QRect Centred(QSize inner, QSize outer) {
    return {(outer.width() - inner.width()) / 2, (outer.height() - inner.height()) / 2,
            inner.width(), inner.height()};
}

// A picture of aspect w / h fills w / h / (4 / 3) of the frame's width, or the inverse of its
// height.
QSize FittedSize(QSize picture) {
    const std::int64_t w = picture.width();
    const std::int64_t h = picture.height();
    if (WiderThanScreen(picture))
        return {logo::Width, std::min(logo::Height, RoundedShare(4 * logo::Height * h, 3 * w))};
    return {std::min(logo::Width, RoundedShare(3 * logo::Width * w, 4 * h)), logo::Height};
}

// The largest 4:3 part of a picture.
QSize ScreenShapedPart(QSize picture) {
    const std::int64_t w = picture.width();
    const std::int64_t h = picture.height();
    if (WiderThanScreen(picture))
        return {RoundedShare(4 * h, 3), picture.height()};
    return {picture.width(), RoundedShare(3 * w, 4)};
}

// The part of a picture, without a copy: a 10,000 x 10,000 picture is 400 MB already.
QImage PartOf(const QImage& picture, QRect part) {
    if (part == picture.rect())
        return picture;
    const int bytesPerPixel = picture.depth() / 8;
    return QImage(picture.constScanLine(part.y()) + std::size_t{1} * part.x() * bytesPerPixel,
                  part.width(), part.height(), picture.bytesPerLine(), picture.format());
}

// Copies a premultiplied picture into the frame at `at`: premultiplied colours are the colours
// laid over black.
void LayOverBlack(const QImage& picture, QImage& frame, QPoint at) {
    for (int y = 0; y < picture.height(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        std::uint8_t* to = frame.scanLine(at.y() + y) + 4 * at.x();
        for (int x = 0; x < picture.width(); ++x, to += 4) {
            to[0] = static_cast<std::uint8_t>(qRed(from[x]));
            to[1] = static_cast<std::uint8_t>(qGreen(from[x]));
            to[2] = static_cast<std::uint8_t>(qBlue(from[x]));
            to[3] = 255;
        }
    }
}

} // namespace

Placement PlacePicture(QSize picture, FitMode mode) {
    const QRect whole(QPoint(0, 0), picture);
    const QRect frame(0, 0, logo::Width, logo::Height);
    switch (mode) {
    case FitMode::Fit:
        return {whole, Centred(FittedSize(picture), frame.size())};
    case FitMode::Fill:
        return {Centred(ScreenShapedPart(picture), picture), frame};
    case FitMode::Stretch:
        break;
    }
    return {whole, frame};
}

FittedPicture FitPicture(const QImage& picture, FitMode mode) {
    const Placement placement = PlacePicture(picture.size(), mode);
    // Scaling premultiplied colours keeps transparent pixels from bleeding their hidden colour.
    const QImage source = picture.convertToFormat(
        picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    const QImage scaled =
        PartOf(source, placement.source)
            .scaled(placement.target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    FittedPicture fitted{QImage(logo::Width, logo::Height, QImage::Format_RGBA8888),
                         placement.target};
    fitted.frame.fill(Qt::black);
    LayOverBlack(scaled, fitted.frame, placement.target.topLeft());
    return fitted;
}

} // namespace workshop
