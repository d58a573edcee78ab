/*
 * Finds the charset a Content-Type header declares and decodes a body with it. extractMimeType
 * cuts the header at commas, has parseMimeType read each piece into a type and its charset
 * parameter, and keeps the last usable piece, letting a charset carry over between pieces of the
 * same type. quotedString serves both steps, so that a quoted value may hold commas and
 * semicolons. decodeBody falls back to UTF-8 when no charset is declared or Qt has no decoder for
 * it.
 */
#include "net/charset.h"

#include <QList>
#include <QStringDecoder>

namespace {

bool isHttpWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isTokenChar(char c)
{
    static const QByteArrayView others = "!#$%&'*+-.^_`|~";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || others.contains(c);
}

bool isToken(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

bool isQuotedStringTokenChar(char c)
{
    // Through uchar the bytes from 0x80 up pass the range test; where char is signed they would be
    // negative and fail it.
    const auto u = uchar(c);
    return u == '\t' || (u >= 0x20 && u != 0x7F);
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && isHttpWhitespace(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isHttpWhitespace(text.back()))
        text.chop(1);
    return text;
}

// A quoted string from at (its opening quote), as its value; at moves past it.
QByteArray quotedString(QByteArrayView text, qsizetype &at)
{
    QByteArray value;
    ++at;
    while (at < text.size()) {
        const char c = text[at++];
        if (c == '"')
            break;
        if (c == '\\') {
            // A lone backslash at the end of the input escapes nothing and is kept as itself.
            if (at >= text.size()) {
                value += '\\';
                break;
            }
            value += text[at++];
            continue;
        }
        value += c;
    }
    return value;
}

// The MIME Sniffing Standard's parse of one MIME type.
MimeType parseMimeType(QByteArrayView input)
{
    input = trimmed(input);
    MimeType type;
    const qsizetype slash = input.indexOf('/');
    if (slash < 0 || !isToken(input.first(slash)))
        return type;
    qsizetype at = slash + 1;
    qsizetype end = input.indexOf(';', at);
    if (end < 0)
        end = input.size();
    QByteArrayView subtype = input.sliced(at, end - at);
    while (!subtype.isEmpty() && isHttpWhitespace(subtype.back()))
        subtype.chop(1);
    if (!isToken(subtype))
        return type;
    type.valid = true;
    type.essence = (input.first(slash).toByteArray() + '/' + subtype.toByteArray()).toLower();
    at = end;
    QList<QByteArray> names;
    while (at < input.size()) {
        ++at; // the ';'
        while (at < input.size() && isHttpWhitespace(input[at]))
            ++at;
        qsizetype nameEnd = at;
        while (nameEnd < input.size() && input[nameEnd] != ';' && input[nameEnd] != '=')
            ++nameEnd;
        const QByteArray name = input.sliced(at, nameEnd - at).toByteArray().toLower();
        at = nameEnd;
        if (at >= input.size())
            break;
        // A parameter without '=' is dropped; at stays on the ';' for the next round to step over.
        if (input[at] == ';')
            continue;
        ++at; // the '='
        if (at >= input.size())
            break;
        QByteArray value;
        if (input[at] == '"') {
            value = quotedString(input, at);
            // Whatever stands between the closing quote and the next ';' is ignored.
            while (at < input.size() && input[at] != ';')
                ++at;
        } else {
            qsizetype valueEnd = at;
            while (valueEnd < input.size() && input[valueEnd] != ';')
                ++valueEnd;
            QByteArrayView raw = input.sliced(at, valueEnd - at);
            while (!raw.isEmpty() && isHttpWhitespace(raw.back()))
                raw.chop(1);
            at = valueEnd;
            // An unquoted empty value does not claim its name, so charset=;charset=utf-8 gives
            // utf-8, while a quoted empty one does claim it.
            if (raw.isEmpty())
                continue;
            value = raw.toByteArray();
        }
        // Blanks before the '=' stay in the name, so "charset =utf-8" fails isToken and is
        // dropped.
        if (isToken(name) && std::all_of(value.begin(), value.end(), isQuotedStringTokenChar)
            && !names.contains(name)) {
            names.append(name);
            if (name == "charset")
                type.charset = value;
        }
    }
    return type;
}

} // namespace

MimeType extractMimeType(const QByteArray &contentType)
{
    // The header's values, split at commas outside quoted strings.
    QList<QByteArrayView> values;
    qsizetype start = 0;
    for (qsizetype at = 0; at < contentType.size(); ++at) {
        if (contentType[at] == '"') {
            quotedString(contentType, at);
            // at already stands past the closing quote, and the loop's own ++at would skip a
            // character, perhaps the comma that ends the value.
            --at;
        } else if (contentType[at] == ',') {
            values.append(QByteArrayView(contentType).sliced(start, at - start));
            start = at + 1;
        }
    }
    values.append(QByteArrayView(contentType).sliced(start));

    MimeType result;
    QByteArray charset;
    QByteArray essence;
    for (QByteArrayView value : values) {
        MimeType type = parseMimeType(value);
        if (!type.valid || type.essence == "*/*")
            continue;
        // "text/html;charset=gbk, text/html" keeps gbk; with text/plain second, the new essence
        // resets the charset to none.
        if (type.essence != essence) {
            charset = type.charset;
            essence = type.essence;
        } else if (type.charset.isEmpty() && !charset.isEmpty()) {
            type.charset = charset;
        }
        result = type;
    }
    return result;
}

QByteArray declaredCharset(const QByteArray &contentType)
{
    return extractMimeType(contentType).charset;
}

QString decodeBody(const QByteArray &body, const QByteArray &contentType)
{
    if (const QByteArray charset = declaredCharset(contentType); !charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromUtf8(body);
}
