#include <sys/stat.h>
#include <sys/xattr.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "download/keep_newest.h"
#include "download/saved_mark.h"

// --keep over a folder of files: ours (the mark, unchanged), the user's,
// ours changed since, the desktop's, and ours of another folder.
class TestKeepNewest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString write(const QString &name, const QByteArray &bytes = "picture")
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }
    // Marked as saved by us at savedAt, as the disk writer marks it.
    static bool mark(const QString &path, qint64 savedAt)
    {
        struct stat st;
        const QByteArray encoded = QFile::encodeName(path);
        if (::stat(encoded.constData(), &st) != 0)
            return false;
        QByteArray value = SavedMark::valueFor(st);
        value = "1 " + QByteArray::number(savedAt) + value.mid(value.indexOf(' ', 2));
        return ::setxattr(encoded.constData(), SavedMark::Name, value.constData(), size_t(value.size()), 0) == 0;
    }
    QStringList names(const QStringList &paths) const
    {
        QStringList out;
        for (const QString &path : paths)
            out.append(QFileInfo(path).fileName());
        return out;
    }

private slots:
    void init()
    {
        QDir dir(m_dir.path());
        dir.removeRecursively();
        QDir().mkpath(m_dir.path());
    }

    void theNewestOfOursStay_data()
    {
        QTest::addColumn<int>("keep");
        QTest::addColumn<QStringList>("gone");
        QTest::newRow("keep 2") << 2 << QStringList {"a.jpg", "b.jpg"};
        QTest::newRow("keep 3") << 3 << QStringList {"a.jpg"};
        QTest::newRow("keep as many as there are") << 4 << QStringList {};
        QTest::newRow("keep 1") << 1 << QStringList {"a.jpg", "b.jpg", "c.jpg"};
    }

    void theNewestOfOursStay()
    {
        QFETCH(int, keep);
        QFETCH(QStringList, gone);
        // Ours, saved in this order (names that sort otherwise).
        const QStringList ours {"a.jpg", "b.jpg", "c.jpg", "d.jpg"};
        for (qsizetype i = 0; i < ours.size(); ++i)
            QVERIFY(mark(write(ours.at(i)), 1000 + i));
        // The user's own, older than all of ours by its time.
        QVERIFY(!write("mine.jpg").isEmpty());
        // Ours, changed since: its size moved.
        const QString changed = write("changed.jpg");
        QVERIFY(mark(changed, 1));
        QFile grow(changed);
        QVERIFY(grow.open(QIODevice::Append) && grow.write("more") == 4);
        grow.close();
        // Ours, shown by the desktop, the oldest of all.
        const QString shown = write("shown.jpg");
        QVERIFY(mark(shown, 0));
        // Ours but hidden, and a link to ours: never pictures of ours.
        QVERIFY(mark(write(".hidden.jpg"), 2));
        QVERIFY(QFile::link(m_dir.filePath("a.jpg"), m_dir.filePath("link.jpg")));
        // Ours in another folder.
        QVERIFY(QDir(m_dir.path()).mkdir("other"));
        QVERIFY(mark(write("other/old.jpg"), 3));

        const QStringList past = KeepNewest::pastTheNewest(m_dir.path(), keep, {shown});
        QCOMPARE(names(past), gone);
        const KeepNewest::Removal removal = KeepNewest::remove(past, {shown});
        QCOMPARE(names(removal.removed), gone);
        QCOMPARE(removal.errors, QStringList());
        for (const QString &name : {"mine.jpg", "changed.jpg", "shown.jpg", ".hidden.jpg", "other/old.jpg"})
            QVERIFY2(QFile::exists(m_dir.filePath(name)), qPrintable(name));
        for (const QString &name : ours)
            QCOMPARE(QFile::exists(m_dir.filePath(name)), !gone.contains(name));
    }

    // Between the plan and the removal a file may change or be shown: it
    // stays.
    void checkedAgainBeforeRemoval()
    {
        const QString a = write("a.jpg");
        const QString b = write("b.jpg");
        const QString c = write("c.jpg");
        QVERIFY(mark(a, 1) && mark(b, 2) && mark(c, 3));
        const QStringList past = KeepNewest::pastTheNewest(m_dir.path(), 1, {});
        QCOMPARE(names(past), (QStringList {"a.jpg", "b.jpg"}));
        QFile edit(a);
        QVERIFY(edit.open(QIODevice::Append) && edit.write("x") == 1);
        edit.close();
        const KeepNewest::Removal removal = KeepNewest::remove(past, {b});
        QCOMPARE(removal.removed, QStringList());
        QVERIFY(QFile::exists(a) && QFile::exists(b) && QFile::exists(c));
    }

    void aFolderThatIsNone() { QCOMPARE(KeepNewest::pastTheNewest(m_dir.filePath("none"), 1, {}), QStringList()); }
};

QTEST_GUILESS_MAIN(TestKeepNewest)
#include "tst_keep_newest.moc"
