#include "imaging/work_pool.h"

#include "platform/platform.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace kvs {

namespace {

// One parallel_for call: its items are claimed one at a time by whoever is free.
struct Group
{
    long long order = 0; // the caller's work order: smaller goes first
    const std::function<void(int)>* task = nullptr;
    int count = 0;
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::mutex lock;
    std::condition_variable all_done;
    int done = 0; // guarded by lock
    std::exception_ptr error;

    // Claims and runs one item; false once every item is claimed.
    bool run_one()
    {
        const int index = next.fetch_add(1);
        if (index >= count) {
            return false;
        }
        std::exception_ptr raised;
        if (!failed.load()) {
            try {
                (*task)(index);
            } catch (...) {
                raised = std::current_exception();
                failed = true;
            }
        }
        const std::lock_guard guard(lock);
        if (raised && !error) {
            error = raised;
        }
        if (++done == count) {
            all_done.notify_all();
        }
        return true;
    }
};

class Pool
{
public:
    Pool()
    {
        const int width = std::clamp(QThread::idealThreadCount(), 1, 32);
        for (int i = 1; i < width; ++i) {
            std::thread worker([this] {
                // A fault in a kernel still leaves its report, a stack overflow too.
                const platform::ThreadFaultScope fault_scope(QStringLiteral("KVS-work_pool"));
                work();
            });
            worker.detach(); // lives as long as the process; never joined at exit
        }
        m_width = width;
    }

    int width() const { return m_width; }

    void run(const std::shared_ptr<Group>& group)
    {
        {
            const std::lock_guard guard(m_lock);
            // Behind every group of the same order or a smaller one.
            const auto at = std::upper_bound(m_queue.begin(), m_queue.end(), group->order,
                                             [](long long order, const std::shared_ptr<Group>& queued) {
                                                 return order < queued->order;
                                             });
            m_queue.insert(at, group);
        }
        m_work_ready.notify_all();
        while (group->run_one()) {
        }
        std::unique_lock wait_lock(group->lock);
        group->all_done.wait(wait_lock, [&] { return group->done == group->count; });
    }

private:
    void work()
    {
        for (;;) {
            std::shared_ptr<Group> group;
            {
                std::unique_lock guard(m_lock);
                m_work_ready.wait(guard, [&] { return !m_queue.empty(); });
                group = m_queue.front();
            }
            if (!group->run_one()) {
                const std::lock_guard guard(m_lock);
                // Wherever it stands: a group of a smaller order may have come in before it.
                if (const auto at = std::find(m_queue.begin(), m_queue.end(), group); at != m_queue.end()) {
                    m_queue.erase(at);
                }
            }
        }
    }

    int m_width = 1;
    std::mutex m_lock;
    std::condition_variable m_work_ready;
    std::deque<std::shared_ptr<Group>> m_queue;
};

// The order of the groups this thread starts (set_work_order).
thread_local long long work_order = 0;

Pool& _pool()
{
    // Never destroyed: detached workers may still wait on it while the process exits.
    static Pool* pool = new Pool();
    return *pool;
}

} // namespace

void set_work_order(long long order)
{
    work_order = order;
}

int work_pool_width()
{
    return _pool().width();
}

void parallel_for(int count, const std::function<void(int)>& task)
{
    if (count <= 0) {
        return;
    }
    if (count == 1 || work_pool_width() == 1) {
        for (int i = 0; i < count; ++i) {
            task(i);
        }
        return;
    }
    auto group = std::make_shared<Group>();
    group->task = &task;
    group->count = count;
    group->order = work_order;
    _pool().run(group);
    if (group->error) {
        std::rethrow_exception(group->error);
    }
}

} // namespace kvs
