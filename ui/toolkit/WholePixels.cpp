#include "ui/toolkit/WholePixels.h"

#include <cmath>

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QWidget>

namespace {

constexpr const char* DeviceResolutionProperty = "zorvelinDrawAtDeviceResolution";

// The control being drawn at scale 1, whose paint event goes to the control itself.
QWidget* drawingAtOne = nullptr;

// Draws on a layer of its own, at scale 1, what the style draws for the control that is being
// drawn at scale 1. The control's painter names the control as its device, whose ratio is the
// screen's; the style would draw for that ratio (lines of a device pixel, arrows and icons at
// its resolution) into a picture of scale 1.
class ScaleOneStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        Draw(painter,
             [&](QPainter* onto) { QProxyStyle::drawPrimitive(element, option, onto, widget); });
    }
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        Draw(painter,
             [&](QPainter* onto) { QProxyStyle::drawControl(element, option, onto, widget); });
    }
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override {
        Draw(painter, [&](QPainter* onto) {
            QProxyStyle::drawComplexControl(control, option, onto, widget);
        });
    }

  private:
    template <class Drawing> static void Draw(QPainter* painter, Drawing drawing) {
        if (!drawingAtOne || painter->device() != drawingAtOne) {
            drawing(painter);
            return;
        }
        QImage layer(drawingAtOne->size(), QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        {
            QPainter onLayer(&layer);
            onLayer.setTransform(painter->transform());
            if (painter->hasClipping())
                onLayer.setClipPath(painter->clipPath());
            onLayer.setRenderHints(painter->renderHints());
            onLayer.setPen(painter->pen());
            onLayer.setBrush(painter->brush());
            onLayer.setBrushOrigin(painter->brushOrigin());
            onLayer.setBackground(painter->background());
            onLayer.setBackgroundMode(painter->backgroundMode());
            onLayer.setFont(painter->font());
            onLayer.setLayoutDirection(painter->layoutDirection());
            drawing(&onLayer);
        }
        painter->save();
        painter->resetTransform();
        painter->drawImage(QPoint(0, 0), layer);
        painter->restore();
    }
};

bool WholeFactor(qreal factor) {
    return factor == std::round(factor);
}

} // namespace

void TWholePixels::Install() {
    if (!qApp->findChild<TWholePixels*>(QString(), Qt::FindDirectChildrenOnly))
        qApp->installEventFilter(new TWholePixels(qApp));
    if (!dynamic_cast<ScaleOneStyle*>(QApplication::style()))
        QApplication::setStyle(new ScaleOneStyle(QApplication::style()->name()));
}

void TWholePixels::DrawAtDeviceResolution(QWidget& control) {
    control.setProperty(DeviceResolutionProperty, true);
}

bool TWholePixels::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Paint || !watched->isWidgetType() || watched == drawingAtOne)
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
    QWidget* const outer = drawingAtOne;
    drawingAtOne = &control;
    // Qt refuses to draw a control again inside its own paint event.
    control.setAttribute(Qt::WA_WState_InPaintEvent, false);
    control.render(&picture, QPoint(), QRegion(), QWidget::RenderFlags());
    control.setAttribute(Qt::WA_WState_InPaintEvent, true);
    drawingAtOne = outer;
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
