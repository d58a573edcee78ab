#pragma once

#include <QByteArray>
#include <QByteArrayView>

// How a page's bytes become text, as a browser finds out: a byte order
// mark first, then the charset of the answer's Content-Type, then a
// <meta> in the page's first 1024 bytes, then UTF-8 when the bytes are
// valid UTF-8 and windows-1252 when not. Names are the Encoding
// Standard's, in lower case ("windows-1252", "shift_jis", "utf-8").
namespace PageEncoding {

// The encoding a label names ("latin1" and "us-ascii" are windows-1252,
// "sjis" is shift_jis, ...), the label trimmed and in any case; empty for
// a label the standard does not know.
QByteArray forLabel(QByteArrayView label);

// The encoding of a page, and how many of its first bytes are a byte
// order mark, which is not part of the text. Certain when the mark or the
// answer said it; else a <meta> the parser meets may change it.
struct Sniffed
{
    QByteArray encoding;
    qsizetype bomBytes = 0;
    bool certain = false;
};
Sniffed sniff(const QByteArray &body, const QByteArray &contentType);

// The encoding a <meta> the parser met names, as the HTML Standard reads
// charset or http-equiv content; empty for none.
QByteArray metaEncoding(QByteArrayView charset, QByteArrayView httpEquiv, QByteArrayView content);
// What a page decoded as sniffed is read as once the parser met a <meta>
// naming metaEncoding: the encoding to read it again in, or empty when
// what was used stands.
QByteArray changedEncoding(const Sniffed &sniffed, const QByteArray &metaEncoding);

// The charset a <meta> in bytes names, by the HTML Standard's prescan;
// empty when none does.
QByteArray prescan(QByteArrayView bytes);

// The page as UTF-8, decoded piece by piece so no UTF-16 copy of the
// whole page is ever held. Returns body itself when it is UTF-8 already.
QByteArray toUtf8(const QByteArray &body, const Sniffed &sniffed);

} // namespace PageEncoding
