/*
 * Draws the boot screen into an image once, then animates it through the colour table alone: each
 * timer tick advances the palette animation, swaps the table and asks for a repaint.
 */
#include "workshop/BootScreenWindow.h"

#include <QKeyEvent>
#include <QPainter>

namespace workshop {

BootScreenWindow::BootScreenWindow(const logo::LogoImage& image, const QString& fileName)
    : animation_(image), screen_(BootScreen(image, image.palette)) {
    setWindowTitle(fileName + " - zorvelin-logo");
    resize(ScreenWidth, ScreenHeight);
    // The screen is drawn whole at every step: nothing behind it needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    timer_.setInterval(AnimationStepMilliseconds);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { Step(); });
    // A still logo leaves the timer stopped, so its window repaints only when the window system
    // asks.
    if (animation_.animated())
        timer_.start();
}

QRect BootScreenWindow::screenRect() const {
    QSize size(ScreenWidth, ScreenHeight);
    // The largest 4:3 size that fits: a 1280x720 window gives 960x720, centred with 160 black
    // columns on each side.
    size.scale(this->size(), Qt::KeepAspectRatio);
    QRect rect(QPoint(), size);
    rect.moveCenter(this->rect().center());
    return rect;
}

void BootScreenWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    painter.drawImage(screenRect(), screen_);
}

void BootScreenWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape)
        close();
    else
        QWidget::keyPressEvent(event);
}

void BootScreenWindow::Step() {
    animation_.Step();
    screen_.setColorTable(ColourTable(animation_.palette()));
    update();
}

} // namespace workshop
