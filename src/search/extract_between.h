#pragma once

#include <QString>
#include <QStringList>

// Appends to list every piece of text that stands between an occurrence of
// startMarker and the next endMarker. Only a to z are matched regardless of
// case; pieces keep the text's own letters; a NUL ends the text.
void ExtractBetween(const QString &text, const QString &startMarker, const QString &endMarker, QStringList &list);
