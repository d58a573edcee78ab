/*
 * Paints a picture for each monitor onto one canvas the size of the monitors' bounding rectangle
 * and saves it as a PNG. The result is a null string on success and the reason as text otherwise.
 * The target is written last, so an unreadable picture leaves it untouched.
 */
#include "gui/spanned_picture.h"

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
    // Black remains wherever the bounding rectangle holds no monitor.
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const SpannedPart &part : parts) {
        QImageReader reader(part.path);
        const QImage picture = reader.read();
        if (picture.isNull())
            return QStringLiteral("%1: %2").arg(part.path, reader.errorString());
        // Positions can be negative: monitors at x -1920 and 0 land at 0 and 1920 on the canvas.
        const QRect where = part.monitor.translated(-all.topLeft());
        // Covers the monitor, as "fill" does: the picture's middle shows.
        const QSize covering = picture.size().scaled(where.size(), Qt::KeepAspectRatioByExpanding);
        // A 4000x3000 picture for a 1920x1080 monitor is scaled to 1920x1440 and drawn from y 180.
        const QRect source((covering.width() - where.width()) / 2, (covering.height() - where.height()) / 2,
                           where.width(), where.height());
        painter.drawImage(where, picture.scaled(covering, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), source);
    }
    painter.end();
    QSaveFile file(target);
    // QSaveFile replaces the target only in commit(), so a failed write keeps the old file.
    if (!file.open(QIODevice::WriteOnly) || !canvas.save(&file, "PNG") || !file.commit())
        return QStringLiteral("%1: %2").arg(target, file.errorString());
    return QString();
}
