// The smallest Qt Widgets program: one empty window of the given size.
#include <QApplication>
#include <QWidget>

#include "first_frame.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(argc > 2 ? atoi(argv[1]) : 640, argc > 2 ? atoi(argv[2]) : 480);
    reportFirstFrame(window);
    window.show();
    return app.exec();
}
