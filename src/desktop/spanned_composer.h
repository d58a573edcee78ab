#pragma once

#include <QList>
#include <QRect>
#include <QString>

// One monitor's picture where the monitor stands, for a desktop that shows
// one picture spanned over all monitors.
struct SpannedPart
{
    QRect monitor;
    QString path;
};

// The picture module's entry point, by name: its composeSpannedPicture.
#define MUROVIA_SPANNED_ENTRY "murovia_compose_spanned"

namespace SpannedComposer {

// Draws the parts into one picture saved as target; the error, empty when
// it is saved. The drawing needs Qt Gui, which lives in a module of its
// own, loaded here: a run that draws nothing never loads it.
QString compose(const QList<SpannedPart> &parts, const QString &target);

// Where the pictures drawn of all monitors live: the program's own data
// folder, not the wallpaper folder, which holds only wallpapers (a
// slideshow of it would show them).
QString folder();
// The picture drawn of these, named after them, so a desktop that keeps
// pictures by their address sees a new one.
QString target(const QStringList &picturePaths);
// Once the desktop holds inUse, the pictures drawn before it go.
void removeAllBut(const QString &inUse);

} // namespace SpannedComposer
