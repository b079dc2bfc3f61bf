/*
 * Starts an installed copy of the application in a temporary folder and checks what it writes
 * under "KVS resources" there. One test follows a good start until the window state is recorded,
 * comparing the bootstrap and session logs line by line; the other blocks the fault log and
 * follows the error through the exit code, the error output and the logs. The tests see the app
 * only from outside, as a process and as files, so the exact wording and order of its log messages
 * are part of what they check.
 */
#include "support/files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using kvs::test::read_text;

namespace {

// Messages of a log, without the time stamp and level in front.
QStringList _messages(const QString& path, const QRegularExpression& prefix)
{
    QStringList messages;
    // Empty parts are skipped, so the newline that ends the file adds no empty message.
    for (const QString& line : read_text(path).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const auto match = prefix.match(line);
        // The prefix pattern has to be anchored at the start, because its matched length is cut
        // from the front of the line. "2024-05-01 10:00:00 [BOOT] calling app main" becomes
        // "calling app main"; a line that doesn't match keeps its text behind a "!", so it can't
        // equal an expected message.
        messages << (match.hasMatch() ? line.mid(match.capturedLength()) : "!" + line);
    }
    return messages;
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void first_start_in_empty_folder();
    void start_failure_after_capture_is_recorded();
};

void TestStartup::first_start_in_empty_folder()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString exe = kvs::test::install_copy(folder.path());
    QVERIFY(!exe.isEmpty());
    const QString resources = folder.filePath("KVS resources");
    const QString logs = resources + "/logs";

    // An old file left by an earlier start: the boot pruning removes it before anything else.
    QVERIFY(QDir().mkpath(logs));
    {
        QFile old(logs + "/korvessa_2020-01-01_00-00-00.log");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old\n");
        // Flushed before the time is set: data still in the buffer would be written later and make
        // the file new again.
        QVERIFY(old.flush());
        // Five hours is past the four-hour limit that the session log names. The modification time
        // is set as well as the old date in the name, so the file is old by either measure.
        QVERIFY(old.setFileTime(QDateTime::currentDateTime().addSecs(-5 * 3600), QFileDevice::FileModificationTime));
    }

    QProcess app;
    app.setProcessEnvironment(kvs::test::offscreen_environment());
    app.setWorkingDirectory(QDir::tempPath()); // the folder is found from the executable
    app.start(exe, {});
    QVERIFY(app.waitForStarted(10000));
    // Ended on every way out of the test, failed checks included.
    const auto stop = qScopeGuard([&app] {
        app.terminate();
        if (!app.waitForFinished(5000)) {
            app.kill();
            app.waitForFinished(5000);
        }
    });

    const QString debug_log = logs + "/latest-debug.log";
    // This record is the signal that the start has got far enough for the logs to be read; until
    // then the file is read again and again.
    QTRY_VERIFY_WITH_TIMEOUT(read_text(debug_log).contains("Saved window state: "), 20000);
    QCOMPARE(app.state(), QProcess::Running);

    for (const char* sub : {"assets/icons/originals", "assets/icons/15px", "assets/icons/25px", "assets/splash",
                            "assets/overlays", "config", "logs", "bin", "build"}) {
        QVERIFY2(QDir(resources + "/" + sub).exists(), sub);
    }
    QVERIFY(!QFile::exists(logs + "/korvessa_2020-01-01_00-00-00.log"));

    const QRegularExpression boot_prefix("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[BOOT\\] ");
    // The whole list is compared, so an additional line fails the test just as a missing one does.
    QCOMPARE(_messages(logs + "/latest-bootstrap.log", boot_prefix),
             QStringList({"entrypoint started; preparing import path",
                          "resources: portable, " + QDir::toNativeSeparators(resources), "importing korvessa.app.main",
                          "calling app main"}));

    const QStringList sessions = QDir(logs).entryList({"korvessa_*.log"}, QDir::Files);
    // The old file matches this pattern too, so it would make the count 2 if it were still there.
    QCOMPARE(sessions.size(), 1);
    const QString session_log = logs + "/" + sessions.first();
    // Accepts INFO alone: a warning or an error among the expected lines would come back with "!"
    // in front and fail the comparison.
    const QRegularExpression session_prefix("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} \\[INFO\\] ");
    const QStringList session = _messages(session_log, session_prefix);
    const QStringList expected = {
        "Korvessa session started.",
        "Pruned 0 log file(s) older than four hours.",
        "Log file: " + QDir::toNativeSeparators(session_log),
        "Debug log: " + QDir::toNativeSeparators(debug_log),
        "Exception logging installed. crash_log=" + QDir::toNativeSeparators(logs + "/latest-crash.log")
            + " fault_log=" + QDir::toNativeSeparators(logs + "/latest-faulthandler.log"),
        "[STEP 001] OK: resource directories ready | next=create QApplication",
        "[STEP 002] OK: QApplication created | next=apply app metadata and theme",
        "[STEP 003] OK: theme applied | next=load settings",
        "[STEP 004] OK: settings loaded | next=create main window",
        "Splash overlay shown for 2000 ms.",
        "[STEP 005] OK: main window created | next=show main window",
        "[STEP 006] OK: main window shown | next=enter Qt event loop",
    };
    // Checked first so that a start that stopped early shows its whole log in the failure message.
    QVERIFY2(session.size() >= expected.size(), qPrintable(session.join('\n')));
    // Only the beginning is compared, as the running app may log more after its event loop has
    // started.
    QCOMPARE(session.mid(0, expected.size()), expected);

    // The window-state record is DEBUG: the debug log has it, the session log never does.
    QVERIFY(!read_text(session_log).contains("Saved window state"));
    const QRegularExpression saved("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} \\[DEBUG\\] korvessa:\\d+ "
                                   "Saved window state: \\d+x\\d+ maximized=(True|False)$",
                                   QRegularExpression::MultilineOption);
    QVERIFY2(saved.match(read_text(debug_log)).hasMatch(), qPrintable(read_text(debug_log)));
    QVERIFY(QFile::exists(logs + "/latest-faulthandler.log"));
    QVERIFY(!QFile::exists(logs + "/latest-bootstrap-crash.log"));
}

void TestStartup::start_failure_after_capture_is_recorded()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString exe = kvs::test::install_copy(folder.path());
    QVERIFY(!exe.isEmpty());
    const QString logs = folder.filePath("KVS resources/logs");
    // A folder where the fault log belongs: crash capture is installed, then its last step fails.
    QVERIFY(QDir().mkpath(logs + "/latest-faulthandler.log"));

    QProcess app;
    app.setProcessEnvironment(kvs::test::offscreen_environment());
    app.start(exe, {});
    // Nothing tells the app to end here: it has to give up by itself within the time.
    QVERIFY(app.waitForFinished(20000));
    // A normal exit with a code other than 0 means the error was caught and reported, where a
    // crash would show as CrashExit.
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QVERIFY(app.exitCode() != 0);
    const QString stderr_text = QString::fromUtf8(app.readAllStandardError());
    QVERIFY2(stderr_text.contains("kvs::Error: Could not open the fault log "), qPrintable(stderr_text));

    const QStringList boot = read_text(logs + "/latest-bootstrap.log").split('\n', Qt::SkipEmptyParts);
    // Being the last line, it also shows that the bootstrap log got nothing more after the
    // failure.
    QVERIFY(boot.last().endsWith(" [BOOT] fatal bootstrap exception follows"));
    QVERIFY(read_text(logs + "/latest-bootstrap-crash.log").contains("kvs::Error: Could not open the fault log "));

    const QString crash = read_text(logs + "/latest-crash.log");
    QVERIFY2(crash.startsWith("Unhandled exception from main thread\n\n"), qPrintable(crash));
    QVERIFY(crash.contains("kvs::Error: Could not open the fault log "));
    const QStringList sessions = QDir(logs).entryList({"korvessa_*.log"}, QDir::Files);
    QCOMPARE(sessions.size(), 1);
    const QString session = read_text(logs + "/" + sessions.first());
    QVERIFY(session.contains("[CRITICAL] Unhandled exception from main thread:\n"));
    // The failure comes before the first numbered step, so the start must not have gone on to it.
    QVERIFY(!session.contains("[STEP 001]"));
}

// The test needs no GUI of its own, since the windows belong to the process it starts.
QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
