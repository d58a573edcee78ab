#pragma once

#include <optional>

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include "desktop/desktop_wallpaper.h"
#include "desktop/monitors.h"

// A new wallpaper from what a folder already holds, without the network:
// --set-wallpaper-only DIR.
namespace FolderPictures {

// The pictures of folder: regular files, not hidden, in a format we save
// by their first bytes (never SVG); by name.
QStringList in(const QString &folder);

// A picture's size from its header (PNG, JPEG, GIF, WebP, BMP, QOI);
// nothing for a format or file it cannot tell.
std::optional<QSize> sizeOf(const QString &path);

// One of pictures at random, never one of shown; empty when none is left.
QString anyBut(const QStringList &pictures, const QStringList &shown);

// For each monitor the picture that fits it best: its ratio first, then
// one that covers it; among equals one at random. Never one of shown
// while another is left, and each monitor its own while there are enough.
QList<MonitorPicture> fitted(const QList<Monitor> &monitors, const QStringList &pictures, const QStringList &shown);

} // namespace FolderPictures
