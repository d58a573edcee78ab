/*
 * Turns plain drawing functions into QIcons that are redrawn for the size asked instead of being
 * scaled from stored images. applicationIcon() and openFolderIcon() each give a drawing and the
 * side of its square canvas to a DrawnIconEngine, which the returned QIcon then owns. Painting in
 * the normal mode goes straight to the caller's painter; other modes go through pixmap() so that
 * the style can alter the result. Both ways end in draw(), which maps the canvas onto the target
 * rectangle.
 */
#include "gui/drawn_icons.h"

#include <QApplication>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>

namespace {

using Drawing = void (*)(QPainter &);

// Draws on a canvas of side units, scaled to the requested size.
class DrawnIconEngine final : public QIconEngine
{
public:
    DrawnIconEngine(Drawing drawing, qreal side)
        : m_drawing(drawing)
        , m_side(side)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        if (mode != QIcon::Normal) {
            // The style greys a pixmap; drawing shapes cannot be greyed.
            painter->drawPixmap(rect, pixmap(rect.size() * painter->device()->devicePixelRatioF(), mode, state));
            return;
        }
        draw(*painter, rect);
    }

    // size is in device pixels; QIcon sets the pixel ratio itself.
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels, so whatever the drawing leaves uncovered must be
        // cleared first.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        draw(painter, image.rect());
        painter.end();
        QPixmap pixmap = QPixmap::fromImage(std::move(image));
        // Only a QApplication has a widget style. Under any other application object the cast
        // gives null and the picture is returned unaltered.
        if (mode != QIcon::Normal && qobject_cast<QApplication *>(QCoreApplication::instance())) {
            QStyleOption option;
            pixmap = QApplication::style()->generatedIconPixmap(mode, pixmap, &option);
        }
        return pixmap;
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}};
    }

    QString key() const override { return QStringLiteral("DrawnIconEngine"); }
    QIconEngine *clone() const override { return new DrawnIconEngine(*this); }

private:
    void draw(QPainter &painter, const QRect &rect) const
    {
        // The painter may be the caller's own, so its transform, pen and brush are put back
        // afterwards.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(rect.topLeft());
        // On a 24 by 24 target the 48-unit star is scaled by 0.5, so its tip at (24, 3) lands on
        // (12, 1.5). Pen widths shrink and grow by the same factor.
        painter.scale(rect.width() / m_side, rect.height() / m_side);
        m_drawing(painter);
        painter.restore();
    }

    Drawing m_drawing;
    qreal m_side;
};

QPen outline(const char *colour, qreal width)
{
    QPen pen {QColor(QLatin1String(colour)), width};
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

void drawStar(QPainter &painter)
{
    static const QPointF points[] = {{24, 3},    {29.6, 18.3}, {45.7, 18.9}, {33, 28.9},  {37.4, 44.5},
                                     {24, 35.4}, {10.6, 44.5}, {15, 28.9},   {2.3, 18.9}, {18.4, 18.3}};
    painter.setPen(outline("#b8860b", 2));
    painter.setBrush(QColor(QLatin1String("#ffd21f")));
    painter.drawPolygon(points, int(std::size(points)));
}

void drawOpenFolder(QPainter &painter)
{
    painter.setPen(outline("#8a6500", 0.8));
    // The back is drawn first because the front shares its edge from (4.2, 7) to (1.6, 13.5) and
    // must lie on top.
    static const QPointF back[] = {{1, 3.5}, {5.5, 3.5}, {7, 5}, {13, 5}, {13, 7}, {4.2, 7}, {1.6, 13.5}, {1, 13.5}};
    painter.setBrush(QColor(QLatin1String("#e0a800")));
    painter.drawPolygon(back, int(std::size(back)));
    static const QPointF front[] = {{4.2, 7}, {15.5, 7}, {12.9, 13.5}, {1.6, 13.5}};
    painter.setBrush(QColor(QLatin1String("#ffd84a")));
    painter.drawPolygon(front, int(std::size(front)));
}

} // namespace

QIcon applicationIcon()
{
    return QIcon(new DrawnIconEngine(drawStar, 48));
}

QIcon openFolderIcon()
{
    return QIcon(new DrawnIconEngine(drawOpenFolder, 16));
}
