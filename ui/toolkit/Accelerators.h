#pragma once

class QWidget;

// Alt with a letter, as the system's dialogs answer it: the first control of a window, in the
// order of its form file, whose caption marks the letter and that can take the focus is pressed.
// A button is clicked (a check box also takes the focus), a group box moves the focus to its
// first control, a tab is selected, and a label moves the focus to its buddy.

// The control of the window that Alt with the key presses, or none.
QWidget* AcceleratorTarget(const QWidget& window, int key);
// Presses the control that AcceleratorTarget found for the key.
void PressAccelerator(QWidget& control, int key);
