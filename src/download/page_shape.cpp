/*
 * Estimates a page's nesting and counts its start tags in one forward scan from '<' to '<',
 * keeping a stack of open tag names instead of a tree. A start tag that can hold children pushes
 * its name, an end tag cuts the stack back to a namesake found near the top, and the greatest
 * height is the depth. Comments and raw text are jumped over, so tags inside them count for
 * nothing. Past a limit the scan stops, and the figures then cover only what was read.
 */
#include "download/page_shape.h"

#include <cstring>
#include <vector>

namespace {

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isNameChar(char c)
{
    return isLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == ':';
}

// Tags that never hold children, or that close their open namesakes, so
// they never make a tree deeper.
bool opensNothing(const QByteArray &name)
{
    static const char *const names[] = {"area",  "base",  "br",     "col",      "embed",    "hr",    "img",    "input",
                                        "link",  "meta",  "source", "track",    "wbr",      "param", "keygen", "p",
                                        "li",    "dt",    "dd",     "option",   "optgroup", "tr",    "td",     "th",
                                        "tbody", "thead", "tfoot",  "colgroup", "rb",       "rt",    "rp"};
    for (const char *n : names) {
        if (name == n)
            return true;
    }
    return false;
}

bool holdsRawText(const QByteArray &name)
{
    return name == "script" || name == "style" || name == "textarea" || name == "title" || name == "xmp"
        || name == "noscript" || name == "iframe" || name == "noembed" || name == "noframes";
}

// what must begin with '<', since only positions of that character are compared.
qsizetype findCaseless(const QByteArray &text, const QByteArray &what, qsizetype from)
{
    for (qsizetype at = from; (at = text.indexOf('<', at)) >= 0; ++at) {
        if (qstrnicmp(text.constData() + at, what.constData(), what.size()) == 0)
            return at;
    }
    return -1;
}

// The end of the tag opened at `at`, past quoted attribute values.
qsizetype tagEnd(const QByteArray &text, qsizetype at)
{
    // With title="x>y" the first '>' lies inside the quotes and is passed over. A tag or quote
    // left open gives text.size(), which ends the caller's scan.
    char quote = 0;
    for (qsizetype i = at; i < text.size(); ++i) {
        const char c = text.at(i);
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return text.size();
}

} // namespace

PageShape pageShape(const QByteArray &html, int maxDepth, int maxElements)
{
    std::vector<QByteArray> open;
    PageShape shape;
    qsizetype at = 0;
    const qsizetype size = html.size();
    while ((at = html.indexOf('<', at)) >= 0 && at + 1 < size) {
        const char next = html.at(at + 1);
        // Four bytes are compared, so at + 3 must lie within the page. A comment that never ends
        // takes the rest of it.
        if (at + 3 < size && std::memcmp(html.constData() + at, "<!--", 4) == 0) {
            const qsizetype end = html.indexOf("-->", at + 4);
            at = end < 0 ? size : end + 3;
            continue;
        }
        const bool closing = next == '/';
        const qsizetype nameStart = at + (closing ? 2 : 1);
        if (nameStart >= size || !isLetter(html.at(nameStart))) {
            ++at; // text, a doctype or a processing instruction
            continue;
        }
        qsizetype nameEnd = nameStart;
        while (nameEnd < size && isNameChar(html.at(nameEnd)))
            ++nameEnd;
        const QByteArray name = html.mid(nameStart, nameEnd - nameStart).toLower();
        const qsizetype end = tagEnd(html, nameEnd);
        at = end + 1;
        // Looking at 256 names at most bounds the cost of a stray end tag, however deep the stack
        // is.
        if (closing) {
            // Closes the nearest open namesake and what is open inside it;
            // an end tag with none near the top closes nothing.
            for (qsizetype i = qsizetype(open.size()) - 1, looked = 0; i >= 0 && looked < 256; --i, ++looked) {
                if (open[size_t(i)] == name) {
                    // With div, span and b open, closing span leaves only div.
                    open.resize(size_t(i));
                    break;
                }
            }
            continue;
        }
        // Counted ahead of the raw text and void checks, so scripts and images count too.
        if (++shape.elements > maxElements)
            return shape;
        if (holdsRawText(name)) {
            // The scan resumes at the end tag itself, which closes nothing: raw text elements are
            // never pushed.
            const qsizetype close = findCaseless(html, "</" + name, at);
            at = close < 0 ? size : close;
            continue;
        }
        const bool selfClosing = end > 0 && end < size && html.at(end - 1) == '/';
        if (selfClosing || opensNothing(name))
            continue;
        open.push_back(name);
        shape.depth = std::max(shape.depth, int(open.size()));
        if (shape.depth > maxDepth)
            return shape;
    }
    return shape;
}
