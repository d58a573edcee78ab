#pragma once

#include <QIcon>

// The program's icons, drawn in code at whatever size is asked, so the
// window needs no image plugin and no file at start-up. The star is the
// same drawing as icons/murovia-downloader.svg, which the desktop uses.
QIcon applicationIcon(); // a gold star
QIcon openFolderIcon();
