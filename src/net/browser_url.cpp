/*
 * Splits an http or https address into its parts the way browsers do under the URL Standard, and
 * joins them again as text. BrowserUrl::parse cleans the input, finds the scheme, then either
 * reads an authority or borrows the base's. Its parsePath and parseRest steps share one position
 * in the input, so the path must be read before the query and fragment. Host text goes through
 * parseHost, which passes addresses on to parseIpv4 or parseIpv6. Credentials, path, query and
 * fragment are percent-encoded as they are stored, which leaves href with nothing but joining.
 */
#include "net/browser_url.h"

#include "net/punycode.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <QStringDecoder>
#include <QStringEncoder>
#include <QUrl>

namespace {

// The standard's percent-encode sets, for one byte.
bool inC0ControlSet(uchar b)
{
    // Above 0x7E lie DEL and all bytes of multi-byte UTF-8 sequences. The other sets build on this
    // one, so non-ASCII text is encoded in each of them.
    return b < 0x20 || b > 0x7E;
}
bool inFragmentSet(uchar b)
{
    return inC0ControlSet(b) || std::strchr(" \"<>`", b);
}
bool inQuerySet(uchar b)
{
    // "%" is in none of these sets, so escapes already present in the input pass through and are
    // not encoded twice.
    return inC0ControlSet(b) || std::strchr(" \"#<>", b);
}
bool inSpecialQuerySet(uchar b)
{
    return inQuerySet(b) || b == '\'';
}
bool inPathSet(uchar b)
{
    return inQuerySet(b) || std::strchr("?^`{}", b);
}
bool inUserinfoSet(uchar b)
{
    // Covers the authority's own delimiters, so a password holding "@" or ":" cannot be mistaken
    // for one once href has joined the parts.
    return inPathSet(b) || std::strchr("/:;=@[\\]|", b);
}

void appendEncoded(QString &out, const QByteArray &bytes, bool (*inSet)(uchar))
{
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : bytes) {
        const uchar b = uchar(c);
        // strchr finds the terminating zero too: a NUL is always encoded.
        if (b == 0 || inSet(b)) {
            out += u'%';
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 15]);
        } else {
            out += QLatin1Char(char(b));
        }
    }
}

// UTF-8 of text, a lone surrogate as U+FFFD, as the standard's UTF-8
// encoder sees it (Qt's would write "?").
QByteArray utf8Of(QStringView text)
{
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); }))
        return text.toUtf8();
    QString whole = text.toString();
    for (qsizetype i = 0; i < whole.size(); ++i) {
        // A proper pair is stepped over whole; either half on its own is replaced.
        if (whole[i].isHighSurrogate() && i + 1 < whole.size() && whole[i + 1].isLowSurrogate())
            ++i;
        else if (whole[i].isSurrogate())
            whole[i] = QChar::ReplacementCharacter;
    }
    return whole.toUtf8();
}

QString encoded(QStringView text, bool (*inSet)(uchar))
{
    QString out;
    appendEncoded(out, utf8Of(text), inSet);
    return out;
}

void appendCharacterReference(QString &out, char32_t value)
{
    // Written already escaped, because appendEncoded would leave "&" and ";" bare. U+20AC becomes
    // "%26%238364%3B".
    out += QStringLiteral("%26%23") + QString::number(quint32(value)) + QStringLiteral("%3B");
}

// The code points of text, a lone surrogate as U+FFFD.
std::u32string codePoints(QStringView text)
{
    std::u32string points;
    points.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A pair counts as one code point, so callers encode it, or write its reference, as a
        // single character.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            points += QChar::surrogateToUcs4(c, text[i + 1]);
            ++i;
        } else {
            points += c.isSurrogate() ? char32_t(0xFFFD) : char32_t(c.unicode());
        }
    }
    return points;
}

// The Encoding Standard's ISO-2022-JP encoder, over the whole query in one
// run: escapes only where the set changes, and back to ASCII at the end.
// JIS X 0208's pairs are EUC-JP's bytes less their high bits.
QString iso2022JpQuery(QStringView query)
{
    static constexpr char16_t Katakana[] = {
        0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5,
        0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3,
        0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC,
        0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4,
        0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x309B, 0x309C};
    QStringEncoder eucJp("euc-jp", QStringConverter::Flag::Stateless);
    enum class State { Ascii, Roman, Jis0208 } state = State::Ascii;
    QString out;
    QByteArray bytes;
    // bytes collects raw output not yet escaped. It has to be flushed before a reference goes
    // straight into out, or the two would change places.
    auto flush = [&] {
        appendEncoded(out, bytes, inSpecialQuerySet);
        bytes.clear();
    };
    const std::u32string points = codePoints(query);
    // The loop does not advance by itself: a branch that only changes the character set adds the
    // escape sequence and comes round again with the same character, which is then written in the
    // new state.
    for (size_t index = 0; index < points.size();) {
        char32_t c = points[index];
        const bool ascii = c < 0x80;
        // Left raw, these shift and escape controls could be read as a change of set, so U+FFFD
        // stands in for them. In the Jis0208 state the ASCII branch below switches first, and the
        // next round arrives here.
        if (state != State::Jis0208 && (c == 0x0E || c == 0x0F || c == 0x1B)) {
            flush();
            appendCharacterReference(out, 0xFFFD);
            ++index;
            continue;
        }
        if (state == State::Ascii && ascii) {
            bytes += char(c);
            ++index;
            continue;
        }
        // The Roman set differs from ASCII in two places: 0x5C is the yen sign and 0x7E the
        // overline. A real backslash or tilde therefore falls through to the switch back to ASCII.
        if (state == State::Roman && ((ascii && c != 0x5C && c != 0x7E) || c == 0xA5 || c == 0x203E)) {
            bytes += char(c == 0xA5 ? 0x5C : c == 0x203E ? 0x7E : c);
            ++index;
            continue;
        }
        if (ascii) {
            bytes += "\x1B(B";
            state = State::Ascii;
            continue;
        }
        if (c == 0xA5 || c == 0x203E) {
            bytes += "\x1B(J";
            state = State::Roman;
            continue;
        }
        // Only the copy in c is replaced here and below; a reference written further down still
        // names the original character.
        if (c == 0x2212)
            c = 0xFF0D;
        // The table matches the range one to one: U+FF71 is at index 16, which holds the
        // full-width U+30A2.
        if (c >= 0xFF61 && c <= 0xFF9F)
            c = Katakana[c - 0xFF61];
        QByteArray pair;
        if (c < 0x10000 && eucJp.isValid()) {
            const char16_t unit = char16_t(c);
            pair = eucJp.encode(QStringView(&unit, 1));
            // JIS X 0208 characters are exactly two bytes from 0xA1 up. EUC-JP's three-byte form
            // belongs to JIS X 0212, which this encoding cannot carry, so such characters end as
            // references.
            if (eucJp.hasError() || pair.size() != 2 || uchar(pair[0]) < 0xA1 || uchar(pair[1]) < 0xA1)
                pair.clear();
            eucJp.resetState();
        }
        if (pair.isEmpty()) {
            // The reference is ASCII text, so the set must go back to ASCII before it.
            if (state == State::Jis0208) {
                bytes += "\x1B(B";
                state = State::Ascii;
            }
            flush();
            appendCharacterReference(out, points[index]);
            ++index;
            continue;
        }
        if (state != State::Jis0208) {
            bytes += "\x1B$B";
            state = State::Jis0208;
            continue;
        }
        // U+65E5 is C6 FC in EUC-JP and so 46 7C here; a query of that one character comes out as
        // "%1B$BF|%1B(B".
        bytes += char(uchar(pair[0]) - 0x80);
        bytes += char(uchar(pair[1]) - 0x80);
        ++index;
    }
    if (state != State::Ascii)
        bytes += "\x1B(B";
    flush();
    return out;
}

// The name ICU knows for the encoder the Encoding Standard means.
QByteArray encoderName(const QByteArray &encoding)
{
    if (encoding == "euc-kr")
        return "windows-949"; // the standard's EUC-KR is the whole of it
    return encoding;
}

// The query in the page's encoding; what it cannot hold becomes "&#N;",
// escaped, as browsers write it.
QString encodedQuery(QStringView query, const QByteArray &encoding)
{
    if (encoding.isEmpty() || encoding == "utf-8" || encoding == "utf-16be" || encoding == "utf-16le"
        || encoding == "replacement")
        return encoded(query, inSpecialQuerySet);
    if (encoding == "iso-2022-jp")
        return iso2022JpQuery(query);
    const QByteArray name = encoderName(encoding);
    QStringEncoder encoder(name.constData(), QStringConverter::Flag::Stateless);
    QStringDecoder decoder(name.constData(), QStringConverter::Flag::Stateless);
    // Without a converter for the encoding, the query is written as UTF-8 rather than dropped.
    if (!encoder.isValid() || !decoder.isValid())
        return encoded(query, inSpecialQuerySet);
    QString out;
    for (const char32_t value : codePoints(query)) {
        if (value < 0x80) {
            appendEncoded(out, QByteArray(1, char(value)), inSpecialQuerySet);
            continue;
        }
        const QString codePoint = QString::fromUcs4(&value, 1);
        const QByteArray bytes = encoder.encode(codePoint);
        // Only what comes back as it went is the encoding's own.
        if (!encoder.hasError() && QString(decoder.decode(bytes)) == codePoint)
            appendEncoded(out, bytes, inSpecialQuerySet);
        else
            appendCharacterReference(out, value);
        // Reset after each character, so an error on one does not count against the next.
        encoder.resetState();
        decoder.resetState();
    }
    return out;
}

bool isSlash(QChar c)
{
    // In http and https addresses browsers let a backslash separate like a slash.
    return c == u'/' || c == u'\\';
}

bool isSingleDot(const QString &segment)
{
    // The escaped form counts too, since path text keeps its escapes and "%2e" would otherwise
    // stay as a segment of its own.
    return segment == QLatin1String(".") || segment.compare(QLatin1String("%2e"), Qt::CaseInsensitive) == 0;
}

bool isDoubleDot(const QString &segment)
{
    static const char *const forms[] = {"..", ".%2e", "%2e.", "%2e%2e"};
    for (const char *form : forms) {
        if (segment.compare(QLatin1String(form), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

int defaultPort(const QString &scheme)
{
    // Two cases are enough, because parse turns away schemes other than http and https before
    // asking.
    return scheme == QLatin1String("https") ? 443 : 80;
}

QByteArray percentDecoded(const QByteArray &bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    auto hexValue = [](char c) {
        return c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f'  ? c - 'a' + 10
            : c >= 'A' && c <= 'F'  ? c - 'A' + 10
                                    : -1;
    };
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // A "%" without two hex digits behind it is kept as it is: "%41" becomes "A", "%4" stays
        // "%4".
        if (bytes[i] == '%' && i + 2 < bytes.size() && hexValue(bytes[i + 1]) >= 0 && hexValue(bytes[i + 2]) >= 0) {
            out += char(hexValue(bytes[i + 1]) * 16 + hexValue(bytes[i + 2]));
            i += 2;
        } else {
            out += bytes[i];
        }
    }
    return out;
}

bool isForbiddenDomainCodePoint(QChar c)
{
    const char16_t u = c.unicode();
    // The first test keeps NUL from strchr, which would match its terminator; the bound of 0x80
    // keeps the cast to char from turning a wider character into one of the list.
    return u <= 0x20 || u == 0x7F || (u < 0x80 && std::strchr("#%/:<>?@[\\]^|", char(u)));
}

bool endsInANumber(const QString &domain)
{
    QStringList parts = domain.split(u'.');
    // One trailing dot is ignored, so "1.2.3.4." still counts as an address.
    if (parts.last().isEmpty()) {
        if (parts.size() == 1)
            return false;
        parts.removeLast();
    }
    // The last part alone decides: "1.2.3.foo" is a name, while "foo.1" goes to parseIpv4 and is
    // refused there.
    const QString &last = parts.last();
    if (!last.isEmpty() && std::all_of(last.begin(), last.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return true;
    if (last.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const QStringView digits = QStringView(last).sliced(2);
        // True for a bare "0x" as well, which ipv4Number reads as zero.
        return std::all_of(digits.begin(), digits.end(),
                           [](QChar c) { return QStringLiteral("0123456789abcdefABCDEF").contains(c); });
    }
    return false;
}

// One part of an IPv4 address, in decimal, octal (0...) or hex (0x...).
std::optional<quint64> ipv4Number(QStringView part)
{
    if (part.isEmpty())
        return std::nullopt;
    // The prefix picks the radix: "010" is 8 and "0x10" is 16, while a lone "0" stays decimal.
    int radix = 10;
    if (part.size() >= 2 && part[0] == u'0' && (part[1] == u'x' || part[1] == u'X')) {
        part = part.sliced(2);
        radix = 16;
    } else if (part.size() >= 2 && part[0] == u'0') {
        part = part.sliced(1);
        radix = 8;
    }
    if (part.isEmpty())
        return 0;
    quint64 value = 0;
    for (const QChar c : part) {
        const int digit = c >= u'0' && c <= u'9' ? c.unicode() - '0'
            : c >= u'a' && c <= u'f'             ? c.unicode() - 'a' + 10
            : c >= u'A' && c <= u'F'             ? c.unicode() - 'A' + 10
                                                 : 99;
        if (digit >= radix)
            return std::nullopt;
        value = value * quint64(radix) + quint64(digit);
        if (value > 0xFFFFFFFFull * 256)
            value = 0xFFFFFFFFull * 256; // far past any bound; stays past it
    }
    return value;
}

} // namespace

std::optional<QString> BrowserUrl::parseIpv4(const QString &input)
{
    QStringList parts = input.split(u'.');
    if (parts.last().isEmpty() && parts.size() > 1)
        parts.removeLast();
    if (parts.size() > 4)
        return std::nullopt;
    std::array<quint64, 4> numbers {};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const std::optional<quint64> number = ipv4Number(parts.at(i));
        if (!number)
            return std::nullopt;
        numbers[size_t(i)] = *number;
    }
    const qsizetype count = parts.size();
    // Only the last part may exceed one byte.
    for (qsizetype i = 0; i + 1 < count; ++i) {
        if (numbers[size_t(i)] > 255)
            return std::nullopt;
    }
    // The last part fills all the bytes the others leave. With two parts that is 24 bits, so the
    // limit is 1 << 24 and "127.1" means 127.0.0.1.
    if (numbers[size_t(count - 1)] >= (quint64(1) << (8 * (5 - count))))
        return std::nullopt;
    quint64 address = numbers[size_t(count - 1)];
    // The parts before the last take the bytes from the top down: "192.168.257" puts 192 and 168
    // in the first two, and 257 fills the rest as 1.1.
    for (qsizetype i = 0; i + 1 < count; ++i)
        address += numbers[size_t(i)] << (8 * (3 - i));
    return QStringLiteral("%1.%2.%3.%4")
        .arg((address >> 24) & 255)
        .arg((address >> 16) & 255)
        .arg((address >> 8) & 255)
        .arg(address & 255);
}

std::optional<QString> BrowserUrl::parseIpv6(const QString &input)
{
    std::array<quint16, 8> pieces {};
    int pieceIndex = 0;
    // Index of the piece just after "::", or -1 while none has been seen. The pieces from there on
    // are moved to the end once their number is known.
    int compress = -1;
    qsizetype p = 0;
    const qsizetype n = input.size();
    auto hex = [](QChar c) {
        return c >= u'0' && c <= u'9' ? c.unicode() - '0'
            : c >= u'a' && c <= u'f'  ? c.unicode() - 'a' + 10
            : c >= u'A' && c <= u'F'  ? c.unicode() - 'A' + 10
                                      : -1;
    };
    if (p < n && input[p] == u':') {
        if (p + 1 >= n || input[p + 1] != u':')
            return std::nullopt;
        p += 2;
        // The "::" takes up a piece itself, so it stands for at least one zero piece.
        compress = ++pieceIndex;
    }
    while (p < n) {
        if (pieceIndex == 8)
            return std::nullopt;
        if (input[p] == u':') {
            // With a second "::" the number of zeros in each could not be told.
            if (compress != -1)
                return std::nullopt;
            ++p;
            compress = ++pieceIndex;
            continue;
        }
        int value = 0;
        int length = 0;
        // At most four digits are taken; a fifth is neither a colon nor the end and is refused
        // below.
        while (length < 4 && p < n && hex(input[p]) >= 0) {
            value = value * 16 + hex(input[p]);
            ++p;
            ++length;
        }
        if (p < n && input[p] == u'.') {
            // An IPv4 address in the last two pieces.
            if (length == 0)
                return std::nullopt;
            // The digits just read as hex belong to a decimal number, so they are read again from
            // their start.
            p -= length;
            if (pieceIndex > 6)
                return std::nullopt;
            int numbersSeen = 0;
            while (p < n) {
                int ipv4Piece = -1;
                if (numbersSeen > 0) {
                    if (input[p] == u'.' && numbersSeen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (p >= n || !input[p].isDigit() || input[p].unicode() > 0x7F)
                    return std::nullopt;
                while (p < n && input[p] >= u'0' && input[p] <= u'9') {
                    const int number = input[p].unicode() - '0';
                    // -1 means no digit yet. A zero followed by another digit is refused, so no
                    // part has a leading zero.
                    if (ipv4Piece == -1)
                        ipv4Piece = number;
                    else if (ipv4Piece == 0)
                        return std::nullopt;
                    else
                        ipv4Piece = ipv4Piece * 10 + number;
                    if (ipv4Piece > 255)
                        return std::nullopt;
                    ++p;
                }
                // Two decimal numbers share one piece: 192 and 168 give 0xC0A8. The index moves on
                // after the second and the fourth.
                pieces[size_t(pieceIndex)] = quint16(pieces[size_t(pieceIndex)] * 0x100 + ipv4Piece);
                ++numbersSeen;
                if (numbersSeen == 2 || numbersSeen == 4)
                    ++pieceIndex;
            }
            if (numbersSeen != 4)
                return std::nullopt;
            break;
        }
        if (p < n && input[p] == u':') {
            ++p;
            // A single colon at the very end is refused; in "1::" the second colon is still to
            // come and is handled at the top of the loop.
            if (p >= n)
                return std::nullopt;
        } else if (p < n) {
            return std::nullopt;
        }
        pieces[size_t(pieceIndex)] = quint16(value);
        ++pieceIndex;
    }
    if (compress != -1) {
        // For "1::2" the pieces are 1, 0, 2 with compress 2 and pieceIndex 3, so one swap moves
        // the 2 to the last place and zeros fill the gap.
        int swaps = pieceIndex - compress;
        pieceIndex = 7;
        while (pieceIndex != 0 && swaps > 0) {
            std::swap(pieces[size_t(pieceIndex)], pieces[size_t(compress + swaps - 1)]);
            --pieceIndex;
            --swaps;
        }
    } else if (pieceIndex != 8) {
        return std::nullopt;
    }
    // The first longest run of two or more zero pieces is written "::".
    int bestStart = -1;
    // Starting at 1 leaves a single zero piece written out, and comparing with ">" lets the
    // earlier of two equal runs win.
    int bestLength = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && pieces[size_t(j)] == 0)
            ++j;
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    QString out;
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && pieces[size_t(i)] == 0)
            continue;
        ignore0 = false;
        if (i == bestStart) {
            // Past the start, the piece before has already written its colon, so one more
            // completes the "::".
            out += i == 0 ? QStringLiteral("::") : QStringLiteral(":");
            ignore0 = true;
            continue;
        }
        out += QString::number(pieces[size_t(i)], 16);
        if (i != 7)
            out += u':';
    }
    return out;
}

std::optional<QString> BrowserUrl::parseHost(const QString &input)
{
    if (input.startsWith(u'[')) {
        if (!input.endsWith(u']') || input.size() < 2)
            return std::nullopt;
        const std::optional<QString> address = parseIpv6(input.sliced(1, input.size() - 2));
        if (!address)
            return std::nullopt;
        return u'[' + *address + u']';
    }
    // Decoded before any check, so an escaped delimiter such as "%2F" is caught as forbidden and
    // "%41.com" becomes "a.com".
    const QString domain = QString::fromUtf8(percentDecoded(input.toUtf8()));
    QString ascii;
    if (std::all_of(domain.begin(), domain.end(), [](QChar c) { return c.unicode() < 0x80; })) {
        ascii = domain.toLower();
    } else {
        // IDNA, as UTS #46 maps it, without its transitional mappings.
        ascii = QString::fromLatin1(QUrl::toAce(domain));
        if (ascii.isEmpty())
            return std::nullopt;
    }
    if (ascii.isEmpty() || std::any_of(ascii.begin(), ascii.end(), isForbiddenDomainCodePoint)
        || !Punycode::labelsValid(ascii))
        return std::nullopt;
    // Tested on the mapped name, so digits that IDNA maps to ASCII count as digits too.
    if (endsInANumber(ascii))
        return parseIpv4(ascii);
    return ascii;
}

BrowserUrl::Result BrowserUrl::parse(const QString &raw, const BrowserUrl *base, const QByteArray &encoding)
{
    Result result;
    // Leading and trailing C0 controls and spaces go; tabs and newlines
    // anywhere go too.
    qsizetype first = 0;
    qsizetype last = raw.size();
    while (first < last && raw[first].unicode() <= 0x20)
        ++first;
    while (last > first && raw[last - 1].unicode() <= 0x20)
        --last;
    QString input;
    input.reserve(last - first);
    for (qsizetype i = first; i < last; ++i) {
        const QChar c = raw[i];
        if (c != u'\t' && c != u'\n' && c != u'\r')
            input += c;
    }
    // Stored before the first return, so the cleaned text is there whatever the outcome.
    result.cleaned = input;
    const qsizetype n = input.size();
    qsizetype p = 0;
    BrowserUrl url;

    // The scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
    qsizetype colon = -1;
    // The bound matters: isLetter() also accepts letters outside ASCII. In "a/b:c" the slash ends
    // the scan, so the colon there makes no scheme.
    if (n > 0 && input[0].unicode() < 0x80 && input[0].isLetter()) {
        qsizetype i = 1;
        while (i < n && input[i].unicode() < 0x80
               && (input[i].isLetterOrNumber() || input[i] == u'+' || input[i] == u'-' || input[i] == u'.'))
            ++i;
        if (i < n && input[i] == u':')
            colon = i;
    }

    enum class Next { Authority, Relative };
    Next next = Next::Relative;
    if (colon > 0) {
        url.m_scheme = input.left(colon).toLower();
        if (url.m_scheme != QLatin1String("http") && url.m_scheme != QLatin1String("https")) {
            result.outcome = Outcome::OtherScheme;
            return result;
        }
        p = colon + 1;
        if (base && base->m_scheme == url.m_scheme && !(p + 1 < n && input[p] == u'/' && input[p + 1] == u'/')) {
            next = Next::Relative; // "http:picture.png" on an http page is relative
        } else {
            next = Next::Authority;
            // Any number of slashes will do, even none: without a base, "http:example.org" has the
            // host example.org.
            while (p < n && isSlash(input[p]))
                ++p;
        }
    } else {
        // A relative address means nothing without a base.
        if (!base)
            return result;
        url.m_scheme = base->m_scheme;
    }

    // Reads segments from p up to "?", "#" or the end and resolves dots as it goes: "/a/b/../c" is
    // stored as "a", "c". With fromSlash the leading slash is skipped first, so it does not yield
    // an empty segment.
    auto parsePath = [&](bool fromSlash) {
        if (fromSlash && p < n && isSlash(input[p]))
            ++p;
        QString buffer;
        for (;; ++p) {
            const bool end = p >= n || input[p] == u'?' || input[p] == u'#';
            if (end || isSlash(input[p])) {
                if (isDoubleDot(buffer)) {
                    // Going up from the root stays at the root.
                    if (!url.m_path.isEmpty())
                        url.m_path.removeLast();
                    // A dot segment at the end leaves an empty last segment, so "/a/b/.." is
                    // written "/a/".
                    if (end)
                        url.m_path.append(QString());
                } else if (isSingleDot(buffer)) {
                    if (end)
                        url.m_path.append(QString());
                } else {
                    url.m_path.append(buffer);
                }
                buffer.clear();
                if (end)
                    break;
                continue;
            }
            // A surrogate pair is encoded in one go; taken singly, each half would become U+FFFD.
            const qsizetype length = input[p].isHighSurrogate() && p + 1 < n ? 2 : 1;
            buffer += encoded(QStringView(input).sliced(p, length), inPathSet);
            p += length - 1;
        }
    };
    // Expects p where parsePath stopped. A "?" after the "#" belongs to the fragment, because the
    // "#" is found first.
    auto parseRest = [&] {
        if (p < n && input[p] == u'?') {
            const qsizetype hash = input.indexOf(u'#', p + 1);
            const qsizetype end = hash < 0 ? n : hash;
            url.m_query = encodedQuery(QStringView(input).sliced(p + 1, end - p - 1), encoding);
            p = end;
        }
        if (p < n && input[p] == u'#')
            url.m_fragment = encoded(QStringView(input).sliced(p + 1), inFragmentSet);
    };

    // base is not null in this branch: Relative is left standing only where a base was given.
    if (next == Next::Relative) {
        // "//host/x" takes nothing but the scheme from the base.
        if (p < n && isSlash(input[p]) && p + 1 < n && isSlash(input[p + 1])) {
            p += 2;
            while (p < n && isSlash(input[p]))
                ++p;
            next = Next::Authority;
        } else {
            url.m_username = base->m_username;
            url.m_password = base->m_password;
            url.m_host = base->m_host;
            url.m_port = base->m_port;
            if (p < n && isSlash(input[p])) {
                parsePath(true);
            } else {
                url.m_path = base->m_path;
                // Nothing, or only a fragment, keeps the page's query; a
                // query of its own replaces it; a path starts a new one.
                if (p >= n || input[p] == u'#') {
                    url.m_query = base->m_query;
                } else if (input[p] != u'?') {
                    // The base's last segment is its document: "c.png" on "/a/b.html" gives
                    // "/a/c.png".
                    if (!url.m_path.isEmpty())
                        url.m_path.removeLast();
                    parsePath(false);
                }
            }
            parseRest();
            result.outcome = Outcome::Parsed;
            result.url = url;
            return result;
        }
    }

    // The authority: up to a slash, "?" or "#"; credentials before its
    // last "@".
    qsizetype end = p;
    while (end < n && !isSlash(input[end]) && input[end] != u'?' && input[end] != u'#')
        ++end;
    QString authority = input.sliced(p, end - p);
    // The last "@" counts, so "a@b@host" has the user name "a@b", stored as "a%40b".
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0) {
        const QString userinfo = authority.left(at);
        // The first colon ends the user name; later ones belong to the password.
        const qsizetype separator = userinfo.indexOf(u':');
        url.m_username =
            encoded(QStringView(userinfo).left(separator < 0 ? userinfo.size() : separator), inUserinfoSet);
        if (separator >= 0)
            url.m_password = encoded(QStringView(userinfo).sliced(separator + 1), inUserinfoSet);
        authority = authority.sliced(at + 1);
    }
    qsizetype portAt = -1;
    // Colons inside brackets are part of an IPv6 address and do not start the port.
    bool inBrackets = false;
    for (qsizetype i = 0; i < authority.size(); ++i) {
        if (authority[i] == u'[')
            inBrackets = true;
        else if (authority[i] == u']')
            inBrackets = false;
        else if (authority[i] == u':' && !inBrackets) {
            portAt = i;
            break;
        }
    }
    const QString hostText = portAt < 0 ? authority : authority.left(portAt);
    if (hostText.isEmpty())
        return result;
    const std::optional<QString> host = parseHost(hostText);
    if (!host)
        return result;
    url.m_host = *host;
    if (portAt >= 0) {
        const QStringView port = QStringView(authority).sliced(portAt + 1);
        // A colon with no digits after it, as in "host:", is accepted and sets no port.
        if (!port.isEmpty()) {
            quint32 value = 0;
            for (const QChar c : port) {
                if (c < u'0' || c > u'9')
                    return result;
                value = value * 10 + quint32(c.unicode() - '0');
                // Checked at each digit, so a long run of digits cannot overflow value.
                if (value > 65535)
                    return result;
            }
            url.m_port = int(value) == defaultPort(url.m_scheme) ? -1 : int(value);
        }
    }
    p = end;
    parsePath(true);
    parseRest();
    result.outcome = Outcome::Parsed;
    result.url = url;
    return result;
}

QString BrowserUrl::href() const
{
    QString out = m_scheme + QStringLiteral("://");
    // A password without a user name still needs the "@" and is written ":password@".
    if (!m_username.isEmpty() || !m_password.isEmpty()) {
        out += m_username;
        if (!m_password.isEmpty())
            out += u':' + m_password;
        out += u'@';
    }
    out += m_host;
    if (m_port >= 0)
        out += u':' + QString::number(m_port);
    // Each segment brings its own slash, so "a" followed by an empty segment is written "/a/".
    for (const QString &segment : m_path)
        out += u'/' + segment;
    if (m_path.isEmpty())
        out += u'/';
    // Presence is tested, not content, so an address ending in a bare "?" keeps it.
    if (m_query)
        out += u'?' + *m_query;
    if (m_fragment)
        out += u'#' + *m_fragment;
    return out;
}
