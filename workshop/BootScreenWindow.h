#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>

#include "formats/LogoFile.h"
#include "workshop/BootScreen.h"

namespace workshop {

// A window that shows a logo as the machine will: the boot screen at 4:3, scaled with the window
// and black around it, its palette animation running at the machine's pace. Escape closes it.
class BootScreenWindow : public QWidget {
  public:
    // The title names the file as the user gave it.
    BootScreenWindow(const logo::LogoImage& image, const QString& fileName);

    // The animation as shown now, for tests and pictures.
    const PaletteAnimation& animation() const { return animation_; }
    const QTimer& animationTimer() const { return timer_; }
    // Where the 4:3 screen lies in the window.
    QRect screenRect() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void Step();

    PaletteAnimation animation_;
    QImage screen_;
    QTimer timer_;
};

} // namespace workshop
