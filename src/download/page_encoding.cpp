/*
 * Works out which encoding a page is in and turns its body into UTF-8. Labels from the answer and
 * from meta tags go through one lookup table, so the steps after it compare plain standard names.
 * A sniffed result carries the encoding and the length of the byte order mark into the decoding;
 * when it is not certain, a meta tag met later can ask for the same body to be decoded again in
 * another encoding. The table is the only state that outlives a call.
 */
#include "download/page_encoding.h"

#include <QHash>
#include <QString>
#include <QStringDecoder>

#include "net/charset.h"

namespace PageEncoding {

namespace {

// The Encoding Standard's encodings, each with its labels.
struct Encoding
{
    const char *name;
    const char *labels; // separated by blanks
};
// Labels must be in lower case with exactly one blank between them, also where a list goes on in a
// second literal, because they are split at each blank and looked up in lower case. Each name is
// among its own labels, so looking up a name gives it back.
constexpr Encoding Encodings[] = {
    {"utf-8", "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    {"ibm866", "866 cp866 csibm866 ibm866"},
    {"iso-8859-2", "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2"},
    {"iso-8859-3", "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3"},
    {"iso-8859-4", "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4"},
    {"iso-8859-5", "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 iso_8859-5:1988"},
    {"iso-8859-6",
     "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e "
     "iso-8859-6-i iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
    {"iso-8859-7",
     "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 "
     "iso_8859-7 iso_8859-7:1987 sun_eu_greek"},
    {"iso-8859-8",
     "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 "
     "iso_8859-8 iso_8859-8:1988 visual"},
    {"iso-8859-8-i", "csiso88598i iso-8859-8-i logical"},
    {"iso-8859-10", "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    {"iso-8859-13", "iso-8859-13 iso8859-13 iso885913"},
    {"iso-8859-14", "iso-8859-14 iso8859-14 iso885914"},
    {"iso-8859-15", "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    {"iso-8859-16", "iso-8859-16"},
    {"koi8-r", "cskoi8r koi koi8 koi8-r koi8_r"},
    {"koi8-u", "koi8-ru koi8-u"},
    {"macintosh", "csmacintosh mac macintosh x-mac-roman"},
    {"windows-874", "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    {"windows-1250", "cp1250 windows-1250 x-cp1250"},
    {"windows-1251", "cp1251 windows-1251 x-cp1251"},
    {"windows-1252",
     "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 "
     "iso88591 iso_8859-1 iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252"},
    {"windows-1253", "cp1253 windows-1253 x-cp1253"},
    {"windows-1254",
     "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 "
     "latin5 windows-1254 x-cp1254"},
    {"windows-1255", "cp1255 windows-1255 x-cp1255"},
    {"windows-1256", "cp1256 windows-1256 x-cp1256"},
    {"windows-1257", "cp1257 windows-1257 x-cp1257"},
    {"windows-1258", "cp1258 windows-1258 x-cp1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic x-mac-ukrainian"},
    {"gbk", "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk"},
    {"gb18030", "gb18030"},
    {"big5", "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
    {"euc-jp", "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    {"iso-2022-jp", "csiso2022jp iso-2022-jp"},
    {"shift_jis", "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
    {"euc-kr",
     "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 ksc_5601 "
     "windows-949"},
    {"replacement", "csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement"},
    {"utf-16be", "unicodefffe utf-16be"},
    {"utf-16le", "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
    {"x-user-defined", "x-user-defined"},
};

const QHash<QByteArray, QByteArray> &labels()
{
    // Filled on the first call and kept for the rest of the run; the language lets one thread
    // build it while others wait.
    static const QHash<QByteArray, QByteArray> table = [] {
        QHash<QByteArray, QByteArray> all;
        for (const Encoding &encoding : Encodings) {
            for (const QByteArray &label : QByteArray(encoding.labels).split(' '))
                all.insert(label, encoding.name);
        }
        return all;
    }();
    return table;
}

bool isSpace(char c)
{
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Only bytes is lowered, so word must be given in lower case. Too few bytes left counts as no
// match, which keeps the loop inside the view.
bool startsWithNoCase(QByteArrayView bytes, qsizetype at, QByteArrayView word)
{
    if (bytes.size() - at < word.size())
        return false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        if (lower(bytes[at + i]) != word[i])
            return false;
    }
    return true;
}

// The prescan's reading of one attribute; false at a '>' or the end.
struct AttributeReader
{
    QByteArrayView bytes;
    // Where reading goes on. After next() returns false it rests on the closing '>' or past the
    // last byte, and callers use atEnd() to tell the two apart.
    qsizetype at;

    bool atEnd() const { return at >= bytes.size(); }
    char byte() const { return bytes[at]; }

    // Names and values come out in lower case, ready to compare with literals. An attribute cut
    // off by the end of the bytes gives false, so its half-read name or value must not be used.
    bool next(QByteArray &name, QByteArray &value)
    {
        name.clear();
        value.clear();
        while (!atEnd() && (isSpace(byte()) || byte() == '/'))
            ++at;
        if (atEnd() || byte() == '>')
            return false;
        for (;; ++at) {
            if (atEnd())
                return false;
            const char c = byte();
            // An equals sign in first place belongs to the name: "=x=1" reads as the name "=x"
            // with the value "1".
            if (c == '=' && !name.isEmpty()) {
                ++at;
                return readValue(value);
            }
            if (isSpace(c))
                break;
            // The '/' or '>' is left unread: the next call skips the slash as a separator, or
            // stops at the '>'.
            if (c == '/' || c == '>')
                return true;
            name += lower(c);
        }
        while (!atEnd() && isSpace(byte()))
            ++at;
        if (atEnd())
            return false;
        if (byte() != '=')
            return true; // a name without a value
        ++at;
        return readValue(value);
    }

    bool readValue(QByteArray &value)
    {
        while (!atEnd() && isSpace(byte()))
            ++at;
        if (atEnd())
            return false;
        // Inside quotes a '>' or a blank is part of the value; only the same kind of quote ends
        // it.
        if (byte() == '"' || byte() == '\'') {
            const char quote = byte();
            for (++at; !atEnd(); ++at) {
                if (byte() == quote) {
                    ++at;
                    return true;
                }
                value += lower(byte());
            }
            return false;
        }
        // Nothing stands between the equals sign and the end of the tag: the attribute counts,
        // with an empty value, and the '>' stays for the next call.
        if (byte() == '>')
            return true;
        for (; !atEnd(); ++at) {
            if (isSpace(byte()) || byte() == '>')
                return true;
            value += lower(byte());
        }
        return false;
    }
};

// The charset of <meta http-equiv="Content-Type" content="...">.
QByteArray charsetOfContent(QByteArrayView content)
{
    // Expects content in lower case, which both callers see to. For "text/html; charset=koi8-r"
    // the word is found at 11, the equals sign is at 18, and the label runs from 19 to the end.
    qsizetype at = 0;
    for (;;) {
        const qsizetype found = QByteArrayView(content).sliced(at).indexOf("charset");
        if (found < 0)
            return {};
        at += found + 7;
        while (at < content.size() && isSpace(content[at]))
            ++at;
        // The word without an equals sign after it is passed over and the search goes on, so
        // "charset charset=utf-8" still gives utf-8.
        if (at >= content.size() || content[at] != '=')
            continue;
        ++at;
        while (at < content.size() && isSpace(content[at]))
            ++at;
        if (at >= content.size())
            return {};
        if (content[at] == '"' || content[at] == '\'') {
            // The closing quote must match the opening one; a quote never closed gives no encoding
            // instead of a guess at where the label ends.
            const qsizetype end = content.sliced(at + 1).indexOf(content[at]);
            return end < 0 ? QByteArray() : forLabel(content.sliced(at + 1, end));
        }
        qsizetype end = at;
        while (end < content.size() && !isSpace(content[end]) && content[end] != ';')
            ++end;
        return forLabel(content.sliced(at, end - at));
    }
}

// The name ICU's converters know for what the standard decodes so.
QByteArray decoderName(const QByteArray &encoding)
{
    if (encoding == "gbk")
        return "gb18030"; // gbk's decoder is gb18030's
    // The standard's euc-kr takes in the further Hangul syllables of windows-949, which a strict
    // EUC-KR converter does not know.
    if (encoding == "euc-kr")
        return "windows-949";
    return encoding;
}

// The Encoding Standard's x-user-defined: ASCII, and each other byte a
// character of the Private Use Area.
QByteArray xUserDefinedToUtf8(QByteArrayView bytes)
{
    QByteArray utf8;
    utf8.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = uchar(c);
        if (b < 0x80) {
            utf8 += c;
            continue;
        }
        // Bytes 0x80 to 0xFF become U+F780 to U+F7FF, each three bytes in UTF-8: 0x80 gives
        // U+F780, written EF 9E 80.
        const unsigned code = 0xF700 + b;
        utf8 += char(0xE0 | (code >> 12));
        utf8 += char(0x80 | ((code >> 6) & 0x3F));
        utf8 += char(0x80 | (code & 0x3F));
    }
    return utf8;
}

// UTF-8 of text, each lone surrogate a U+FFFD, as a browser decodes it.
QByteArray wellFormedUtf8(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A high surrogate with its low one behind it is a whole character, so both are stepped
        // over; any other surrogate is replaced in place, which keeps the length.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text.toUtf8();
}

} // namespace

QByteArray forLabel(QByteArrayView label)
{
    QByteArray key = label.trimmed().toByteArray().toLower();
    return labels().value(key);
}

QByteArray prescan(QByteArrayView bytes)
{
    // Callers may pass a whole page, so the limit is set here. A comment or tag running past it
    // counts as cut off and ends the search with nothing.
    bytes = bytes.first(std::min<qsizetype>(bytes.size(), 1024));
    qsizetype at = 0;
    while (at < bytes.size()) {
        if (startsWithNoCase(bytes, at, "<!--")) {
            // The search starts at the two dashes of the opening, so they may serve the end as
            // well: "<!-->" is a complete comment of five bytes.
            const qsizetype end = bytes.sliced(at + 2).indexOf("-->");
            if (end < 0)
                return {};
            at += 2 + end + 3;
            continue;
        }
        // The byte after the name has to end it; a longer name such as "metadata" is left to the
        // general tag branch below.
        if (startsWithNoCase(bytes, at, "<meta") && at + 5 < bytes.size()
            && (isSpace(bytes[at + 5]) || bytes[at + 5] == '/')) {
            AttributeReader reader {bytes, at + 5};
            QList<QByteArray> seen;
            bool gotPragma = false;
            // Stays -1 when neither attribute gave anything, is 0 after a charset attribute, and 1
            // when the encoding came out of content, which counts only beside an http-equiv of
            // content-type.
            int needPragma = -1; // unknown, no, yes
            QByteArray charset;
            QByteArray name, value;
            while (reader.next(name, value)) {
                // The first attribute of a name wins; repeats are ignored.
                if (seen.contains(name))
                    continue;
                seen.append(name);
                if (name == "http-equiv" && value == "content-type") {
                    gotPragma = true;
                } else if (name == "content" && charset.isEmpty()) {
                    charset = charsetOfContent(value);
                    if (!charset.isEmpty())
                        needPragma = 1;
                } else if (name == "charset") {
                    charset = forLabel(value);
                    needPragma = 0;
                }
            }
            if (reader.atEnd())
                return {};
            at = reader.at;
            // A description whose content happens to hold "charset=big5" ends up here, having no
            // http-equiv, and so does a charset attribute with an unknown label. The search then
            // goes on behind the tag.
            if (needPragma == -1 || (needPragma == 1 && !gotPragma) || charset.isEmpty()) {
                ++at;
                continue;
            }
            if (charset == "utf-16be" || charset == "utf-16le")
                return "utf-8"; // a page that can say so in ASCII is not UTF-16
            if (charset == "x-user-defined")
                return "windows-1252";
            return charset;
        }
        auto letterAt = [&](qsizetype i) {
            // Setting bit 0x20 folds capitals onto small letters, so one range check does for
            // both: 'A' is 0x41 and becomes 0x61, 'a'.
            return i < bytes.size() && (bytes[i] | 0x20) >= 'a' && (bytes[i] | 0x20) <= 'z';
        };
        const bool tag = bytes[at] == '<'
            && (letterAt(at + 1) || (at + 1 < bytes.size() && bytes[at + 1] == '/' && letterAt(at + 2)));
        if (tag) {
            while (at < bytes.size() && !isSpace(bytes[at]) && bytes[at] != '>')
                ++at;
            AttributeReader reader {bytes, at};
            QByteArray name, value;
            // The attributes are read only to find the tag's real end, since a '>' in a quoted
            // value does not close it.
            while (reader.next(name, value)) { }
            if (reader.atEnd())
                return {};
            at = reader.at + 1;
            continue;
        }
        if (startsWithNoCase(bytes, at, "<!") || startsWithNoCase(bytes, at, "</")
            || startsWithNoCase(bytes, at, "<?")) {
            // Here quotes mean nothing: a doctype, an odd end tag or a processing instruction ends
            // at the first '>'.
            const qsizetype end = bytes.sliced(at).indexOf('>');
            if (end < 0)
                return {};
            at += end + 1;
            continue;
        }
        ++at;
    }
    return {};
}

Sniffed sniff(const QByteArray &body, const QByteArray &contentType)
{
    if (body.startsWith("\xEF\xBB\xBF"))
        return {"utf-8", 3, true};
    if (body.startsWith("\xFE\xFF"))
        return {"utf-16be", 2, true};
    if (body.startsWith("\xFF\xFE"))
        return {"utf-16le", 2, true};
    // A label the table does not know counts as none declared, and the page's own bytes are asked
    // next.
    if (const QByteArray declared = forLabel(declaredCharset(contentType)); !declared.isEmpty())
        return {declared, 0, true};
    if (const QByteArray meta = prescan(body); !meta.isEmpty())
        return {meta, 0, false};
    // The whole body is checked, not just its start. Plain ASCII passes as UTF-8, and a single
    // invalid sequence anywhere makes it windows-1252.
    return {QByteArrayView(body).isValidUtf8() ? QByteArray("utf-8") : QByteArray("windows-1252"), 0, false};
}

QByteArray metaEncoding(QByteArrayView charset, QByteArrayView httpEquiv, QByteArrayView content)
{
    // Null stands for an absent attribute. A charset with an unknown label does not end the
    // matter: http-equiv and content still get their chance.
    if (!charset.isNull()) {
        if (QByteArray encoding = forLabel(charset); !encoding.isEmpty())
            return encoding;
    }
    if (httpEquiv.trimmed().compare("content-type", Qt::CaseInsensitive) == 0 && !content.isNull())
        return charsetOfContent(content.toByteArray().toLower());
    return {};
}

QByteArray changedEncoding(const Sniffed &sniffed, const QByteArray &metaEncoding)
{
    // The HTML Standard's "change the encoding".
    if (sniffed.certain || metaEncoding.isEmpty() || sniffed.encoding == "utf-16be" || sniffed.encoding == "utf-16le")
        return {};
    QByteArray encoding = metaEncoding;
    // The same replacements as in prescan, made before the comparison: a page read as utf-8 whose
    // meta tag says utf-16le gives empty and is not decoded twice.
    if (encoding == "utf-16be" || encoding == "utf-16le")
        encoding = "utf-8";
    else if (encoding == "x-user-defined")
        encoding = "windows-1252";
    return encoding == sniffed.encoding ? QByteArray() : encoding;
}

QByteArray toUtf8(const QByteArray &body, const Sniffed &sniffed)
{
    if (sniffed.encoding == "utf-8" && sniffed.bomBytes == 0)
        return body;
    // This encoding is never really decoded: a body of any length becomes one U+FFFD, whose UTF-8
    // bytes are EF BF BD.
    if (sniffed.encoding == "replacement")
        return body.isEmpty() ? QByteArray() : QByteArray("\xEF\xBF\xBD");
    const QByteArrayView text = QByteArrayView(body).sliced(sniffed.bomBytes);
    if (sniffed.encoding == "x-user-defined")
        return xUserDefinedToUtf8(text);
    // One decoder serves all pieces, because it remembers a multi-byte character cut at the end of
    // a piece and completes it with the next; a new one for each piece would break such
    // characters.
    QStringDecoder decoder(decoderName(sniffed.encoding).constData());
    if (!decoder.isValid())
        return body;
    constexpr qsizetype Piece = 1 << 20;
    QByteArray utf8;
    utf8.reserve(text.size());
    // A pair of surrogates split between two pieces is joined again.
    QString carried;
    for (qsizetype at = 0; at < text.size(); at += Piece) {
        QString piece = carried + decoder.decode(text.sliced(at, std::min(Piece, text.size() - at)));
        carried.clear();
        // Without this, wellFormedUtf8 would see two lone halves and replace both. In the last
        // piece nothing can follow, so a high surrogate left there stays and becomes U+FFFD.
        if (at + Piece < text.size() && !piece.isEmpty() && piece.back().isHighSurrogate()) {
            carried = piece.back();
            piece.chop(1);
        }
        utf8 += wellFormedUtf8(std::move(piece));
    }
    return utf8;
}

} // namespace PageEncoding
