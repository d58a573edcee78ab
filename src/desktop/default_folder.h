#pragma once

#include <QString>

// The destination folder the window and the command line start with:
// "Wallpapers/" in the user's pictures folder, or in the home folder.
QString defaultDestinationFolder();
