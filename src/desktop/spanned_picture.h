#pragma once

#include <QList>
#include <QString>

#include "desktop/spanned_composer.h"

// One picture of the monitors' pictures as the monitors stand: the canvas
// is the rectangle that holds them all, each picture fills its monitor's
// rectangle (scaled to cover it, its middle kept) and what lies between
// the monitors is black. Saved as PNG at target, in place of any file
// there only once it is written whole; the error, empty when it is saved.
QString composeSpannedPicture(const QList<SpannedPart> &parts, const QString &target);
