/*
 * Tells what content is from its bytes or its name, without decoding a picture and without keeping
 * state between calls. imageFormatOf finds the format from the first bytes; formatEndOf then takes
 * that format, with the last bytes and the full size, to tell a whole file from a cut one. The
 * text tests and the table of extensions stand apart from these and pick out what is no picture.
 */
#include "download/content_kind.h"

#include <cstring>

#include <QHash>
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
    // A UTF-8 character has at most three continuation bytes, so up to three go here and the lead
    // byte after them. A sample ending in E2 82, two thirds of a euro sign, loses both; a complete
    // last character goes the same way.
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
    // Nine bytes are just enough for "<!doctype", the longest of these; blanks before the tag do
    // not count.
    const QByteArray start = firstBytes.trimmed().left(9).toLower();
    return start.startsWith("<!doctype") || start.startsWith("<html") || start.startsWith("<head")
        || start.startsWith("<body");
}

bool isProgramOrText(bool executable, const QByteArray &firstBytes)
{
    // The ELF mark is split in two literals because E is a hex digit and would be read as part of
    // the \x7f escape. Empty bytes pass looksLikeText, hence the check before it.
    return executable
        || firstBytes.startsWith("\x7f"
                                 "ELF")
        || (!firstBytes.isEmpty() && looksLikeText(firstBytes));
}

namespace {

bool at(const QByteArray &bytes, qsizetype offset, const char *magic, qsizetype length)
{
    // The length is passed, not measured, since several marks hold zero bytes. Bytes too short for
    // the mark simply do not match.
    return bytes.size() >= offset + length && std::memcmp(bytes.constData() + offset, magic, size_t(length)) == 0;
}

quint32 littleEndian32(const QByteArray &bytes, qsizetype offset)
{
    quint32 value = 0;
    // From the highest byte down: 24 01 00 00 gives 0x124, 292. The caller must make sure that
    // four bytes are there. quint8 keeps a byte above 0x7f from spreading its sign over the value.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(offset + i));
    return value;
}

bool looksLikeSvg(const QByteArray &firstBytes)
{
    QByteArray start = firstBytes.left(SniffBytes).trimmed().toLower();
    // A byte order mark hides blanks behind it from the first trim, so they are trimmed again.
    if (start.startsWith("\xef\xbb\xbf"))
        start = start.mid(3).trimmed();
    // An XML declaration alone may open any XML document, so "<svg" must also appear within the
    // sample.
    return start.startsWith("<svg")
        || ((start.startsWith("<?xml") || start.startsWith("<!doctype svg")) && start.contains("<svg"));
}

} // namespace

ImageFormat imageFormatOf(const QByteArray &b)
{
    if (at(b, 0, "\x89PNG\r\n\x1a\n", 8))
        return ImageFormat::Png;
    if (at(b, 0, "\xff\xd8\xff", 3))
        return ImageFormat::Jpeg;
    if (at(b, 0, "GIF87a", 6) || at(b, 0, "GIF89a", 6))
        return ImageFormat::Gif;
    // RIFF is also the container of WAV and AVI, so the type at byte 8 decides.
    if (at(b, 0, "RIFF", 4) && at(b, 8, "WEBP", 4))
        return ImageFormat::WebP;
    // Two letters are a weak mark; asking for the full 14-byte file header also covers the length
    // formatEndOf reads from it.
    if (at(b, 0, "BM", 2) && b.size() >= 14)
        return ImageFormat::Bmp;
    // The same number 42 in either byte order, little-endian first.
    if (at(b, 0, "II*\0", 4) || at(b, 0, "MM\0*", 4))
        return ImageFormat::Tiff;
    // The byte at 4 is the low byte of the image count; an icon file without images is not taken
    // for one.
    if (at(b, 0, "\0\0\1\0", 4) && b.size() >= 6 && b.at(4) != 0)
        return ImageFormat::Ico;
    // These files open with a box whose first four bytes are its size, so the type and brand start
    // at byte 4.
    if (at(b, 4, "ftypavif", 8) || at(b, 4, "ftypavis", 8))
        return ImageFormat::Avif;
    if (at(b, 4, "ftypheic", 8) || at(b, 4, "ftypheix", 8) || at(b, 4, "ftypmif1", 8) || at(b, 4, "ftypmsf1", 8))
        return ImageFormat::Heif;
    // A bare codestream, or the same in its container.
    if (at(b, 0, "\xff\x0a", 2) || at(b, 0, "\0\0\0\x0cJXL \r\n\x87\n", 12))
        return ImageFormat::JpegXl;
    if (at(b, 0, "qoif", 4))
        return ImageFormat::Qoi;
    // Last, as it is the one test that searches text rather than comparing a fixed mark.
    if (looksLikeSvg(b))
        return ImageFormat::Svg;
    return ImageFormat::None;
}

QString formatName(ImageFormat format)
{
    // Without a default, a compiler that checks enum switches can point out a new format that has
    // no name here.
    switch (format) {
    case ImageFormat::None:
        return QString();
    case ImageFormat::Png:
        return QStringLiteral("PNG");
    case ImageFormat::Jpeg:
        return QStringLiteral("JPEG");
    case ImageFormat::Gif:
        return QStringLiteral("GIF");
    case ImageFormat::WebP:
        return QStringLiteral("WebP");
    case ImageFormat::Bmp:
        return QStringLiteral("BMP");
    case ImageFormat::Tiff:
        return QStringLiteral("TIFF");
    case ImageFormat::Ico:
        return QStringLiteral("ICO");
    case ImageFormat::Avif:
        return QStringLiteral("AVIF");
    case ImageFormat::Heif:
        return QStringLiteral("HEIF");
    case ImageFormat::JpegXl:
        return QStringLiteral("JPEG XL");
    case ImageFormat::Qoi:
        return QStringLiteral("QOI");
    case ImageFormat::Svg:
        return QStringLiteral("SVG");
    }
    return QString();
}

FormatEnd formatEndOf(ImageFormat format, const QByteArray &first, const QByteArray &last, qint64 size)
{
    // first must be the bytes that gave this format: imageFormatOf has then seen at least 12 for
    // WebP and 14 for BMP, enough for the lengths read below.
    switch (format) {
    case ImageFormat::Png:
        // The IEND chunk: no data, then its fixed CRC.
        return last.contains(QByteArray("IEND\xae\x42\x60\x82", 8)) ? FormatEnd::Whole : FormatEnd::CutOff;
    case ImageFormat::Jpeg: {
        // The end marker, perhaps followed by padding.
        QByteArray tail = last;
        // Zero bytes and line ends after the marker are dropped, so FF D9 00 00 still counts as
        // whole.
        while (!tail.isEmpty() && (tail.back() == '\0' || tail.back() == '\n' || tail.back() == '\r'))
            tail.chop(1);
        return tail.endsWith("\xff\xd9") ? FormatEnd::Whole : FormatEnd::CutOff;
    }
    case ImageFormat::Gif:
        return last.endsWith(';') ? FormatEnd::Whole : FormatEnd::CutOff;
    case ImageFormat::WebP: {
        // The RIFF length counts what follows its 8 bytes, padded to even.
        const qint64 declared = qint64(littleEndian32(first, 4)) + 8;
        // A RIFF length of 1001 declares 1009 bytes; 1009 and the padded 1010 are whole, any other
        // size is not.
        return size == declared || size == declared + (declared & 1) ? FormatEnd::Whole : FormatEnd::CutOff;
    }
    case ImageFormat::Bmp:
        // More bytes than the header declares are accepted, fewer mean a cut.
        return size >= qint64(littleEndian32(first, 2)) ? FormatEnd::Whole : FormatEnd::CutOff;
    default:
        return FormatEnd::Unknown;
    }
}

QString nonPictureKindOfName(const QString &name)
{
    // Built at the first call and shared from then on. Keys are lower case and without the dot, as
    // the lookup below expects.
    static const QHash<QString, QString> kinds = [] {
        QHash<QString, QString> k;
        auto add = [&k](const QString &kind, std::initializer_list<const char *> extensions) {
            for (const char *e : extensions)
                k.insert(QString::fromLatin1(e), kind);
        };
        add(QStringLiteral("a web page"),
            {"html", "htm", "xhtml", "xht", "shtml", "mht", "mhtml", "hta", "svg", "svgz", "xml", "xsl", "xslt"});
        add(QStringLiteral("a script"), {"sh",   "bash", "zsh", "csh", "ksh", "fish", "js",  "mjs", "cjs",    "py",
                                         "pyw",  "pyc",  "pl",  "pm",  "rb",  "php",  "lua", "tcl", "awk",    "ps1",
                                         "psm1", "vbs",  "vbe", "wsf", "bat", "cmd",  "jar", "run", "command"});
        add(QStringLiteral("a program"),
            {"exe", "com", "scr", "msi", "dll", "so", "elf", "bin", "appimage", "deb", "rpm", "apk", "flatpakref",
             "snap", "pif", "cpl", "lnk"});
        add(QStringLiteral("a desktop entry"), {"desktop", "directory", "url", "webloc", "service"});
        add(QStringLiteral("a document"), {"pdf", "ps", "eps", "swf", "reg"});
        return k;
    }();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return QString();
    // Only the last extension counts: photo.jpg.exe is a program. An unknown one, or a name ending
    // in a dot, gives an empty string.
    return kinds.value(name.mid(dot + 1).toLower());
}
