#pragma once

#include <QHash>
#include <QSet>
#include <QString>

// The files a run's pictures hold. A picture never overwrites another of
// the same run: a second "wallpaper-1.png" becomes "wallpaper-1 (2).png",
// as browsers do. Finding the free name costs the same for the thousandth
// copy as for the second, and a free name always fits the file system's
// limit on the length of a name.
class TakenNames
{
public:
    // Longest file name in bytes, as on every Linux file system we write.
    static constexpr qsizetype MaxNameBytes = 255;

    bool contains(const QString &path) const { return m_taken.contains(path); }
    // path when no picture of the run has it, else the first free
    // "NAME (N).EXT"; either way it is taken from now on.
    QString claim(const QString &path);
    // A picture that failed gives its name back.
    void release(const QString &path);
    void clear();

    // "NAME (n).EXT" for path, the name shortened (the extension kept
    // where it can be) so that it fits maxBytes.
    static QString numbered(const QString &path, int n, qsizetype maxBytes = MaxNameBytes);

private:
    struct Copy
    {
        QString original;
        int n = 0;
    };
    QSet<QString> m_taken;
    QHash<QString, int> m_nextFree; // per original path, the lowest n that may be free
    QHash<QString, Copy> m_copies;  // numbered path -> what it numbers
};
