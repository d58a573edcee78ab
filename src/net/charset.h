#pragma once

#include <QByteArray>
#include <QString>

// The charset a Content-Type declares, empty when none.
QByteArray declaredCharset(const QByteArray &contentType);

// Decodes a body by the charset its Content-Type declares, UTF-8 otherwise.
QString decodeBody(const QByteArray &body, const QByteArray &contentType);
