// Marker extraction over a large listing page, against a plain byte search
// over a lower-cased UTF-8 copy and against QString's case-insensitive
// search, and 16 MB against 16 times 1 MB for linearity.
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "bench_support.h"
#include "search/extract_between.h"

namespace {

// Binary megabytes, used both for the page sizes and for the MB/s figures.
constexpr qsizetype Megabyte = 1 << 20;
// Both markers must stay lower-case ASCII: byteSearch looks for them unchanged in a lower-cased
// page and would find nothing if they held a capital.
const QString StartMarker = QStringLiteral("murovia.example/wallpaper/");
const QString EndMarker = QStringLiteral("\" id=\"drg_thumb");

// Raises about half of the letters. A number is drawn for every character, also for those without
// case, so the sequence depends only on the text's length.
QString randomCase(const QString &text, std::mt19937 &random)
{
    QString out = text;
    for (QChar &c : out)
        if (random() % 2)
            c = c.toUpper();
    return out;
}

// A listing page of about `bytes` bytes in UTF-8 with `markers` entries,
// markers in random case, a little text outside ASCII.
QString listingText(qsizetype bytes, int markers)
{
    // A fixed seed gives the same page on every run, so results can be compared between runs.
    std::mt19937 random(20261216);
    QString text;
    text.reserve(bytes);
    text +=
        QStringLiteral("<!DOCTYPE html><html><head><title>Random wallpapers</title></head><body><div id=\"thumbs\">\n");
    // The 16 MB page with 100,000 entries and the 1 MB page with 6,250 both get 167 here, so their
    // entries are built alike and the linearity row compares equal work.
    const qsizetype perEntry = bytes / markers;
    for (int i = 0; i < markers; ++i) {
        QString entry = QStringLiteral("<figure class=\"thumb\"><a class=\"preview\" href=\"https://")
            + randomCase(StartMarker, random) + QString::number(100000 + i) + randomCase(EndMarker, random)
            + QStringLiteral("\" target=\"_blank\"></a><span>Vue \u00e9t\u00e9 ");
        // Two letters outside ASCII above: two more bytes in UTF-8.
        while (entry.size() + 2 < perEntry - 17)
            entry += QStringLiteral("lorem ipsum ");
        // The 17 characters the loop left room for. Filler comes 12 characters at a time, so an
        // entry can pass its share by up to 11 bytes: at 167 it has 140 before the filler, 152
        // after one piece and 169 with this ending.
        entry += QStringLiteral("</span></figure>\n");
        text += entry;
    }
    text += QStringLiteral("</div></body></html>\n");
    return text;
}

double megabytesPerSecond(qsizetype bytes, double seconds)
{
    return double(bytes) / Megabyte / seconds;
}

template<typename F>
double secondsOf(F &&work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e9;
}

// Changes ASCII capitals only and never the length. Bytes of longer UTF-8 sequences lie outside A
// to Z and stay as they are, so an offset in the copy is the same offset in the original, which
// byteSearch relies on.
std::string lowerAscii(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return text;
}

// The lower-cased copy is made before the clock starts: the reference is
// the search alone, the best a byte search can do.
size_t byteSearch(const std::string &page, const std::string &lower, const std::string &start, const std::string &end)
{
    // Only the count is returned, but the pieces are really copied, so the reference also pays for
    // building its results.
    std::vector<std::string> pieces;
    const char *begin = lower.data();
    const char *const last = lower.data() + lower.size();
    for (;;) {
        const void *s = memmem(begin, size_t(last - begin), start.data(), start.size());
        if (!s)
            break;
        const char *pieceBegin = static_cast<const char *>(s) + start.size();
        const void *e = memmem(pieceBegin, size_t(last - pieceBegin), end.data(), end.size());
        // A start marker with no end marker after it yields no piece and ends the search.
        if (!e)
            break;
        const char *pieceEnd = static_cast<const char *>(e);
        // The position found in the lower-cased copy is applied to the original page, so the piece
        // keeps its own case.
        pieces.emplace_back(page.data() + (pieceBegin - lower.data()), size_t(pieceEnd - pieceBegin));
        // Going on after the end marker keeps pieces from overlapping and makes the search a
        // single pass over the page.
        begin = pieceEnd + end.size();
    }
    return pieces.size();
}

// The same walk as byteSearch, but on the UTF-16 text, leaving the case folding to indexOf.
qsizetype qstringSearch(const QString &text)
{
    QStringList pieces;
    qsizetype from = 0;
    for (;;) {
        const qsizetype s = text.indexOf(StartMarker, from, Qt::CaseInsensitive);
        if (s < 0)
            break;
        const qsizetype pieceBegin = s + StartMarker.size();
        const qsizetype e = text.indexOf(EndMarker, pieceBegin, Qt::CaseInsensitive);
        if (e < 0)
            break;
        pieces.append(text.mid(pieceBegin, e - pieceBegin));
        from = e + EndMarker.size();
    }
    return pieces.size();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The default of 8 is a multiple of the four orders below, so each comes up twice.
    const int runs = qMax(5, argc > 1 ? atoi(argv[1]) : 8);
    constexpr int Markers = 100000;

    const QString big = listingText(16 * Megabyte, Markers);
    const QString small = listingText(Megabyte, Markers / 16);
    const std::string bigUtf8 = big.toStdString();
    const std::string bigLower = lowerAscii(bigUtf8);
    // All three speeds are worked out from this UTF-8 size, also for the searches over a QString,
    // so that the ratios compare times over the same page.
    const qsizetype bytes = qsizetype(bigUtf8.size());
    const std::string start = StartMarker.toStdString();
    const std::string end = EndMarker.toStdString();

    std::vector<double> ours, bytesRef, qstringRef, ours16x1;
    bool correct = true;
    // The four measurements take turns, each order as often as the others.
    // Each result is dropped before the next one, so every search starts
    // from the same heap.
    for (int run = 0; run < runs; ++run) {
        for (int turn = 0; turn < 4; ++turn) {
            switch ((run + turn) % 4) {
            case 0: {
                QStringList found;
                ours.push_back(secondsOf([&] { ExtractBetween(big, StartMarker, EndMarker, found); }));
                // The size is tested before first(), which must not be called on an empty list.
                // The first entry is number 100000 because listingText counts from there.
                correct = correct && found.size() == Markers && found.first() == QLatin1String("100000");
                break;
            }
            case 1: {
                size_t count = 0;
                bytesRef.push_back(secondsOf([&] { count = byteSearch(bigUtf8, bigLower, start, end); }));
                correct = correct && count == Markers;
                break;
            }
            case 2: {
                qsizetype count = 0;
                qstringRef.push_back(secondsOf([&] { count = qstringSearch(big); }));
                correct = correct && count == Markers;
                break;
            }
            case 3:
                // Sixteen searches of the small page in one measurement, each with a new list,
                // cover about as much text and as many markers as one search of the big page.
                ours16x1.push_back(secondsOf([&] {
                    for (int i = 0; i < 16; ++i) {
                        QStringList found;
                        ExtractBetween(small, StartMarker, EndMarker, found);
                        correct = correct && found.size() == Markers / 16;
                    }
                }));
                break;
            }
        }
    }
    // A fast but wrong search must not print a row, so this comes before any result.
    if (!correct) {
        std::fprintf(stderr, "extraction benchmark: a search found the wrong number of markers\n");
        return 1;
    }

    const double oursSpeed = megabytesPerSecond(bytes, median(ours));
    const double bytesSpeed = megabytesPerSecond(bytes, median(bytesRef));
    const double qstringSpeed = megabytesPerSecond(bytes, median(qstringRef));
    auto speed = [](double mbps) { return QStringLiteral("%1 MB/s").arg(mbps, 0, 'f', 0); };
    printRow(QStringLiteral("extraction, 16 MB, 100,000 markers, vs byte search"), speed(oursSpeed),
             QStringLiteral("memmem: ") + speed(bytesSpeed),
             QStringLiteral("%1×").arg(oursSpeed / bytesSpeed, 0, 'f', 2), QStringLiteral("≥ 0.5×"),
             oursSpeed >= 0.5 * bytesSpeed);
    printRow(QStringLiteral("extraction, 16 MB, vs QString::indexOf"), speed(oursSpeed),
             QStringLiteral("CaseInsensitive: ") + speed(qstringSpeed),
             QStringLiteral("%1×").arg(oursSpeed / qstringSpeed, 0, 'f', 2));
    // Near 1 when the time grows in step with the size. A search of quadratic cost would come out
    // near 16: 256 units for the big page against 16 times 1.
    const double linearity = median(ours) / median(ours16x1);
    printRow(QStringLiteral("extraction linearity, 16 MB vs 16 × 1 MB"),
             QStringLiteral("%1 ms").arg(median(ours) * 1e3, 0, 'f', 1),
             QStringLiteral("%1 ms").arg(median(ours16x1) * 1e3, 0, 'f', 1),
             QStringLiteral("%1×").arg(linearity, 0, 'f', 2), QStringLiteral("≤ 1.2×"), linearity <= 1.2);
    return 0;
}
