#pragma once

#include <QString>

class QFont;
class QWidget;

// Bold text where the system's face has no bold. Wine's "MS Sans Serif" holds bitmap strikes only,
// none of them bold, so bold text in it would draw as plain. A face with outlines can always be
// drawn bold; for one without, fontconfig's nearest bold sans faces are asked, and the one whose
// characters are nearest in width to the face's own stands in.

// The family to draw the bold font in: its own when it has outlines.
QString BoldFace(const QFont& font);
// Gives every control of the window whose font is bold a family that can draw it bold.
void UseBoldFaces(QWidget& window);
