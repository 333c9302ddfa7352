#pragma once

#include <QObject>

class QPaintEvent;
class QWidget;

// The windows on a screen that Qt scales: each control is drawn as at scale 1 into a picture of
// its own, style and all, which then goes onto the window magnified, by whole pixels at whole
// factors. The system's fonts hold bitmap strikes only; Qt would draw their glyphs at their own
// size on positions that it scales, and spread the letters of every text apart. Geometry, input,
// focus and accessibility stay Qt's own, in the logical pixels that the forms are laid out in.
class TWholePixels : public QObject {
    Q_OBJECT

  public:
    // Draws every control of the application this way from now on, in the application's style;
    // once, however often it is asked.
    static void Install();
    // The control is drawn at the screen's own resolution instead: it shows a picture that has
    // more pixels than the control has at scale 1.
    static void DrawAtDeviceResolution(QWidget& control);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    explicit TWholePixels(QObject* parent) : QObject(parent) {}
    // Paints the control at scale 1 into a picture and that onto the control's device.
    static void PaintMagnified(QWidget& control, const QPaintEvent& event);
};
