/*
 * Makes a PNG on demand in layers: read() hands out bytes from m_pending, fillPending() refills
 * that by one chunk at a time, produceZlib() supplies the IDAT payloads and appendRaw() the pixel
 * bytes inside them. The constructor computes every size beforehand, and the layers stop by those
 * sizes, so the formulas and the bytes produced must agree exactly. The state only moves forward,
 * so an object yields its image once. cached() skips the pixel work by splicing a text chunk into
 * a kept image.
 */
#include "png_stream.h"

#include <algorithm>
#include <array>

#include <QHash>
#include <QString>

namespace {

// A stored deflate block has a 16-bit length field, which sets this limit.
constexpr qint64 MaxStoredBlock = 65535;
constexpr qint64 IdatPayload = 1 << 16;

// Built on first use and then shared; C++ makes the initialisation of a local static happen once,
// even with several threads.
const std::array<quint32, 256> &crcTable()
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t {};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

quint32 crc32(const QByteArray &data)
{
    quint32 c = 0xFFFFFFFFu;
    for (char ch : data)
        c = crcTable()[(c ^ quint8(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void appendBE32(QByteArray &out, quint32 v)
{
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}

} // namespace

// A PNG may not have a side of 0, hence the minimum of 1. Hashing with a fixed seed of 0 keeps
// Qt's per-process random seed out of the pixels.
PngStream::PngStream(const QString &seed, quint32 width, quint32 height)
    : m_width(std::max(1u, width))
    , m_height(std::max(1u, height))
    , m_seed(quint32(qHash(seed, 0)))
{
    // For 256 by 21 pixels: 21 rows of 769 bytes are 16149 raw bytes in one block, the zlib stream
    // is 2 + 5 + 16149 + 4 = 16160, and the file is 8 + 25 + 12 + 16160 + 12 = 16217.
    m_rawSize = qint64(m_height) * (1 + qint64(m_width) * 3);
    const qint64 blocks = (m_rawSize + MaxStoredBlock - 1) / MaxStoredBlock;
    m_zlibSize = 2 + blocks * 5 + m_rawSize + 4;
    const qint64 idatChunks = (m_zlibSize + IdatPayload - 1) / IdatPayload;
    m_size = 8 + (12 + 13) + idatChunks * 12 + m_zlibSize + 12;
}

PngStream PngStream::ofSize(const QString &seed, qint64 approximateBytes)
{
    // Only whole rows are made, so the pixel data is rounded down: 4 MiB gives 682 rows of 6145
    // bytes. A request for less than one row still gets one.
    const quint32 width = approximateBytes >= 4 * 1024 * 1024 ? 2048 : 256;
    const qint64 height = std::max<qint64>(1, approximateBytes / (1 + qint64(width) * 3));
    return PngStream(seed, width, quint32(height));
}

QByteArray PngStream::cached(const QString &seed, qint64 approximateBytes)
{
    // Holds one image per requested size until the program ends. Nothing locks it, so calls must
    // not overlap between threads.
    static QHash<qint64, QByteArray> images;
    auto it = images.find(approximateBytes);
    if (it == images.end())
        it = images.insert(approximateBytes, ofSize(QString(), approximateBytes).readAll());
    // The signature and IHDR are 33 bytes; the text chunk follows them.
    constexpr qsizetype HeadBytes = 8 + 12 + 13;
    const QByteArray &image = *it;
    QByteArray out;
    // The length 8 takes in the terminating zero, which tEXt needs between keyword and text. Each
    // chunk has its own CRC, so inserting this one leaves the others valid; the result is longer
    // than the kept image by 20 bytes plus the seed.
    const QByteArray text = chunkOf("tEXt", QByteArray("Comment", 8) + seed.toUtf8());
    out.reserve(image.size() + text.size());
    out.append(image.constData(), HeadBytes)
        .append(text)
        .append(image.constData() + HeadBytes, image.size() - HeadBytes);
    return out;
}

// The length field counts the data alone, while the CRC covers type and data.
QByteArray PngStream::chunkOf(const char *type, const QByteArray &data)
{
    QByteArray body(type);
    body += data;
    QByteArray out;
    appendBE32(out, quint32(data.size()));
    out += body;
    appendBE32(out, crc32(body));
    return out;
}

// Row and column come from m_rawProduced, so a call may stop and the next resume anywhere in a
// row.
void PngStream::appendRaw(QByteArray &out, qint64 count)
{
    const qint64 rowSize = 1 + qint64(m_width) * 3;
    qint64 sinceModulo = 0;
    while (count > 0) {
        const qint64 row = m_rawProduced / rowSize;
        qint64 col = m_rawProduced % rowSize;
        const qint64 n = std::min(count, rowSize - col);
        const qsizetype at = out.size();
        out.resize(at + n);
        char *p = out.data() + at;
        for (qint64 i = 0; i < n; ++i, ++col) {
            // Filter type "none" opens each row; then a gradient per channel.
            const quint8 byte = col == 0 ? 0 : quint8((col - 1) * 3 + row * 7 + m_seed + ((col - 1) % 3) * 85);
            p[i] = char(byte);
            m_adlerA += byte;
            m_adlerB += m_adlerA;
            // 5552 bytes is the most Adler-32 can add up before its 32-bit sums could overflow.
            // The reduction at the end of the call lets this counter start from 0 each time.
            if (++sinceModulo == 5552) {
                m_adlerA %= 65521;
                m_adlerB %= 65521;
                sinceModulo = 0;
            }
        }
        m_rawProduced += n;
        count -= n;
    }
    m_adlerA %= 65521;
    m_adlerB %= 65521;
}

void PngStream::produceZlib(QByteArray &out, qint64 count)
{
    while (count > 0) {
        // Header bytes go out first and may be split between two IDAT chunks, as blocks and chunks
        // do not line up.
        if (!m_small.isEmpty()) {
            const qint64 k = std::min<qint64>(count, m_small.size());
            out += m_small.left(k);
            m_small.remove(0, k);
            count -= k;
        } else if (!m_zlibStarted) {
            m_zlibStarted = true;
            m_small = QByteArray("\x78\x01", 2);
        } else if (m_blockLeft > 0) {
            const qint64 k = std::min(count, m_blockLeft);
            appendRaw(out, k);
            m_blockLeft -= k;
            count -= k;
        } else if (m_rawProduced < m_rawSize) {
            // A block header is the last-block flag, the length and its complement, low byte
            // first: 16149 is 0x3F15, written 15 3F EA C0.
            const qint64 len = std::min(MaxStoredBlock, m_rawSize - m_rawProduced);
            const bool last = m_rawProduced + len == m_rawSize;
            m_small.append(char(last ? 1 : 0));
            m_small.append(char(len & 0xFF)).append(char((len >> 8) & 0xFF));
            m_small.append(char(~len & 0xFF)).append(char((~len >> 8) & 0xFF));
            m_blockLeft = len;
        } else if (!m_adlerDone) {
            m_adlerDone = true;
            appendBE32(m_small, (m_adlerB << 16) | m_adlerA);
        } else {
            return;
        }
    }
}

void PngStream::fillPending()
{
    if (!m_headerDone) {
        m_headerDone = true;
        m_pending += QByteArray("\x89PNG\r\n\x1a\n", 8);
        QByteArray ihdr;
        appendBE32(ihdr, m_width);
        appendBE32(ihdr, m_height);
        // Bit depth 8 and colour type 2, which is RGB; compression, filter and interlace methods
        // are 0.
        ihdr.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
        m_pending += chunkOf("IHDR", ihdr);
    } else if (m_zlibProduced < m_zlibSize) {
        const qint64 n = std::min(IdatPayload, m_zlibSize - m_zlibProduced);
        QByteArray zlib;
        zlib.reserve(n);
        produceZlib(zlib, n);
        m_zlibProduced += n;
        m_pending += chunkOf("IDAT", zlib);
    } else if (!m_trailerDone) {
        m_trailerDone = true;
        m_pending += chunkOf("IEND", QByteArray());
    }
}

// Returns fewer than maxBytes only when the file ends, and nothing after that.
QByteArray PngStream::read(qint64 maxBytes)
{
    while (m_pending.size() < maxBytes && !m_trailerDone)
        fillPending();
    QByteArray out = m_pending.left(maxBytes);
    m_pending.remove(0, out.size());
    m_produced += out.size();
    return out;
}

QByteArray PngStream::readAll()
{
    return read(m_size - m_produced);
}
