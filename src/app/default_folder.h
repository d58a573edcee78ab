#pragma once

#include <QString>

// The destination folder the window and the command line start with.
QString defaultDestinationFolder();
