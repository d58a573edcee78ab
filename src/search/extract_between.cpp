#include "search/extract_between.h"

#include <array>

namespace {

// ASCII-only upper case, one code unit for one, so positions stay valid.
constexpr char16_t foldAscii(char16_t u)
{
    return u >= u'a' && u <= u'z' ? char16_t(u - 32) : u;
}

// Horspool search that folds a to z on the fly, so the text is never
// copied: listing pages can be many megabytes.
class FoldedSearch
{
public:
    explicit FoldedSearch(QStringView needle)
        : m_needle(needle.size(), Qt::Uninitialized)
    {
        const qsizetype m = needle.size();
        for (qsizetype i = 0; i < m; ++i)
            m_needle[i] = QChar(foldAscii(needle[i].unicode()));
        m_skip.fill(m);
        // Buckets share a low byte; the last position wins, which is the
        // smallest, safe skip for every character of the bucket.
        for (qsizetype i = 0; i + 1 < m; ++i)
            m_skip[m_needle[i].unicode() & 0xff] = m - 1 - i;
    }

    qsizetype size() const { return m_needle.size(); }

    qsizetype indexIn(QStringView text, qsizetype from) const
    {
        const qsizetype m = m_needle.size();
        const char16_t *h = reinterpret_cast<const char16_t *>(text.utf16());
        const char16_t *n = reinterpret_cast<const char16_t *>(m_needle.utf16());
        const char16_t last = n[m - 1];
        for (qsizetype pos = from; pos + m <= text.size();) {
            const char16_t c = foldAscii(h[pos + m - 1]);
            if (c == last && matchesAt(h + pos, n, m - 1))
                return pos;
            pos += m_skip[c & 0xff];
        }
        return -1;
    }

private:
    static bool matchesAt(const char16_t *h, const char16_t *n, qsizetype count)
    {
        for (qsizetype i = 0; i < count; ++i)
            if (foldAscii(h[i]) != n[i])
                return false;
        return true;
    }

    QString m_needle;
    std::array<qsizetype, 256> m_skip {};
};

} // namespace

void ExtractBetween(const QString &text, const QString &startMarker, const QString &endMarker, QStringList &list)
{
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    const QStringView original = nul >= 0 ? QStringView(text).first(nul) : QStringView(text);
    if (original.isEmpty() || startMarker.isEmpty() || endMarker.isEmpty())
        return;

    const FoldedSearch start(startMarker);
    const FoldedSearch end(endMarker);
    qsizetype from = 0;
    for (;;) {
        const qsizetype startAt = start.indexIn(original, from);
        if (startAt < 0)
            return;
        const qsizetype pieceBegin = startAt + start.size();
        const qsizetype endAt = end.indexIn(original, pieceBegin);
        if (endAt < 0)
            return;
        list.append(original.sliced(pieceBegin, endAt - pieceBegin).toString());
        from = endAt + end.size();
    }
}
