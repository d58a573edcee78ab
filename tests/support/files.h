#pragma once

#include <QByteArray>
#include <QString>

// The whole file, or nothing when it cannot be read.
QByteArray readFile(const QString &path);
// Writes bytes as the whole file; false when that fails.
bool writeFile(const QString &path, const QByteArray &bytes);
