/*
 * Tests the pruning of old logs, the numbered step lines and the whole logging setup. The step
 * tests send a StepLogger's output into memory and compare complete lines. The pruning and setup
 * tests work on real files in LOG_DIR and empty that folder first, so they must not run alongside
 * anything else that uses it.
 */
#include "core/errors.h"
#include "core/logging_setup.h"
#include "core/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

// Windows' C runtime has <sys/stat.h> too, but no named pipes in the file system.
#if __has_include(<sys/stat.h>) && !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
// Switches on the named pipe in the pruning test; without it that test checks regular files and
// the sub-folder only.
#define KVS_HAVE_FIFO 1
#endif

using namespace kvs;

namespace {

// Gives the file a chosen modification time, so the pruning test can age files without waiting.
// QVERIFY returns only from the function it stands in: if it fails here, the test is marked as
// failed but the caller carries on.
void _write_file(const QString& path, const QDateTime& modified)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("x\n");
    QVERIFY(file.flush()); // a later flush would set the time again
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

// Drops one final newline, so "a\nb\n" gives two entries and not three. A file that cannot be
// opened gives an empty list, while an empty file gives one empty string, because splitting an
// empty text still yields one part.
QStringList _lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QString text = QString::fromUtf8(file.readAll());
    if (text.endsWith(QLatin1Char('\n'))) {
        text.chop(1);
    }
    return text.split(QLatin1Char('\n'));
}

// A logger that writes "[level] message" lines into a string.
struct Captured
{
    // Declared before the logger so that it is destroyed after it: the sink holds a reference to
    // this stream, not a copy.
    std::ostringstream stream;
    std::shared_ptr<spdlog::logger> logger;

    Captured()
    {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream);
        // No time stamp in the pattern, so tests can compare whole lines exactly.
        sink->set_pattern("[%l] %v");
        logger = std::make_shared<spdlog::logger>("captured", sink);
        // A new spdlog logger starts at info and would drop debug messages before they reach the
        // sink.
        logger->set_level(spdlog::level::debug);
    }

    // Unlike _lines, this gives an empty list for an empty text, so the size is 0 when nothing was
    // logged.
    QStringList lines() const
    {
        QString text = QString::fromStdString(stream.str());
        if (text.endsWith(QLatin1Char('\n'))) {
            text.chop(1);
        }
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
};

} // namespace

class TestLogging : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void prune_old_logs_cases_data();
    void prune_old_logs_cases();
    void step_numbers_data();
    void step_numbers();
    void step_text_data();
    void step_text();
    void failed_step();
    void configure_logging_cases();
};

void TestLogging::prune_old_logs_cases_data()
{
    QTest::addColumn<int>("maxAgeMinutes");
    QTest::addColumn<QStringList>("gone");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<int>("count");
    const QStringList all = {"old.log", "recent.log", "sub/ancient.log"};
    // old.log is made five hours old and recent.log one hour, so 240 minutes takes only the first
    // and 30 minutes takes both. The file in sub is thirty days old and still stays, since pruning
    // does not go down into sub-folders.
    QTest::newRow("default four hours") << 240 << QStringList{"old.log"} << QStringList{"recent.log", "sub/ancient.log"}
                                        << 1;
    QTest::newRow("thirty minutes") << 30 << QStringList{"old.log", "recent.log"} << QStringList{"sub/ancient.log"}
                                    << 2;
}

void TestLogging::prune_old_logs_cases()
{
    QFETCH(int, maxAgeMinutes);
    QFETCH(QStringList, gone);
    QFETCH(QStringList, kept);
    QFETCH(int, count);

    ensure_resource_dirs();
    QDir(LOG_DIR).removeRecursively();
    // mkpath creates the missing parents too, which brings back the LOG_DIR removed just above.
    QVERIFY(QDir().mkpath(LOG_DIR + "/sub"));
    const QDateTime now = QDateTime::currentDateTime();
    _write_file(LOG_DIR + "/old.log", now.addSecs(-5 * 3600));
    _write_file(LOG_DIR + "/recent.log", now.addSecs(-3600));
    _write_file(LOG_DIR + "/sub/ancient.log", now.addDays(-30));
    QFile sub_folder(LOG_DIR + "/sub");
    sub_folder.open(QIODevice::ReadOnly);
    sub_folder.setFileTime(now.addDays(-30), QFileDevice::FileModificationTime);
#ifdef KVS_HAVE_FIFO
    // Not a regular file: pruning leaves it alone whatever its age.
    const QByteArray fifo = QFile::encodeName(LOG_DIR + "/old.fifo");
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    const auto month_ago = static_cast<time_t>(now.addDays(-30).toSecsSinceEpoch());
    const timespec old_times[2] = {{month_ago, 0}, {month_ago, 0}};
    // The time is set by path because opening a pipe for reading alone would block until a writer
    // opened it. The two entries are the access and modification times.
    QCOMPARE(::utimensat(AT_FDCWD, fifo.constData(), old_times, 0), 0);
    kept << "old.fifo";
#endif

    // The 240 row passes no argument, so it exercises the built-in limit rather than a given one.
    const int deleted = maxAgeMinutes == 240 ? prune_old_logs() : prune_old_logs(std::chrono::minutes(maxAgeMinutes));
    QCOMPARE(deleted, count);
    for (const QString& name : gone) {
        QVERIFY2(!QFile::exists(LOG_DIR + "/" + name), qPrintable(name));
    }
    for (const QString& name : kept) {
        QVERIFY2(QFile::exists(LOG_DIR + "/" + name), qPrintable(name));
    }
}

// Numbers are padded to three digits but never cut: 1 becomes 001, and 1000 keeps its four digits.
void TestLogging::step_numbers_data()
{
    QTest::addColumn<int>("steps");
    QTest::addColumn<QString>("last");
    QTest::newRow("first") << 1 << "[info] [STEP 001] OK: s";
    QTest::newRow("999") << 999 << "[info] [STEP 999] OK: s";
    QTest::newRow("1000 in full") << 1000 << "[info] [STEP 1000] OK: s";
}

void TestLogging::step_numbers()
{
    QFETCH(int, steps);
    QFETCH(QString, last);
    Captured out;
    StepLogger logger(out.logger);
    for (int i = 0; i < steps; ++i) {
        logger.step("s");
    }
    // Each successful step adds one to the counter and writes exactly one line.
    QCOMPARE(logger.counter(), steps);
    QCOMPARE(out.lines().size(), steps);
    QCOMPARE(out.lines().last(), last);
}

void TestLogging::step_text_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("next");
    QTest::addColumn<StepDetails>("details");
    QTest::addColumn<QString>("line");
    QTest::newRow("name only") << "resource directories ready" << QString() << StepDetails{}
                               << "[STEP 001] OK: resource directories ready";
    QTest::newRow("with next") << "QApplication created"
                               << "apply app metadata and theme" << StepDetails{}
                               << "[STEP 001] OK: QApplication created | next=apply app metadata and theme";
    // Details keep the order of the list. Strings are quoted with inner quotes escaped, and a
    // whole double keeps its ".0", which tells 100.0 from the integer form of 42. The next part
    // comes last, behind a bar of its own.
    QTest::newRow("details of every kind")
        << "probe"
        << "encode"
        << StepDetails{{"path", QString("a \"b\".mp4")},
                       {"frames", std::int64_t(42)},
                       {"fps", 29.97},
                       {"rate", 100.0},
                       {"audio", true}}
        << "[STEP 001] OK: probe | path=\"a \\\"b\\\".mp4\" frames=42 fps=29.97 rate=100.0 audio=true"
           " | next=encode";
    QTest::newRow("details without next")
        << "x" << QString() << StepDetails{{"n", std::int64_t(-3)}} << "[STEP 001] OK: x | n=-3";
    // Names must reach the logger as arguments and not as part of a format string, or the "{}" and
    // "%1" in them would be filled in or raise a format error.
    QTest::newRow("placeholders in user text are text")
        << "{} %1 {0}"
        << "{}" << StepDetails{} << "[STEP 001] OK: {} %1 {0} | next={}";
}

void TestLogging::step_text()
{
    QFETCH(QString, name);
    QFETCH(QString, next);
    QFETCH(StepDetails, details);
    QFETCH(QString, line);
    Captured out;
    // A fresh StepLogger for each row starts its count again, which is why every expected line
    // says 001.
    StepLogger(out.logger).step(name, next, details);
    QCOMPARE(out.lines(), QStringList{"[info] " + line});
}

void TestLogging::failed_step()
{
    Captured out;
    StepLogger logger(out.logger);
    logger.step("one");
    logger.fail("two", WorkflowError("Select a valid source folder."));
    // A failure is printed with the number the step would have had, 002 here, but the counter
    // stays at the last step that succeeded.
    QCOMPARE(logger.counter(), 1);
    const QStringList lines = out.lines();
    QCOMPARE(lines.at(1), "[error] [STEP 002] FAILED: two: Select a valid source folder.");
    // The report follows on lines of its own and ends with the kind and message.
    QVERIFY(lines.size() > 3);
    QCOMPARE(lines.last(), "kvs::WorkflowError: Select a valid source folder.");
}

void TestLogging::configure_logging_cases()
{
    ensure_resource_dirs();
    QDir(LOG_DIR).removeRecursively();
    const std::shared_ptr<spdlog::logger> logger = configure_logging();
    QCOMPARE(QString::fromStdString(logger->name()), "korvessa");
    QCOMPARE(logger->sinks().size(), std::size_t(2));
    // These macros pass the source line along, and the debug log prints it after the logger's
    // name. The debug macro produces code only when SPDLOG_ACTIVE_LEVEL is debug or lower, and the
    // check of debug.at(4) depends on that.
    SPDLOG_LOGGER_DEBUG(logger, "debug only {}", 1);
    SPDLOG_LOGGER_WARN(logger, "careful");
    SPDLOG_LOGGER_CRITICAL(logger, "first line\nsecond line");

    const QStringList sessions = QDir(LOG_DIR).entryList({"korvessa_*.log"}, QDir::Files);
    QCOMPARE(sessions.size(), 1);
    QVERIFY(QRegularExpression("^korvessa_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.log$")
                .match(sessions.first())
                .hasMatch());
    const QString session_path = LOG_DIR + "/" + sessions.first();
    const QString debug_path = LOG_DIR + "/latest-debug.log";

    const QString stamp = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} ";
    const QStringList expected = {
        "[INFO] Korvessa session started.",
        "[INFO] Pruned 0 log file(s) older than four hours.",
        "[INFO] Log file: " + QDir::toNativeSeparators(session_path),
        "[INFO] Debug log: " + QDir::toNativeSeparators(debug_path),
        "[WARNING] careful",
        "[CRITICAL] first line",
    };
    // The logger is still open while its files are read, so the messages must already have been
    // flushed to disk.
    const QStringList session = _lines(session_path);
    // Six stamped lines and one bare one: the message with a line break runs on to a second line
    // without a stamp. The debug message must not appear here.
    QCOMPARE(session.size(), expected.size() + 1);
    for (int i = 0; i < expected.size(); ++i) {
        QVERIFY2(QRegularExpression("^" + stamp + QRegularExpression::escape(expected[i]) + "$")
                     .match(session[i])
                     .hasMatch(),
                 qPrintable(session[i]));
    }
    QCOMPARE(session.last(), "second line");

    const QStringList debug = _lines(debug_path);
    // One line more than the session log, for the debug message. It follows the four start-up
    // lines, so it is found at index 4.
    QCOMPARE(debug.size(), expected.size() + 2);
    const QRegularExpression debug_line("^" + stamp + "\\[(\\w+)\\] korvessa:(\\d+) (.*)$");
    const auto first = debug_line.match(debug.first());
    QVERIFY2(first.hasMatch(), qPrintable(debug.first()));
    QCOMPARE(first.captured(1), "INFO");
    QVERIFY(first.captured(2).toInt() > 0);
    QCOMPARE(first.captured(3), "Korvessa session started.");
    const auto only_debug = debug_line.match(debug.at(4));
    QCOMPARE(only_debug.captured(1), "DEBUG");
    QCOMPARE(only_debug.captured(3), "debug only 1");
    QCOMPARE(debug.last(), "second line");

    // A second configuration empties the debug log and keeps one pair of outputs.
    configure_logging();
    // This is the logger from the first call. Had the second call added its outputs to the
    // existing ones, there would be four sinks.
    QCOMPARE(logger->sinks().size(), std::size_t(2));
    // Of the eight earlier lines none is left, only the four start-up lines of the second call.
    QCOMPARE(_lines(debug_path).size(), 4);
    // spdlog keeps named loggers in a registry for the whole process; dropping the name keeps this
    // one from outliving the test there.
    spdlog::drop("korvessa");
}

QTEST_GUILESS_MAIN(TestLogging)
#include "tst_logging.moc"
