#include "desktop/spanned_picture.h"

#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSaveFile>

QString composeSpannedPicture(const QList<SpannedPart> &parts, const QString &target)
{
    QRect all;
    for (const SpannedPart &part : parts)
        all = all.united(part.monitor);
    // A desktop's monitors, not a picture the size of a city.
    if (all.isEmpty() || qint64(all.width()) * all.height() > qint64(16384) * 16384)
        return QStringLiteral("the monitors span %1x%2 pixels").arg(all.width()).arg(all.height());
    QImage canvas(all.size(), QImage::Format_RGB32);
    if (canvas.isNull())
        return QStringLiteral("no memory for %1x%2 pixels").arg(all.width()).arg(all.height());
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const SpannedPart &part : parts) {
        const QRect where = part.monitor.translated(-all.topLeft());
        QImage share;
        {
            QImageReader reader(part.path);
            QImage picture = reader.read();
            if (picture.isNull())
                return QStringLiteral("%1: %2").arg(part.path, reader.errorString());
            // Whole bytes a pixel and no colour table, to be read in place.
            if (picture.depth() < 8 || picture.colorCount() > 0)
                picture =
                    picture.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
            // Covers the monitor, as "fill" does: the picture's middle, of
            // the monitor's shape, scaled alone, so a picture of an odd
            // shape never grows to many times the monitor. The middle is
            // read in place, not copied.
            const QSize shape = where.size().scaled(picture.size(), Qt::KeepAspectRatio);
            const int x = (picture.width() - shape.width()) / 2;
            const int y = (picture.height() - shape.height()) / 2;
            const QImage middle(picture.constScanLine(y) + qsizetype(x) * (picture.depth() / 8), shape.width(),
                                shape.height(), picture.bytesPerLine(), picture.format());
            // A copy of its own either way: the middle is picture's memory,
            // which goes at the end of this block.
            share = shape == where.size()
                ? middle.copy()
                : middle.scaled(where.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        } // the whole decode goes before the next is read
        if (share.isNull())
            return QStringLiteral("no memory for a part of %1").arg(part.path);
        painter.drawImage(where, share);
    }
    painter.end();
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || !canvas.save(&file, "PNG") || !file.commit())
        return QStringLiteral("%1: %2").arg(target, file.errorString());
    return QString();
}
