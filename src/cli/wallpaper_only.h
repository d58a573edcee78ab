#pragma once

#include <QString>

// --set-wallpaper-only: a picture set without a run, on the running
// QCoreApplication, how it went said on standard error; the exit code.
// path is a picture, or a folder of them: then one at random, never the
// one shown now, or with eachMonitor each monitor the one that fits it
// best. Quiet, only a failure is said.
int setWallpaperOnly(const QString &path, bool quiet = false, bool eachMonitor = false);
