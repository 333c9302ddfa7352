#pragma once

#include <QLabel>

// The system's static text: a label that underlines the letter after an ampersand ("&&" shows
// one ampersand) also when it is linked to no control, as a Windows static text does. It reads to
// a screen reader as it is shown, without the marks.
class TStaticText : public QLabel {
    Q_OBJECT

  public:
    explicit TStaticText(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A caption as it is shown: each single ampersand removed, "&&" as one ampersand.
QString StripAccelerators(const QString& caption);
