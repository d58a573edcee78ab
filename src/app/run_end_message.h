#pragma once

#include <QString>

struct RunSummary;

// What the desktop notification says when a run ends: how many wallpapers
// were saved into which folder, and what went wrong, if anything.
QString runEndMessage(const RunSummary &summary, const QString &folder);
