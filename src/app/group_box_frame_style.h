#pragma once

#include <QProxyStyle>

// The Fusion style draws a group box's frame from a PNG, and loading it
// makes Qt's image reader load every image plugin installed: several
// milliseconds at start-up for three frames. This style draws the same
// frame in code and leaves everything else to the style it wraps.
class GroupBoxFrameStyle final : public QProxyStyle
{
    Q_OBJECT

public:
    explicit GroupBoxFrameStyle(QStyle *fusion);

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
};

// Wraps the application's style when it is Fusion; other styles keep
// their own frames.
void useDrawnGroupBoxFrames();
