#pragma once

// Wine's free versions of the system's fonts that the windows are laid out in ("MS Sans Serif",
// "Tahoma"), added to the application's fonts where they are installed; where they are missing,
// Qt's default stands in.

// Adds them to fontconfig's fonts of this application as Qt adds an application font: each face
// as the file describes it. Without Qt, so that it can run while Qt starts; Qt finds them when it
// first lists the fonts, so it must run before that.
void AddWineFontsToFontconfig();

// Adds them to Qt's fonts, which Qt may have listed already.
void AddWineFontsToQt();
