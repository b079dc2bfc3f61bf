#include "app/app.h"
#include "app/main_window.h"
#include "core/config.h"
#include "support/files.h"
#include "support/fixtures.h"
#include "ui/job_tab.h"
#include "ui/widgets.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

using namespace kvs;

namespace {

// Every workflow's page, run by the real application in a copy of this executable: pressing
// its button, then at the moment its first output has been written whole under its temporary
// name (the tool has not ended yet) closing the window, pressing Stop, or waiting to be
// killed; or, for the next run, running to the end.
constexpr const char* CHILD_MODE = "--interrupted-outputs";
constexpr const char* WRITTEN_MARKER = "frame= kvs-output-written";
constexpr const char* WRITTEN_LINE = "OUTPUT-WRITTEN";
constexpr const char* LOG_BEGIN = "LOG-BEGIN\n";
constexpr const char* LOG_END = "\nLOG-END\n";
constexpr const char* CLEANED = "Cleaned up after an earlier run that did not finish: ";

void _say(const QByteArray& text)
{
    std::fputs(text.constData(), stdout);
    std::fflush(stdout);
}

class Driver : public QObject
{
public:
    Driver(QWidget* page, QString end, QString button)
        : QObject(page)
        , m_page(page)
        , m_end(std::move(end))
        , m_button_name(std::move(button))
    {
        m_log = page->findChild<LogPanel*>();
        connect(m_log, &QTextEdit::textChanged, this, [this] { _on_log(); });
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] { _tick(); });
        timer->start(20);
    }

private:
    void _tick()
    {
        auto* button = m_page->findChild<QPushButton*>(m_button_name);
        if (!m_clicked) {
            // A page that loads its video first enables its button once it is loaded.
            if (button && button->isEnabled() && m_page->isVisible()) {
                m_clicked = true;
                button->click();
            }
            return;
        }
        if (m_done || m_end == QLatin1String("close") || m_end == QLatin1String("kill")) {
            return;
        }
        // A page without a job tab's parts makes the button it started with its Stop.
        const auto* job_page = qobject_cast<JobTab*>(m_page);
        const bool ended = job_page ? job_page->job() && !job_page->job()->running()
                                    : button && button->text() != QLatin1String("Stop");
        if (!ended) {
            return;
        }
        m_done = true;
        _say(LOG_BEGIN + m_log->toPlainText().toUtf8() + LOG_END);
        QMetaObject::invokeMethod(main_window_of(m_page), &QWidget::close, Qt::QueuedConnection);
    }

    void _on_log()
    {
        if (m_written || !m_log->toPlainText().contains(QLatin1String(WRITTEN_MARKER))) {
            return;
        }
        m_written = true;
        _say(QByteArray(WRITTEN_LINE) + '\n');
        if (m_end == QLatin1String("close")) {
            QMetaObject::invokeMethod(main_window_of(m_page), &QWidget::close, Qt::QueuedConnection);
        } else if (m_end == QLatin1String("stop")) {
            auto* stop = m_page->findChild<QPushButton*>(
                qobject_cast<JobTab*>(m_page) ? QStringLiteral("process_button") : m_button_name);
            QMetaObject::invokeMethod(stop, &QPushButton::click, Qt::QueuedConnection);
        }
    }

    QWidget* const m_page;
    const QString m_end;
    const QString m_button_name;
    LogPanel* m_log = nullptr;
    bool m_clicked = false;
    bool m_written = false;
    bool m_done = false;
};

int _child_main(char** argv)
{
    const QString end = QString::fromUtf8(argv[2]);
    const std::string tab = argv[3];
    const QString button = QString::fromUtf8(argv[4]);
    std::vector<TabSpec> descs;
    for (const TabSpec& desc : TAB_SPECS()) {
        if (tab == desc.tab_id) {
            TabSpec driven = desc;
            driven.make_page = [make = desc.make_page, end, button](SettingsStore& settings) {
                QWidget* page = make(settings);
                new Driver(page, end, button);
                return page;
            };
            descs.push_back(driven);
        }
    }
    return bootstrap(1, argv, descs);
}

QByteArray _sha256(const QString& path)
{
    return QCryptographicHash::hash(test::read_bytes(path), QCryptographicHash::Sha256);
}

// Every file under `folder`, relative, sorted.
QStringList _files(const QString& folder)
{
    QStringList names;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        names << QDir(folder).relativeFilePath(it.next());
    }
    names.sort();
    return names;
}

// The lock a process holds beside its temporary files, ".kvs-run-{pid}.lock".
bool _is_run_lock(const QString& name)
{
    static const QRegularExpression lock(QStringLiteral("^\\.kvs-run-\\d+\\.lock$"));
    return lock.match(QFileInfo(name).fileName()).hasMatch();
}

// A copy of this executable in a folder of its own, with its own "KVS resources".
struct App
{
    QTemporaryDir folder;

    QString resources() const { return folder.filePath(QStringLiteral("KVS resources")); }

    bool install()
    {
        return folder.isValid()
            && QFile::copy(QCoreApplication::applicationFilePath(), folder.filePath(QStringLiteral("app")));
    }

    void write_settings(const QJsonObject& document) const
    {
        QDir().mkpath(resources() + QStringLiteral("/config"));
        test::write_file(resources() + QStringLiteral("/config/settings.json"), QJsonDocument(document).toJson());
    }

    // ffmpeg that writes its output and then, when that is a temporary name, says so and
    // does not end: the moment between the whole output and the tool's exit. The real tool
    // dies with the script, as it would if the application had killed it directly.
    void hold_after_writing() const
    {
        const QString bin = resources() + QStringLiteral("/bin");
        QDir().mkpath(bin);
        const QString script = bin + QStringLiteral("/ffmpeg");
        const QString real = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        test::write_file(script,
                         QStringLiteral("#!/bin/sh\n"
                                        "for last; do :; done\n"
                                        "setpriv --pdeathsig KILL '%1' \"$@\" || exit $?\n"
                                        "case \"$last\" in *.kvs-part)\n"
                                        "  printf '%2\\n' >&2\n"
                                        "  exec sleep 120;;\n"
                                        "esac\n")
                             .arg(real, QLatin1String(WRITTEN_MARKER))
                             .toUtf8());
        QFile(script).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void release() const { QFile::remove(resources() + QStringLiteral("/bin/ffmpeg")); }

    // Runs the app to its end, or kills it once it has said the output is written.
    // What it printed.
    QByteArray run(const QString& end, const QString& tab, const QString& button)
    {
        QProcess app;
        app.setProcessEnvironment(test::offscreen_environment());
        app.start(folder.filePath(QStringLiteral("app")), {QLatin1String(CHILD_MODE), end, tab, button});
        if (!app.waitForStarted(10000)) {
            return {};
        }
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        while (app.state() != QProcess::NotRunning && clock.elapsed() < 120000) {
            app.waitForReadyRead(200);
            out += app.readAllStandardOutput();
            if (end == QLatin1String("kill") && out.contains(WRITTEN_LINE)) {
                ::kill(pid_t(app.processId()), SIGKILL);
                app.waitForFinished(10000);
                break;
            }
        }
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
        out += app.readAllStandardOutput();
        return out;
    }
};

// What a run needs: its settings section, over sources made in `work`.
struct Setup
{
    QJsonObject section;
    QStringList sources;
};

Setup _setup(const QString& tab, const QString& work)
{
    const QString clip = test::make_video();
    Setup setup;
    if (tab == QLatin1String("encode_merge")) {
        setup.sources << test::copy_fixture(clip, work, QStringLiteral("a.mp4"))
                      << test::copy_fixture(clip, work, QStringLiteral("b.mp4"));
        setup.section = {{"source_folder", work}, {"title", "My Clip"}, {"width", 64}, {"height", 48}, {"fps", 24}};
    } else if (tab == QLatin1String("duplicate_speed_up")) {
        setup.sources << test::copy_fixture(clip, work, QStringLiteral("a.mp4"))
                      << test::copy_fixture(clip, work, QStringLiteral("b.mp4"));
        setup.section = {{"folder_path", work}, {"duplicates", 1}};
    } else if (tab == QLatin1String("interpolate")) {
        setup.sources << test::copy_fixture(clip, work, QStringLiteral("a.mp4"));
        setup.section = {{"mode", "Folder"}, {"path", work}};
    } else if (tab == QLatin1String("encode_brand")) {
        setup.sources << test::copy_fixture(clip, work, QStringLiteral("clip.mp4"));
        setup.section = {{"video_path", setup.sources.first()}, {"include_logo", false}, {"include_watermark", false}};
    } else if (tab == QLatin1String("trim_clip")) {
        setup.sources << test::copy_fixture(clip, work, QStringLiteral("clip.mp4"));
        setup.section = {{"video_path", setup.sources.first()}, {"trim_start_frame", 0}, {"trim_end_frame", 10}};
    }
    return setup;
}

QStringList _lines_of_log(const QByteArray& out)
{
    const qsizetype begin = out.indexOf(LOG_BEGIN);
    const qsizetype end = out.indexOf(LOG_END, begin);
    if (begin < 0 || end < 0) {
        return {};
    }
    const qsizetype from = begin + qsizetype(std::strlen(LOG_BEGIN));
    return QString::fromUtf8(out.mid(from, end - from)).split(QLatin1Char('\n'));
}

} // namespace

class TestInterruptedOutputs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void first_output_interrupted_data();
    void first_output_interrupted();
};

void TestInterruptedOutputs::first_output_interrupted_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("end");

    for (const char* tab : {"encode_merge", "duplicate_speed_up", "interpolate", "encode_brand"}) {
        for (const char* end : {"close", "stop", "kill"}) {
            QTest::addRow("%s, %s", tab, end) << tab << "process_button" << end;
        }
    }
    for (const char* button : {"trim_button", "export_button"}) {
        for (const char* end : {"close", "stop", "kill"}) {
            QTest::addRow("trim_clip %s, %s", button, end) << "trim_clip" << button << end;
        }
    }
}

void TestInterruptedOutputs::first_output_interrupted()
{
    QFETCH(QString, tab);
    QFETCH(QString, button);
    QFETCH(QString, end);

    App app;
    QVERIFY(app.install());
    const QString work = app.folder.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(work));
    const Setup setup = _setup(tab, work);
    QMultiHash<QByteArray, QString> source_hashes;
    for (const QString& source : setup.sources) {
        source_hashes.insert(_sha256(source), source);
    }
    app.write_settings({{"active_tab", tab}, {tab, setup.section}});
    app.hold_after_writing();

    const QByteArray out = app.run(end, tab, button);
    QVERIFY2(out.contains(WRITTEN_LINE), out.constData());

    // Nothing of the run under a final name: every file is a source (by its bytes: Duplicate
    // Speed Up renames them), the numbering's own record, or, after a kill, a temporary file
    // and the run's lock beside it.
    QStringList parts;
    QStringList locks;
    QMultiHash<QByteArray, QString> seen;
    for (const QString& name : _files(work)) {
        const QByteArray hash = _sha256(QDir(work).filePath(name));
        if (name.endsWith(QLatin1String(".kvs-part"))) {
            parts << name;
        } else if (_is_run_lock(name)) {
            locks << name;
        } else if (source_hashes.contains(hash)) {
            seen.insert(hash, name);
        } else {
            QVERIFY2(QFileInfo(name).fileName().startsWith(QLatin1Char('_')),
                     qPrintable("A file of the interrupted run is under a final name: " + name));
        }
    }
    // Every source keeps its bytes.
    for (const QByteArray& hash : source_hashes.uniqueKeys()) {
        QCOMPARE(seen.count(hash), source_hashes.count(hash));
    }
    // Closing and Stop delete the temporary file at once; a kill leaves it.
    QCOMPARE(!parts.isEmpty(), end == QLatin1String("kill"));
    QCOMPARE(!locks.isEmpty(), end == QLatin1String("kill"));

    // The next run of the workflow in that folder cleans up what a killed run left, saying so
    // once; after a close or a Stop there is nothing left to clean.
    app.release();
    const QStringList log = _lines_of_log(app.run(QStringLiteral("run"), tab, button));
    QVERIFY(!log.isEmpty());
    const QStringList cleaned = log.filter(QLatin1String(CLEANED));
    QCOMPARE(cleaned.size(), parts.isEmpty() ? 0 : 1);
    for (const QString& part : parts) {
        QVERIFY2(cleaned.first().contains(QDir::toNativeSeparators(QDir(work).filePath(part))),
                 qPrintable(cleaned.first()));
    }
    for (const QString& name : _files(work)) {
        QVERIFY2(!name.endsWith(QLatin1String(".kvs-part")) && !_is_run_lock(name), qPrintable(name));
    }
}

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], CHILD_MODE) == 0) {
        return _child_main(argv);
    }
    QCoreApplication app(argc, argv);
    TestInterruptedOutputs test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_interrupted_outputs.moc"
