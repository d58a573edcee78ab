#pragma once

#include <QList>
#include <QString>

#include "options/program_options.h"

// The completion scripts of bash, zsh and fish for a program with these
// options: option names, the values of those with few, folders for DIR
// and files for FILE. Made at build time from the option table, so they
// never fall behind it.
namespace ShellCompletion {

QString bash(const QString &program, const QList<OptionDescription> &options);
QString zsh(const QString &program, const QList<OptionDescription> &options);
QString fish(const QString &program, const QList<OptionDescription> &options);

// The help's first clause, as a completion menu shows it: "The folder to
// save into" of "The folder to save into, made when missing (...)".
QString shortHelp(const QString &help);

} // namespace ShellCompletion
