/*
 * Alt with a letter is handled in two steps: AcceleratorTarget walks a window's controls, asking
 * IsTarget about each, and PressAccelerator acts on the one found. The second step goes by the
 * kind of control alone and does not check caption or state again. It must therefore get the same
 * key, with the controls unchanged in between; a tab bar even looks its page up afresh.
 */
#include "ui/toolkit/Accelerators.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QRadioButton>
#include <QTabBar>

namespace {

// The caption "&Add" yields Alt+A; a caption that marks no letter yields an empty sequence, which
// equals no Alt key.
bool Carries(const QString& caption, int key) {
    return QKeySequence::mnemonic(caption) == QKeySequence(Qt::ALT | Qt::Key(key));
}

// Visibility is measured against the window, so a control on a hidden page drops out even while
// the window itself is not yet shown.
bool Reachable(const QWidget& control) {
    return control.isEnabled() && control.isVisibleTo(control.window());
}

bool CanFocus(const QWidget& control) {
    return Reachable(control) && control.focusPolicy() != Qt::NoFocus;
}

// The first control inside the group that Tab reaches.
QWidget* FirstInGroup(const QWidget& group) {
    QWidget* window = group.window();
    // The focus chain is a ring through the whole window, so coming back to the window ends the
    // search.
    for (QWidget* control = window->nextInFocusChain(); control != window;
         control = control->nextInFocusChain()) {
        if (group.isAncestorOf(control) && CanFocus(*control) &&
            (control->focusPolicy() & Qt::TabFocus))
            return control;
    }
    return nullptr;
}

int TabCarrying(const QTabBar& tabs, int key) {
    for (int i = 0; i < tabs.count(); ++i) {
        if (tabs.isTabEnabled(i) && Carries(tabs.tabText(i), key))
            return i;
    }
    return -1;
}

bool IsTarget(const QWidget& control, int key) {
    if (auto* button = qobject_cast<const QAbstractButton*>(&control))
        return Carries(button->text(), key) && CanFocus(control);
    // The group box itself needs no focus policy, because the focus goes to a control inside it.
    if (auto* group = qobject_cast<const QGroupBox*>(&control))
        return Carries(group->title(), key) && Reachable(control);
    if (auto* tabs = qobject_cast<const QTabBar*>(&control))
        return TabCarrying(*tabs, key) >= 0 && CanFocus(control);
    if (auto* label = qobject_cast<const QLabel*>(&control))
        return label->buddy() && Carries(label->text(), key) && CanFocus(*label->buddy());
    return false;
}

} // namespace

QWidget* AcceleratorTarget(const QWidget& window, int key) {
    // Children come in the order in which the form file creates them, each before its own.
    for (QWidget* control : window.findChildren<QWidget*>()) {
        // findChildren also returns the controls of dialogs owned by this window; their window()
        // differs, which keeps them out.
        if (control->window() == &window && IsTarget(*control, key))
            return control;
    }
    return nullptr;
}

void PressAccelerator(QWidget& control, int key) {
    if (auto* tabs = qobject_cast<QTabBar*>(&control)) {
        tabs->setCurrentIndex(TabCarrying(*tabs, key));
        tabs->setFocus(Qt::ShortcutFocusReason);
    } else if (qobject_cast<QGroupBox*>(&control)) {
        if (QWidget* first = FirstInGroup(control))
            first->setFocus(Qt::ShortcutFocusReason);
    } else if (auto* label = qobject_cast<QLabel*>(&control)) {
        // The buddy is used without a check: IsTarget accepts a label only when it has one.
        label->buddy()->setFocus(Qt::ShortcutFocusReason);
    } else if (auto* button = qobject_cast<QAbstractButton*>(&control)) {
        if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button))
            button->setFocus(Qt::ShortcutFocusReason);
        // The click comes after the focus change, so handlers for leaving the previous control run
        // before those of a check box or radio button.
        button->click();
    }
}
