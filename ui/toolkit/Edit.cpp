/*
 * Puts the caret back after keyboard focus when autoSelect is off, which also drops the selection.
 */
#include "ui/toolkit/Edit.h"

#include <QFocusEvent>

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {}

void TEdit::focusInEvent(QFocusEvent* event) {
    // Read before the base handler, whose select-all moves the caret.
    const int caret = cursorPosition();
    QLineEdit::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    const bool keyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                          reason == Qt::ShortcutFocusReason;
    if (!autoSelect_ && keyboard)
        setCursorPosition(caret);
}
