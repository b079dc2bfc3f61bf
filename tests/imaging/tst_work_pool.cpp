// The shared pool of workers: every item once, errors back to the caller, nested and concurrent
// calls that finish, and a machine of one core where the caller does all the work.

#include "imaging/work_pool.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace kvs;

class TestWorkPool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void every_item_once_and_done_on_return_data();
    void every_item_once_and_done_on_return();
    void the_tasks_error_reaches_the_caller();
    void after_an_error_no_thread_starts_another_item();
    void the_error_waits_for_the_calls_in_progress();
    void nested_calls_finish();
    void callers_on_several_threads_at_once();
    void on_one_core_the_caller_runs_every_item_in_order();
};

void TestWorkPool::every_item_once_and_done_on_return_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("none") << 0;
    QTest::newRow("negative") << -3;
    QTest::newRow("one") << 1;
    QTest::newRow("fewer than the workers") << 2;
    QTest::newRow("many more than the workers") << 5000;
}

void TestWorkPool::every_item_once_and_done_on_return()
{
    QFETCH(int, count);
    std::vector<int> calls(std::max(count, 0), 0);
    // Plain writes, read only after the call returns: the return orders them.
    parallel_for(count, [&](int i) { ++calls.at(i); });
    QCOMPARE(calls, std::vector<int>(std::max(count, 0), 1));
}

void TestWorkPool::the_tasks_error_reaches_the_caller()
{
    try {
        parallel_for(100, [](int i) {
            if (i == 37) {
                throw std::runtime_error("row 37 failed");
            }
        });
        QFAIL("no error reached the caller");
    } catch (const std::runtime_error& error) {
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("row 37 failed"));
    }
    // The pool goes on serving after a failed group.
    std::atomic<int> calls{0};
    parallel_for(64, [&](int) { ++calls; });
    QCOMPARE(calls.load(), 64);
}

void TestWorkPool::after_an_error_no_thread_starts_another_item()
{
    // Each thread's first call fails, so a thread that went on would make a second one.
    std::atomic<int> started{0};
    QVERIFY_THROWS_EXCEPTION(std::logic_error, parallel_for(10000, [&](int) {
                                 ++started;
                                 throw std::logic_error("fails");
                             }));
    QVERIFY2(started.load() <= work_pool_width(), qPrintable(QString::number(started.load())));
}

void TestWorkPool::the_error_waits_for_the_calls_in_progress()
{
    std::atomic<int> running{0};
    std::atomic<bool> ended_late{false};
    std::atomic<bool> returned{false};
    try {
        parallel_for(200, [&](int i) {
            if (i == 0) {
                throw std::runtime_error("first row");
            }
            ++running;
            volatile double sink = 0;
            for (int k = 0; k < 20000; ++k) {
                sink = sink + k;
            }
            ended_late = ended_late || returned;
            --running;
        });
        QFAIL("no error reached the caller");
    } catch (const std::runtime_error&) {
        returned = true;
        QCOMPARE(running.load(), 0);
    }
    QVERIFY(!ended_late);
}

void TestWorkPool::nested_calls_finish()
{
    // Every worker busy in an outer item that waits on an inner group: the caller of each
    // group takes part, so the inner groups end even with no worker free.
    const int outer = 4 * work_pool_width();
    const int inner = 50;
    std::vector<std::atomic<int>> calls(outer * inner);
    parallel_for(outer, [&](int i) {
        parallel_for(inner, [&](int j) {
            parallel_for(2, [&](int) {});
            ++calls.at(i * inner + j);
        });
    });
    for (int k = 0; k < outer * inner; ++k) {
        QCOMPARE(calls.at(k).load(), 1);
    }
}

void TestWorkPool::callers_on_several_threads_at_once()
{
    const int callers = 6;
    const int count = 2000;
    std::vector<std::vector<int>> calls(callers, std::vector<int>(count, 0));
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) {
        threads.emplace_back([&calls, c] { parallel_for(count, [&](int i) { ++calls.at(c).at(i); }); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const std::vector<int>& one : calls) {
        QCOMPARE(one, std::vector<int>(count, 1));
    }
}

void TestWorkPool::on_one_core_the_caller_runs_every_item_in_order()
{
    if (work_pool_width() > 1) {
        // The pool takes its width once per process: run this case again in a process
        // allowed on one core only.
        const QString taskset = QStandardPaths::findExecutable(QStringLiteral("taskset"));
        if (taskset.isEmpty()) {
            QSKIP("taskset is not installed");
        }
        QProcess child;
        child.start(taskset,
                    {QStringLiteral("-c"), QStringLiteral("0"), QCoreApplication::applicationFilePath(),
                     QString::fromLatin1(QTest::currentTestFunction())});
        QVERIFY(child.waitForFinished(60000));
        const QString output = QString::fromUtf8(child.readAll());
        QVERIFY2(child.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("PASS   : TestWorkPool::on_one_core")), qPrintable(output));
        return;
    }
    QCOMPARE(work_pool_width(), 1);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<int> order;
    bool elsewhere = false;
    parallel_for(20, [&](int i) {
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        order.push_back(i);
    });
    QVERIFY(!elsewhere);
    std::vector<int> expected(20);
    std::iota(expected.begin(), expected.end(), 0);
    QCOMPARE(order, expected);

    // The first error stops the items after it.
    order.clear();
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, parallel_for(20, [&](int i) {
                                 order.push_back(i);
                                 if (i == 5) {
                                     throw std::runtime_error("stop");
                                 }
                             }));
    QCOMPARE(order, std::vector<int>(expected.begin(), expected.begin() + 6));
}

QTEST_GUILESS_MAIN(TestWorkPool)
#include "tst_work_pool.moc"
