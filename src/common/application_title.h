#pragma once

#include <QString>

// The title error boxes carry: the executable's file name up to its first
// ".", the first letter as it is, every other letter lower case.
QString applicationTitle(const QString &executablePath);

constexpr qsizetype MaxReportCharacters = 1000;

// The text of an error report: the message, cut in the middle with "…"
// past MaxReportCharacters, plus "." when its last character's code lies
// above that of ".".
QString errorReportText(const QString &message);
