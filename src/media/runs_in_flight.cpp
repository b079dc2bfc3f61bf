#include "media/runs_in_flight.h"

#include "core/errors.h"
#include "platform/platform.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kvs {

namespace {

// How often the calling thread looks at the Stop flag while it waits for a run.
constexpr auto STOP_POLL = std::chrono::milliseconds(20);

std::atomic<int> g_limit{0};

struct Slot
{
    std::deque<std::function<void()>> pending; // under the batch's mutex
    bool done = false;
    std::exception_ptr error;
    std::thread thread;
};

struct Batch
{
    std::mutex mutex;
    std::condition_variable changed;
    CancelFlag stop{false};
    std::vector<std::unique_ptr<Slot>> slots;
    int ended = 0; // runs whose start or run is over, under the mutex

    void hand_in(Slot& slot, std::function<void()> action)
    {
        {
            const std::lock_guard lock(mutex);
            slot.pending.push_back(std::move(action));
        }
        changed.notify_all();
    }

    void mark_done(Slot& slot, std::exception_ptr error)
    {
        {
            const std::lock_guard lock(mutex);
            slot.error = std::move(error);
            slot.done = true;
            ++ended;
        }
        changed.notify_all();
    }

    // Stops what still runs and waits for it; every run's thread is joined before the batch goes.
    void stop_all()
    {
        stop = true;
        for (const auto& slot : slots) {
            if (slot->thread.joinable()) {
                slot->thread.join();
            }
        }
    }
};

// Does what the run whose turn it is hands in until it ends; `on_freed` is called when some
// other run has ended meanwhile. The run whose turn it is goes first: a failure of it must end
// the batch before anything more starts.
void _wait_for_turn(Batch& batch, Slot& slot, const CancelFlag& cancel, int& seen_ended,
                    const std::function<void()>& on_freed)
{
    for (;;) {
        std::deque<std::function<void()>> actions;
        bool done = false;
        bool freed = false;
        {
            std::unique_lock lock(batch.mutex);
            batch.changed.wait_for(lock, STOP_POLL,
                                   [&] { return slot.done || !slot.pending.empty() || batch.ended != seen_ended; });
            actions.swap(slot.pending);
            done = slot.done;
            freed = batch.ended != seen_ended;
            seen_ended = batch.ended;
        }
        for (const auto& action : actions) {
            action();
        }
        throw_if_cancelled(cancel);
        if (done) {
            return;
        }
        if (freed) {
            on_freed();
        }
    }
}

} // namespace

int runs_at_once(int runs, double cores_per_run, qint64 bytes_per_run, int cores, qint64 available_bytes)
{
    int most = std::max(1, runs);
    if (cores > 0 && cores_per_run > 0.0) {
        most = std::min(most, std::max(1, int(double(cores) / cores_per_run)));
    }
    if (bytes_per_run > 0 && available_bytes > 0) {
        most = std::min<qint64>(most, std::max<qint64>(1, available_bytes / bytes_per_run));
    }
    if (const int limit = g_limit.load(); limit > 0) {
        most = std::min(most, limit);
    }
    return most;
}

int runs_at_once(int runs, double cores_per_run, qint64 bytes_per_run)
{
    return runs_at_once(runs, cores_per_run, bytes_per_run, QThread::idealThreadCount(),
                        platform::available_memory_bytes().value_or(0));
}

void limit_runs_at_once(int most)
{
    g_limit = std::max(0, most);
}

void run_in_flight(int count, int at_once, const RunSteps& steps, const CancelFlag& cancel, const LogFn& log)
{
    Batch batch;
    std::vector<RunInFlight> runs(std::size_t(std::max(0, count)));
    for (int index = 0; index < count; ++index) {
        batch.slots.push_back(std::make_unique<Slot>());
    }
    const LogFn shown = or_nothing(log);
    const auto launch = [&](int index) {
        Slot& slot = *batch.slots[std::size_t(index)];
        RunInFlight& run = runs[std::size_t(index)];
        run.index = index;
        run.cancel = &batch.stop;
        run.in_turn = [&batch, &slot](std::function<void()> action) { batch.hand_in(slot, std::move(action)); };
        run.log = [&batch, &slot, shown](const QString& text) { batch.hand_in(slot, [shown, text] { shown(text); }); };
        try {
            if (steps.start) {
                steps.start(run);
            }
        } catch (...) {
            batch.mark_done(slot, std::current_exception());
            return;
        }
        slot.thread = std::thread([&batch, &slot, &run, &steps] {
            std::exception_ptr error;
            try {
                steps.run(run);
            } catch (...) {
                error = std::current_exception();
            }
            batch.mark_done(slot, std::move(error));
        });
    };

    // A place freed by any run goes to the next one at once, whichever run ended: waiting for
    // the earliest to end would leave cores idle behind a long run.
    const int width = std::max(1, at_once);
    int started = 0;
    int seen_ended = 0;
    const auto start_what_fits = [&](int turn) {
        while (started < count) {
            {
                const std::lock_guard lock(batch.mutex);
                seen_ended = batch.ended;
                if (started > turn && started - batch.ended >= width) {
                    return;
                }
            }
            launch(started++);
        }
    };
    try {
        for (int turn = 0; turn < count; ++turn) {
            start_what_fits(turn);
            Slot& slot = *batch.slots[std::size_t(turn)];
            _wait_for_turn(batch, slot, cancel, seen_ended, [&] { start_what_fits(turn); });
            if (slot.thread.joinable()) {
                slot.thread.join();
            }
            if (steps.finish) {
                steps.finish(turn, slot.error);
            } else if (slot.error) {
                std::rethrow_exception(slot.error);
            }
        }
    } catch (...) {
        batch.stop_all();
        throw;
    }
}

} // namespace kvs
