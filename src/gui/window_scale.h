#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

class QWidget;

// The window keeps its fixed layout of 11 px text; a user who raised the
// desktop's font gets all of it larger in proportion, geometry and text
// together, as a scale factor would make it. At the default nothing changes.
namespace WindowScale {

// The text size the layout was drawn for: 11 pt at 96 dpi, the largest
// default of the common desktops (GNOME's; KDE's and Qt's own are smaller).
constexpr double DefaultDesktopPixels = 11.0 * 96.0 / 72.0;

// How much larger than the default the desktop's text is, 1 or more:
// its font at the screen's logical dpi, or the dpi itself (X's Xft.dpi,
// which GNOME's Large Text and every desktop's font dpi setting raise).
double factorFor(const QFont &desktopFont, double logicalDpi);

// factor for the application's font and the primary screen.
double desktopFactor();

int scaled(int length, double factor);
QSize scaled(QSize size, double factor);
QRect scaled(const QRect &rect, double factor);
// Text is rounded down, so it never outgrows the box it was drawn for.
int scaledTextPixels(int pixels, double factor);

// Every child of window as made by its form: where it stands, its size
// and its icons' size; the window's own fixed size is left to the caller.
void scaleChildren(QWidget *window, double factor);

} // namespace WindowScale
