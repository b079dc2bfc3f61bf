// Each workflow from the command line writes exactly what its page's pipeline writes with the
// same values: the same files, byte for byte.

#include "core/config.h"
#include "core/json_io.h"
#include "support/cli_process.h"
#include "support/files.h"
#include "support/fixtures.h"
#include "support/sections.h"
#include "support/workflow.h"
#include "tabs/interpolate_pipeline.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QVariantMap>
#include <QtTest>

using namespace kvs;
using namespace kvs::test;

class TestCliWorkflows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void interpolate_data();
    void interpolate();

private:
    QString m_clip;
};

namespace {

// Every file below `root` with its bytes, by relative path.
QMap<QString, QByteArray> _contents(const QString& root)
{
    QMap<QString, QByteArray> files;
    for (const QString& entry : tree(root)) {
        const QString path = QDir(root).filePath(entry);
        if (QFileInfo(path).isFile()) {
            files.insert(entry, read_bytes(path));
        }
    }
    return files;
}

void _compare_trees(const QString& cli, const QString& page)
{
    const QMap<QString, QByteArray> written = _contents(cli);
    const QMap<QString, QByteArray> expected = _contents(page);
    QCOMPARE(written.keys(), expected.keys());
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        QVERIFY2(written.value(it.key()) == it.value(), qPrintable(it.key()));
    }
}

// The workflow's own lines of the page's run (its paths moved to the command line's folder),
// in order, on standard error.
void _compare_lines(const QString& err, const QStringList& page_lines, const QString& page_root,
                    const QString& cli_root)
{
    qsizetype from = 0;
    for (QString line : page_lines) {
        line.replace(page_root, cli_root);
        const qsizetype at = err.indexOf(line + u'\n', from);
        QVERIFY2(at >= 0, qPrintable(line + QStringLiteral("\n--- not in ---\n") + err));
        from = at + line.size();
    }
}

SettingsSection _section(const QString& name, const QVariantMap& values)
{
    SettingsSection section = default_section(name);
    for (auto it = values.begin(); it != values.end(); ++it) {
        store_value(section, it.key(), it.value());
    }
    return section;
}

// A settings file holding `values` in the section `name`.
QString _settings_file(const QString& folder, const QString& name, const QVariantMap& values)
{
    const QString path = QDir(folder).filePath(QStringLiteral("settings.json"));
    Json document = Json::object();
    document[name.toStdString()] = _section(name, values).json();
    write_file(path, QByteArray::fromStdString(write_json(document, "\n")));
    return path;
}

} // namespace

void TestCliWorkflows::initTestCase()
{
    QVERIFY(!cli_executable().isEmpty());
    m_clip = make_video({.seconds = 0.6});
}

void TestCliWorkflows::interpolate_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QVariantMap>("values");
    QTest::addColumn<bool>("folder");
    QTest::newRow("defaults, one video") << QStringList{} << QVariantMap{} << false;
    QTest::newRow("defaults, a folder") << QStringList{} << QVariantMap{} << true;
    QTest::newRow("from a settings file") << QStringList{QStringLiteral("--settings"), QStringLiteral("{settings}")}
                                          << QVariantMap{{QStringLiteral("speed_percent"), 80.0},
                                                         {QStringLiteral("fps"), 24.0},
                                                         {QStringLiteral("width"), 32},
                                                         {QStringLiteral("height"), 24}}
                                          << false;
}

void TestCliWorkflows::interpolate()
{
    QFETCH(QStringList, arguments);
    QFETCH(QVariantMap, values);
    QFETCH(bool, folder);
    QTemporaryDir cli_root;
    QTemporaryDir page_root;
    const QString cli_folder = QDir(cli_root.path()).filePath(QStringLiteral("clips"));
    const QString page_folder = QDir(page_root.path()).filePath(QStringLiteral("clips"));
    QVERIFY(QDir().mkpath(cli_folder) && QDir().mkpath(page_folder));
    for (const QString& name : {QStringLiteral("a.mp4"), QStringLiteral("b.mp4")}) {
        copy_fixture(m_clip, cli_folder, name);
        copy_fixture(m_clip, page_folder, name);
    }
    const QString cli_path = folder ? cli_folder : QDir(cli_folder).filePath(QStringLiteral("a.mp4"));
    const QString page_path = folder ? page_folder : QDir(page_folder).filePath(QStringLiteral("a.mp4"));

    arguments.replaceInStrings(QStringLiteral("{settings}"),
                               _settings_file(cli_root.path(), QStringLiteral("interpolate"), values));
    const CliResult result =
        run_cli(QStringList{QStringLiteral("interpolate")} + arguments + QStringList{cli_path}, cli_root.path());
    QVERIFY2(result.code == 0, result.err.constData());

    const SettingsSection section = _section(QStringLiteral("interpolate"), values);
    const QString mode = folder ? QStringLiteral("Folder") : QStringLiteral("File");
    const WorkflowOutcome page =
        run_workflow([&](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
            return QVariant(interpolate::run_pipeline(mode, page_path, section, cancel, log, progress));
        });
    QVERIFY2(page.error.isEmpty(), qPrintable(page.error));
    QFile::remove(QDir(cli_root.path()).filePath(QStringLiteral("settings.json")));
    _compare_trees(cli_root.path(), page_root.path());
    _compare_lines(result.err_text(), page.steps(), page_root.path(), cli_root.path());
}

QTEST_GUILESS_MAIN(TestCliWorkflows)
#include "tst_cli_workflows.moc"
