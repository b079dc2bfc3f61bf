#include "app/app.h"
#include "core/numbers.h"
#include "media/runner.h"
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

constexpr const char* CHILD_MODE = "--close-while-running";
constexpr const char* TOOL_PID_PREFIX = "tool pid=";

// Child mode's only page: Process runs the fake tool sleeping a minute, and as soon as the
// tool is running the main window is closed, as a user's close would.
class _SleepPage : public JobTab
{
public:
    _SleepPage()
        : JobTab(JobTabTexts{})
    {
        auto* rows = new QVBoxLayout(this);
        rows->addWidget(process_button);
        rows->addWidget(progress_bar);
        rows->addWidget(status_label);
        rows->addWidget(log_panel, 1);
        connect(log_panel, &QTextEdit::textChanged, this, [this] { _close_once_running(); });
        QMetaObject::invokeMethod(process_button, &QPushButton::click, Qt::QueuedConnection);
    }

    void save_state() override {}

protected:
    JobFn make_job_fn() override
    {
        return [](const CancelFlag& cancel, const LogFn& log, const ProgressFn&) -> QVariant {
            run_process({KVS_FAKE_TOOL, "--pid", "--sleep-ms", "60000"}, {.log = log, .cancel = &cancel});
            return QString("not ended");
        };
    }

private:
    void _close_once_running()
    {
        static const QRegularExpression pid_line("^frame= pid=(\\d+)$", QRegularExpression::MultilineOption);
        const QString text = log_panel->toPlainText();
        const auto match = pid_line.match(text);
        if (m_closing || !text.startsWith("Running: ") || !match.hasMatch()) {
            return;
        }
        m_closing = true;
        const QByteArray line = TOOL_PID_PREFIX + match.captured(1).toLatin1() + '\n';
        std::fputs(line.constData(), stdout);
        std::fflush(stdout);
        MainWindow* window = main_window_of(this);
        QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
    }

    bool m_closing = false;
};

const std::vector<TabSpec>& _child_tabs()
{
    static const std::vector<TabSpec> tabs = {
        {"sleep_job", "Sleep Job", [](SettingsStore&) -> QWidget* { return new _SleepPage; }, "play",
         "Runs a tool that sleeps a minute."},
    };
    return tabs;
}

QString _read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A process that exists and is not a zombie (a zombie has ended, only its parent has not
// collected it).
bool _alive(qint64 pid)
{
    const QString stat = _read(QString("/proc/%1/stat").arg(numbers::integer(pid)));
    if (stat.isEmpty()) {
        return false;
    }
    const qsizetype after_name = stat.lastIndexOf(')');
    return after_name < 0 || stat.mid(after_name + 2, 1) != "Z";
}

} // namespace

class TestShutdown : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void closeWhileChildSleeps();
};

void TestShutdown::closeWhileChildSleeps()
{
    // A copy in a folder of its own: the child's "KVS resources" (and its logs) start empty.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString exe = folder.filePath("tst_shutdown");
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), exe));
    const QString logs = folder.filePath("KVS resources/logs");

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    app.setProcessEnvironment(env);
    app.start(exe, {CHILD_MODE});
    QVERIFY(app.waitForStarted(10000));
    std::optional<qint64> tool_pid;
    // Nothing outlives a failed check.
    const auto cleanup = qScopeGuard([&] {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
        if (tool_pid && _alive(*tool_pid)) {
            ::kill(pid_t(*tool_pid), SIGKILL);
        }
    });

    // Read as it arrives, so that the clock starts when the window is being closed.
    QByteArray out;
    const auto pid_seen = [&] {
        const qsizetype at = out.indexOf(TOOL_PID_PREFIX);
        return at >= 0 && out.indexOf('\n', at) > at;
    };
    QElapsedTimer start_up;
    start_up.start();
    while (!pid_seen() && start_up.elapsed() < 30000) {
        app.waitForReadyRead(1000);
        out += app.readAllStandardOutput();
        if (app.state() == QProcess::NotRunning) {
            out += app.readAllStandardOutput();
            break;
        }
    }
    QElapsedTimer since_close;
    since_close.start();
    QVERIFY2(pid_seen(), app.readAllStandardError().constData());
    {
        const qsizetype at = out.indexOf(TOOL_PID_PREFIX) + qsizetype(std::strlen(TOOL_PID_PREFIX));
        tool_pid = numbers::parse_int(QString::fromLatin1(out.mid(at, out.indexOf('\n', at) - at)));
        QVERIFY(tool_pid && *tool_pid > 0);
    }

    // The tool would sleep a minute; the close ends everything at once.
    QVERIFY(app.state() == QProcess::NotRunning || app.waitForFinished(30000));
    const qint64 close_ms = since_close.elapsed();
    const QString errors = QString::fromLocal8Bit(app.readAllStandardError());
    QVERIFY2(close_ms < 3000, qPrintable(numbers::integer(close_ms) + " ms\n" + errors));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    for (const char* sign : {"QThread", "Unhandled exception", "terminate called", "Fatal native fault",
                             "AddressSanitizer", "runtime error:"}) {
        QVERIFY2(!errors.contains(sign), qPrintable(errors));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!_alive(*tool_pid), 2000);

    // Closed the normal way, flushed, and nothing recorded as a crash.
    const QString debug_log = _read(logs + "/latest-debug.log");
    QVERIFY2(debug_log.contains("Korvessa closed."), qPrintable(debug_log));
    QVERIFY(!QFile::exists(logs + "/latest-crash.log"));
    QVERIFY(!QFile::exists(logs + "/latest-bootstrap-crash.log"));
    QCOMPARE(_read(logs + "/latest-faulthandler.log"), QString());
}

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], CHILD_MODE) == 0) {
        // The application's own start-up and end, with the sleeping page as its only tab.
        return bootstrap(1, argv, _child_tabs());
    }
    QCoreApplication app(argc, argv);
    TestShutdown test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shutdown.moc"
