#include "ui/toolkit/WholePixels.h"

#include <cmath>

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

namespace {

constexpr const char* DeviceResolutionProperty = "zorvelinDrawAtDeviceResolution";

bool WholeFactor(qreal factor) {
    return factor == std::round(factor);
}

} // namespace

void TWholePixels::Install() {
    if (qApp->findChild<TWholePixels*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    qApp->installEventFilter(new TWholePixels(qApp));
}

void TWholePixels::DrawAtDeviceResolution(QWidget& control) {
    control.setProperty(DeviceResolutionProperty, true);
}

bool TWholePixels::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Paint || !watched->isWidgetType() || watched == drawingAtOne_)
        return false;
    QWidget& control = *static_cast<QWidget*>(watched);
    if (control.devicePixelRatio() == 1 || control.property(DeviceResolutionProperty).toBool())
        return false;
    PaintMagnified(control, *static_cast<QPaintEvent*>(event));
    return true;
}

void TWholePixels::PaintMagnified(QWidget& control, const QPaintEvent& event) {
    // Begun before the control draws itself at scale 1: that drawing takes the control's way to
    // its device, the window's backing store, when it ends.
    QPainter painter(&control);
    painter.setClipRegion(event.region());
    // The whole control, so that every part of it lands on the same device pixels however it was
    // asked for, which matters where a factor is not whole.
    QImage picture(control.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QWidget* const outer = drawingAtOne_;
    drawingAtOne_ = &control;
    // Qt refuses to draw a control again inside its own paint event.
    control.setAttribute(Qt::WA_WState_InPaintEvent, false);
    control.render(&picture, QPoint(), QRegion(), QWidget::RenderFlags());
    control.setAttribute(Qt::WA_WState_InPaintEvent, true);
    drawingAtOne_ = outer;
    const qreal factor = control.devicePixelRatio();
    if (!WholeFactor(factor)) {
        // Magnified by whole pixels to the next whole factor, then smoothly down to the
        // factor, which keeps each pixel of a letter nearly square.
        const int whole = static_cast<int>(std::ceil(factor));
        picture =
            picture.scaled(picture.size() * whole, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
    }
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(control.size())), picture);
}
