// Renders the program's icon, as the window draws it, into PNG files for
// the desktop's icon theme: render-icon SIZE FILE [SIZE FILE ...].
#include <cstdio>

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include "gui/drawn_icons.h"

int main(int argc, char *argv[])
{
    // Drawing needs no screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QIcon icon = applicationIcon();
    for (int i = 1; i + 1 < argc; i += 2) {
        const int size = QByteArray(argv[i]).toInt();
        const QImage image = icon.pixmap(size, size).toImage();
        if (size <= 0 || image.size() != QSize(size, size) || !image.save(QString::fromLocal8Bit(argv[i + 1]), "PNG")) {
            std::fprintf(stderr, "render-icon: cannot write %s at %d px\n", argv[i + 1], size);
            return 1;
        }
    }
    return 0;
}
