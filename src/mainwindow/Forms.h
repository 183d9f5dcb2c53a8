// Building a window from its description the way the class library does: font heights in its
// terms, the faces that stand in for missing ones, and the rule for a screen of another density.
#pragma once

#include <QFont>
#include <QRect>

namespace velmora::forms {

// number * numerator / denominator, rounded half away from zero, as the system's MulDiv does;
// the class library's scaling rounds with it, so the same edges come out.
int MulDiv(int number, int numerator, int denominator);

// The font for a class-library height: a negative height is the height of the characters without
// their internal leading (the em size), a positive one the whole cell, ascent and descent together.
QFont FontOfHeight(QFont font, int height);

// The window's text height: the line height of "0" in the font.
int TextHeight(const QFont& font);

// The window font's height on a screen of pixelsPerInch, for a description made at
// designPixelsPerInch: scaled with the density to the nearest pixel, but kept where the font's
// size in whole points still gives the same number of pixels (8 points are 11 pixels from 95 to
// 103 pixels per inch).
int WindowFontHeightAt(int designHeight, int designPixelsPerInch, int pixelsPerInch);

// A control's own font height scaled by numerator/denominator through its size in whole points
// at pixelsPerInch.
int ScaledFontHeight(int height, int pixelsPerInch, int numerator, int denominator);

// A control's place scaled by numerator/denominator: each of its four edges to the nearest pixel.
QRect ScaledBounds(const QRect& bounds, int numerator, int denominator);

// Maps the class library's faces that the system lacks ("MS Sans Serif", "宋体") to faces that
// Debian provides. Safe to call more than once.
void InstallFaceSubstitutes();

} // namespace velmora::forms
