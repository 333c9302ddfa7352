#pragma once

#include <QStatusBar>

// The system's status bar without panels: one sunken panel that shows the message. The message
// is also the bar's accessible name, and each new one is announced to a screen reader.
class TStatusBar : public QStatusBar {
    Q_OBJECT

  public:
    explicit TStatusBar(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};
