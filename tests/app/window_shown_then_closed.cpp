// The program as started by a user who closes the window as soon as it
// shows; prints the style, the layout direction and the platform the
// window got.
#include <QApplication>
#include <QProxyStyle>
#include <QStyle>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#include "gui/startup.h"

int main(int argc, char *argv[])
{
    return runDownloader(argc, argv, [](QWidget &window) {
        QTimer::singleShot(0, &window, [&window] {
            QStyle *style = QApplication::style();
            if (auto *proxy = qobject_cast<QProxyStyle *>(style))
                style = proxy->baseStyle(); // the program draws its own group box frames
            std::printf("%s %s %s\n", qPrintable(style->name()),
                        window.layoutDirection() == Qt::RightToLeft ? "right-to-left" : "left-to-right",
                        qPrintable(QGuiApplication::platformName()));
            window.close();
        });
    });
}
