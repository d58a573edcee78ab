#pragma once

#include <QByteArray>

// Elements a page may nest inside each other. HTML5's tree building takes
// time in proportion to the depth for every tag, so 100,000 nested <div>
// take gumbo minutes; real pages stay far below this.
constexpr int MaxNesting = 5000;

// How deep the elements of html nest, as far as a quick scan can tell:
// end tags close what they name, void and self-closing tags open nothing,
// the text of scripts, styles and comments is skipped. Stops counting
// once past limit.
int nestingDepth(const QByteArray &html, int limit = MaxNesting);
