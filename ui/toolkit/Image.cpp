#include "ui/toolkit/Image.h"

#include <QImage>
#include <QPainter>
#include <QStyle>

#include "ui/toolkit/WholePixels.h"

TImage::TImage(QWidget* parent) : QLabel(parent) {
    // The picture has more pixels than the control at scale 1 shows.
    TWholePixels::DrawAtDeviceResolution(*this);
}

void TImage::SetPicture(const QImage& picture) {
    setPixmap(QPixmap::fromImage(picture));
    stretched_ = QPixmap();
    stretchedFrom_ = 0;
    if (!hasScaledContents() || picture.isNull())
        return;
    // From the pixmap and smoothly, as QLabel stretches, so that the control looks the same.
    stretched_ = QPixmap::fromImage(pixmap().toImage().scaled(
        StretchedSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    stretched_.setDevicePixelRatio(devicePixelRatio());
    stretchedFrom_ = pixmap().cacheKey();
}

QRect TImage::PictureArea() const {
    return contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
}

QSize TImage::StretchedSize() const {
    return PictureArea().size() * devicePixelRatio();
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
