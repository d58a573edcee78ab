/*
 * Chooses an image address for a fixed screen from srcset text and the sources of a picture. Each
 * source is tested for its media and type, and the first that passes and yields a candidate wins;
 * otherwise the image's own srcset is used. A srcset is split into addresses with descriptors,
 * which are turned into densities so that widths and pixel ratios can be compared. Media queries
 * are answered by small parsers in which an absent optional means unknown, kept apart from a plain
 * false so that "not" cannot turn it into a match.
 */
#include "download/image_candidates.h"

#include <optional>

#include <QRegularExpression>
#include <QStringList>

#include "net/charset.h"

namespace ImageCandidates {

namespace {

// The screen a choice is made for.
constexpr double ViewportWidth = 1920; // CSS pixels
constexpr double ViewportHeight = 1080;
// Answers resolution queries only; it plays no part in the densities of a srcset, where the
// largest wins anyway.
constexpr double PixelRatio = 2;
constexpr double FontSize = 16; // CSS pixels of 1em

bool isAsciiWhitespace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r';
}

std::optional<double> floatingPoint(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("^-?(\\d+(\\.\\d+)?|\\.\\d+)([eE][-+]?\\d+)?$"));
    if (!number.match(text).hasMatch())
        return std::nullopt;
    return text.toDouble();
}

std::optional<qint64> nonNegativeInteger(const QString &text)
{
    // Checked digit by digit because toLongLong() would accept signs and surrounding spaces. A
    // number too large for 64 bits passes this check but fails the conversion, and so gives
    // nothing as well.
    if (text.isEmpty() || !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// One candidate's descriptors, by the standard's rules; nothing when they
// are an error.
std::optional<double> densityOf(const QStringList &descriptors)
{
    std::optional<qint64> width;
    std::optional<double> density;
    std::optional<qint64> height;
    for (const QString &descriptor : descriptors) {
        // Needs a descriptor that is not empty; parseSrcset() appends no empty ones.
        const QChar last = descriptor.back();
        const QString value = descriptor.chopped(1);
        if (last == u'w') {
            const std::optional<qint64> w = nonNegativeInteger(value);
            // A width may follow a height, so "600h 800w" is valid, but a second width or a mix
            // with a density is an error.
            if (width || density || !w || *w == 0)
                return std::nullopt;
            width = w;
        } else if (last == u'x') {
            const std::optional<double> x = floatingPoint(value);
            if (width || density || height || !x || *x < 0)
                return std::nullopt;
            density = x;
        } else if (last == u'h') {
            const std::optional<qint64> h = nonNegativeInteger(value);
            if (height || density || !h || *h == 0)
                return std::nullopt;
            height = h;
        } else {
            return std::nullopt;
        }
    }
    // A height is allowed only beside a width, and its value does not enter the density.
    if (height && !width)
        return std::nullopt;
    // Without sizes, a width is the viewport's: 100vw.
    if (width)
        return double(*width) / ViewportWidth;
    // An address without descriptors counts as 1x. A width is divided by 1920 above, so "3840w"
    // gives 2.0 and ties with "2x".
    return density.value_or(1.0);
}

} // namespace

// Walks the text once with a single index: separators, then an address, then its descriptors up to
// a comma outside parentheses. For "a.jpg, b.jpg 2x" it gives a.jpg with 1.0 and b.jpg with 2.0.
QList<Candidate> parseSrcset(const QString &input)
{
    QList<Candidate> candidates;
    qsizetype at = 0;
    const qsizetype end = input.size();
    for (;;) {
        while (at < end && (isAsciiWhitespace(input[at]) || input[at] == u','))
            ++at;
        if (at >= end)
            return candidates;
        const qsizetype urlStart = at;
        // Only whitespace ends an address, so a comma within it stays part of it.
        while (at < end && !isAsciiWhitespace(input[at]))
            ++at;
        QString url = input.sliced(urlStart, at - urlStart);
        QStringList descriptors;
        // A comma right at the address's end closes the candidate, so what follows is the next
        // address and not a descriptor.
        if (url.endsWith(u',')) {
            while (url.endsWith(u','))
                url.chop(1);
        } else {
            while (at < end && isAsciiWhitespace(input[at]))
                ++at;
            // Parentheses are tracked so that a comma or space inside them does not split a
            // descriptor.
            enum class State { InDescriptor, InParens, AfterDescriptor } state = State::InDescriptor;
            QString current;
            for (bool done = false; !done;) {
                if (at >= end) {
                    // The text may end in the middle of a descriptor, even in an open parenthesis;
                    // what was gathered still counts and is judged by densityOf().
                    if (state != State::AfterDescriptor && !current.isEmpty())
                        descriptors.append(current);
                    break;
                }
                const QChar c = input[at];
                switch (state) {
                case State::InDescriptor:
                    if (isAsciiWhitespace(c)) {
                        if (!current.isEmpty())
                            descriptors.append(std::exchange(current, QString()));
                        state = State::AfterDescriptor;
                    } else if (c == u',') {
                        if (!current.isEmpty())
                            descriptors.append(current);
                        // The step at the loop's foot still runs, so the comma is consumed before
                        // the next candidate begins.
                        done = true;
                    } else {
                        if (c == u'(')
                            state = State::InParens;
                        current += c;
                    }
                    break;
                case State::InParens:
                    if (c == u')')
                        state = State::InDescriptor;
                    current += c;
                    break;
                case State::AfterDescriptor:
                    if (!isAsciiWhitespace(c)) {
                        state = State::InDescriptor;
                        // Skips the step forward, so that a comma or an opening parenthesis here
                        // gets its meaning from InDescriptor.
                        continue; // the same character again
                    }
                    break;
                }
                ++at;
            }
        }
        // An error in the descriptors costs this candidate alone; the walk goes on after its
        // comma.
        if (const std::optional<double> density = densityOf(descriptors); density && !url.isEmpty())
            candidates.append({url, *density});
    }
}

QString largest(const QString &srcset)
{
    const QList<Candidate> candidates = parseSrcset(srcset);
    const Candidate *best = nullptr;
    for (const Candidate &candidate : candidates) {
        // Strictly greater, so the first of several equal candidates wins: of "a 3840w, b 2x",
        // both 2.0, a is taken.
        if (!best || candidate.density > best->density)
            best = &candidate;
    }
    return best ? best->url : QString();
}

namespace {

// A length or resolution of a media feature, in CSS pixels or dppx.
std::optional<double> featureValue(const QString &feature, const QString &text)
{
    // Units match in lower case only, which holds because queryFits() lowers the whole query
    // first.
    static const QRegularExpression valueAndUnit(QStringLiteral("^(-?(?:\\d+(?:\\.\\d+)?|\\.\\d+))([a-z]*)$"));
    const QRegularExpressionMatch match = valueAndUnit.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const double number = match.captured(1).toDouble();
    const QString unit = match.captured(2);
    // Pixel ratios are plain numbers; a unit makes the value unknown.
    if (feature.contains(QLatin1String("device-pixel-ratio")))
        return unit.isEmpty() ? std::optional<double>(number) : std::nullopt;
    if (feature.endsWith(QLatin1String("resolution"))) {
        if (unit == QLatin1String("dppx") || unit == QLatin1String("x"))
            return number;
        // CSS counts 96 dots per inch as 1 dppx, so 192dpi gives 2. For dpcm the 2.54 centimetres
        // of an inch come in first.
        if (unit == QLatin1String("dpi"))
            return number / 96;
        if (unit == QLatin1String("dpcm"))
            return number * 2.54 / 96;
        return std::nullopt;
    }
    // Zero is the one length that may stand without a unit.
    if (unit == QLatin1String("px") || (unit.isEmpty() && number == 0))
        return number;
    // Media queries measure em by the initial font size, not by the page's own, so 48em is 768
    // pixels here.
    if (unit == QLatin1String("em") || unit == QLatin1String("rem"))
        return number * FontSize;
    if (unit == QLatin1String("vw"))
        return number * ViewportWidth / 100;
    if (unit == QLatin1String("vh"))
        return number * ViewportHeight / 100;
    return std::nullopt;
}

// The screen's value of a range feature, by its name without min- or max-.
std::optional<double> screenValue(const QString &name)
{
    if (name == QLatin1String("width") || name == QLatin1String("device-width"))
        return ViewportWidth;
    if (name == QLatin1String("height") || name == QLatin1String("device-height"))
        return ViewportHeight;
    if (name == QLatin1String("resolution") || name == QLatin1String("-webkit-device-pixel-ratio"))
        return PixelRatio;
    return std::nullopt;
}

bool compare(double screen, const QString &op, double value)
{
    if (op == QLatin1String("<"))
        return screen < value;
    if (op == QLatin1String("<="))
        return screen <= value;
    if (op == QLatin1String(">"))
        return screen > value;
    if (op == QLatin1String(">="))
        return screen >= value;
    // What remains is "=", an exact comparison.
    return screen == value;
}

// One parenthesised media feature, without its parentheses.
std::optional<bool> featureFits(const QString &feature)
{
    const QString text = feature.simplified();
    // The two-character operators come first in the pattern; otherwise "<" would match alone and
    // leave "=1200px" as the value. "width >= 1200px" compares 1920 with 1200 and fits.
    static const QRegularExpression range(QStringLiteral("^([a-z-]+)\\s*(<=|>=|<|>|=)\\s*(\\S+)$"));
    if (const QRegularExpressionMatch match = range.match(text); match.hasMatch()) {
        const std::optional<double> screen = screenValue(match.captured(1));
        const std::optional<double> value = featureValue(match.captured(1), match.captured(3));
        if (!screen || !value)
            return std::nullopt;
        return compare(*screen, match.captured(2), *value);
    }
    const qsizetype colon = text.indexOf(u':');
    const QString name = (colon < 0 ? text : text.first(colon)).trimmed();
    const QString value = colon < 0 ? QString() : text.sliced(colon + 1).trimmed();
    if (colon < 0) {
        // A feature on its own is true where it is not zero or none.
        if (name == QLatin1String("color") || name == QLatin1String("hover") || name == QLatin1String("pointer")
            || screenValue(name))
            return true;
        return std::nullopt;
    }
    // The screen is wider than high, hence landscape; the colour scheme is taken to be light.
    if (name == QLatin1String("orientation"))
        return value == QLatin1String("landscape");
    if (name == QLatin1String("prefers-color-scheme"))
        return value == QLatin1String("light");
    QString base = name;
    QString op = QStringLiteral("=");
    for (const auto &[prefix, comparison] : {std::pair {QLatin1String("min-"), QLatin1String(">=")},
                                             std::pair {QLatin1String("max-"), QLatin1String("<=")},
                                             std::pair {QLatin1String("-webkit-min-"), QLatin1String(">=")},
                                             std::pair {QLatin1String("-webkit-max-"), QLatin1String("<=")}}) {
        // Tests name and not base, so at most one prefix applies. "-webkit-min-device-pixel-ratio"
        // loses "-webkit-min-" and gets "-webkit-" back, the form screenValue() knows; with the
        // value 1.5 the question becomes 2 >= 1.5. Without a prefix the comparison stays "=".
        if (name.startsWith(prefix)) {
            base = name.sliced(prefix.size());
            op = comparison;
            if (prefix.startsWith(u'-'))
                base.prepend(QLatin1String("-webkit-"));
        }
    }
    const std::optional<double> screen = screenValue(base);
    const std::optional<double> number = featureValue(base, value);
    // An unknown feature or unit is reported as such, not as false, so that queryFits() can reject
    // the whole query.
    if (!screen || !number)
        return std::nullopt;
    return compare(*screen, op, *number);
}

// One media query: [not|only] [type] [and (feature)]..., or features
// joined by "and".
bool queryFits(const QString &query)
{
    QString rest = query.trimmed().toLower();
    bool negated = false;
    if (rest.startsWith(QLatin1String("not "))) {
        negated = true;
        rest = rest.sliced(4).trimmed();
    } else if (rest.startsWith(QLatin1String("only "))) {
        rest = rest.sliced(5).trimmed();
    }
    bool fits = true;
    if (!rest.startsWith(u'(')) {
        const qsizetype space = rest.indexOf(u' ');
        const QString type = space < 0 ? rest : rest.first(space);
        if (type != QLatin1String("all") && type != QLatin1String("screen")) {
            // print, speech, and what no browser knows
            static const QStringList known {
                QStringLiteral("print"),   QStringLiteral("speech"),     QStringLiteral("tty"),
                QStringLiteral("tv"),      QStringLiteral("projection"), QStringLiteral("handheld"),
                QStringLiteral("braille"), QStringLiteral("embossed"),   QStringLiteral("aural")};
            if (!known.contains(type))
                return false; // malformed: not all, whatever "not" says
            // Not returned at once: the rest must still be parsed, and "not print" has to come out
            // true.
            fits = false;
        }
        rest = space < 0 ? QString() : rest.sliced(space).trimmed();
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1String("and ")) && !rest.startsWith(QLatin1String("and(")))
                return false;
            rest = rest.sliced(3).trimmed();
        }
    }
    // Goes through the features even when one has already failed, since a later unknown one must
    // make the query false in spite of "not".
    while (!rest.isEmpty()) {
        if (!rest.startsWith(u'('))
            return false;
        const qsizetype close = rest.indexOf(u')');
        if (close < 0)
            return false;
        const std::optional<bool> feature = featureFits(rest.sliced(1, close - 1));
        if (!feature)
            return false; // unknown: not all
        fits = fits && *feature;
        rest = rest.sliced(close + 1).trimmed();
        if (rest.isEmpty())
            break;
        if (!rest.startsWith(QLatin1String("and")))
            return false;
        rest = rest.sliced(3).trimmed();
    }
    // Negation comes last and reaches only queries that parsed. "not all and (min-width: 3000px)"
    // fits, as 1920 >= 3000 is false.
    return negated ? !fits : fits;
}

} // namespace

bool mediaFits(const QString &media)
{
    if (media.trimmed().isEmpty())
        return true;
    const QStringList queries = media.split(u',');
    // The commas of a list mean "or", so one fitting query is enough. An empty item, as after a
    // trailing comma, has no known type and does not fit.
    return std::any_of(queries.begin(), queries.end(), queryFits);
}

bool typeIsSaved(const QString &type)
{
    if (type.trimmed().isEmpty())
        return true;
    const MimeType mime = extractMimeType(type.toUtf8());
    static const QList<QByteArray> saved {
        "image/jpeg", "image/jpg",  "image/pjpeg",  "image/png",
        "image/apng", "image/gif",  "image/webp",   "image/avif",
        "image/bmp",  "image/tiff", "image/heif",   "image/heic",
        "image/jxl",  "image/qoi",  "image/x-icon", "image/vnd.microsoft.icon",
    };
    // Only listed types pass, so a source of another type, such as image/svg+xml, is passed over
    // and the next one gets its chance.
    return mime.valid && saved.contains(mime.essence);
}

QString offeredUrl(const QString &srcset, const QList<Source> &pictureSources)
{
    // Order decides, not size: a later source with a larger candidate is not looked at once an
    // earlier one has given an address. A fitting source whose srcset yields no candidate does not
    // end the search.
    for (const Source &source : pictureSources) {
        if (!source.hasSrcset || !mediaFits(source.media) || !typeIsSaved(source.type))
            continue;
        if (QString chosen = largest(source.srcset); !chosen.isEmpty())
            return chosen;
    }
    return largest(srcset);
}

} // namespace ImageCandidates
