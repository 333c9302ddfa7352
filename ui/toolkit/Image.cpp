#include "ui/toolkit/Image.h"

#include <QImage>
#include <QPainter>
#include <QStyle>

#include "ui/toolkit/WholePixels.h"

TImage::TImage(QWidget* parent) : QLabel(parent) {
    // The picture has more pixels than the control at scale 1 shows.
    TWholePixels::DrawAtDeviceResolution(*this);
}

void TImage::SetPicture(const QImage& picture, const QImage& stretchedAhead) {
    setPixmap(QPixmap::fromImage(picture));
    stretched_ = QPixmap();
    stretchedFrom_ = 0;
    if (!hasScaledContents() || picture.isNull())
        return;
    // From the pixmap, as QLabel stretches, so that the control looks the same; the picture
    // stretched ahead is the same where the pixmap kept the picture's pixels as they were.
    const QImage held = pixmap().toImage();
    const QSize size = StretchedSize();
    const bool ahead = stretchedAhead.size() == size && held.format() == picture.format();
    stretched_ = QPixmap::fromImage(ahead ? stretchedAhead : Stretched(held, size));
    stretched_.setDevicePixelRatio(devicePixelRatio());
    stretchedFrom_ = pixmap().cacheKey();
}

QRect TImage::PictureArea() const {
    return contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
}

QSize TImage::StretchedSize() const {
    return hasScaledContents() ? PictureArea().size() * devicePixelRatio() : QSize();
}

QImage TImage::Stretched(const QImage& picture, QSize size) {
    // Smoothly, as QLabel stretches.
    return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void TImage::paintEvent(QPaintEvent* event) {
    if (!hasScaledContents() || !isEnabled() || stretched_.isNull() ||
        pixmap().cacheKey() != stretchedFrom_ || stretched_.size() != StretchedSize()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemPixmap(&painter, PictureArea(),
                            QStyle::visualAlignment(layoutDirection(), alignment()), stretched_);
}
