#pragma once

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>

class QPalette;

// How the window fits the desktop it runs on: its font, colours that stay readable on
// the palette in use, and a place on the screen. Plain functions, without widgets.
namespace app {

// The controls are placed for an 11-pixel MS Sans Serif. Where it is missing, the
// nearest font of the same widths that the system has (Liberation Sans has Arial's
// metrics), so that every caption still fits the place it was given.
QFont windowFont();

// The contrast that normal text needs (WCAG 2, level AA).
constexpr double ReadableContrast = 4.5;

// Relative luminance as WCAG 2 defines it: 0 for black, 1 for white.
double relativeLuminance(const QColor &colour);
// From 1 (none) to 21 (black on white), whichever colour is the lighter.
double contrastRatio(const QColor &a, const QColor &b);

// A dark palette shows light text on a dark window.
bool isDark(const QPalette &palette);

// `wanted` where it reaches `ratio` against `background`; otherwise the colour of the
// same hue and saturation, made lighter on a dark background or darker on a light
// one, just enough to reach it (white or black where no lightness does).
QColor readableOn(const QColor &wanted, const QColor &background, double ratio = ReadableContrast);

// Where a window's frame of `frame` goes: centred in `available`, but never further
// left or up than its edges, so that title and menu bar stay on the screen when the
// window is larger than the screen.
QPoint placeWithin(const QSize &frame, const QRect &available);

} // namespace app
