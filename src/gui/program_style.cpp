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

    // Fusion's picture: a faint grey line with rounded corners, a fainter
    // line inside it and an almost clear fill, the same on every palette.
    // Drawn as opaque rectangles in the colours these make over the
    // window: a translucent or antialiased shape this tall is split over
    // Qt's painting threads, started for it alone, where an opaque
    // rectangle is one plain fill.
    const QColor window = option->palette.color(QPalette::Window);
    auto over = [&window](QColor colour) {
        auto mix = [a = colour.alpha()](int top, int below) { return (top * a + below * (255 - a) + 127) / 255; };
        return QColor(mix(colour.red(), window.red()), mix(colour.green(), window.green()),
                      mix(colour.blue(), window.blue()));
    };
    const QRect outer = frame.toAlignedRect().adjusted(1, 1, 0, 0);
    const QRect inner = outer.adjusted(1, 1, -1, -1);
    const QColor line = over(QColor(117, 117, 117, 50));
    // The corners' pixels stay out: the line's rounding, a pixel and a half.
    painter->fillRect(QRect(outer.left() + 1, outer.top(), outer.width() - 2, 1), line);
    painter->fillRect(QRect(outer.left() + 1, outer.bottom(), outer.width() - 2, 1), line);
    painter->fillRect(QRect(outer.left(), outer.top() + 1, 1, outer.height() - 2), line);
    painter->fillRect(QRect(outer.right(), outer.top() + 1, 1, outer.height() - 2), line);
    painter->fillRect(inner, over(QColor(0, 0, 0, 5)));
    painter->fillRect(inner.adjusted(1, 1, -1, -1), over(QColor(0, 0, 0, 3)));
}

void useProgramStyle()
{
    const QString name = QApplication::style()->name();
    if (name.compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
        return;
    if (QStyle *fusion = QStyleFactory::create(name))
        QApplication::setStyle(new ProgramStyle(fusion));
}
