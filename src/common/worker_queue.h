#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

// A thread of its own that works off what is pushed to it, in order. The
// worker takes everything queued at once and hands it over as one batch,
// so a handler can treat many jobs as one (one sync for many files). What
// the destructor does with jobs still queued is the queue's exit rule. The
// thread starts with the first job: a queue that is never used costs none.
template<typename Job>
class WorkerQueue final
{
public:
    enum class Exit {
        // The destructor waits until every job pushed has been handled.
        FinishQueued,
        // The destructor drops the jobs not yet taken and returns at once;
        // a batch under way ends alone, so the handler must hold what it
        // uses. Never holds up the process's exit.
        Abandon,
    };
    using Handler = std::function<void(std::deque<Job> &batch)>;
    // Whether what is queued makes a batch already; called with the lock
    // held.
    using Enough = std::function<bool(const std::deque<Job> &queued)>;
    // How long a batch may gather after its first job arrived.
    struct Gathering
    {
        std::chrono::milliseconds window {0};
        Enough enough;
    };

    WorkerQueue(Exit exit, Handler handler, Gathering gathering = {})
        : m_exit(exit)
        , m_state(std::make_shared<State>())
    {
        m_state->handler = std::move(handler);
        m_state->gathering = std::move(gathering);
    }

    ~WorkerQueue()
    {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->quit = true;
            if (m_exit == Exit::Abandon)
                m_state->queue.clear();
        }
        if (!m_thread.joinable())
            return; // never started
        m_state->wake.notify_one();
        if (m_exit == Exit::Abandon)
            m_thread.detach();
        else
            m_thread.join();
    }

    WorkerQueue(const WorkerQueue &) = delete;
    WorkerQueue &operator=(const WorkerQueue &) = delete;

    void push(Job job)
    {
        bool wake = true;
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_thread.joinable())
                m_thread = std::thread([state = m_state] { work(*state); });
            m_state->queue.push_back(std::move(job));
            // A worker gathering a batch only needs waking once the batch
            // is enough; each wake-up before that is a thread switch for
            // nothing. The first job always wakes it.
            const Gathering &gathering = m_state->gathering;
            if (m_state->queue.size() > 1 && gathering.window.count() > 0)
                wake = gathering.enough && gathering.enough(m_state->queue);
        }
        if (wake)
            m_state->wake.notify_one();
    }

    // Nothing more is coming soon: the batch gathering goes now, or the
    // next one at once.
    void hurry()
    {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->hurried = true;
        }
        m_state->wake.notify_one();
    }

    // Drops the jobs the worker has not taken yet.
    void clear()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->queue.clear();
    }

private:
    // Shared with the thread, which keeps it alive after an Abandon.
    struct State
    {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Job> queue;
        bool quit = false;
        bool hurried = false;
        Handler handler;
        Gathering gathering;
    };

    static void work(State &state)
    {
        for (;;) {
            std::deque<Job> batch;
            {
                std::unique_lock lock(state.mutex);
                state.wake.wait(lock, [&] { return state.quit || !state.queue.empty(); });
                if (state.queue.empty())
                    return; // quitting, and nothing is left to do
                if (state.gathering.window.count() > 0) {
                    state.wake.wait_for(lock, state.gathering.window, [&] {
                        return state.quit || state.hurried
                            || (state.gathering.enough && state.gathering.enough(state.queue));
                    });
                }
                state.hurried = false;
                batch.swap(state.queue);
            }
            state.handler(batch);
        }
    }

    const Exit m_exit;
    std::shared_ptr<State> m_state;
    std::thread m_thread; // started by the first push, under the lock
};
