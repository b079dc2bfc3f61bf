/*
 * Checks that uncaught exceptions and native faults leave the expected text in the logs.
 * Exceptions are provoked inside this process: initTestCase empties LOG_DIR and installs the
 * capture, so it has to run first, and the cases then read the crash, session and debug logs back
 * from that shared folder. A native fault kills its process, so main doubles as a child program:
 * started with --fault-child, a folder and a fault name, it dies on purpose and the parent reads
 * the report left in that folder. The fault names are plain strings that the tests and
 * _fault_child must spell alike.
 */
#include "app/application.h"
#include "core/crash_capture.h"
#include "core/errors.h"
#include "core/logging_setup.h"
#include "core/paths.h"
#include "support/files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

using namespace kvs;

namespace {

QString _session_log()
{
    // QDir::Time sorts the newest first, so the first entry is the log written to last.
    const QStringList sessions = QDir(LOG_DIR).entryList({"korvessa_*.log"}, QDir::Files, QDir::Time);
    return sessions.isEmpty() ? QString() : LOG_DIR + "/" + sessions.first();
}

// Volatile, so the compiler cannot work with a known constant address and has to emit the write.
// Linux keeps the lowest page unmapped for ordinary processes, so the write there raises SIGSEGV.
volatile std::uintptr_t g_unmapped_address = 16;
// Volatile as well: the compiler has to read it on each call and treat the exit in _recurse as
// possible, so it cannot reason from a recursion without an end.
volatile int g_depth_limit = -1; // never reached: the recursion below ends only by overflow

// Uses up the stack of the calling thread. Each call holds at least the 512 bytes of `frame`, so a
// stack of 8 MiB is gone in fewer than 16384 calls.
int _recurse(int depth)
{
    volatile char frame[512];
    frame[0] = char(depth);
    if (depth == g_depth_limit) {
        return frame[0];
    }
    // Reading `frame` after the inner call returns keeps this from being a tail call, which could
    // be turned into a loop that uses no further stack.
    return _recurse(depth + 1) + frame[0];
}

// Written by _raise_own_error just before it throws and compared with the reported frame
// afterwards; 0 until then.
int g_raise_line = 0;

// File-local, so only the debug information names it (it has no dynamic symbol).
[[gnu::noinline]] void _raise_own_error()
{
    // The throw has to stay on the very next line, or the line number expected in the report no
    // longer matches.
    g_raise_line = __LINE__ + 1; // the line of the throw
    throw Error("own failure");
}

// The report is made inside the catch block, so its call chain starts here and not at the throw.
// Without noinline this function might have no frame of its own to be named.
[[gnu::noinline]] QString _catch_foreign_error()
{
    try {
        throw std::out_of_range("foreign failure");
    } catch (const std::exception& error) {
        return error_report(error);
    }
}

// Child mode of this executable: install the capture into `log_dir`, then die of `fault`.
[[noreturn]] void _fault_child(const char* log_dir, const char* fault)
{
    // The null sink discards every log record; what the parent reads is the fault log in
    // `log_dir`.
    auto logger = std::make_shared<spdlog::logger>("child", std::make_shared<spdlog::sinks::null_sink_mt>());
    install_exception_logging(logger, QString::fromLocal8Bit(log_dir));
    // A name that matches no branch ends in the last one and raises SIGSEGV, which is how the
    // "SIGSEGV" row gets there. A new fault needs its own branch as well as its data row.
    if (std::strcmp(fault, "bad write") == 0) {
        // Not null, so the undefined-behaviour sanitizer leaves it to the hardware.
        *reinterpret_cast<volatile int*>(g_unmapped_address) = 1;
    } else if (std::strcmp(fault, "abort") == 0) {
        std::abort();
    } else if (std::strcmp(fault, "SIGFPE") == 0) {
        std::raise(SIGFPE);
    } else if (std::strcmp(fault, "SIGILL") == 0) {
        std::raise(SIGILL);
    } else if (std::strcmp(fault, "SIGBUS") == 0) {
        std::raise(SIGBUS);
    } else if (std::strcmp(fault, "two threads at once") == 0) {
        // Both wait at the line, then write to unmapped memory together.
        std::atomic<int> ready = 0;
        // The threads spin on this flag instead of sleeping, so both are running when it opens and
        // fault as close together as possible.
        std::atomic<bool> go = false;
        QList<QThread*> threads;
        for (const char* name : {"KVS-fault_a", "KVS-fault_b"}) {
            // The lambdas capture `ready` and `go` by reference. Both live on this function's
            // stack, which stays valid because the threads are waited for below.
            QThread* thread = QThread::create([&] {
                run_guarded_thread_body([&] {
                    ++ready;
                    while (!go.load()) {
                    }
                    *reinterpret_cast<volatile int*>(g_unmapped_address) = 1;
                });
            });
            // Named before the start, so the name is in place when the thread faults; the report
            // is searched for it.
            thread->setObjectName(name);
            thread->start();
            threads << thread;
        }
        // Opening the line before both have arrived would let one thread fault alone.
        while (ready.load() < 2) {
        }
        go.store(true);
        // The main thread sits in this wait while the others fault, so the report lists it as a
        // bystander and not as the current thread.
        for (QThread* thread : threads) {
            thread->wait();
        }
    } else if (std::strcmp(fault, "stack overflow in a job thread") == 0) {
        QThread* thread = QThread::create([] { run_guarded_thread_body([] { _recurse(0); }); });
        thread->setObjectName("KVS-stack_overflow_job");
        thread->start();
        thread->wait();
    } else {
        std::raise(SIGSEGV);
    }
    // Leaves with a normal exit, so a fault that did not kill the process fails the parent's check
    // for CrashExit.
    std::_Exit(0); // not reached when the handler re-raises
}

// A receiver whose slot throws. `calls` goes up before the throw, so a test can tell that the slot
// ran although it does not return normally.
class Thrower : public QObject
{
    Q_OBJECT
public:
    QString message;
    int calls = 0;

public Q_SLOTS:
    void fire()
    {
        ++calls;
        throw Error(message);
    }
};

} // namespace

class TestCrash : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void handler_error_keeps_loop_running_data();
    void handler_error_keeps_loop_running();
    void thread_error_ends_only_that_thread();
    void error_report_names_functions_and_lines_data();
    void error_report_names_functions_and_lines();
    void native_fault_report_data();
    void native_fault_report();
    void concurrent_faults_leave_one_whole_report();

private:
    std::shared_ptr<spdlog::logger> m_logger;
};

void TestCrash::initTestCase()
{
    // Emptied before logging opens its files, so that text left by an earlier run cannot satisfy a
    // check.
    QDir(LOG_DIR).removeRecursively();
    m_logger = configure_logging();
    install_exception_logging(m_logger, LOG_DIR);
    QVERIFY(exception_logging_installed());
    QVERIFY(test::read_text(_session_log())
                .contains("Exception logging installed. crash_log="
                          + QDir::toNativeSeparators(LOG_DIR + "/latest-crash.log")
                          + " fault_log=" + QDir::toNativeSeparators(LOG_DIR + "/latest-faulthandler.log")));
}

void TestCrash::handler_error_keeps_loop_running_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::newRow("queued slot (timer)") << "timer";
    QTest::newRow("button click through widget code") << "click";
}

void TestCrash::handler_error_keeps_loop_running()
{
    QFETCH(QString, trigger);
    const QString crash_log = LOG_DIR + "/latest-crash.log";

    QPushButton button("Go");
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    Thrower thrower;
    // Sender and receiver live in the same thread, so the slot is called directly and the error
    // travels out through the button's own click handling. The timer row does not use this
    // connection.
    connect(&button, &QPushButton::clicked, &thrower, &Thrower::fire);

    // Two errors in a row: each one replaces the crash log, and the loop still runs after both.
    for (const QString& message :
         {QString("first failure %1").arg(trigger), QString("second failure %1").arg(trigger)}) {
        thrower.message = message;
        // The counter runs on through both rounds, so each compares with the value before its
        // trigger: 0 to 1, then 1 to 2.
        const int calls = thrower.calls;
        if (trigger == "timer") {
            QTimer::singleShot(0, &thrower, &Thrower::fire);
        } else {
            QTest::mouseClick(&button, Qt::LeftButton);
        }
        // Runs the event loop while it waits, which the timer row needs to fire at all; a click
        // has already called the slot by now.
        QTRY_COMPARE_WITH_TIMEOUT(thrower.calls, calls + 1, 5000);

        bool later_event_ran = false;
        // Queued after the error, so it can only run if the loop still delivers events.
        QTimer::singleShot(0, this, [&] { later_event_ran = true; });
        QTRY_VERIFY_WITH_TIMEOUT(later_event_ran, 5000);

        const QString crash = test::read_text(crash_log);
        QVERIFY2(crash.startsWith("Unhandled exception from main thread\n\n"), qPrintable(crash));
        QVERIFY(crash.contains("kvs::Error: " + message + "\n"));
        // Both messages contain this text, such as "failure timer". A crash log that was appended
        // to would hold it twice after the second round.
        QCOMPARE(crash.count("failure " + trigger), 1);
        for (const QString& log : {_session_log(), LOG_DIR + "/latest-debug.log"}) {
            const QString text = test::read_text(log);
            // These logs collect the records of both rounds, so only the text from the last
            // critical record on belongs to this one.
            const qsizetype at = text.lastIndexOf("[CRITICAL] ");
            QVERIFY2(at >= 0, qPrintable(log));
            const QString record = text.mid(at);
            QVERIFY(record.contains("Unhandled exception from main thread:\n"));
            QVERIFY(record.contains("kvs::Error: " + message));
        }
    }
    QVERIFY(button.isVisible());
}

void TestCrash::thread_error_ends_only_that_thread()
{
    bool after_error_ran = false;
    QThread* thread = QThread::create([&] {
        run_guarded_thread_body([&] { throw std::runtime_error("worker broke"); });
        // Reached only if the guarded body swallowed the error and returned to its caller.
        after_error_ran = true;
    });
    thread->setObjectName("KVS-run_pipeline_long");
    // Connected before the start, so a thread that ends at once cannot finish unnoticed.
    QSignalSpy finished(thread, &QThread::finished);
    thread->start();
    QVERIFY(finished.wait(5000));
    delete thread;
    QVERIFY(after_error_ran);

    // The name in full, though Linux keeps only 15 characters of it.
    const QString crash = test::read_text(LOG_DIR + "/latest-crash.log");
    QVERIFY2(crash.startsWith("Unhandled exception from thread KVS-run_pipeline_long\n\n"), qPrintable(crash));
    QVERIFY(crash.contains("std::runtime_error: worker broke"));
    QVERIFY(test::read_text(_session_log()).contains("Unhandled exception from thread KVS-run_pipeline_long:\n"));

    // A thread the system never named.
    std::thread([] { run_guarded_thread_body([] { throw Error("nameless"); }); }).join();
    // The join above ensures that the report is written before it is read. Only the fixed
    // beginning is compared, as the test gives this thread no name.
    QVERIFY(test::read_text(LOG_DIR + "/latest-crash.log").startsWith("Unhandled exception from thread "));
}

void TestCrash::error_report_names_functions_and_lines_data()
{
    QTest::addColumn<bool>("own");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("last_line");
    QTest::newRow("own error: where it arose") << true << "Call chain (innermost first):\n"
                                               << "_raise_own_error()"
                                               << "kvs::Error: own failure";
    QTest::newRow("foreign error: where it was caught")
        << false << "Call chain where the error was caught (innermost first):\n"
        << "_catch_foreign_error()"
        << "std::out_of_range: foreign failure";
}

void TestCrash::error_report_names_functions_and_lines()
{
    QFETCH(bool, own);
    QFETCH(QString, heading);
    QFETCH(QString, frame);
    QFETCH(QString, last_line);
    QString report;
    if (own) {
        try {
            _raise_own_error();
        } catch (const Error& error) {
            report = error_report(error);
        }
    } else {
        report = _catch_foreign_error();
    }
    // The heading opens the report, the frames follow, and the type with its message is the last
    // line, without a newline after it.
    QVERIFY2(report.startsWith(heading), qPrintable(report));
    QVERIFY2(report.endsWith("\n" + last_line), qPrintable(report));
    // A file-local function, named from the debug information with its source line.
    const QStringList lines = report.split('\n');
    // Searches all frames instead of expecting the first, because the innermost ones may belong to
    // the code that collects the stack.
    const auto at = std::find_if(lines.begin(), lines.end(), [&](const QString& line) {
        return line.startsWith("  at (anonymous namespace)::" + frame + " (tst_crash.cpp:");
    });
    QVERIFY2(at != lines.end(), qPrintable(report));
    if (own) {
        // Only the own error has a recorded line to compare with; for the foreign one the file
        // name is enough.
        QVERIFY2(at->endsWith(QString(":%1)").arg(g_raise_line)), qPrintable(*at));
    }
}

void TestCrash::native_fault_report_data()
{
    // `fault` is handed to the child, `name` is expected in the report's first line and `thread`
    // between the quotes of its current thread line.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("thread");
    QTest::newRow("raised SIGSEGV") << "SIGSEGV"
                                    << "Segmentation fault (SIGSEGV)"
                                    << "tst_crash";
    QTest::newRow("write to unmapped memory") << "bad write"
                                              << "Segmentation fault (SIGSEGV)"
                                              << "tst_crash";
    QTest::newRow("abort") << "abort"
                           << "Aborted (SIGABRT)"
                           << "tst_crash";
    QTest::newRow("SIGFPE") << "SIGFPE"
                            << "Floating-point exception (SIGFPE)"
                            << "tst_crash";
    QTest::newRow("SIGILL") << "SIGILL"
                            << "Illegal instruction (SIGILL)"
                            << "tst_crash";
    QTest::newRow("SIGBUS") << "SIGBUS"
                            << "Bus error (SIGBUS)"
                            << "tst_crash";
    // The job thread needs room of its own to report on, and is named in full.
    QTest::newRow("stack overflow in a job thread") << "stack overflow in a job thread"
                                                    << "Segmentation fault (SIGSEGV)"
                                                    << "KVS-stack_overflow_job";
}

void TestCrash::native_fault_report()
{
    QFETCH(QString, fault);
    QFETCH(QString, name);
    QFETCH(QString, thread);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString fault_log = folder.filePath("latest-faulthandler.log");
    // Earlier reports stay: the file is appended to.
    {
        QFile earlier(fault_log);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier report\n");
    }

    QProcess child;
    // Starts this same executable again; with the program name that makes the four arguments main
    // looks for.
    child.start(QCoreApplication::applicationFilePath(), {"--fault-child", folder.path(), fault});
    QVERIFY(child.waitForFinished(20000));
    // QProcess reports CrashExit for a child ended by a signal, so writing the report must not
    // turn the fault into an ordinary exit.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    const QString report = test::read_text(fault_log);
    QVERIFY2(report.startsWith("earlier report\nFatal native fault: " + name + "\n"), qPrintable(report));
    // The group captures the thread name between the quotes; the numeric id differs from run to
    // run and is only matched as digits.
    static const QRegularExpression thread_line("\nCurrent thread \\d+ \"([^\"]*)\" \\(most recent call first\\):\n");
    const QRegularExpressionMatch match = thread_line.match(report);
    QVERIFY2(match.hasMatch(), qPrintable(report));
    QCOMPARE(match.captured(1), thread);
    // The stack names this executable's frames.
    QVERIFY2(report.contains("tst_crash"), qPrintable(report));
}

void TestCrash::concurrent_faults_leave_one_whole_report()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString fault_log = folder.filePath("latest-faulthandler.log");
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {"--fault-child", folder.path(), "two threads at once"});
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    // One report: the first thread to fault writes it, and every thread's stack is there, the
    // other faulting thread's (named as faulted too once it was) and the main thread's.
    const QString report = test::read_text(fault_log);
    QCOMPARE(report.count("Fatal native fault: "), 1);
    QVERIFY2(report.startsWith("Fatal native fault: Segmentation fault (SIGSEGV)\n"), qPrintable(report));
    // Either thread may be the first to fault, so the pattern takes both names and the other one
    // is derived from the match.
    static const QRegularExpression current(
        "\nCurrent thread \\d+ \"(KVS-fault_[ab])\" \\(most recent call first\\):\n");
    const QRegularExpressionMatch first = current.match(report);
    QVERIFY2(first.hasMatch(), qPrintable(report));
    const QString other = first.captured(1) == "KVS-fault_a" ? "KVS-fault_b" : "KVS-fault_a";
    // Whether the second thread had already faulted when its stack was written is a matter of
    // timing, so the remark about it is optional.
    QVERIFY2(report.contains(
                 QRegularExpression("\nThread \\d+ \"" + other
                                    + "\"(, also faulted: Segmentation fault \\(SIGSEGV\\))? \\(most recent "
                                      "call first\\):\n")),
             qPrintable(report));
    QVERIFY2(report.contains(QRegularExpression("\nThread \\d+ \"tst_crash\" \\(most recent call first\\):\n")),
             qPrintable(report));
    // The blank line closes a report; one cut short by the second fault would lack it.
    QVERIFY2(report.endsWith("\n\n"), qPrintable(report));
}

int main(int argc, char** argv)
{
    // Decided before any application object or the test framework exists, so the child runs with
    // nothing but the capture. _fault_child does not return.
    if (argc == 4 && std::strcmp(argv[1], "--fault-child") == 0) {
        _fault_child(argv[2], argv[3]);
    }
    KvsApplication app(argc, argv);
    TestCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crash.moc"
