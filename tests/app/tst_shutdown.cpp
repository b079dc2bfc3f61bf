/*
 * Runs copies of this test executable as the real application, with a single tab whose job starts
 * a tool that sleeps a minute, and checks from outside how the app and the tool end. The mode
 * argument decides the role in main: with one the process is the child app, without one it runs
 * the tests. The child tells the parent its private temporary folder and the tool's pid in lines
 * on standard output, which AppRun collects. Each test waits for that pid, ends the app by a
 * window close or a signal, then looks at the exit status, the tool's process and the files left
 * behind.
 */
#include "app/app.h"
#include "core/numbers.h"
#include "core/output_tracker.h"
#include "core/private_temp.h"
#include "media/runner.h"
#include "support/build_paths.h"
#include "support/files.h"
#include "ui/job_tab.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

using namespace kvs;

namespace {

constexpr const char* CLOSE_MODE = "--close-while-running";
constexpr const char* KEEP_MODE = "--keep-running";
// Both ends of the pipe share this prefix: the child prints it with the digits and a newline after
// it, and the parent searches for it. Changing the format means changing wait_for_tool_pid() too.
constexpr const char* TOOL_PID_PREFIX = "tool pid=";
// The signal test looks for this name with a wildcard after it, so a leftover whose name merely
// extends it is found as well.
constexpr const char* JOB_OUTPUT = "job output.mp4";
constexpr const char* PRIVATE_TEMP_PREFIX = "private temp=";

// Child modes' only page: Process runs the fake tool sleeping a minute, and as soon as the
// tool is running its pid is printed and, in the close mode, the main window is closed, as a
// user's close would.
class SleepPage : public JobTab
{
public:
    explicit SleepPage(bool close_when_running)
        : JobTab(JobTabTexts{})
        , m_close_when_running(close_when_running)
    {
        auto* rows = new QVBoxLayout(this);
        rows->addWidget(process_button);
        rows->addWidget(progress_bar);
        rows->addWidget(status_label);
        rows->addWidget(log_panel, 1);
        // Connected before the click is queued, so no text the job logs can be missed.
        connect(log_panel, &QTextEdit::textChanged, this, [this] { _close_once_running(); });
        // Queued, so the job starts from the event loop. A direct click would start it inside the
        // constructor, before the tab's factory has returned the page.
        QMetaObject::invokeMethod(process_button, &QPushButton::click, Qt::QueuedConnection);
    }

    void save_state() override { }

protected:
    JobFn make_job_fn() override
    {
        // Captures nothing, so the job holds no pointer to the page or its widgets.
        return [](const CancelFlag& cancel, const LogFn& log, const ProgressFn&) -> QVariant {
            // An output under way, as a workflow's tool would be writing it.
            OutputTracker outputs;
            // The child runs from AppRun's temporary folder, so the output lands where the parent
            // can list it. The tracker stays in scope while the tool sleeps, which keeps the
            // output unfinished when the app is told to end.
            const QString part = outputs.begin(QCoreApplication::applicationDirPath() + "/" + JOB_OUTPUT);
            test::make_file(part, "half a video");
            // A preview picture in the private temporary folder, which the exit removes.
            test::make_file(private_temp_dir() + "/kvth_trim_preview.jpg", "picture");
            // Printed before the tool is started, so this line is ahead of the pid line in the
            // pipe.
            std::fputs(qPrintable(QString(PRIVATE_TEMP_PREFIX) + private_temp_dir() + "\n"), stdout);
            // Standard output is a pipe here and therefore block buffered: without the flush the
            // parent could wait for a line that is still in the child's memory.
            std::fflush(stdout);
            run_process({test::fake_tool(), "--pid", "--sleep-ms", "60000"}, {.log = log, .cancel = &cancel});
            return QString("not ended");
        };
    }

private:
    // Runs on every change of the log panel and does nothing until the text starts with the
    // command line and has a whole pid line in it. A log line "frame= pid=4321" makes it print
    // "tool pid=4321".
    void _close_once_running()
    {
        // The multiline option lets ^ and $ match at each line of the log, not just at the ends of
        // the whole text.
        static const QRegularExpression pid_line("^frame= pid=(\\d+)$", QRegularExpression::MultilineOption);
        const QString text = log_panel->toPlainText();
        const auto match = pid_line.match(text);
        if (m_closing || !text.startsWith("Running: ") || !match.hasMatch()) {
            return;
        }
        // Set in both modes: later log changes stop at the check above, so the pid is printed once
        // and at most one close is queued.
        m_closing = true;
        const QByteArray line = TOOL_PID_PREFIX + match.captured(1).toLatin1() + '\n';
        std::fputs(line.constData(), stdout);
        std::fflush(stdout);
        if (m_close_when_running) {
            MainWindow* window = main_window_of(this);
            // Queued, so the window closes after this handler has returned, not in the middle of
            // the log panel's own change signal.
            QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
        }
    }

    const bool m_close_when_running;
    bool m_closing = false;
};

std::vector<TabSpec> _child_tabs(bool close_when_running)
{
    // The factory captures the flag by value because it can be called after this function has
    // returned.
    return {
        {"sleep_job", "Sleep Job",
         [close_when_running](SettingsStore&) -> QWidget* { return new SleepPage(close_when_running); }, "play",
         "Runs a tool that sleeps a minute."},
    };
}

// A copy of this executable in a folder of its own, run in a child mode, so that its
// "KVS resources" (and its logs) start empty.
struct AppRun
{
    // Declared before the process, so it is destroyed after it: the folder is removed only when
    // the app no longer runs from it.
    QTemporaryDir folder;
    QProcess app;
    // Empty until wait_for_tool_pid() has parsed a number; the destructor uses it to find a tool
    // that is still running.
    std::optional<qint64> tool_pid;
    QByteArray out;

    bool start(const char* mode)
    {
        const QString exe = folder.filePath("tst_shutdown");
        if (!folder.isValid() || !QFile::copy(QCoreApplication::applicationFilePath(), exe)) {
            return false;
        }
        app.setProcessEnvironment(test::offscreen_environment());
        // The mode is the sole argument, which gives the child the argc of 2 that main tests for.
        app.start(exe, {mode});
        return app.waitForStarted(10000);
    }

    // Reads the app's output as it arrives until the tool's pid is in it.
    bool wait_for_tool_pid()
    {
        // The newline has to be there too: a read may end in the middle of the number, and "tool
        // pid=43" could be the start of 4321.
        const auto pid_seen = [&] {
            const qsizetype at = out.indexOf(TOOL_PID_PREFIX);
            return at >= 0 && out.indexOf('\n', at) > at;
        };
        QElapsedTimer start_up;
        start_up.start();
        while (!pid_seen() && start_up.elapsed() < 30000) {
            // Waits a second at most, so an app that ended early is noticed below long before the
            // 30 seconds are up.
            app.waitForReadyRead(1000);
            out += app.readAllStandardOutput();
            if (app.state() == QProcess::NotRunning) {
                out += app.readAllStandardOutput();
                break;
            }
        }
        if (!pid_seen()) {
            return false;
        }
        // Skips the prefix to the first digit. With the prefix at offset 0 the digits of "tool
        // pid=4321" start at 9 and the newline is at 13, so four characters are cut out.
        const qsizetype at = out.indexOf(TOOL_PID_PREFIX) + qsizetype(std::strlen(TOOL_PID_PREFIX));
        tool_pid = numbers::parse_int(QString::fromLatin1(out.mid(at, out.indexOf('\n', at) - at)));
        return tool_pid && *tool_pid > 0;
    }

    QString logs() const { return folder.filePath("KVS resources/logs"); }

    // Nothing outlives a failed check.
    ~AppRun()
    {
        // The app goes first, since its end may take the tool with it; the tool is then killed
        // only if it is still alive.
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
        if (tool_pid && test::process_alive(*tool_pid)) {
            ::kill(pid_t(*tool_pid), SIGKILL);
        }
    }
};

} // namespace

class TestShutdown : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void close_while_child_sleeps();
    void tool_dies_with_killed_app();
    void ending_signal_closes_the_window_data();
    void ending_signal_closes_the_window();
};

void TestShutdown::close_while_child_sleeps()
{
    AppRun run;
    QVERIFY(run.start(CLOSE_MODE));
    QProcess& app = run.app;
    const QString logs = run.logs();
    const bool pid_seen = run.wait_for_tool_pid();
    // The clock starts when the window is being closed.
    QElapsedTimer since_close;
    since_close.start();
    QVERIFY2(pid_seen, app.readAllStandardError().constData());
    const std::optional<qint64> tool_pid = run.tool_pid;

    // The tool would sleep a minute; the close ends everything at once.
    QVERIFY(app.state() == QProcess::NotRunning || app.waitForFinished(30000));
    // The wait allows far more than the limit below, so a slow close fails there, with its time
    // and the app's error output in the message.
    const qint64 close_ms = since_close.elapsed();
    const QString errors = QString::fromLocal8Bit(app.readAllStandardError());
    QVERIFY2(close_ms < 3000, qPrintable(numbers::integer(close_ms) + " ms\n" + errors));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    // An exit code of 0 doesn't rule these out: Qt's thread warnings, for one, go to the error
    // output without changing the code.
    for (const char* sign : {"QThread", "Unhandled exception", "terminate called", "Fatal native fault",
                             "AddressSanitizer", "ThreadSanitizer", "runtime error:"}) {
        QVERIFY2(!errors.contains(sign), qPrintable(errors));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!test::process_alive(*tool_pid), 2000);

    // Closed the normal way, flushed, and nothing recorded as a crash.
    const QString debug_log = test::read_text(logs + "/latest-debug.log");
    QVERIFY2(debug_log.contains("Korvessa closed."), qPrintable(debug_log));
    QVERIFY(!QFile::exists(logs + "/latest-crash.log"));
    QVERIFY(!QFile::exists(logs + "/latest-bootstrap-crash.log"));
    QCOMPARE(test::read_text(logs + "/latest-faulthandler.log"), QString());
}

void TestShutdown::tool_dies_with_killed_app()
{
    // Killed outright, the app runs none of its own shutdown: the system has to end the tool.
    AppRun run;
    // The window stays open in this mode, so the signal sent below is what ends the app.
    QVERIFY(run.start(KEEP_MODE));
    QVERIFY2(run.wait_for_tool_pid(), run.app.readAllStandardError().constData());
    // Without this, a tool that had already ended by itself would pass the last check.
    QVERIFY(test::process_alive(*run.tool_pid));
    QCOMPARE(::kill(pid_t(run.app.processId()), SIGKILL), 0);
    QVERIFY(run.app.waitForFinished(5000));
    QCOMPARE(run.app.exitStatus(), QProcess::CrashExit);
    QTRY_VERIFY_WITH_TIMEOUT(!test::process_alive(*run.tool_pid), 1000);
}

void TestShutdown::ending_signal_closes_the_window_data()
{
    QTest::addColumn<int>("signal_number");
    QTest::newRow("SIGTERM (kill, logout)") << int(SIGTERM);
    QTest::newRow("SIGINT (Ctrl+C)") << int(SIGINT);
    QTest::newRow("SIGHUP (terminal closed)") << int(SIGHUP);
}

void TestShutdown::ending_signal_closes_the_window()
{
    QFETCH(int, signal_number);
    // With a null new action sigaction() only reads the current one. An ignored signal stays
    // ignored across exec, so the child would start with it ignored as well.
    struct sigaction inherited = {};
    if (::sigaction(signal_number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) {
        QSKIP("this test runs with the signal ignored, which the app keeps");
    }
    AppRun run;
    QVERIFY(run.start(KEEP_MODE));
    QVERIFY2(run.wait_for_tool_pid(), run.app.readAllStandardError().constData());
    QCOMPARE(::kill(pid_t(run.app.processId()), signal_number), 0);

    QVERIFY(run.app.waitForFinished(30000));
    const QString errors = QString::fromLocal8Bit(run.app.readAllStandardError());
    // A signal left to its default action would be reported as CrashExit; a normal exit means the
    // app handled it and ended by itself.
    QCOMPARE(run.app.exitStatus(), QProcess::NormalExit);
    QVERIFY2(run.app.exitCode() == 0, qPrintable(errors));
    QTRY_VERIFY_WITH_TIMEOUT(!test::process_alive(*run.tool_pid), 2000);
    const QString debug_log = test::read_text(run.logs() + "/latest-debug.log");
    QVERIFY2(debug_log.contains("Korvessa closed."), qPrintable(debug_log));
    QVERIFY2(debug_log.contains("Saved window state: "), qPrintable(debug_log));
    QVERIFY(!QFile::exists(run.logs() + "/latest-crash.log"));
    QCOMPARE(test::read_text(run.logs() + "/latest-faulthandler.log"), QString());
    // Nothing of the job's output is left, under any name, nor the private temporary folder.
    QCOMPARE(QDir(run.folder.path()).entryList({QString(JOB_OUTPUT) + "*"}, QDir::Files), QStringList());
    // Reading stopped once the pid had arrived, so what the app printed after that is added now
    // that it has ended.
    run.out += run.app.readAllStandardOutput();
    const qsizetype at = run.out.indexOf(PRIVATE_TEMP_PREFIX);
    QVERIFY2(at >= 0, run.out.constData());
    const qsizetype from = at + qsizetype(std::strlen(PRIVATE_TEMP_PREFIX));
    const QString private_temp = QString::fromUtf8(run.out.mid(from, run.out.indexOf('\n', from) - from));
    // Guards the next check, which an empty or garbled path would pass, as no such file exists.
    QVERIFY(private_temp.startsWith(QDir::tempPath()));
    QVERIFY(!QFileInfo::exists(private_temp));
}

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], CLOSE_MODE) == 0 || std::strcmp(argv[1], KEEP_MODE) == 0)) {
        // The application's own start-up and end, with the sleeping page as its only tab.
        const bool close_when_running = std::strcmp(argv[1], CLOSE_MODE) == 0;
        // Passes an argc of 1, so the application sees its own name and not the mode.
        return bootstrap(1, argv, _child_tabs(close_when_running));
    }
    QCoreApplication app(argc, argv);
    TestShutdown test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shutdown.moc"
