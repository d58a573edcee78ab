#include "gui/program_style.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace {

// Fusion's own gap between a titled group box's text and its frame.
constexpr int TitleGap = 3;
// A check box's square and the gap to its text, in the window's pixels.
constexpr int IndicatorSize = 12;
constexpr int IndicatorGap = 2;

} // namespace

ProgramStyle::ProgramStyle(QStyle *fusion)
    : QProxyStyle(fusion)
{
}

int ProgramStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    if (qobject_cast<const QCheckBox *>(widget)) {
        switch (metric) {
        case PM_IndicatorWidth:
        case PM_IndicatorHeight:
            return IndicatorSize;
        case PM_CheckBoxLabelSpacing:
            return IndicatorGap;
        default:
            break;
        }
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

QRect ProgramStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl subControl,
                                   const QWidget *widget) const
{
    QRect rect = QProxyStyle::subControlRect(control, option, subControl, widget);
    if (control == CC_GroupBox && subControl == SC_GroupBoxLabel) {
        // Fusion sizes the title by its glyphs' bounds, which can be a
        // pixel short of how far the text advances.
        if (const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(option)) {
            const int needed = box->fontMetrics.horizontalAdvance(box->text);
            if (rect.width() < needed)
                rect.setWidth(needed);
        }
    }
    return rect;
}

void ProgramStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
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

void useProgramStyle()
{
    const QString name = QApplication::style()->name();
    if (name.compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
        return;
    if (QStyle *fusion = QStyleFactory::create(name))
        QApplication::setStyle(new ProgramStyle(fusion));
}
