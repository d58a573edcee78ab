#pragma once

#include <QByteArray>

// Elements a page may nest inside each other. HTML5's tree building takes
// time in proportion to the depth for every tag, so 100,000 nested <div>
// take gumbo minutes; real pages stay far below this.
constexpr int MaxNesting = 5000;

// Elements a page may have. gumbo keeps some 500 bytes for each, so a page
// of a million images would take most of a gigabyte.
constexpr int MaxElements = 100000;

struct PageShape
{
    int depth = 0;    // how deep elements nest at most
    int elements = 0; // start tags
};

// The shape of html as far as a quick scan can tell: end tags close what
// they name, void and self-closing tags open nothing, the text of scripts,
// styles and comments is skipped. Stops once past either limit.
PageShape pageShape(const QByteArray &html, int maxDepth = MaxNesting, int maxElements = MaxElements);
