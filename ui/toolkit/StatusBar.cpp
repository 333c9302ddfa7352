/*
 * Draws a status bar as one sunken panel holding the current message, and gives that message to
 * assistive tools as the bar's name. The first bar built installs the factory through which Qt
 * obtains the interface. Each bar then links its own messageChanged signal to an accessibility
 * event, so a reader learns that the name it fetched is out of date.
 */
#include "ui/toolkit/StatusBar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <qdrawutil.h>

namespace {

// The message begins this far inside the panel, as the system draws it.
constexpr int TextIndent = 2;

// The bar reads as its message.
class StatusBarAccessible : public QAccessibleWidget {
  public:
    explicit StatusBarAccessible(QWidget* bar) : QAccessibleWidget(bar, QAccessible::StatusBar) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<const QStatusBar*>(widget())->currentMessage();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* StatusBarFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(TStatusBar::staticMetaObject.className()) &&
        object->isWidgetType())
        return new StatusBarAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent) {
    static const bool registered = [] {
        QAccessible::installFactory(StatusBarFactory);
        return true;
    }();
    Q_UNUSED(registered);
    connect(this, &QStatusBar::messageChanged, this, [this] {
        QAccessibleEvent changed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    });
}

void TStatusBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    qDrawShadePanel(&painter, rect(), palette(), true, 1);
    painter.setPen(palette().color(QPalette::WindowText));
    // One pixel of panel edge and two of indent put the text 3 pixels from the left; the other
    // sides give up only the edge.
    painter.drawText(rect().adjusted(TextIndent + 1, 1, -1, -1),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, currentMessage());
}
