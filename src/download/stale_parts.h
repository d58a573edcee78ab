#pragma once

#include <QByteArray>
#include <QString>

// Hidden temporary files of downloads under way: ".murovia-PID-RANDOM.part"
// beside their targets, named after the process writing them.

// The start of the name of this process's temporary files.
QByteArray partPrefix();

// Removes from folder the temporary files that processes which no longer
// exist left behind (killed mid-image, say), never those of a running
// program; returns how many went.
int removeStaleParts(const QString &folder);
