// The program's own start-up, quitting once its window has painted.
#include <QWidget>

#include "first_frame.h"
#include "gui/startup.h"

int main(int argc, char *argv[])
{
    return runDownloader(argc, argv, [](QWidget &window) { reportFirstFrame(window); });
}
