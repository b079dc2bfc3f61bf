// What a job page tells the desktop: one notification when a run ends while the user is
// elsewhere, and the machine kept awake while a run goes on. The desktop's services are fakes
// on a private bus of the test's own, which stands in for both the session and the system bus.

#include "core/errors.h"
#include "core/logging_setup.h"
#include "ui/job_tab.h"

#include "support/controls.h"
#include "support/window_fixture.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <unistd.h>

using namespace kvs;

namespace {

class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList shown; // "summary|body"

public Q_SLOTS:
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body, const QStringList&,
                const QVariantMap&, int)
    {
        shown << summary + QLatin1Char('|') + body;
        return uint(shown.size());
    }
};

class FakeScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QList<uint> inhibited;
    QList<uint> released;

public Q_SLOTS:
    uint Inhibit(const QString&, const QString&)
    {
        inhibited << 40 + uint(inhibited.size());
        return inhibited.last();
    }
    void UnInhibit(uint cookie) { released << cookie; }
};

// logind's manager: each inhibitor is the write end of a pipe; it is released once every copy
// of that end is closed, which the read end kept here sees.
class FakeLogin : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    ~FakeLogin() override
    {
        for (const int fd : std::as_const(m_read_ends)) {
            ::close(fd);
        }
    }
    QStringList asked; // "what|mode"

    int handed_out() const { return int(m_read_ends.size()); }
    bool released(int turn) const
    {
        pollfd watched{.fd = m_read_ends.at(turn), .events = POLLIN, .revents = 0};
        return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLHUP) != 0;
    }

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString&, const QString&, const QString& mode)
    {
        asked << what + QLatin1Char('|') + mode;
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return {};
        }
        m_read_ends << ends[0];
        const QDBusUnixFileDescriptor sent(ends[1]); // a copy of its own
        ::close(ends[1]);
        return sent;
    }

private:
    QList<int> m_read_ends;
};

class TestPage : public JobTab
{
public:
    TestPage()
        : JobTab({})
    {
        auto* rows = new QVBoxLayout(this);
        rows->addWidget(process_button);
        rows->addWidget(progress_bar);
        rows->addWidget(status_label);
        rows->addWidget(log_panel, 1);
    }
    void save_state() override { }
    JobFn workflow;

protected:
    JobFn make_job_fn() override { return workflow; }
};

JobFn _ending(const QString& how)
{
    return [how](const CancelFlag&, const LogFn&, const ProgressFn&) -> QVariant {
        if (how == QLatin1String("complete")) {
            return QStringLiteral("All done.");
        }
        if (how == QLatin1String("failed")) {
            throw WorkflowError(QStringLiteral("Disk full."));
        }
        throw WorkflowError(batch_summary(2, {QStringLiteral("b.mp4")}));
    };
}

} // namespace

class TestJobEnd : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_bus;
    std::unique_ptr<QDBusConnection> m_desktop;
    FakeNotifications m_notifications;
    FakeScreenSaver m_screen_saver;
    FakeLogin m_login;
    std::ostringstream m_log;

    void _serve(const QString& service, const QString& path, QObject* object)
    {
        QVERIFY(m_desktop->registerObject(path, object, QDBusConnection::ExportAllSlots));
        QVERIFY(m_desktop->registerService(service));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A bus of the test's own: no activation of real services, everything allowed.
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("<busconfig><type>session</type><listen>unix:tmpdir=%1</listen>"
                                  "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                                  "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>")
                       .arg(m_dir.path())
                       .toUtf8());
        file.close();
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                     QStringLiteral("--print-address")});
        QVERIFY2(m_bus.waitForStarted(), "dbus-daemon is missing (scripts/setup installs it)");
        QVERIFY(m_bus.waitForReadyRead(10000));
        const QByteArray address = m_bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
        m_desktop = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("fake-desktop")));
        QVERIFY(m_desktop->isConnected());

        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(m_log);
        sink->set_pattern("[%l] %v");
        auto logger = std::make_shared<spdlog::logger>(LOGGER_NAME, sink);
        logger->set_level(spdlog::level::debug);
        spdlog::register_logger(logger);
    }

    void cleanupTestCase()
    {
        spdlog::drop(LOGGER_NAME);
        m_desktop.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-desktop"));
        m_bus.kill();
        m_bus.waitForFinished();
    }

    // First, while nothing on the bus shows notifications.
    void without_a_notification_service_one_debug_line()
    {
        TestPage page;
        page.setWindowTitle(QStringLiteral("Job"));
        page.workflow = _ending(QStringLiteral("complete"));
        page.on_process();
        QTRY_VERIFY(!page.job()->running() && page.status_label->text() == QStringLiteral("All done."));
        QTRY_VERIFY(QString::fromStdString(m_log.str()).contains(QStringLiteral("Job: complete")));
        const QStringList lines = QString::fromStdString(m_log.str()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(QStringLiteral("[debug] No desktop notification (")),
                 qPrintable(lines.first()));
        QVERIFY(lines.first().endsWith(QStringLiteral("): Job: complete")));

        _serve(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
               &m_notifications);
        _serve(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
               &m_screen_saver);
        _serve(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"), &m_login);
    }

    void one_notification_per_run_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("active"); // whether the window is the active one as the run ends
        QTest::addColumn<QStringList>("shown");

        QTest::newRow("complete, the user elsewhere") << "complete" << false << QStringList{"Job: complete|"};
        QTest::newRow("failed, the user elsewhere")
            << "failed" << false << QStringList{"Job: failed \u2014 Disk full.|"};
        QTest::newRow("a batch with a failed file")
            << "batch" << false << QStringList{"Job: failed \u2014 2 written, 1 failed|b.mp4"};
        QTest::newRow("complete, the window active") << "complete" << true << QStringList{};
        QTest::newRow("failed, the window active") << "failed" << true << QStringList{};
    }

    void one_notification_per_run()
    {
        QFETCH(QString, ending);
        QFETCH(bool, active);
        QFETCH(QStringList, shown);

        TestPage* page = nullptr;
        test::WindowFixture f({{"job", "Job", [&](SettingsStore&) { return page = new TestPage; }, "play", "A page."}});
        MainWindow& window = *f.open_shown();
        QWidget elsewhere;
        elsewhere.show();
        QWidget* const focus = active ? static_cast<QWidget*>(&window) : &elsewhere;
        focus->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(focus));
        m_notifications.shown.clear();

        page->workflow = _ending(ending);
        page->on_process();
        QTRY_VERIFY(!page->job()->running() && !page->status_label->text().isEmpty());
        // Then one more run that ends while the user is elsewhere: once its word has come, any
        // earlier one would have come before it.
        elsewhere.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
        page->workflow = _ending(QStringLiteral("complete"));
        page->on_process();
        shown << QStringLiteral("Job: complete|");
        QTRY_COMPARE(m_notifications.shown.size(), shown.size());
        QCOMPARE(m_notifications.shown, shown);
    }

    void awake_while_a_job_runs_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("done") << "done";
        QTest::newRow("done before the desktop answered") << "done at once";
        QTest::newRow("failed") << "failed";
        QTest::newRow("Stop") << "stop";
        QTest::newRow("page closed while it runs") << "closed";
    }

    void awake_while_a_job_runs()
    {
        QFETCH(QString, ending);

        const int turn = m_login.handed_out();
        const qsizetype inhibits = m_screen_saver.inhibited.size();
        auto go = std::make_shared<std::atomic<bool>>(ending == QLatin1String("done at once"));
        auto page = std::make_unique<TestPage>();
        page->workflow = [go, ending](const CancelFlag& cancel, const LogFn&, const ProgressFn&) -> QVariant {
            while (!go->load()) {
                throw_if_cancelled(cancel);
                QThread::msleep(5);
            }
            if (ending == QLatin1String("failed")) {
                throw WorkflowError(QStringLiteral("Disk full."));
            }
            return QStringLiteral("All done.");
        };
        page->on_process();
        if (!go->load()) {
            QTRY_COMPARE(m_screen_saver.inhibited.size(), inhibits + 1);
            QTRY_COMPARE(m_login.handed_out(), turn + 1);
            QVERIFY(!m_login.released(turn));
            QCOMPARE(m_screen_saver.released.size(), inhibits);
        }
        if (ending == QLatin1String("stop")) {
            page->on_process();
        } else if (ending == QLatin1String("closed")) {
            page.reset();
        }
        go->store(true);
        if (page) {
            QTRY_VERIFY(!page->job()->running() && !page->status_label->text().isEmpty());
        }
        QTRY_COMPARE(m_screen_saver.inhibited.size(), inhibits + 1);
        QCOMPARE(m_login.asked.last(), QStringLiteral("sleep|block"));
        QTRY_COMPARE(m_screen_saver.released, m_screen_saver.inhibited);
        QTRY_COMPARE(m_login.handed_out(), turn + 1);
        QTRY_VERIFY(m_login.released(turn));
    }
};

QTEST_MAIN(TestJobEnd)
#include "tst_job_end.moc"
