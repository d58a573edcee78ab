#pragma once

#include <QString>

// Converts a number text to a signed 32-bit integer: leading blanks, an
// optional sign, then decimal digits or "$", "x", "X", "0x", "0X" and hex
// digits; nothing may follow. Throws Error otherwise.
qint32 StrToInt(const QString &text);
