#pragma once

#include <QListWidget>

// A list box with rows of a fixed height, as the system's list box draws them, and no horizontal
// scroll bar.
class TListBox : public QListWidget {
    Q_OBJECT
    Q_PROPERTY(int itemHeight READ itemHeight WRITE setItemHeight)

  public:
    explicit TListBox(QWidget* parent = nullptr);

    int itemHeight() const { return itemHeight_; }
    void setItemHeight(int height);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int itemHeight_ = 13;
};
