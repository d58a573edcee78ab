#include "download/html_document.h"

#include <cstring>
#include <vector>

#include <gumbo.h>

#include "net/browser_url.h"

namespace {

const char *attribute(const GumboElement &element, const char *name)
{
    const GumboAttribute *a = gumbo_get_attribute(&element.attributes, name);
    return a ? a->value : nullptr;
}

// What a browser's img.src gives for the attribute: the address
// resolved, or the attribute as the parser read it when it is none.
QString resolved(const char *value, const BrowserUrl *base, const QByteArray &encoding)
{
    BrowserUrl::Result parsed = BrowserUrl::parse(QString::fromUtf8(value), base, encoding);
    return parsed.url ? parsed.url->href() : parsed.cleaned;
}

struct Walk
{
    const char *baseHref = nullptr;
    std::vector<const char *> sources; // nullptr: an image without src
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
        // <base> and <img> of SVG or MathML are not HTML's.
        const bool html = element.tag_namespace == GUMBO_NAMESPACE_HTML;
        if (html && element.tag == GUMBO_TAG_IMG)
            walk.sources.push_back(attribute(element, "src"));
        else if (html && element.tag == GUMBO_TAG_BASE && !walk.baseHref)
            walk.baseHref = attribute(element, "href");
        for (unsigned i = element.children.length; i > 0; --i)
            pending.push_back(static_cast<const GumboNode *>(element.children.data[i - 1]));
    }
}

} // namespace

HtmlDocument HtmlDocument::parse(const QString &html, const QUrl &pageUrl)
{
    return parseUtf8(html.toUtf8(), pageUrl);
}

HtmlDocument HtmlDocument::parseUtf8(const QByteArray &utf8, const QUrl &pageUrl, const ParseLimits &limits,
                                     ParseArena::Refusal *refusal, const QByteArray &encoding)
{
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
    for (const char *src : walk.sources)
        sourceBytes += src ? std::strlen(src) : 0;
    if (arena.bytesInUse() + 2 * sourceBytes > limits.maxBytes) {
        if (refusal)
            *refusal = ParseArena::Refusal::TooLarge;
        return HtmlDocument();
    }

    // The page's own address was parsed by the same rules when it was
    // asked for; its base is the first <base href>, resolved against it.
    const BrowserUrl::Result page = BrowserUrl::parse(pageUrl.toString(QUrl::FullyEncoded));
    std::optional<BrowserUrl> base = page.url;
    if (walk.baseHref && base) {
        const BrowserUrl::Result fromBase = BrowserUrl::parse(QString::fromUtf8(walk.baseHref), &*base, encoding);
        if (fromBase.url)
            base = fromBase.url;
    }

    HtmlDocument document;
    document.m_imageSources.reserve(qsizetype(walk.sources.size()));
    for (const char *src : walk.sources)
        document.m_imageSources.append(src ? resolved(src, base ? &*base : nullptr, encoding) : QString());
    // No gumbo_destroy_output: it recurses as deep as the page nests; the
    // arena frees the tree in one sweep.
    return document;
}
