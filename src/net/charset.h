#pragma once

#include <QByteArray>
#include <QString>

// An answer's MIME type as Fetch extracts it from Content-Type: of a comma
// list the last valid type counts; of its parameters the first of a name.
struct MimeType
{
    bool valid = false;
    QByteArray essence; // "text/html", in lower case
    QByteArray charset; // the charset parameter as written, empty when none
};
MimeType extractMimeType(const QByteArray &contentType);

// The charset a Content-Type declares, empty when none.
QByteArray declaredCharset(const QByteArray &contentType);

// Decodes a body by the charset its Content-Type declares, UTF-8 otherwise.
QString decodeBody(const QByteArray &body, const QByteArray &contentType);
