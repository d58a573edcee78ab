#include "download/html_document.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <gumbo.h>

#include "download/image_candidates.h"
#include "download/page_encoding.h"
#include "net/browser_url.h"

namespace {

const char *attribute(const GumboElement &element, const char *name)
{
    const GumboAttribute *a = gumbo_get_attribute(&element.attributes, name);
    return a ? a->value : nullptr;
}

bool isHtml(const GumboNode *node, GumboTag tag)
{
    return node && node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == tag
        && node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
}

// <picture>, which gumbo knows by its name only.
bool isPicture(const GumboNode *node)
{
    if (!isHtml(node, GUMBO_TAG_UNKNOWN))
        return false;
    GumboStringPiece name = node->v.element.original_tag;
    gumbo_tag_from_original_text(&name);
    return QByteArrayView(name.data, qsizetype(name.length)).compare("picture", Qt::CaseInsensitive) == 0;
}

// gumbo turns controls and noncharacters into U+FFFD, which the HTML
// Standard keeps (only NUL goes). Before the parse each becomes a
// character of its own in a corner of the Private Use Area, and comes
// back in what is read of the tree; a page that uses that corner itself
// keeps gumbo's way.
constexpr char32_t KeptBase = 0x10FF00;

bool replacedByGumbo(char32_t c)
{
    return (c >= 0x1 && c <= 0x8) || c == 0xB || (c >= 0xE && c <= 0x1F) || (c >= 0x7F && c <= 0x9F)
        || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFF) == 0xFFFE || (c & 0xFFFF) == 0xFFFF;
}

const std::vector<char32_t> &keptCharacters()
{
    static const std::vector<char32_t> all = [] {
        std::vector<char32_t> found;
        for (char32_t c = 1; c <= 0x10FFFF; c = (c < 0xFFFF || (c & 0xFFFF) >= 0xFFFE) ? c + 1 : (c | 0xFFFF) - 1) {
            if (replacedByGumbo(c))
                found.push_back(c);
        }
        return found;
    }();
    return all;
}

void appendUtf8(QByteArray &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The code point of the valid UTF-8 sequence at bytes[at], and its length;
// length 0 for a byte that starts none.
std::pair<char32_t, int> utf8At(const QByteArray &bytes, qsizetype at)
{
    const auto b = uchar(bytes[at]);
    const int length = b < 0x80  ? 1
        : b >= 0xC2 && b <= 0xDF ? 2
        : b >= 0xE0 && b <= 0xEF ? 3
        : b >= 0xF0 && b <= 0xF4 ? 4
                                 : 0;
    if (length == 0 || at + length > bytes.size())
        return {0, 0};
    char32_t c = length == 1 ? b : b & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        const auto next = uchar(bytes[at + i]);
        if ((next & 0xC0) != 0x80)
            return {0, 0};
        c = (c << 6) | (next & 0x3F);
    }
    const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
    if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return {0, 0};
    return {c, length};
}

// The page with each such character put aside; nothing when it has none,
// or uses the corner itself.
std::optional<QByteArray> withKeptCharacters(const QByteArray &utf8)
{
    const std::vector<char32_t> &kept = keptCharacters();
    std::optional<QByteArray> out;
    qsizetype copied = 0;
    for (qsizetype at = 0; at < utf8.size();) {
        const auto b = uchar(utf8[at]);
        if (b >= 0x20 && b < 0x7F) {
            ++at;
            continue;
        }
        const auto [c, length] = utf8At(utf8, at);
        if (length == 0) {
            ++at;
            continue;
        }
        if (c >= KeptBase && c < KeptBase + kept.size())
            return std::nullopt;
        if (replacedByGumbo(c)) {
            if (!out) {
                out.emplace();
                out->reserve(utf8.size() + 16);
            }
            out->append(utf8.constData() + copied, at - copied);
            const auto index = char32_t(std::lower_bound(kept.begin(), kept.end(), c) - kept.begin());
            appendUtf8(*out, KeptBase + index);
            copied = at + length;
        }
        at += length;
    }
    if (out)
        out->append(utf8.constData() + copied, utf8.size() - copied);
    return out;
}

// An attribute's value with the characters put aside back.
QString restored(const char *value, bool keptAside)
{
    QString text = QString::fromUtf8(value);
    if (!keptAside)
        return text;
    const std::vector<char32_t> &kept = keptCharacters();
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size()) {
            const char32_t c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            if (c >= KeptBase && c < KeptBase + kept.size()) {
                const char32_t original = kept[c - KeptBase];
                if (original < 0x10000) {
                    out += QChar(char16_t(original));
                } else {
                    out += QChar(QChar::highSurrogate(original));
                    out += QChar(QChar::lowSurrogate(original));
                }
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// What the walk finds, by pointers into the tree.
struct ImgFound
{
    const GumboElement *img;
    std::vector<const GumboElement *> sources; // of its <picture>, before it
};
struct Walk
{
    const char *baseHref = nullptr;
    bool baseSeen = false;
    const GumboElement *meta = nullptr; // the first that names an encoding
    QByteArray metaEncoding;
    std::vector<ImgFound> images;
};

// In tree order, with a stack of our own: a page can nest elements far
// deeper than a thread's stack would take in recursion.
void collect(const GumboNode *root, Walk &walk)
{
    std::vector<const GumboNode *> pending {root};
    while (!pending.empty()) {
        const GumboNode *node = pending.back();
        pending.pop_back();
        if (node->type != GUMBO_NODE_ELEMENT)
            continue; // template contents are GUMBO_NODE_TEMPLATE and stay out
        const GumboElement &element = node->v.element;
        // <base>, <meta> and <img> of SVG or MathML are not HTML's.
        const bool html = element.tag_namespace == GUMBO_NAMESPACE_HTML;
        if (html && element.tag == GUMBO_TAG_IMG) {
            ImgFound found {&element, {}};
            if (isPicture(node->parent)) {
                const GumboVector &siblings = node->parent->v.element.children;
                for (unsigned i = 0; i < siblings.length && siblings.data[i] != node; ++i) {
                    const auto *sibling = static_cast<const GumboNode *>(siblings.data[i]);
                    if (isHtml(sibling, GUMBO_TAG_SOURCE))
                        found.sources.push_back(&sibling->v.element);
                }
            }
            walk.images.push_back(std::move(found));
        } else if (html && element.tag == GUMBO_TAG_BASE && !walk.baseSeen) {
            // The first <base> with an href is the document's.
            if ((walk.baseHref = attribute(element, "href")))
                walk.baseSeen = true;
        } else if (html && element.tag == GUMBO_TAG_META && !walk.meta) {
            const QByteArray encoding = PageEncoding::metaEncoding(
                attribute(element, "charset"), attribute(element, "http-equiv"), attribute(element, "content"));
            if (!encoding.isEmpty()) {
                walk.meta = &element;
                walk.metaEncoding = encoding;
            }
        }
        for (unsigned i = element.children.length; i > 0; --i)
            pending.push_back(static_cast<const GumboNode *>(element.children.data[i - 1]));
    }
}

size_t attributeBytes(const GumboElement &element)
{
    size_t bytes = 0;
    for (const char *name : {"src", "srcset", "type", "media"}) {
        if (const char *value = attribute(element, name))
            bytes += std::strlen(value);
    }
    return bytes;
}

// Where a page's relative addresses go.
struct Base
{
    std::optional<BrowserUrl> url; // an http or https base
    QString otherScheme;           // a base of another scheme, as written: nothing relative is fetched
};

// What a browser's img.src gives for the attribute: the address
// resolved, or when it is none the attribute as the parser read it.
QString resolved(const QString &value, const Base &base, const QByteArray &encoding)
{
    if (!base.otherScheme.isEmpty()) {
        const BrowserUrl::Result alone = BrowserUrl::parse(value, nullptr, encoding);
        if (alone.outcome == BrowserUrl::Outcome::Failure)
            return QUrl(base.otherScheme).resolved(QUrl(value)).toString(); // file:, data:, ...: never fetched
        return alone.url ? alone.url->href() : alone.cleaned;
    }
    BrowserUrl::Result parsed = BrowserUrl::parse(value, base.url ? &*base.url : nullptr, encoding);
    return parsed.url ? parsed.url->href() : parsed.cleaned;
}

} // namespace

bool isWallpaperAddress(const QString &address)
{
    return address.contains(QLatin1String("wallpaper-"));
}

HtmlDocument HtmlDocument::parse(const QString &html, const QUrl &pageUrl)
{
    return parseUtf8(html.toUtf8(), pageUrl);
}

HtmlDocument HtmlDocument::parseUtf8(const QByteArray &page, const QUrl &pageUrl, const ParseLimits &limits,
                                     ParseArena::Refusal *refusal, const QByteArray &encoding)
{
    const std::optional<QByteArray> aside = withKeptCharacters(page);
    const QByteArray &utf8 = aside ? *aside : page;
    const bool keptAside = aside.has_value();

    ParseArena arena(limits);
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &ParseArena::allocate;
    options.deallocator = &ParseArena::deallocate;
    options.userdata = &arena;
    // Parse errors are of no use to us, and gumbo keeps a copy of the open
    // elements with each one it records.
    options.max_errors = 0;
    GumboOutput *output = nullptr;
    const char *data = utf8.constData();
    const size_t size = size_t(utf8.size());
    const bool parsed = arena.run([&] { output = gumbo_parse_with_options(&options, data, size); });
    if (refusal)
        *refusal = arena.refusal();
    if (!parsed)
        return HtmlDocument();

    Walk walk;
    collect(output->root, walk);
    // The addresses are copied out while the tree still lives: they count
    // against the same budget, twice over for UTF-16.
    size_t sourceBytes = 0;
    for (const ImgFound &image : walk.images) {
        sourceBytes += attributeBytes(*image.img);
        for (const GumboElement *source : image.sources)
            sourceBytes += attributeBytes(*source);
    }
    if (arena.bytesInUse() + 2 * sourceBytes > limits.maxBytes) {
        if (refusal)
            *refusal = ParseArena::Refusal::TooLarge;
        return HtmlDocument();
    }

    // The page's own address was parsed by the same rules when it was
    // asked for; its base is the first <base href>, resolved against it.
    // A base of another scheme (file:, data:) leaves nothing relative
    // fetchable; one that fails to parse is no base.
    const BrowserUrl::Result pageAddress = BrowserUrl::parse(pageUrl.toString(QUrl::FullyEncoded));
    Base base {pageAddress.url, {}};
    if (walk.baseHref && base.url) {
        const QString href = restored(walk.baseHref, keptAside);
        const BrowserUrl::Result fromBase = BrowserUrl::parse(href, &*base.url, encoding);
        if (fromBase.url)
            base.url = fromBase.url;
        else if (fromBase.outcome == BrowserUrl::Outcome::OtherScheme)
            base.otherScheme = fromBase.cleaned;
    }

    HtmlDocument document;
    document.m_metaEncoding = walk.metaEncoding;
    document.m_imageSources.reserve(qsizetype(walk.images.size()));
    auto text = [keptAside](const GumboElement &element, const char *name, bool *present = nullptr) {
        const char *value = attribute(element, name);
        if (present)
            *present = value != nullptr;
        return value ? restored(value, keptAside) : QString();
    };
    for (const ImgFound &image : walk.images) {
        bool hasSrc = false;
        const QString src = text(*image.img, "src", &hasSrc);
        const QString fromSrc = hasSrc ? resolved(src, base, encoding) : QString();
        if (isWallpaperAddress(fromSrc)) {
            document.m_imageSources.append(fromSrc);
            continue;
        }
        // What a large, dense screen shows in its place.
        QList<ImageCandidates::Source> sources;
        for (const GumboElement *element : image.sources) {
            ImageCandidates::Source source;
            source.srcset = text(*element, "srcset", &source.hasSrcset);
            source.type = text(*element, "type");
            source.media = text(*element, "media");
            sources.append(source);
        }
        const QString offered = ImageCandidates::offeredUrl(text(*image.img, "srcset"), sources);
        document.m_imageSources.append(offered.isEmpty() ? fromSrc : resolved(offered, base, encoding));
    }
    // No gumbo_destroy_output: it recurses as deep as the page nests; the
    // arena frees the tree in one sweep.
    return document;
}
