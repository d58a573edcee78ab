/*
 * Hands the drawing of a spanned picture to a separately loaded module, and names and tidies the
 * files it makes. target() and removeAllBut() share folder() and the "spanned-" prefix, so a
 * change to either name must be made in both.
 */
#include "desktop/spanned_composer.h"

#include <dlfcn.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/program_module.h"

namespace SpannedComposer {

QString compose(const QList<SpannedPart> &parts, const QString &target)
{
    using Compose = void (*)(const QList<SpannedPart> *, const QString *, QString *);
    // The cast is unchecked: the type must be that of the exported function. The folder of target
    // must exist already, or the saving fails.
    const auto draw = reinterpret_cast<Compose>(programModuleFunction(MUROVIA_PICTURE_MODULE, MUROVIA_SPANNED_ENTRY));
    if (!draw)
        return QStringLiteral("the picture module cannot be loaded: ") + QString::fromLocal8Bit(::dlerror());
    QString error;
    draw(&parts, &target, &error);
    return error;
}

QString folder()
{
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/murovia-downloader/spanned");
}

QString target(const QStringList &picturePaths)
{
    QStringList names;
    for (const QString &path : picturePaths)
        names.append(QFileInfo(path).completeBaseName());
    QString name = QStringLiteral("spanned-") + names.join(u'+');
    const qsizetype room = 200; // bytes left for the name, with ".png", under 255
    // The limit is in bytes, but characters are chopped, as one may encode to several bytes.
    // Pictures a.b.jpg and c.png give spanned-a.b+c.png.
    while (QFile::encodeName(name).size() > room)
        name.chop(1);
    return folder() + u'/' + name + QStringLiteral(".png");
}

void removeAllBut(const QString &inUse)
{
    QDir pictures(folder());
    for (const QString &name : pictures.entryList({QStringLiteral("spanned-*.png")}, QDir::Files)) {
        // Compared as text, so inUse must be spelled as target() gives it; an empty inUse removes
        // them all.
        if (pictures.filePath(name) != inUse)
            pictures.remove(name);
    }
}

} // namespace SpannedComposer
