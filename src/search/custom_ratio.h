#pragma once

#include <QLocale>
#include <QString>

// The text of a custom aspect ratio: width / height in extended precision,
// rounded to hundredths (exact halves to even), in ASCII digits with the
// locale's decimal separator where it is a comma, else a point.
// Throws Error for a bad number text or a zero height.
QString customRatioText(const QString &widthText, const QString &heightText, const QLocale &locale = QLocale());
