#pragma once

#include <QByteArray>
#include <QString>

// A valid, uncompressed RGB PNG generated piece by piece, so an image of
// hundreds of megabytes never has to be held in memory. The pixels depend
// only on the seed text, so the same identifier always gives the same bytes.
class PngStream
{
public:
    PngStream(const QString &seed, quint32 width, quint32 height);

    // An image of about the given size in bytes.
    static PngStream ofSize(const QString &seed, qint64 approximateBytes);

    // A whole image of about the given size, made fast: the pixels are
    // generated once per size and kept, the seed goes into a text chunk.
    // Different seeds still give different files.
    static QByteArray cached(const QString &seed, qint64 approximateBytes);

    qint64 size() const { return m_size; }
    bool atEnd() const { return m_produced >= m_size; }

    // The next bytes of the file, at most maxBytes of them.
    QByteArray read(qint64 maxBytes);
    QByteArray readAll();

private:
    void fillPending();
    void produceZlib(QByteArray &out, qint64 count);
    void appendRaw(QByteArray &out, qint64 count);
    static QByteArray chunkOf(const char *type, const QByteArray &data);

    quint32 m_width;
    quint32 m_height;
    quint32 m_seed;
    qint64 m_rawSize;      // filter bytes and pixels
    qint64 m_zlibSize;     // zlib stream around the stored blocks
    qint64 m_size;         // the whole file
    qint64 m_produced = 0; // file bytes handed out
    qint64 m_zlibProduced = 0;
    qint64 m_rawProduced = 0;
    qint64 m_blockLeft = 0; // raw bytes left in the current stored block
    quint32 m_adlerA = 1;
    quint32 m_adlerB = 0;
    bool m_headerDone = false;
    bool m_zlibStarted = false;
    bool m_adlerDone = false;
    bool m_trailerDone = false;
    QByteArray m_small;   // zlib or block header bytes not yet handed out
    QByteArray m_pending; // file bytes made but not yet read
};
