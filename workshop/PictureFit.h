#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

// Scales a picture into the logo's frame. The machine shows the 320 x 400 logo stretched to twice
// its width on a 4:3 screen, so a logo pixel is five thirds as wide as it is high: the frame is
// the 4:3 screen, and a picture keeps its look when it fills a part of the frame of its own
// aspect. This unit only places and scales; the colours are the quantizer's business.

namespace workshop {

enum class FitMode {
    Fit,     // the whole picture, letterboxed
    Fill,    // the whole frame, the picture cropped to 4:3
    Stretch, // the whole picture over the whole frame
};

// Which part of a picture goes where in the frame.
struct Placement {
    QRect source; // in the picture's pixels
    QRect target; // in the frame's pixels
};

// Where a picture of the given size lands in the frame; both rectangles are centred.
Placement PlacePicture(QSize picture, FitMode mode);

// A picture in the frame: Format_RGBA8888, 320 x 400, the picture scaled into `area` and laid
// over black, since a transparent part of a boot picture shows the black screen behind it. The
// pixels outside `area` are black too; they are the letterbox, which is not part of the picture.
struct FittedPicture {
    QImage frame;
    QRect area;
};

FittedPicture FitPicture(const QImage& picture, FitMode mode);

} // namespace workshop
