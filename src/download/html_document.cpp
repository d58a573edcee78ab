#include "html_document.h"

#include <vector>

#include <gumbo.h>

namespace {

const char *attribute(const GumboElement &element, const char *name)
{
    const GumboAttribute *a = gumbo_get_attribute(&element.attributes, name);
    return a ? a->value : nullptr;
}

// Leading and trailing ASCII whitespace is not part of a URL attribute.
QString urlAttribute(const char *value)
{
    return QString::fromUtf8(value).trimmed();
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
    std::vector<const GumboNode *> pending{root};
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

HtmlDocument HtmlDocument::parseUtf8(const QByteArray &utf8, const QUrl &pageUrl)
{
    // Parse errors are of no use to us, and gumbo keeps a copy of the open
    // elements with each one it records.
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput *output = gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
    Walk walk;
    collect(output->root, walk);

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
    gumbo_destroy_output(&options, output);
    return document;
}
