#include "gui/window_scale.h"

#include <cmath>

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>
#include <QWidget>

namespace WindowScale {

double factorFor(const QFont &desktopFont, double logicalDpi)
{
    const double pixels =
        desktopFont.pointSizeF() > 0 ? desktopFont.pointSizeF() * logicalDpi / 72.0 : double(desktopFont.pixelSize());
    const double factor = std::max({1.0, pixels / DefaultDesktopPixels, logicalDpi / 96.0});
    // In hundredths, so a font a hair larger does not blur every line.
    return std::round(factor * 100.0) / 100.0;
}

double desktopFactor()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return factorFor(QApplication::font(), screen ? screen->logicalDotsPerInchY() : 96.0);
}

int scaled(int length, double factor)
{
    return int(std::lround(length * factor));
}

QSize scaled(QSize size, double factor)
{
    return {scaled(size.width(), factor), scaled(size.height(), factor)};
}

QRect scaled(const QRect &rect, double factor)
{
    // Both corners are scaled, so neighbours that touched still touch.
    const QPoint topLeft(scaled(rect.left(), factor), scaled(rect.top(), factor));
    const QPoint end(scaled(rect.left() + rect.width(), factor), scaled(rect.top() + rect.height(), factor));
    return {topLeft, QSize(end.x() - topLeft.x(), end.y() - topLeft.y())};
}

int scaledTextPixels(int pixels, double factor)
{
    return std::max(pixels, int(std::floor(pixels * factor + 1e-9)));
}

void scaleChildren(QWidget *window, double factor)
{
    if (factor == 1.0)
        return;
    for (QWidget *child : window->findChildren<QWidget *>()) {
        // The form's own controls; the parts Qt's controls are made of
        // ("qt_...", or no name) follow their owners.
        const QString name = child->objectName();
        if (child->isWindow() || name.isEmpty() || name.startsWith(QLatin1String("qt_")))
            continue;
        child->setGeometry(scaled(child->geometry(), factor));
        if (auto *button = qobject_cast<QAbstractButton *>(child))
            button->setIconSize(scaled(button->iconSize(), factor));
    }
}

} // namespace WindowScale
