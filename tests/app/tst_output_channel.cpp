#include <fcntl.h>
#include <unistd.h>

#include <QTest>

#include "cli/output_channel.h"

// Output to a pipe whose reader stops reading: what goes into the pipe is
// always whole lines, so a reader stopped there (xargs, a killed script)
// never takes half a path for a path.
class TestOutputChannel : public QObject
{
    Q_OBJECT

private slots:
    void aFullPipeGetsWholeLines()
    {
        int fds[2];
        QVERIFY(::pipe2(fds, O_CLOEXEC) == 0);
        QVERIFY(::fcntl(fds[1], F_SETPIPE_SZ, 4096) > 0);
        QByteArray all;
        {
            OutputChannel out(fds[1]);
            for (int i = 0; i < 400; ++i) {
                const QByteArray line =
                    "/home/someone/Pictures/Wallpapers/wallpaper-" + QByteArray::number(i) + ".png\n";
                all += line;
                out.write(line);
            }
            QVERIFY(!out.isEmpty()); // the pipe is full
        }
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        QByteArray inPipe(1 << 16, Qt::Uninitialized);
        const ssize_t n = ::read(fds[0], inPipe.data(), size_t(inPipe.size()));
        QVERIFY(n > 0);
        inPipe.truncate(n);
        QVERIFY2(inPipe.endsWith('\n'), inPipe.right(60).constData());
        QVERIFY(all.startsWith(inPipe));
        ::close(fds[0]);
        ::close(fds[1]);
    }
};

QTEST_GUILESS_MAIN(TestOutputChannel)
#include "tst_output_channel.moc"
