#include "ui/toolkit/ListBox.h"

#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>

namespace {

class FixedHeightDelegate : public QStyledItemDelegate {
  public:
    explicit FixedHeightDelegate(const TListBox& list)
        : QStyledItemDelegate(nullptr), list_(list) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), list_.itemHeight()};
    }

  private:
    const TListBox& list_;
};

} // namespace

TListBox::TListBox(QWidget* parent) : QListWidget(parent) {
    auto* delegate = new FixedHeightDelegate(*this);
    delegate->setParent(this);
    setItemDelegate(delegate);
    setUniformItemSizes(true);
    // A long row is cut at the right edge, as the system's list box cuts it; the vertical bar
    // comes only when there are more rows than fit.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTextElideMode(Qt::ElideNone);
}

void TListBox::setItemHeight(int height) {
    itemHeight_ = height;
    doItemsLayout();
}

void TListBox::paintEvent(QPaintEvent* event) {
    QListWidget::paintEvent(event);
    // Without a current row the focus rectangle stands where the first row would be, so that a
    // focused empty list shows the focus as the system's list box does.
    if (!hasFocus() || currentIndex().isValid())
        return;
    QPainter painter(viewport());
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = QRect(0, 0, viewport()->width(), itemHeight_);
    focus.backgroundColor = palette().color(QPalette::Base);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
}
