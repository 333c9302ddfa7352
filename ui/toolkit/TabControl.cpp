/*
 * Puts a QTabBar above a page frame that the control paints itself. The bar holds the captions and
 * the current index, so the tab accessors go through to it, and its currentChanged becomes Change.
 * An event filter on the bar follows the mouse and recolours one caption at a time, remembered in
 * hotTab_.
 */
#include "ui/toolkit/TabControl.h"

#include <QEvent>
#include <QMouseEvent>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>
#include <QTabBar>

namespace {

// The tabs begin this far from the control's left edge, as the system draws them.
constexpr int TabBarIndent = 2;

} // namespace

TTabControl::TTabControl(QWidget* parent) : QWidget(parent), tabBar_(new QTabBar(this)) {
    tabBar_->setDrawBase(false);
    // Without tracking, moves would reach the filter only while a button is held down.
    tabBar_->setMouseTracking(true);
    tabBar_->installEventFilter(this);
    setFocusProxy(tabBar_);
    setFocusPolicy(Qt::TabFocus);
    connect(tabBar_, &QTabBar::currentChanged, this, &TTabControl::Change);
}

QStringList TTabControl::tabs() const {
    QStringList captions;
    for (int i = 0; i < tabBar_->count(); ++i)
        captions << tabBar_->tabText(i);
    return captions;
}

void TTabControl::setTabs(const QStringList& captions) {
    // Refilling the bar can change its current tab; with signals blocked none of this emits
    // Change, so a caller that needs the page refilled does it itself.
    const QSignalBlocker quiet(tabBar_);
    while (tabBar_->count() > 0)
        tabBar_->removeTab(0);
    for (const QString& caption : captions)
        tabBar_->addTab(caption);
    tabBar_->setCurrentIndex(captions.isEmpty() ? -1 : 0);
    tabBar_->adjustSize();
    tabBar_->move(TabBarIndent, 0);
}

int TTabControl::TabIndex() const {
    return tabBar_->currentIndex();
}

void TTabControl::SetTabIndex(int index) {
    tabBar_->setCurrentIndex(index);
}

bool TTabControl::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tabBar_ && hotTrack_) {
        if (event->type() == QEvent::MouseMove)
            TrackHotTab(tabBar_->tabAt(static_cast<QMouseEvent*>(event)->position().toPoint()));
        else if (event->type() == QEvent::Leave)
            TrackHotTab(-1);
    }
    return QWidget::eventFilter(watched, event);
}

void TTabControl::TrackHotTab(int index) {
    if (index == hotTab_)
        return;
    // The tabs may have been replaced since, so the old index is checked; an invalid colour gives
    // the caption its default back.
    if (hotTab_ >= 0 && hotTab_ < tabBar_->count())
        tabBar_->setTabTextColor(hotTab_, QColor());
    hotTab_ = index;
    if (hotTab_ >= 0)
        tabBar_->setTabTextColor(hotTab_, palette().color(QPalette::Highlight));
}

QRect TTabControl::PageRect() const {
    const int overlap = style()->pixelMetric(QStyle::PM_TabBarBaseOverlap, nullptr, this);
    // The page starts where the tabs end, less the overlap: a bar 20 high with an overlap of 2
    // puts its top at 18.
    return rect().adjusted(0, tabBar_->height() - overlap, 0, 0);
}

void TTabControl::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    frame.rect = PageRect();
    frame.shape = QTabBar::RoundedNorth;
    frame.tabBarSize = tabBar_->size();
    frame.tabBarRect = tabBar_->geometry();
    // tabRect counts from the bar's corner, the frame from the control's.
    frame.selectedTabRect = tabBar_->tabRect(tabBar_->currentIndex()).translated(tabBar_->pos());
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    painter.drawPrimitive(QStyle::PE_FrameTabWidget, frame);
}
