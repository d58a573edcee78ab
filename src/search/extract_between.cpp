#include "extract_between.h"

namespace {

// ASCII-only upper case, one code unit for one, so positions stay valid.
void upperAscii(QString &s)
{
    for (QChar &c : s) {
        const char16_t u = c.unicode();
        if (u >= u'a' && u <= u'z')
            c = QChar(char16_t(u - 32));
    }
}

} // namespace

void ExtractBetween(QString text, QString startMarker, QString endMarker, QStringList &list)
{
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    const QStringView original = nul >= 0 ? QStringView(text).first(nul) : QStringView(text);
    if (original.isEmpty() || startMarker.isEmpty() || endMarker.isEmpty())
        return;

    QString upper = original.toString();
    upperAscii(upper);
    upperAscii(startMarker);
    upperAscii(endMarker);

    const QStringView haystack(upper);
    qsizetype from = 0;
    for (;;) {
        const qsizetype start = haystack.indexOf(startMarker, from);
        if (start < 0)
            return;
        const qsizetype pieceBegin = start + startMarker.size();
        const qsizetype end = haystack.indexOf(endMarker, pieceBegin);
        if (end < 0)
            return;
        list.append(original.sliced(pieceBegin, end - pieceBegin).toString());
        from = end + endMarker.size();
    }
}
