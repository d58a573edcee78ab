#pragma once

#include <QStringList>

// The options every Qt program takes (-style, -platform, -reverse, ...),
// which QApplication reads itself from the same arguments.
namespace QtOptions {

// The arguments without Qt's options and their values.
QStringList withoutQtOptions(const QStringList &arguments);
// Their part of --help-all.
QString helpText();

} // namespace QtOptions
