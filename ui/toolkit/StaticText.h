#pragma once

#include <QLabel>

// The system's static text: a label that underlines the letter after an ampersand ("&&" shows
// one ampersand) also when it is linked to no control, as a Windows static text does.
class TStaticText : public QLabel {
    Q_OBJECT

  public:
    explicit TStaticText(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};
