#include "group_box_frame_style.h"

#include <QApplication>
#include <QGroupBox>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace {

// Fusion's own gap between a titled group box's text and its frame.
constexpr int TitleGap = 3;

} // namespace

GroupBoxFrameStyle::GroupBoxFrameStyle(QStyle *fusion)
    : QProxyStyle(fusion)
{
}

void GroupBoxFrameStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                       const QWidget *widget) const
{
    if (element != PE_FrameGroupBox) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // Where Fusion puts the frame: below the title, or near the top when
    // there is none.
    const auto *box = qobject_cast<const QGroupBox *>(widget);
    const int top = box && !box->isCheckable() && box->title().isEmpty()
        ? TitleGap
        : qMax(pixelMetric(PM_ExclusiveIndicatorHeight, option, widget), option->fontMetrics.height()) + TitleGap;
    const QRectF frame = QRectF(option->rect.adjusted(0, top, 0, 0));

    // Fusion's picture: a faint grey rounded line, a fainter line inside
    // it and an almost clear fill, the same on every palette.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QColor(0, 0, 0, 5));
    painter->setBrush(QColor(0, 0, 0, 3));
    painter->drawRoundedRect(frame.adjusted(2.5, 2.5, -1.5, -1.5), 0.5, 0.5);
    painter->setPen(QColor(117, 117, 117, 50));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(frame.adjusted(1.5, 1.5, -0.5, -0.5), 1.5, 1.5);
    painter->restore();
}

void useDrawnGroupBoxFrames()
{
    const QString name = QApplication::style()->name();
    if (name.compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
        return;
    if (QStyle *fusion = QStyleFactory::create(name))
        QApplication::setStyle(new GroupBoxFrameStyle(fusion));
}
