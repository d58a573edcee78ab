#include "download/content_kind.h"

#include <QStringDecoder>

bool looksLikeText(const QByteArray &firstBytes)
{
    for (const char c : firstBytes) {
        const auto byte = quint8(c);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f')
            return false;
    }
    // A multi-byte character cut off at the end of the sample is still text.
    QByteArray sample = firstBytes;
    for (int i = 0; i < 3 && !sample.isEmpty() && (quint8(sample.back()) & 0xC0) == 0x80; ++i)
        sample.chop(1);
    if (!sample.isEmpty() && quint8(sample.back()) >= 0xC0)
        sample.chop(1);
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Decoding happens when the result is taken, not before.
    const QString decoded = decoder.decode(sample);
    return !decoder.hasError();
}

bool isTextPage(const QByteArray &contentType, const QByteArray &firstBytes)
{
    if (contentType.trimmed().toLower().startsWith("text/"))
        return true;
    const QByteArray start = firstBytes.trimmed().left(9).toLower();
    return start.startsWith("<!doctype") || start.startsWith("<html") || start.startsWith("<head")
        || start.startsWith("<body");
}

bool isProgramOrText(bool executable, const QByteArray &firstBytes)
{
    return executable
        || firstBytes.startsWith("\x7f"
                                 "ELF")
        || (!firstBytes.isEmpty() && looksLikeText(firstBytes));
}
