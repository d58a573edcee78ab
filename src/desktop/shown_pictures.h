#pragma once

#include <QObject>
#include <QStringList>

#include "desktop/desktop_wallpaper.h"

// The pictures the desktop shows now, so that tidying a folder never
// removes one: what the desktop says where it can be asked (GNOME,
// Cinnamon and MATE through GSettings, Xfce through xfconf, feh through
// its ~/.fehbg), and always what this program set last, which it keeps in
// its state folder. finished comes once, from the event loop; an error
// when the desktop was asked and did not say.
class ShownPictures final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ShownPictures)

public:
    explicit ShownPictures(QObject *parent = nullptr);
    void start(WallpaperBackend backend);

    // What this program set last, kept for the next run; paths.
    static void rememberSet(const QStringList &paths);
    static QStringList setLast();

signals:
    void finished(const QStringList &paths, const QString &error);

private:
    void ask(QStringList programAndArguments, std::function<QStringList(const QString &output)> read);
    void askNext();
    void done(const QString &error);

    QList<std::pair<QStringList, std::function<QStringList(const QString &)>>> m_questions;
    QStringList m_paths;
};

// The pictures a ~/.fehbg names.
QStringList fehbgPictures(const QString &script);
