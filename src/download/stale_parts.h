#pragma once

#include <QByteArray>
#include <QString>

class OpenFolder;

// Hidden temporary files of downloads under way: ".murovia-PID-RANDOM.part"
// beside their targets. The PID is for people to read; what tells a file
// under way is its owner's lock on it.

// The start of the name of this process's temporary files.
QByteArray partPrefix();

// Removes from folder the temporary files that no process holds (left by
// one killed mid-image, say), never one a running program holds, in this
// process namespace or another; returns how many went.
int removeStaleParts(const OpenFolder &folder);
