// The smallest Qt Widgets program: one empty window of the given size, or
// with "label" one line of text in it, which is what any text costs.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include "first_frame.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(argc > 2 ? atoi(argv[1]) : 640, argc > 2 ? atoi(argv[2]) : 480);
    if (argc > 3 && QByteArray(argv[3]) == "label")
        new QLabel(QStringLiteral("Start Download"), &window);
    reportFirstFrame(window);
    window.show();
    return app.exec();
}
