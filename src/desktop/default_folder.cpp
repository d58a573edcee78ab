#include "desktop/default_folder.h"

#include <QDir>
#include <QStandardPaths>

QString defaultDestinationFolder()
{
    // The user's pictures folder (XDG_PICTURES_DIR), which the user owns;
    // the home folder where the user has none (xdg-user-dirs sets a folder
    // it does not want to the home folder itself).
    const QString home = QDir::homePath();
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty() || QDir::cleanPath(pictures) == QDir::cleanPath(home))
        pictures = home;
    return QDir::cleanPath(pictures) + QStringLiteral("/Wallpapers/");
}
