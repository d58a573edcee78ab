#pragma once

#include <memory>

#include <QApplication>

// The QApplication, or, when the platform cannot be opened (no display,
// a display that refuses us), one line on standard error and exit code 1
// instead of Qt's abort.
std::unique_ptr<QApplication> openGuiApplication(int &argc, char **argv);
