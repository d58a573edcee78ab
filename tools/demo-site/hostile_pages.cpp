#include "hostile_pages.h"

namespace {

// Just under the page bound, so each is read whole.
constexpr qsizetype Size = (32 << 20) - 4096;

// piece again and again after head, up to the size.
QByteArray filled(const QByteArray &head, const QByteArray &piece, qsizetype size = Size)
{
    QByteArray html = head;
    html.reserve(size);
    while (html.size() + piece.size() <= size)
        html += piece;
    return html;
}

// Numbered images after head, up to the size.
QByteArray images(const QByteArray &head)
{
    QByteArray html = head;
    html.reserve(Size);
    for (int i = 0; html.size() < Size - 64; ++i)
        html += "<img src=/t/" + QByteArray::number(i) + ".png>";
    return html;
}

const QString TooComplex = QStringLiteral("The page from 127.0.0.1 is too complex to read");

} // namespace

QList<HostilePage> hostilePages()
{
    const QString deep = QStringLiteral("The page from 127.0.0.1 nests elements more than 5000 deep");
    const QString many = QStringLiteral("The page from 127.0.0.1 has more than 100000 elements");
    return {
        {"nested", "32 MiB of nested <div>", deep, true},
        {"large", "a 32 MiB page of text", "64 images"},
        {"many-images", "32 MiB of <img> (1.4 million)", many, true},
        {"at-the-bounds", "99,000 <img> and text to 32 MiB", "99000 images"},
        // What a quick look reads as text, a comment or a quoted value,
        // the parser reads as elements.
        {"noscript", "<img> after <noscript>", TooComplex},
        {"open-comment", "<img> after <!-->", TooComplex},
        {"stray-quote", "<img> behind <p class=a\">", TooComplex},
        {"comment-divs", "<!--> and 2 million <div>", TooComplex},
        // Elements the parser nests, or makes again and again.
        {"rt-chain", "<rt> without <ruby>", many, true},
        {"formatting", "unclosed formatting elements", deep, true},
        {"foster-parenting", "text and tags fostered out of <table>", many, true},
        {"templates", "nested <template>", deep, true},
        {"select", "<option> in <select>", many, true},
        {"svg", "nested <svg> <g>", deep, true},
        {"math", "nested <math> <mrow>", deep, true},
    };
}

QByteArray hostilePageHtml(const QString &name)
{
    if (name == QLatin1String("nested"))
        return QByteArray("<div>").repeated(Size / 5);
    if (name == QLatin1String("large")) {
        QByteArray text = "Wallpapers of every kind, sorted by colour, size and the time of day they suit.\n";
        text = "<p>" + text.repeated(Size / text.size() / 64) + "</p>\n";
        return (text + "<img src=\"/images/wallpaper-large.png\">\n").repeated(64);
    }
    if (name == QLatin1String("many-images"))
        return images("");
    if (name == QLatin1String("at-the-bounds")) {
        // As much as a quick look lets by: just under its element bound,
        // the rest text.
        QByteArray most = QByteArray("<img src=/t/wallpaper-0.png>").repeated(99000);
        return most + "<p>" + QByteArray(Size - most.size() - 16, 'w') + "</p>";
    }
    if (name == QLatin1String("noscript"))
        return images("<noscript>");
    if (name == QLatin1String("open-comment"))
        return images("<!-->");
    if (name == QLatin1String("stray-quote"))
        return images("<p class=a\">");
    if (name == QLatin1String("comment-divs"))
        return filled("<!-->", "<div>", 10 << 20);
    if (name == QLatin1String("rt-chain"))
        return filled("", "<rt>");
    if (name == QLatin1String("formatting"))
        return filled("", "<b><i><u><s>x");
    if (name == QLatin1String("foster-parenting"))
        return filled("<table>", "<b>x<i>y</b></i>");
    if (name == QLatin1String("templates"))
        return filled("", "<template>");
    if (name == QLatin1String("select"))
        return filled("<select>", "<option>x");
    if (name == QLatin1String("svg"))
        return filled("<svg>", "<g>");
    if (name == QLatin1String("math"))
        return filled("<math>", "<mrow>");
    return QByteArray();
}
