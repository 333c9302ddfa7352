#include "ui/toolkit/ListBox.h"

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
}

void TListBox::setItemHeight(int height) {
    itemHeight_ = height;
    doItemsLayout();
}
