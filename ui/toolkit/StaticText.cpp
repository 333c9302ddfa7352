/*
 * Paints a label's caption with its mnemonic letter underlined and hands screen readers the same
 * caption without the ampersands. The first label built installs a factory in Qt's accessibility
 * layer. Qt calls it when an interface is wanted, and the interface takes its name through
 * StripAccelerators.
 */
#include "ui/toolkit/StaticText.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QStyle>

namespace {

// A static text reads as its caption, without the accelerator marks.
class StaticTextAccessible : public QAccessibleWidget {
  public:
    explicit StaticTextAccessible(QWidget* text)
        : QAccessibleWidget(text, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override {
        // An accessible name set on the widget takes precedence; the base class returns it.
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
            return StripAccelerators(static_cast<const QLabel*>(widget())->text());
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* StaticTextFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(TStaticText::staticMetaObject.className()) &&
        object->isWidgetType())
        return new StaticTextAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

QString StripAccelerators(const QString& caption) {
    QString shown;
    shown.reserve(caption.size());
    // For "A&&B" the first ampersand moves i on to the second, which is appended; in "Save&" the
    // step reaches the end and the lone mark is dropped.
    for (qsizetype i = 0; i < caption.size(); ++i) {
        // "&&" shows one ampersand; a single one marks the next letter.
        if (caption[i] == '&' && ++i == caption.size())
            break;
        shown += caption[i];
    }
    return shown;
}

TStaticText::TStaticText(QWidget* parent) : QLabel(parent) {
    static const bool registered = [] {
        QAccessible::installFactory(StaticTextFactory);
        return true;
    }();
    Q_UNUSED(registered);
}

void TStaticText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()) | Qt::TextShowMnemonic,
                          palette(), isEnabled(), text(), foregroundRole());
}
