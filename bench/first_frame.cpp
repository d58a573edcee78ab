/*
 * Watches a window through an event filter until its first paint event, then prints the time and
 * the window's size and ends the event loop. The filter lets every event through, so the window
 * paints as it would without it.
 */
#include "first_frame.h"

#include <cstdio>
#include <ctime>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {

class FirstFrame final : public QObject
{
public:
    explicit FirstFrame(QWidget &window)
        : QObject(&window)
        , m_window(window)
    {
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        // Later paint events are ignored, so one line is printed.
        if (event->type() == QEvent::Paint && !m_painted) {
            m_painted = true;
            // Queued, so the children's painting and the flush of this
            // frame come first.
            QTimer::singleShot(0, this, [this] {
                timespec now {};
                clock_gettime(CLOCK_MONOTONIC, &now);
                std::printf("%lld %d %d\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec, m_window.width(),
                            m_window.height());
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    QWidget &m_window;
    bool m_painted = false;
};

} // namespace

void reportFirstFrame(QWidget &window)
{
    // The filter is the window's child and is deleted with it.
    window.installEventFilter(new FirstFrame(window));
}
