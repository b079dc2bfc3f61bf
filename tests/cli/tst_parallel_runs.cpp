// korvessa-cli under GNU parallel, as the README runs it: two at a time over four clips, one of
// them broken; and runs on different files of one folder at the same time.

#include "support/cli_process.h"
#include "support/files.h"
#include "support/fixtures.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

using namespace kvs::test;

// Runs the built CLI as separate processes that overlap in time and checks that each ends as if it
// had run alone. Two of the tests first do a lone run and keep its output bytes, then demand
// exactly those bytes from the concurrent runs, so they depend on identical input giving identical
// output. Each test works in temporary folders of its own, but the log folder sits beside the
// executable and is shared, so the log test has to pick out its own files by the picture paths in
// them.
class TestParallelRuns : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void broken_clip_fails_only_its_own_job();
    void runs_started_together_keep_their_own_logs();
    // Qt Test pairs this with the test of the same name less `_data` and runs that test once per
    // row.
    void brand_runs_in_one_folder_data();
    void brand_runs_in_one_folder();
};

namespace {

// Every regular file below `root` with that name, relative to it.
QStringList _found(const QString& root, const QString& name)
{
    QStringList found;
    for (const QString& entry : tree(root)) {
        // Entries are relative to `root`, so they are joined to it before asking the disk;
        // otherwise `isFile()` would look in the current working directory. It also keeps out a
        // folder that happens to bear the name.
        if (QFileInfo(entry).fileName() == name && QFileInfo(QDir(root).filePath(entry)).isFile()) {
            found << entry;
        }
    }
    return found;
}

} // namespace

void TestParallelRuns::broken_clip_fails_only_its_own_job()
{
    const QString parallel = QStandardPaths::findExecutable(QStringLiteral("parallel"));
    QVERIFY2(!parallel.isEmpty(), "GNU parallel comes with scripts/setup");
    const QString clip = make_video();

    // What one run alone writes for the clip.
    QTemporaryDir alone;
    QCOMPARE(run_cli({QStringLiteral("interpolate"), copy_fixture(clip, alone.path())}, alone.path()).code, 0);
    const QStringList lone = _found(alone.path(), QFileInfo(clip).fileName());
    QCOMPARE(lone.size(), 2); // the source and its output
    const QByteArray expected =
        read_bytes(QDir(alone.path()).filePath(QStringLiteral("100_30fps/") + QFileInfo(clip).fileName()));
    // Empty bytes here would let empty outputs pass the comparison further down.
    QVERIFY(!expected.isEmpty());

    QTemporaryDir folder;
    const QStringList names{QStringLiteral("a.mp4"), QStringLiteral("b.mp4"), QStringLiteral("broken.mp4"),
                            QStringLiteral("d.mp4")};
    QStringList paths;
    for (const QString& name : names) {
        const QString path = QDir(folder.path()).filePath(name);
        if (name == QLatin1String("broken.mp4")) {
            // Plain text under a video's name: the file exists and can be read, so the job fails
            // on its content and not on a missing path.
            write_file(path, "no video in here\n");
        } else {
            copy_fixture(clip, folder.path(), name);
        }
        paths << path;
    }
    const QString joblog = QDir(folder.path()).filePath(QStringLiteral("jobs.log"));
    QProcess runner;
    // Puts the messages of parallel and its jobs into the one stream that `readAll()` returns, so
    // `said` can explain a failure.
    runner.setProcessChannelMode(QProcess::MergedChannels);
    // Each path after `:::` replaces `{}` in a command of its own, making four jobs, of which
    // `-j2` lets two run at once.
    runner.start(parallel,
                 QStringList{QStringLiteral("--will-cite"), QStringLiteral("-j2"), QStringLiteral("--joblog"), joblog,
                             cli_executable(), QStringLiteral("interpolate"), QStringLiteral("{}"),
                             QStringLiteral(":::")}
                     + paths);
    QVERIFY(runner.waitForFinished(300'000));
    const QString said = QString::fromUtf8(runner.readAll());
    // GNU parallel's own status is the number of jobs that failed.
    QCOMPARE(runner.exitCode(), 1);

    QHash<QString, int> exit_values;
    const QStringList lines = read_text(joblog).split(u'\n', Qt::SkipEmptyParts);
    // The job log has a heading and then a line per job, so four clips give five lines.
    QCOMPARE(lines.size(), 1 + names.size());
    for (const QString& line : lines.mid(1)) {
        const QStringList columns = line.split(u'\t');
        QVERIFY2(columns.size() >= 9, qPrintable(line));
        // Column 6 is the exit value and column 8 the command, whose last word is the clip's path.
        // Jobs are logged as they finish, not as they were listed, so results are keyed by file
        // name instead of position.
        exit_values.insert(QFileInfo(columns.at(8).section(u' ', -1)).fileName(), columns.at(6).toInt());
    }
    for (const QString& name : names) {
        QVERIFY2(exit_values.contains(name), qPrintable(said));
        if (name == QLatin1String("broken.mp4")) {
            QCOMPARE(exit_values.value(name), 1);
            // Only the source itself: the failed job left no output under the clip's name in any
            // subfolder.
            QCOMPARE(_found(folder.path(), name).size(), 1);
            continue;
        }
        QCOMPARE(exit_values.value(name), 0);
        const QStringList written = _found(folder.path(), name);
        QCOMPARE(written.size(), 2);
        // The source lies directly in the folder, so its relative path equals its bare name; the
        // other entry is the output, whichever order `tree` gives.
        const QString output = written.at(0) == name ? written.at(1) : written.at(0);
        QVERIFY2(read_bytes(QDir(folder.path()).filePath(output)) == expected, qPrintable(output));
    }
    for (const QString& entry : tree(folder.path())) {
        QVERIFY2(!entry.endsWith(QStringLiteral(".kvs-part")), qPrintable(entry));
    }
}

void TestParallelRuns::runs_started_together_keep_their_own_logs()
{
    constexpr int RUNS = 6;
    QTemporaryDir folder;
    const QString still = make_png_still();
    QStringList pictures;
    for (int i = 0; i < RUNS; ++i) {
        // Distinct names, run0.png to run5.png, let a log be traced back to the run that wrote it.
        pictures << copy_fixture(still, folder.path(), QStringLiteral("run%1.png").arg(i));
    }
    const QDir logs(QFileInfo(cli_executable()).dir().filePath(QStringLiteral("KVS resources/logs")));
    // Started just after a second begins, so they all start within it.
    while (QDateTime::currentDateTime().time().msec() > 100) {
        // At 350 ms into a second this polls until the next one begins, which leaves about 900 ms
        // for all six starts.
        QTest::qSleep(10);
    }
    std::vector<std::unique_ptr<QProcess>> runs;
    for (const QString& picture : pictures) {
        auto& run = runs.emplace_back(std::make_unique<QProcess>());
        run->setWorkingDirectory(folder.path());
        // `start()` does not wait for the process to end, so the six overlap; waiting inside this
        // loop would run them one after another.
        run->start(cli_executable(), {QStringLiteral("crop"), picture});
    }
    for (const auto& run : runs) {
        QVERIFY(run->waitForFinished(60'000));
        QCOMPARE(run->exitCode(), 0);
    }
    // Each run's log holds its own command line and nobody else's.
    QHash<QString, QString> log_of;
    bool numbered = false;
    for (const QString& name : logs.entryList({QStringLiteral("korvessa-cli_*.log")}, QDir::Files)) {
        const QString text = read_text(logs.filePath(name));
        QStringList held;
        for (const QString& picture : pictures) {
            // The line break makes the path count only where it ends a line. The temporary folder
            // is part of the path, so logs of earlier runs do not match.
            if (text.contains(picture + u'\n')) {
                held << picture;
            }
        }
        if (held.isEmpty()) {
            continue; // another test's run
        }
        // Two paths in one log would mean that two runs wrote to the same file.
        QVERIFY2(held.size() == 1, qPrintable(name + QStringLiteral(": ") + held.join(u' ')));
        QCOMPARE(text.count(QStringLiteral("Command line: ")), 1);
        // A picture already in the map would mean one run's command line had landed in two logs.
        QVERIFY2(!log_of.contains(held.constFirst()), qPrintable(name));
        log_of.insert(held.constFirst(), name);
        // A name ending in `_12-30-05_2.log` matches, one ending in `_12-30-05.log` does not. One
        // match among the six is enough.
        numbered =
            numbered || QRegularExpression(QStringLiteral("_\\d{2}-\\d{2}-\\d{2}_\\d+\\.log$")).match(name).hasMatch();
    }
    QCOMPARE(log_of.size(), RUNS);
    // The runs did meet in one second: a later one took the next free name.
    QVERIFY2(numbered, qPrintable(QStringList(log_of.values()).join(u' ')));
}

void TestParallelRuns::brand_runs_in_one_folder_data()
{
    QTest::addColumn<bool>("staggered"); // the second starts once the first writes its intro
    QTest::newRow("started together") << false;
    QTest::newRow("the second while the first extracts its intro") << true;
}

void TestParallelRuns::brand_runs_in_one_folder()
{
    QFETCH(bool, staggered);
    const QString clip = make_video({.seconds = 1.0});
    // Both runs get the same logo and watermark, so they need the same intro, and the final
    // listing allows just one intro file for the two.
    const QStringList kit{QStringLiteral("--logo"), make_png_still(40, 30), QStringLiteral("--watermark"),
                          make_png_still(20, 10)};

    // What one run alone writes.
    QTemporaryDir alone;
    const CliResult lone =
        run_cli(QStringList{QStringLiteral("brand")} + kit + QStringList{copy_fixture(clip, alone.path(), "a.mp4")});
    QVERIFY2(lone.code == 0, lone.err.constData());
    const QByteArray expected = read_bytes(QDir(alone.path()).filePath(QStringLiteral("Branded/a.mp4")));
    QVERIFY(!expected.isEmpty());

    QTemporaryDir folder;
    const QStringList names{QStringLiteral("a.mp4"), QStringLiteral("b.mp4")};
    std::vector<std::unique_ptr<QProcess>> runs;
    for (const QString& name : names) {
        // Only the second run waits; on the first pass there is no process to listen to yet.
        if (staggered && !runs.empty()) {
            QProcess& first = *runs.front();
            // `waitForReadyRead()` watches the current read channel, which is standard output
            // unless changed, while the awaited message comes on standard error.
            first.setReadChannel(QProcess::StandardError);
            while (!first.readAllStandardError().contains("Extracting intro")) {
                // Turns false if the first run ends or stays silent for a minute, so a message
                // that never comes fails the test instead of looping forever.
                QVERIFY(first.waitForReadyRead(60'000));
            }
        }
        auto& run = runs.emplace_back(std::make_unique<QProcess>());
        run->setWorkingDirectory(folder.path());
        run->start(cli_executable(),
                   QStringList{QStringLiteral("brand")} + kit + QStringList{copy_fixture(clip, folder.path(), name)});
    }
    for (const auto& run : runs) {
        QVERIFY(run->waitForFinished(120'000));
        QVERIFY2(run->exitCode() == 0, run->readAllStandardError().constData());
    }
    for (const QString& name : names) {
        // b.mp4 is held against the lone run's a.mp4: both are copies of one clip, and the file
        // name must not affect the bytes.
        QVERIFY2(read_bytes(QDir(folder.path()).filePath(QStringLiteral("Branded/") + name)) == expected,
                 qPrintable(name));
    }
    // Nothing of either run's temporary files or locks is left.
    QCOMPARE(tree(folder.path()),
             (QStringList{"Branded", "Branded/00_intro_with_logo.mp4", "Branded/a.mp4", "Branded/b.mp4"} + names));
}

QTEST_GUILESS_MAIN(TestParallelRuns)
#include "tst_parallel_runs.moc"
