#include "ui/toolkit/ZorvelinIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

namespace {

QPixmap DrawIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    const qreal unit = size / 16.0;
    painter.scale(unit, unit);
    painter.setPen(Qt::NoPen);
    // The monitor's case, lit from the top left, and its foot.
    painter.setBrush(QColor(192, 192, 192));
    painter.drawRect(QRectF(1, 1, 14, 11));
    painter.drawRect(QRectF(4, 13, 8, 2));
    painter.setBrush(QColor(128, 128, 128));
    painter.drawRect(QRectF(6, 12, 4, 1));
    painter.setPen(QPen(Qt::black, 1 / unit));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(1, 1, 14, 11));
    // The screen: a dawn sky over a dark sea, and the sun on the horizon.
    const QRectF screen(3, 3, 10, 7);
    QLinearGradient sky(screen.topLeft(), screen.bottomLeft());
    sky.setColorAt(0, QColor(0, 0, 128));
    sky.setColorAt(1, QColor(0, 128, 128));
    painter.setPen(Qt::NoPen);
    painter.fillRect(screen, sky);
    painter.setClipRect(screen);
    painter.setBrush(QColor(255, 255, 0));
    painter.drawEllipse(QPointF(8, 8), 2.5, 2.5);
    painter.fillRect(QRectF(3, 8, 10, 2), QColor(0, 0, 64));
    return pixmap;
}

} // namespace

QIcon ZorvelinIcon() {
    QIcon icon;
    for (int size : {16, 32})
        icon.addPixmap(DrawIcon(size));
    return icon;
}
