#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include <QDir>
#include <QTest>

#include "common/worker_queue.h"

using Queue = WorkerQueue<int>;

class TestWorkerQueue : public QObject
{
    Q_OBJECT

private slots:
    // A queue costs no thread until its first job, and ends at once unused.
    void theThreadStartsWithTheFirstJob()
    {
        auto threads = [] {
            return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
        };
        const qsizetype before = threads();
        std::atomic<int> handled = 0;
        {
            Queue unused(Queue::Exit::FinishQueued, [](std::deque<int> &) {});
            Queue queue(Queue::Exit::FinishQueued,
                        [&handled](std::deque<int> &batch) { handled += int(batch.size()); });
            QCOMPARE(threads(), before);
            queue.push(1);
            QCOMPARE(threads(), before + 1);
            queue.push(2);
            QCOMPARE(threads(), before + 1);
        }
        QCOMPARE(handled.load(), 2);
    }

    void finishingRunsEveryJobInOrderBeforeItEnds()
    {
        std::vector<int> seen;
        {
            Queue queue(Queue::Exit::FinishQueued, [&seen](std::deque<int> &batch) {
                for (int job : batch)
                    seen.push_back(job);
            });
            for (int i = 0; i < 1000; ++i)
                queue.push(i);
        } // waits for the thread
        QCOMPARE(seen.size(), size_t(1000));
        for (int i = 0; i < 1000; ++i)
            QCOMPARE(seen[size_t(i)], i);
    }

    // What is pushed while a batch is handled comes as the next batch, whole.
    void jobsQueuedMeanwhileComeAsOneBatch()
    {
        std::promise<void> firstTaken;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::vector<size_t> batchSizes;
        {
            Queue queue(Queue::Exit::FinishQueued, [&](std::deque<int> &batch) {
                batchSizes.push_back(batch.size());
                if (batchSizes.size() == 1) {
                    firstTaken.set_value();
                    released.wait();
                }
            });
            queue.push(0);
            firstTaken.get_future().wait();
            for (int i = 1; i <= 5; ++i)
                queue.push(i);
            release.set_value();
        }
        QCOMPARE(batchSizes, (std::vector<size_t> {1, 5}));
    }

    // The parser's rule: the owner goes at once, nothing queued runs, the
    // batch under way ends on its own with what it holds.
    void abandoningNeverWaitsAndDropsWhatIsQueued()
    {
        auto started = std::make_shared<std::promise<void>>();
        auto release = std::make_shared<std::promise<void>>();
        auto handled = std::make_shared<std::atomic<int>>(0);
        auto done = std::make_shared<std::promise<void>>();
        {
            Queue queue(Queue::Exit::Abandon,
                        [started, released = release->get_future().share(), handled, done](std::deque<int> &batch) {
                            if (handled->fetch_add(int(batch.size())) == 0) {
                                started->set_value();
                                released.wait();
                                done->set_value();
                            }
                        });
            queue.push(1);
            started->get_future().wait();
            queue.push(2);
            queue.push(3);
        } // returns with the first batch still held up
        release->set_value();
        done->get_future().wait();
        QCOMPARE(handled->load(), 1);
    }

    // A gathering queue holds a batch back until its window is over, it is
    // enough, or it is hurried; hurrying an idle queue sends its next
    // batch at once.
    void gatheringWaitsForEnoughOrAHurry()
    {
        std::mutex mutex;
        std::vector<std::vector<int>> batches;
        auto seen = [&] {
            std::lock_guard lock(mutex);
            return batches;
        };
        using namespace std::chrono_literals;
        Queue queue(Queue::Exit::FinishQueued,
                    [&](std::deque<int> &batch) {
                        std::lock_guard lock(mutex);
                        batches.emplace_back(batch.begin(), batch.end());
                    },
                    {1h, [](const std::deque<int> &queued) { return queued.size() >= 4; }});
        for (int i = 1; i <= 4; ++i)
            queue.push(i);
        QTRY_COMPARE_WITH_TIMEOUT(seen().size(), size_t(1), 10000);
        queue.push(5);
        queue.push(6);
        queue.hurry();
        QTRY_COMPARE_WITH_TIMEOUT(seen().size(), size_t(2), 10000);
        queue.hurry();
        queue.push(7);
        QTRY_COMPARE_WITH_TIMEOUT(seen().size(), size_t(3), 10000);
        QCOMPARE(seen(), (std::vector<std::vector<int>> {{1, 2, 3, 4}, {5, 6}, {7}}));
    }

    // Ending the queue does not wait for a window.
    void aGatheringQueueEndsAtOnce()
    {
        using namespace std::chrono_literals;
        std::vector<int> seen;
        {
            Queue queue(Queue::Exit::FinishQueued,
                        [&seen](std::deque<int> &batch) { seen.insert(seen.end(), batch.begin(), batch.end()); },
                        {1h, {}});
            queue.push(1);
        }
        QCOMPARE(seen, std::vector<int> {1});
    }

    void clearDropsWhatTheWorkerHasNotTaken()
    {
        std::promise<void> firstTaken;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::vector<int> seen;
        {
            Queue queue(Queue::Exit::FinishQueued, [&](std::deque<int> &batch) {
                for (int job : batch)
                    seen.push_back(job);
                if (seen.front() == 0 && seen.size() == 1) {
                    firstTaken.set_value();
                    released.wait();
                }
            });
            queue.push(0);
            firstTaken.get_future().wait();
            queue.push(1);
            queue.push(2);
            queue.clear();
            queue.push(3);
            release.set_value();
        }
        QCOMPARE(seen, (std::vector<int> {0, 3}));
    }
};

QTEST_GUILESS_MAIN(TestWorkerQueue)
#include "tst_worker_queue.moc"
