#include "media/runner.h"

#include "core/paths.h"
#include "core/resources.h"
#include "platform/platform.h"
#include "support/build_paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace kvs;

namespace {

QStringList _fake(const QStringList& commands)
{
    return QStringList{test::fake_tool()} + commands;
}

// Log lines collected from any thread.
struct Log
{
    std::mutex mutex;
    QStringList lines;

    LogFn fn()
    {
        return [this](const QString& line) {
            const std::lock_guard lock(mutex);
            lines << line;
        };
    }

    QStringList snapshot()
    {
        const std::lock_guard lock(mutex);
        return lines;
    }
};

// The pid that the fake tool's --pid command reports, once it has been logged.
std::optional<qint64> _pid_in(const QStringList& lines)
{
    static const QRegularExpression pattern(QStringLiteral("^frame= pid=(\\d+)$"));
    for (const QString& line : lines) {
        if (const auto match = pattern.match(line); match.hasMatch()) {
            return match.captured(1).toLongLong();
        }
    }
    return std::nullopt;
}

bool _process_exists(qint64 pid)
{
    return QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

QString _system_text(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Children of this process that are not yet ended (a zombie can do nothing more).
int _living_children()
{
    int living = 0;
    const QString self = QString::number(::getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "pid (name) state ppid ...": the name may hold spaces and brackets.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1] == self.toLatin1() && fields[0] != "Z") {
            ++living;
        }
    }
    return living;
}

// Leaving the application while threads keep starting children, some of them inside the
// system's start at that moment. In a process of its own, since a shutdown is for good;
// prints how many children still lived when the shutdown returned.
constexpr const char* STARTING_MODE = "--shutdown-while-starting";
constexpr int STARTING_THREADS = 8;

int _shutdown_while_starting()
{
    std::atomic<bool> going{true};
    std::vector<std::thread> threads;
    for (int i = 0; i < STARTING_THREADS; ++i) {
        threads.emplace_back([&going] {
            while (going) {
                try {
                    run_process(_fake({"--sleep-ms", "2"}));
                } catch (...) {
                    return;
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    shutdown_child_processes();
    const int living = _living_children();
    going = false;
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::printf("living=%d\n", living);
    return 0;
}

} // namespace

class TestRunner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void ffmpeg_args_convert();
    void running_line_data();
    void running_line();
    void stderr_lines_data();
    void stderr_lines();
    void stdout_line_ends();
    void long_unended_line_read_once();
    void unread_lines_kept_not_logged();
    void failed_exit_data();
    void failed_exit();
    void start_failure_data();
    void start_failure();
    void start_error_text_data();
    void start_error_text();
    void tool_in_bin_used_by_next_run();
    void large_stdout_does_not_stall();
    void status_fraction_data();
    void status_fraction();
    void fraction_from_status_lines_data();
    void fraction_from_status_lines();
    void timeout();
    void cancel_data();
    void cancel();
    void cancel_wins_over_timeout();
    void runs_on_worker_thread();
    // Last: it leaves the runner refusing new children.
    void shutdown_kills_and_refuses();
    void shutdown_waits_for_starting_children();
};

void TestRunner::init()
{
    // "Destroyed while process is still running" and friends mean a leaked child.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

void TestRunner::ffmpeg_args_convert()
{
    const QStringList args =
        ffmpeg_args({QStringLiteral("-i"), QStringLiteral("my clip.mp4"), 25, -3LL, QStringLiteral("")});
    QCOMPARE(args, (QStringList{ResourceLocator().ffmpeg(), "-i", "my clip.mp4", "25", "-3", ""}));
}

void TestRunner::running_line_data()
{
    QTest::addColumn<QString>("arg");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "plain"
                           << "plain";
    QTest::newRow("space") << "a b"
                           << "\"a b\"";
    QTest::newRow("tab only") << "a\tb"
                              << "a\tb";
    QTest::newRow("quote and space") << "say \"hi\""
                                     << "\"say \"hi\"\"";
    QTest::newRow("quote only") << "x\"y"
                                << "x\"y";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("filter graph") << "[0:v]scale=64:48[v]; [v]null"
                                  << "\"[0:v]scale=64:48[v]; [v]null\"";
}

void TestRunner::running_line()
{
    QFETCH(QString, arg);
    QFETCH(QString, shown);
    Log log;
    const RunResult result = run_process(_fake({"--echo-args", "--", arg}), {.log = log.fn()});
    QCOMPARE(log.snapshot().value(0), QStringLiteral("Running: %1 --echo-args -- %2").arg(test::fake_tool(), shown));
    // No shell in between: the child gets the argument byte for byte.
    QCOMPARE(result.stdout_text, QStringLiteral("--echo-args\n--\n%1\n").arg(arg));
    QCOMPARE(result.exit_code, 0);
    QCOMPARE(result.args, _fake({"--echo-args", "--", arg}));
}

void TestRunner::stderr_lines_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QStringList>("logged");
    QTest::addColumn<QString>("collected");

    QTest::newRow("error in any case, trailing blanks cut")
        << QStringList{"--stderr", R"(an Error here\nplain line\nERROR: upper  \t\nfatal eRRor\n)"}
        << QStringList{"an Error here", "ERROR: upper", "fatal eRRor"}
        << "an Error here\nplain line\nERROR: upper  \t\nfatal eRRor\n";
    QTest::newRow("frame= is case-sensitive, CR ends a status line")
        << QStringList{"--stderr", R"(frame=  12 fps=3\rFRAME=1\rFrame= 2\r)"} << QStringList{"frame=  12 fps=3"}
        << "frame=  12 fps=3\nFRAME=1\nFrame= 2\n";
    QTest::newRow("LF, CR, CRLF; last line without end unread")
        << QStringList{"--stderr", R"(a error\rb error\nc error\r\n\nd error)"}
        << QStringList{"a error", "b error", "c error"} << "a error\nb error\nc error\n\nd error";
    QTest::newRow("CRLF split across two reads")
        << QStringList{"--stderr", R"(one error\r)", "--sleep-ms", "150", "--stderr", R"(\ntwo error\n)"}
        << QStringList{"one error", "two error"} << "one error\ntwo error\n";
    QTest::newRow("UTF-8 sequence split across two reads")
        << QStringList{"--stderr", R"(caf\xc3)", "--sleep-ms", "150", "--stderr", R"(\xa9 error\n)"}
        << QStringList{QStringLiteral("caf\u00e9 error")} << QStringLiteral("caf\u00e9 error\n");
    QTest::newRow("invalid UTF-8 replaced byte by byte")
        << QStringList{"--stderr", R"(bad \xff error\n\xe2\x82 error\n)"}
        << QStringList{QStringLiteral("bad \ufffd error"), QStringLiteral("\ufffd\ufffd error")}
        << QStringLiteral("bad \ufffd error\n\ufffd\ufffd error\n");
    QTest::newRow("unfinished UTF-8 sequence at the very end")
        << QStringList{"--stderr", R"(last error\n\xe2\x82)"} << QStringList{"last error"}
        << QStringLiteral("last error\n\ufffd\ufffd");
    QTest::newRow("leading BOM kept") << QStringList{"--stderr", R"(\xef\xbb\xbfbom error\n)"}
                                      << QStringList{QStringLiteral("\ufeffbom error")}
                                      << QStringLiteral("\ufeffbom error\n");
}

void TestRunner::stderr_lines()
{
    QFETCH(QStringList, commands);
    QFETCH(QStringList, logged);
    QFETCH(QString, collected);
    Log log;
    const RunResult result = run_process(_fake(commands), {.log = log.fn()});
    QCOMPARE(log.snapshot().mid(1), logged);
    QCOMPARE(result.stderr_text, collected);
}

void TestRunner::stdout_line_ends()
{
    const RunResult result = run_process(_fake({"--stdout", R"(\xef\xbb\xbfx\r\ny\rz\n\xff)"}));
    QCOMPARE(result.stdout_text, QStringLiteral("\ufeffx\ny\nz\n\ufffd"));
    QCOMPARE(result.stderr_text, QString());
    // A sequence the stream ends in the middle of is replaced, not dropped.
    QCOMPARE(run_process(_fake({"--stdout", R"(caf\xc3)"})).stdout_text, QStringLiteral("caf\ufffd"));
}

void TestRunner::long_unended_line_read_once()
{
    // Scanning the whole line again at every read is quadratic: 64 MiB in 4 KiB writes took
    // minutes that way, far past the time-out that turns such a stall into a failure here (the
    // time-out leaves room for a sanitizer build on a loaded machine).
    constexpr int megabytes = 64;
    const RunResult result = run_process(_fake({"--unended-mb", QString::number(megabytes), "--stderr", R"(!\n)"}),
                                         {.log = [](const QString&) {}, .timeout_seconds = 90});
    QCOMPARE(result.stderr_text.size(), (qsizetype(megabytes) << 20) + 2);
    QVERIFY(result.stderr_text.endsWith(QStringLiteral("xx!\n")));
}

void TestRunner::unread_lines_kept_not_logged()
{
    constexpr int count = 100000;
    Log log;
    const RunResult result = run_process(_fake({"--error-lines", QString::number(count)}), {.log = log.fn()});
    const QStringList collected = result.stderr_text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(collected.size(), count);
    QCOMPARE(collected.last(), QStringLiteral("error line %1").arg(count));
    // Lines are logged in order while the child runs; those still unread when it is seen to
    // have ended are only collected.
    const QStringList logged = log.snapshot().mid(1);
    QVERIFY2(logged.size() < count, qPrintable(QString::number(logged.size())));
    QCOMPARE(logged, collected.mid(0, logged.size()));
}

void TestRunner::failed_exit_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("tail");

    QString long_text;
    for (int n = 1; n <= 500; ++n) {
        long_text += QStringLiteral("error line %1\n").arg(n);
    }
    QTest::newRow("empty stderr") << QStringList{"--exit", "3"} << "Command failed with exit code 3."
                                  << "";
    QTest::newRow("last 4000 characters") << QStringList{"--error-lines", "500", "--exit", "1"}
                                          << "Command failed with exit code 1." << long_text.right(4000);
    QTest::newRow("CR ends turned to LF in the tail")
        << QStringList{"--stderr", R"(frame=1\rbroken\r\n)", "--exit", "255"} << "Command failed with exit code 255."
        << "frame=1\nbroken\n";
    QTest::newRow("killed by signal 9") << QStringList{"--raise", "9"} << "Command failed with exit code -9."
                                        << "";
    QTest::newRow("ended by SIGTERM") << QStringList{"--raise", "15"} << "Command failed with exit code -15."
                                      << "";
}

void TestRunner::failed_exit()
{
    QFETCH(QStringList, commands);
    QFETCH(QString, message);
    QFETCH(QString, tail);
    Log log;
    try {
        run_process(_fake(commands), {.log = log.fn()});
        QFAIL("no error raised");
    } catch (const MediaError& error) {
        QCOMPARE(error.message(), message);
    }
    QCOMPARE(log.snapshot().last(), tail);
}

void TestRunner::start_failure_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("message");

    static QTemporaryDir dir;
    const QString not_executable = dir.filePath(QStringLiteral("ffmpeg"));
    QFile file(not_executable);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nexit 0\n");
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));

    QTest::newRow("no file at the path") << "/nonexistent/kvs/ffmpeg" << _system_text(ENOENT);
    QTest::newRow("bare name not on PATH") << "kvs-no-such-tool" << _system_text(ENOENT);
    QTest::newRow("file not executable") << not_executable << _system_text(EACCES);
}

void TestRunner::start_failure()
{
    QFETCH(QString, program);
    QFETCH(QString, message);
    Log log;
    try {
        run_process({program, "-version"}, {.log = log.fn()});
        QFAIL("no error raised");
    } catch (const MediaError& error) {
        QFAIL(qPrintable("a MediaError: " + error.message()));
    } catch (const Error& error) {
        QCOMPARE(error.message(), message);
    }
    QCOMPARE(log.snapshot(), QStringList{"Running: " + program + " -version"});
}

void TestRunner::start_error_text_data()
{
    QTest::addColumn<QString>("qt_error");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Linux: failing call before the text") << "execvp: No such file or directory"
                                                         << "No such file or directory";
    QTest::newRow("Windows: Qt's prefix before the text")
        << "Process failed to start: The system cannot find the file specified."
        << "The system cannot find the file specified.";
    QTest::newRow("Windows: text with a colon of its own") << "Process failed to start: Access is denied: C:\\x"
                                                           << "Access is denied: C:\\x";
    QTest::newRow("text of several words kept whole") << "Permission denied: foo"
                                                      << "Permission denied: foo";
    QTest::newRow("no prefix") << "Unknown error"
                               << "Unknown error";
}

void TestRunner::start_error_text()
{
    QFETCH(QString, qt_error);
    QFETCH(QString, shown);
    QCOMPARE(platform::start_error_text(qt_error), shown);
}

void TestRunner::tool_in_bin_used_by_next_run()
{
    QVERIFY(QDir().mkpath(BIN_DIR));
    QFile::remove(FFMPEG_PATH);
    QCOMPARE(ffmpeg_args({}).value(0), QStringLiteral("ffmpeg"));

    QVERIFY(QFile::copy(test::fake_tool(), FFMPEG_PATH));
    const auto cleanup = qScopeGuard([] { QFile::remove(FFMPEG_PATH); });
    QVERIFY(QFile(FFMPEG_PATH).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QStringList args = ffmpeg_args({QStringLiteral("--echo-args")});
    QCOMPARE(args.value(0), FFMPEG_PATH);
    QCOMPARE(run_process(args).stdout_text, QStringLiteral("--echo-args\n"));

    // A file in bin that cannot be run is used all the same, and fails with the system's text.
    QVERIFY(QFile(FFMPEG_PATH).setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY_THROWS_EXCEPTION(Error, run_process(ffmpeg_args({QStringLiteral("--echo-args")})));
}

void TestRunner::large_stdout_does_not_stall()
{
    Log log;
    QElapsedTimer clock;
    clock.start();
    // The time-out turns a stall into a failure rather than a hung test.
    const RunResult result = run_process(_fake({"--stdout-mb", "50", "--stderr", R"(frame=done\n)"}),
                                         {.log = log.fn(), .timeout_seconds = 60});
    QCOMPARE(result.stdout_text.size(), qsizetype(50) << 20);
    QVERIFY(result.stdout_text.endsWith(QStringLiteral("abcde\n")));
    QCOMPARE(log.snapshot().mid(1), QStringList{"frame=done"});
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
}

void TestRunner::timeout()
{
    QElapsedTimer clock;
    clock.start();
    QVERIFY_THROWS_EXCEPTION(MediaError, [] {
        try {
            run_process(_fake({"--sleep-ms", "20000"}), {.timeout_seconds = 1});
        } catch (const MediaError& error) {
            QCOMPARE(error.message(), QStringLiteral("Process timed out after 1 seconds."));
            throw;
        }
    }());
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(elapsed >= 1000 && elapsed < 2500, qPrintable(QString::number(elapsed)));
}

void TestRunner::cancel_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<int>("min_ms");
    QTest::addColumn<int>("max_ms");
    QTest::newRow("child that obeys SIGTERM") << QStringList{"--pid", "--sleep-ms", "30000"} << 0 << 500;
    QTest::newRow("child that ignores SIGTERM")
        << QStringList{"--ignore-term", "--pid", "--sleep-ms", "30000"} << 2500 << 6000;
}

void TestRunner::cancel()
{
    QFETCH(QStringList, commands);
    QFETCH(int, min_ms);
    QFETCH(int, max_ms);

    CancelFlag flag{false};
    QElapsedTimer since_set;
    std::optional<qint64> pid;
    std::thread setter;
    const auto join = qScopeGuard([&] {
        if (setter.joinable()) {
            setter.join();
        }
    });
    LogFn log = [&](const QString& line) {
        if (!pid && (pid = _pid_in({line}))) {
            // Set from another thread while the runner idles on a silent child.
            setter = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(120));
                since_set.start();
                flag = true;
            });
        }
    };
    try {
        run_process(_fake(commands), {.log = log, .cancel = &flag});
        QFAIL("no error raised");
    } catch (const MediaError& error) {
        QCOMPARE(error.message(), QStringLiteral("Process cancelled."));
    }
    const qint64 elapsed = since_set.elapsed();
    QVERIFY(pid);
    QVERIFY2(elapsed >= min_ms && elapsed < max_ms, qPrintable(QString::number(elapsed)));
    QVERIFY(!_process_exists(*pid));
}

void TestRunner::cancel_wins_over_timeout()
{
    CancelFlag flag{true};
    QElapsedTimer clock;
    clock.start();
    try {
        run_process(_fake({"--sleep-ms", "20000"}), {.cancel = &flag, .timeout_seconds = 0});
        QFAIL("no error raised");
    } catch (const MediaError& error) {
        QCOMPARE(error.message(), QStringLiteral("Process cancelled."));
    }
    QVERIFY(clock.elapsed() < 1000);
}

void TestRunner::status_fraction_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<double>("media_seconds");
    QTest::addColumn<double>("fraction"); // -1: nothing
    const QString status =
        QStringLiteral("frame=  250 fps= 50 q=28.0 size=    512kB time=%1 bitrate= 512.0kbits/s speed=2.0x");
    QTest::newRow("a quarter") << status.arg("00:00:05.00") << 20.0 << 0.25;
    QTest::newRow("hours and minutes") << status.arg("01:02:03.50") << 7447.0 << 0.5;
    QTest::newRow("time not yet known") << status.arg("N/A") << 20.0 << -1.0;
    QTest::newRow("longer than expected, clamped") << status.arg("00:00:25.00") << 20.0 << 1.0;
    QTest::newRow("before the start") << status.arg("-00:00:00.04") << 20.0 << 0.0;
    QTest::newRow("length unknown") << status.arg("00:00:05.00") << 0.0 << -1.0;
    QTest::newRow("no status line") << QStringLiteral("[h264 @ 0x1] error while decoding MB 3 4") << 20.0 << -1.0;
    QTest::newRow("last line of the run")
        << QStringLiteral("frame=  500 fps=0.0 q=-1.0 Lsize=    1024kB time=00:00:20.00 "
                          "bitrate= 419.4kbits/s speed=2.1x")
        << 20.0 << 1.0;
}

void TestRunner::status_fraction()
{
    QFETCH(QString, line);
    QFETCH(double, media_seconds);
    QFETCH(double, fraction);
    const std::optional<double> got = kvs::status_fraction(line, media_seconds);
    if (fraction < 0.0) {
        QVERIFY(!got.has_value());
    } else {
        QVERIFY(got.has_value());
        QCOMPARE(*got, fraction);
    }
}

void TestRunner::fraction_from_status_lines_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<double>("media_seconds");
    QTest::addColumn<QList<double>>("fractions");
    // The fake tool's status line n says time=00:00:0n.00.
    QTest::newRow("every line, the last clamped")
        << QStringList{"--status-lines", "5"} << 4.0 << QList<double>{0.25, 0.5, 0.75, 1.0};
    QTest::newRow("N/A and a step back change nothing")
        << QStringList{"--stderr", R"(frame=1 time=N/Aframe=2 time=00:00:02.00frame=3 time=00:00:01.00)", "--stderr",
                       R"(frame=4 time=00:00:03.00)"}
        << 4.0 << QList<double>{0.5, 0.75};
    QTest::newRow("length unknown") << QStringList{"--status-lines", "3"} << 0.0 << QList<double>{};
}

void TestRunner::fraction_from_status_lines()
{
    QFETCH(QStringList, commands);
    QFETCH(double, media_seconds);
    QFETCH(QList<double>, fractions);
    QList<double> seen;
    run_process(_fake(commands),
                {.media_seconds = media_seconds, .on_fraction = [&](double fraction) { seen << fraction; }});
    QCOMPARE(seen, fractions);
}

void TestRunner::runs_on_worker_thread()
{
    // Workers have no event loop running; the runner must not need one.
    Log log;
    std::optional<QString> out;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        out =
            run_process(_fake({"--stderr", R"(frame=1\rframe=2\r)", "--stdout", "ok"}), {.log = log.fn()}).stdout_text;
    }));
    worker->start();
    QVERIFY(worker->wait(10000));
    QCOMPARE(out, QStringLiteral("ok"));
    QCOMPARE(log.snapshot().mid(1), (QStringList{"frame=1", "frame=2"}));
}

void TestRunner::shutdown_kills_and_refuses()
{
    Log log;
    std::optional<QString> outcome;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            run_process(_fake({"--ignore-term", "--pid", "--sleep-ms", "30000"}), {.log = log.fn()});
            outcome = QStringLiteral("returned");
        } catch (const MediaError& error) {
            outcome = error.message();
        }
    }));
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(_pid_in(log.snapshot()).has_value(), 10000);
    const qint64 pid = *_pid_in(log.snapshot());

    // The runner hooked itself to the application's end when its first child started.
    // Killed, not asked to end: a child that ignores the request is gone, reaped, when the
    // shutdown returns.
    QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
    QVERIFY(!_process_exists(pid));
    QVERIFY(worker->wait(2000));
    QCOMPARE(outcome, QStringLiteral("Application is closing."));
    QVERIFY(!_process_exists(pid));

    Log later;
    try {
        run_process(_fake({"--exit", "0"}), {.log = later.fn()});
        QFAIL("a child was started after shutdown");
    } catch (const MediaError& error) {
        QCOMPARE(error.message(), QStringLiteral("Application is closing."));
    }
    QCOMPARE(later.snapshot().size(), 1);
    shutdown_child_processes(); // again, with nothing left: harmless
}

void TestRunner::shutdown_waits_for_starting_children()
{
    // The window is short: a few rounds, each in a fresh process.
    for (int round = 0; round < 5; ++round) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QLatin1String(STARTING_MODE)});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray("living=0"));
    }
}

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], STARTING_MODE) == 0) {
        return _shutdown_while_starting();
    }
    QCoreApplication app(argc, argv);
    TestRunner test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_runner.moc"
