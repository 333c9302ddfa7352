#pragma once

#include <QStringList>
#include <QWidget>

class QTabBar;

// A tab control as the system has it: a row of tabs over one page that every tab shares. The
// controls on the page are children of the tab control, placed from its top-left corner; a tab
// change only announces itself, and the owner refills the page. With hot tracking, the tab under
// the mouse shows its caption in the highlight colour.
class TTabControl : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QStringList tabs READ tabs WRITE setTabs)
    Q_PROPERTY(bool hotTrack READ hotTrack WRITE setHotTrack)

  public:
    explicit TTabControl(QWidget* parent = nullptr);

    QStringList tabs() const;
    void setTabs(const QStringList& captions);
    bool hotTrack() const { return hotTrack_; }
    void setHotTrack(bool on) { hotTrack_ = on; }

    int TabIndex() const;
    void SetTabIndex(int index);
    QTabBar* TabBar() const { return tabBar_; }

  signals:
    void Change();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void TrackHotTab(int index);
    QRect PageRect() const;

    QTabBar* tabBar_;
    bool hotTrack_ = false;
    int hotTab_ = -1;
};
