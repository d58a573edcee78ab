#include "download/html_document.h"

#include <cstring>
#include <vector>

#include <gumbo.h>

namespace {

const char *attribute(const GumboElement &element, const char *name)
{
    const GumboAttribute *a = gumbo_get_attribute(&element.attributes, name);
    return a ? a->value : nullptr;
}

// Leading and trailing ASCII whitespace is not part of a URL attribute;
// any other space, a no-break space say, is.
QString urlAttribute(const char *value)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    const char *end = value + std::strlen(value);
    while (value < end && blank(*value))
        ++value;
    while (end > value && blank(end[-1]))
        --end;
    return QString::fromUtf8(value, end - value);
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
        if (element.tag == GUMBO_TAG_IMG)
            walk.sources.push_back(attribute(element, "src"));
        else if (element.tag == GUMBO_TAG_BASE && !walk.baseHref)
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
                                     ParseArena::Refusal *refusal)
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

    QUrl base = pageUrl;
    if (walk.baseHref)
        base = pageUrl.resolved(QUrl(urlAttribute(walk.baseHref)));

    HtmlDocument document;
    document.m_imageSources.reserve(qsizetype(walk.sources.size()));
    for (const char *src : walk.sources) {
        if (!src) {
            document.m_imageSources.append(QString());
            continue;
        }
        document.m_imageSources.append(base.resolved(QUrl(urlAttribute(src))).toString(QUrl::FullyEncoded));
    }
    // No gumbo_destroy_output: it recurses as deep as the page nests; the
    // arena frees the tree in one sweep.
    return document;
}
