#include "ui/toolkit/StaticText.h"

#include <QPainter>
#include <QStyle>

TStaticText::TStaticText(QWidget* parent) : QLabel(parent) {}

void TStaticText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()) | Qt::TextShowMnemonic,
                          palette(), isEnabled(), text(), foregroundRole());
}
