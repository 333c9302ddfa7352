#pragma once

#include <QLabel>
#include <QPixmap>

class QImage;

// The system's image control: a picture at its own size, or stretched to the control when its
// contents are scaled. QLabel stretches its picture inside the first paint, where the same
// scaling measured several times slower than outside a paint; this control stretches the picture
// when it is given, and the first paint of the window only draws it. pixmap() is the picture as
// given.
class TImage : public QLabel {
    Q_OBJECT

  public:
    explicit TImage(QWidget* parent = nullptr);

    // Shows the picture, stretched when the contents are scaled.
    void SetPicture(const QImage& picture);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // Where the picture goes: the contents less the margin.
    QRect PictureArea() const;
    QSize StretchedSize() const;

    QPixmap stretched_;
    // The picture that stretched_ was made of; a pixmap set otherwise is QLabel's to draw.
    qint64 stretchedFrom_ = 0;
};
