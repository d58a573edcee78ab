/*
 * Picks wallpapers from the pictures a folder already holds. Files are told by their first bytes,
 * not their names, and sizes come from the header without decoding the image. One path then draws
 * a picture at random; the other measures each candidate and serves the monitors in turn. Both
 * compare absolute paths with the shown list, so that list must hold absolute paths.
 */
#include "desktop/folder_pictures.h"

#include <cmath>
#include <tuple>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include "download/content_kind.h"

namespace FolderPictures {

namespace {

// The caller checks that at + bytes lies within b. The uchar cast keeps bytes from 0x80 up from
// turning negative: 07 80 reads as 1920.
quint32 bigEndian(const QByteArray &b, qsizetype at, int bytes)
{
    quint32 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | uchar(b[at + i]);
    return value;
}

quint32 littleEndian(const QByteArray &b, qsizetype at, int bytes)
{
    quint32 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | uchar(b[at + i]);
    return value;
}

std::optional<QSize> jpegSize(QFile &file)
{
    // Marker after marker to the first start of frame.
    if (file.read(2).size() != 2)
        return std::nullopt;
    while (file.bytesAvailable() > 0 || !file.atEnd()) {
        QByteArray marker = file.read(2);
        // A marker may be padded with extra FF bytes; they are dropped until the second byte is
        // its kind.
        while (marker.size() == 2 && uchar(marker[0]) == 0xFF && uchar(marker[1]) == 0xFF)
            marker = marker.sliced(1) + file.read(1);
        if (marker.size() < 2 || uchar(marker[0]) != 0xFF)
            return std::nullopt;
        const uchar kind = uchar(marker[1]);
        const QByteArray lengthBytes = file.read(2);
        if (lengthBytes.size() < 2)
            return std::nullopt;
        const quint32 length = bigEndian(lengthBytes, 0, 2);
        // The length counts its own two bytes, so less than 2 would seek back into bytes already
        // read.
        if (length < 2)
            return std::nullopt;
        // C4, C8 and CC lie among the frame markers but start no frame, so their segments are
        // skipped like others.
        if (kind >= 0xC0 && kind <= 0xCF && kind != 0xC4 && kind != 0xC8 && kind != 0xCC) {
            // One byte of sample precision, then the height before the width: 08 04 38 07 80 is
            // 1920 wide, 1080 high.
            const QByteArray frame = file.read(5);
            if (frame.size() < 5)
                return std::nullopt;
            return QSize(int(bigEndian(frame, 3, 2)), int(bigEndian(frame, 1, 2)));
        }
        if (!file.seek(file.pos() + length - 2))
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

QStringList in(const QString &folder)
{
    QStringList pictures;
    const QDir dir(folder);
    // Without QDir::Hidden the listing leaves hidden files out. A file that cannot be opened is
    // passed over and does not fail the folder.
    for (const QFileInfo &entry : dir.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name)) {
        QFile file(entry.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const ImageFormat format = imageFormatOf(file.read(SniffBytes));
        if (format != ImageFormat::None && format != ImageFormat::Svg)
            pictures.append(entry.absoluteFilePath());
    }
    return pictures;
}

std::optional<QSize> sizeOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray b = file.read(64);
    std::optional<QSize> size;
    // Each length test covers the last byte its branch reads, as the byte readers check nothing. A
    // BMP height is negative when its rows run top down, hence the abs.
    if (b.startsWith("\x89PNG\r\n\x1a\n") && b.size() >= 24)
        size = QSize(int(bigEndian(b, 16, 4)), int(bigEndian(b, 20, 4)));
    else if ((b.startsWith("GIF87a") || b.startsWith("GIF89a")) && b.size() >= 10)
        size = QSize(int(littleEndian(b, 6, 2)), int(littleEndian(b, 8, 2)));
    else if (b.startsWith("BM") && b.size() >= 26)
        size = QSize(int(littleEndian(b, 18, 4)), std::abs(qint32(littleEndian(b, 22, 4))));
    else if (b.startsWith("qoif") && b.size() >= 12)
        size = QSize(int(bigEndian(b, 4, 4)), int(bigEndian(b, 8, 4)));
    else if (b.startsWith("RIFF") && b.mid(8, 4) == "WEBP" && b.size() >= 30) {
        const QByteArray chunk = b.mid(12, 4);
        if (chunk == "VP8 ")
            size = QSize(int(littleEndian(b, 26, 2) & 0x3FFF), int(littleEndian(b, 28, 2) & 0x3FFF));
        else if (chunk == "VP8L") {
            // Two 14-bit fields, each the size minus one: 1919 in the low bits is a width of 1920.
            const quint32 bits = littleEndian(b, 21, 4);
            size = QSize(int((bits & 0x3FFF) + 1), int(((bits >> 14) & 0x3FFF) + 1));
        } else if (chunk == "VP8X")
            size = QSize(int(littleEndian(b, 24, 3) + 1), int(littleEndian(b, 27, 3) + 1));
    } else if (b.startsWith("\xFF\xD8")) {
        file.seek(0);
        size = jpegSize(file);
    }
    // A four-byte size past the int range turns negative above. fitted() divides by the height and
    // takes a logarithm, so only positive sizes may leave.
    if (!size || size->width() <= 0 || size->height() <= 0)
        return std::nullopt;
    return size;
}

QString anyBut(const QStringList &pictures, const QStringList &shown)
{
    const QSet<QString> showing(shown.begin(), shown.end());
    QStringList left;
    for (const QString &picture : pictures) {
        if (!showing.contains(QFileInfo(picture).absoluteFilePath()))
            left.append(picture);
    }
    if (left.isEmpty())
        return {};
    return left.at(QRandomGenerator::global()->bounded(left.size()));
}

QList<MonitorPicture> fitted(const QList<Monitor> &monitors, const QStringList &pictures, const QStringList &shown)
{
    struct Candidate
    {
        QString path;
        std::optional<QSize> size;
        bool shown;
    };
    const QSet<QString> showing(shown.begin(), shown.end());
    QList<Candidate> candidates;
    for (const QString &picture : pictures)
        candidates.append({picture, sizeOf(picture), showing.contains(QFileInfo(picture).absoluteFilePath())});
    QSet<QString> taken;
    QList<MonitorPicture> chosen;
    for (const Monitor &monitor : monitors) {
        // With logarithms, twice too wide and twice too tall are equally far off, 0.69 each. The
        // monitor's height must not be zero.
        const double wanted = std::log(double(monitor.rect.width()) / monitor.rect.height());
        // Lower is better: taken by another monitor, shown now, the ratio
        // off by a percent step, not covering the monitor.
        auto score = [&](const Candidate &c) {
            const double off = c.size ? std::abs(std::log(double(c.size->width()) / c.size->height()) - wanted) : 10;
            const bool covers =
                c.size && c.size->width() >= monitor.rect.width() && c.size->height() >= monitor.rect.height();
            // Tuples compare left to right and false sorts before true, so a later term only
            // breaks ties. For a 1920x1080 monitor, 2560x1600 is 11 steps off and loses to
            // 1280x720 at 0, though only the larger one covers it.
            return std::tuple(taken.contains(c.path), c.shown, std::lround(off * 100), !covers);
        };
        QList<const Candidate *> best;
        for (const Candidate &c : candidates) {
            if (best.isEmpty() || score(c) < score(*best.first()))
                best = {&c};
            else if (score(c) == score(*best.first()))
                best.append(&c);
        }
        // Taken pictures stay candidates and repeat once the others run out, so this is empty only
        // when there were no pictures.
        if (best.isEmpty())
            break;
        const Candidate *pick = best.at(QRandomGenerator::global()->bounded(best.size()));
        taken.insert(pick->path);
        chosen.append({monitor.name, pick->path});
    }
    return chosen;
}

} // namespace FolderPictures
