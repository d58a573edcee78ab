#pragma once

#include <functional>

class QWidget;

// The whole program: options, application, window, event loop. Returns the
// exit code. beforeShow sees the window just before it is shown.
int runDownloader(int argc, char *argv[], const std::function<void(QWidget &)> &beforeShow = {});
