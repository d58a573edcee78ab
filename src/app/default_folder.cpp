#include "default_folder.h"

#include <QCoreApplication>

QString defaultDestinationFolder()
{
    // The program's own folder, with its trailing "/".
    const QString program = QCoreApplication::applicationFilePath();
    return program.left(program.lastIndexOf(u'/') + 1);
}
