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

    // Shows the picture, stretched when the contents are scaled. A picture stretched ahead from
    // it serves when it has the size that the control needs now; else the control stretches it.
    void SetPicture(const QImage& picture, const QImage& stretchedAhead = QImage());
    // The size that a stretched picture takes in the control now; empty when the contents are
    // not scaled.
    QSize StretchedSize() const;
    // The picture stretched to the size as the control stretches it: on any thread, so that a
    // picture read ahead can be stretched there too.
    static QImage Stretched(const QImage& picture, QSize size);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // Where the picture goes: the contents less the margin.
    QRect PictureArea() const;

    QPixmap stretched_;
    // The picture that stretched_ was made of; a pixmap set otherwise is QLabel's to draw.
    qint64 stretchedFrom_ = 0;
};
