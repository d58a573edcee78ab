#pragma once

#include <QByteArray>
#include <QString>

// How many first bytes of a file or an answer we look at.
constexpr qsizetype SniffBytes = 512;

// Text, as far as the first bytes tell: valid UTF-8 without control
// characters other than blanks and line ends. An image never is.
bool looksLikeText(const QByteArray &firstBytes);

// An answer that is a web page or other text rather than an image: declared
// text/*, or opening with an HTML tag whatever it declares.
bool isTextPage(const QByteArray &contentType, const QByteArray &firstBytes);

// A file that no picture of ours may stand for (be replaced by one, or be
// handed on as one): marked executable, a program, or text. An empty file
// is none of these.
bool isProgramOrText(bool executable, const QByteArray &firstBytes);

// The picture formats we know by their first bytes. An SVG is known but
// never saved: it is a document that can carry script.
enum class ImageFormat { None, Png, Jpeg, Gif, WebP, Bmp, Tiff, Ico, Avif, Heif, JpegXl, Qoi, Svg };

ImageFormat imageFormatOf(const QByteArray &firstBytes);
QString formatName(ImageFormat format);

// Whether bytes end as their format's do, for an answer whose transport
// could not tell its end: PNG's IEND chunk, JPEG's end marker, GIF's
// trailer, the length a RIFF (WebP) or BMP header gives. Unknown for
// formats without such an end.
enum class FormatEnd { Whole, CutOff, Unknown };
FormatEnd formatEndOf(ImageFormat format, const QByteArray &firstBytes, const QByteArray &lastBytes, qint64 size);
// How many last bytes formatEndOf looks at.
constexpr qsizetype TailBytes = 64;

// What a desktop would open a file of this name as, when that is not a
// picture: "a web page", "a script", "a program", "a desktop entry", "a
// document"; empty for any other name, one without an extension included.
QString nonPictureKindOfName(const QString &name);
