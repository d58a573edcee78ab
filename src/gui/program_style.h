#pragma once

#include <QProxyStyle>

// Fusion, as the window needs it:
// - Fusion draws a group box's frame from a PNG, and loading it makes Qt's
//   image reader load every image plugin installed: several milliseconds
//   at start-up for three frames. This style draws the same frame in code.
// - The window's geometry is fixed, made for the narrow check boxes of the
//   classic Windows look. Fusion's wider indicator and gap would cut off
//   "High Resolution Images"; this style keeps them to that size.
class ProgramStyle final : public QProxyStyle
{
    Q_OBJECT

public:
    explicit ProgramStyle(QStyle *fusion);

    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl subControl,
                         const QWidget *widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
};

// Wraps the application's style when it is Fusion; other styles keep
// their own look.
void useProgramStyle();
