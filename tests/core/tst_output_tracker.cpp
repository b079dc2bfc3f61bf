/*
 * Follows the files a run writes and checks what is left on disk when it finishes, fails, is
 * stopped or is killed. begin hands out a temporary path beside the final name, the test writes
 * there, and commit renames the file into place. run_guarded wraps these steps and settles the
 * rest by how the run ended. For killed runs, remove_leftovers sweeps a folder but spares the
 * temporary files of runs still alive. Each test compares the list of files in the folder, so a
 * stray file fails it too.
 */
#include "core/errors.h"
#include "core/file_names.h"
#include "core/output_tracker.h"
#include "support/build_paths.h"
#include "support/files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <utility>

using namespace kvs;

namespace {

// The folder's file names, sorted, sub-folders as "sub/name".
QStringList _names(const QString& folder)
{
    QStringList names;
    const QDir dir(folder);
    // Hidden files are asked for because the lock files start with a dot and would otherwise be
    // missed on Unix.
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        names << name;
    }
    // Goes one level down only. An empty sub-folder adds nothing to the list, so tests that care
    // about a folder itself check it separately.
    for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        for (const QString& name : QDir(dir.filePath(sub)).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            names << sub + QLatin1Char('/') + name;
        }
    }
    // Needed because the top-level names were added first: without it "clip.mp4" would stand
    // before "Branded/clip.mp4".
    names.sort();
    return names;
}

enum class End
{
    Finished, // the run returned
    Failed,   // the run raised an error of its own
    Stopped,  // the run was stopped
};

// The lock a process holds in `folder` while it has temporary files there.
QString _run_lock(const QString& folder, qint64 pid)
{
    // With the process id in the name, several processes can each hold a lock in the same folder.
    return QDir(folder).filePath(QStringLiteral(".kvs-run-%1.lock").arg(pid));
}

} // namespace

class TestOutputTracker : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void run_ends_data();
    void run_ends();
    void other_writes_at_each_end_data();
    void other_writes_at_each_end();
    void refused_name_keeps_its_file();
    void leftovers_of_a_killed_run_data();
    void leftovers_of_a_killed_run();
    void another_process_keeps_its_parts_data();
    void another_process_keeps_its_parts();
};

// Failure and Stop differ only once the file has been committed. A later failure keeps the new
// file, while a Stop undoes the commit: the earlier file comes back, or the name is left free if
// there was none.
void TestOutputTracker::run_ends_data()
{
    QTest::addColumn<bool>("earlier");   // a file of the final name exists before the run
    QTest::addColumn<bool>("tool_done"); // the tool finished (the rename happened)
    QTest::addColumn<int>("end");
    QTest::addColumn<QByteArray>("bytes"); // what the final name holds afterwards; "-" for nothing

    QTest::newRow("new file, finished") << false << true << int(End::Finished) << QByteArray("new");
    QTest::newRow("new file, stopped after the tool") << false << true << int(End::Stopped) << QByteArray("-");
    QTest::newRow("new file, stopped while writing") << false << false << int(End::Stopped) << QByteArray("-");
    QTest::newRow("new file, tool failed") << false << false << int(End::Failed) << QByteArray("-");
    QTest::newRow("replaced, finished") << true << true << int(End::Finished) << QByteArray("new");
    QTest::newRow("replaced, failed later") << true << true << int(End::Failed) << QByteArray("new");
    QTest::newRow("replaced, stopped after the tool") << true << true << int(End::Stopped) << QByteArray("old");
    QTest::newRow("replaced, stopped while writing") << true << false << int(End::Stopped) << QByteArray("old");
    QTest::newRow("replaced, tool failed") << true << false << int(End::Failed) << QByteArray("old");
}

void TestOutputTracker::run_ends()
{
    QFETCH(bool, earlier);
    QFETCH(bool, tool_done);
    QFETCH(int, end);
    QFETCH(QByteArray, bytes);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString final_path = folder.filePath("out/clip.mp4");
    QVERIFY(QDir().mkpath(folder.filePath("out")));
    if (earlier) {
        test::write_file(final_path, "old");
    }
    CancelFlag cancel(false);
    QStringList log;
    QString error;
    QString part;
    bool final_seen_while_writing = false;
    QByteArray after_rename;
    try {
        // Lives inside the try block, so it is destroyed before the folder is examined below.
        OutputTracker outputs([&](const QString& line) { log << line; });
        outputs.run_guarded(cancel, [&]() -> int {
            part = outputs.begin(final_path);
            test::write_file(part, "new");
            final_seen_while_writing = QFile::exists(final_path);
            if (!tool_done) {
                if (end == int(End::Stopped)) {
                    // The flag is set before the throw, so the run is already marked as stopped
                    // when the error reaches run_guarded.
                    cancel.store(true);
                }
                throw Error("tool ended badly");
            }
            outputs.commit(final_path);
            after_rename = test::read_bytes(final_path);
            if (end == int(End::Stopped)) {
                // The callback still returns normally after this, so the flag alone tells
                // run_guarded of the Stop. It must then undo the commit and throw, because the
                // test expects an error for this end as well.
                cancel.store(true);
            } else if (end == int(End::Failed)) {
                throw Error("a later step failed");
            }
            return 0;
        });
    } catch (const std::exception& e) {
        error = error_message(e);
    }
    QCOMPARE(part, final_path + ".kvs-part");
    // Until the rename, the final name holds only what was there before.
    QCOMPARE(final_seen_while_writing, earlier);
    // Stays empty when the tool did not finish, as the throw comes before the read.
    QCOMPARE(after_rename, tool_done ? QByteArray("new") : QByteArray());
    // Every end other than Finished has to reach the caller as an exception.
    QCOMPARE(error.isEmpty(), end == int(End::Finished));
    if (bytes == "-") {
        QVERIFY(!QFile::exists(final_path));
    } else {
        QCOMPARE(test::read_bytes(final_path), bytes);
    }
    // No temporary file and no kept-aside copy outlives the run, whatever its end.
    QCOMPARE(_names(folder.path()), bytes == "-" ? QStringList() : QStringList{"out/clip.mp4"});
    // Tidying up that succeeds is silent; nothing is reported to the log callback.
    QCOMPARE(log, QStringList());
}

// What a run wrote other than through begin/commit, after each way the run can end.
void TestOutputTracker::other_writes_at_each_end_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("end");
    QTest::addColumn<QStringList>("left");

    const QStringList written{"made/file.txt"};
    // Three ends times four kinds of writing give twelve rows. Each pair holds its name as a plain
    // const char*, which the %s in addRow needs.
    for (const auto& [end, name] :
         {std::pair{End::Finished, "finished"}, std::pair{End::Failed, "failed"}, std::pair{End::Stopped, "stopped"}}) {
        const bool stopped = end == End::Stopped;
        // A scratch file is removed however the run ends, even when it succeeds.
        QTest::addRow("intermediate, %s", name) << "scratch" << int(end) << QStringList();
        QTest::addRow("file under its final name, %s", name)
            << "track" << int(end) << (stopped ? QStringList() : written);
        // A folder goes only when the Stop left it empty; one holding someone's file stays.
        QTest::addRow("folder the run made, %s", name) << "folder" << int(end) << (stopped ? QStringList() : written);
        QTest::addRow("folder holding another file, %s", name)
            << "folder and other" << int(end)
            << (stopped ? QStringList{"made/theirs.txt"} : QStringList{"made/file.txt", "made/theirs.txt"});
    }
}

void TestOutputTracker::other_writes_at_each_end()
{
    QFETCH(QString, kind);
    QFETCH(int, end);
    QFETCH(QStringList, left);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString made = folder.filePath("made");
    CancelFlag cancel(false);
    QStringList log;
    try {
        OutputTracker outputs([&](const QString& line) { log << line; });
        outputs.run_guarded(cancel, [&]() -> int {
            if (kind == QLatin1String("scratch")) {
                test::write_file(outputs.scratch(folder.filePath("between.txt")), "between");
            } else {
                QDir().mkpath(made);
                // Matches both "folder" and "folder and other". In the "track" rows the folder is
                // made but not announced to the tracker, so it has to survive a Stop even when
                // empty.
                if (kind.startsWith(QLatin1String("folder"))) {
                    outputs.track_folder(made);
                }
                // The tracker learns of the file before it is written, so there is no moment when
                // the file exists unrecorded.
                outputs.track(made + "/file.txt");
                test::write_file(made + "/file.txt", "written");
            }
            if (kind == QLatin1String("folder and other")) {
                // The tracker is not told about this file, so a Stop must leave both it and the
                // folder around it.
                test::write_file(made + "/theirs.txt", "theirs");
            }
            if (end == int(End::Stopped)) {
                cancel.store(true);
            } else if (end == int(End::Failed)) {
                throw Error("a later step failed");
            }
            return 0;
        });
    } catch (const std::exception&) {
    }
    // Only files are listed here; whether the folder itself remains is the next check. In the
    // scratch rows it was never made.
    QCOMPARE(_names(folder.path()), left);
    // A folder made by the test itself is never the run's to remove.
    QCOMPARE(QFileInfo::exists(made), !left.isEmpty() || kind == QLatin1String("track"));
    QCOMPARE(log, QStringList());
}

void TestOutputTracker::refused_name_keeps_its_file()
{
    QTemporaryDir folder;
    const QString final_path = folder.filePath("clip (1).mp4");
    QString error;
    {
        // Goes out of scope before the folder is listed, so its clean-up is done by then and the
        // refused temporary file must be gone.
        OutputTracker outputs;
        const QString part = outputs.begin(final_path);
        test::write_file(part, "new");
        // Someone else took the name while the tool ran.
        test::write_file(final_path, "theirs");
        try {
            // Without the second argument commit replaces an existing file, as run_ends shows.
            // With Refuse it throws and leaves that file as it was.
            outputs.commit(final_path, Existing::Refuse);
        } catch (const Error& e) {
            error = error_message(e);
        }
    }
    QCOMPARE(error, QDir::toNativeSeparators("Could not write " + final_path) + ": a file of that name exists");
    QCOMPARE(test::read_bytes(final_path), QByteArray("theirs"));
    QCOMPARE(_names(folder.path()), QStringList{"clip (1).mp4"});
}

void TestOutputTracker::leftovers_of_a_killed_run_data()
{
    QTest::addColumn<QStringList>("files"); // left in the folder by a killed run, and the user's own
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("line"); // the one log line, the folder written as "{dir}"

    // Only the tracker's own endings mark a leftover: "b.mp4.part" belongs to the user and stays.
    QTest::newRow("nothing to do") << QStringList{"a.mp4", "b.mp4.part"} << QStringList{"a.mp4", "b.mp4.part"}
                                   << QString();
    QTest::newRow("half-written output") << QStringList{"a.mp4", "a_dup1.mp4.kvs-part"} << QStringList{"a.mp4"}
                                         << "Cleaned up after an earlier run that did not finish: deleted "
                                            "{dir}/a_dup1.mp4.kvs-part";
    QTest::newRow("in a sub-folder") << QStringList{"Branded/pcm.mp4", "Branded/pcm.mp4.kvs-part"}
                                     << QStringList{"Branded/pcm.mp4"}
                                     << "Cleaned up after an earlier run that did not finish: deleted "
                                        "{dir}/Branded/pcm.mp4.kvs-part";
    // While a file is being replaced, its earlier version is set aside as ".kvs-kept". Since the
    // final name exists here, the replacement went through and the kept copy is no longer needed.
    QTest::newRow("replaced file, killed after the rename")
        << QStringList{"p001.png", "p001.png.kvs-kept"} << QStringList{"p001.png"}
        << "Cleaned up after an earlier run that did not finish: deleted {dir}/p001.png.kvs-kept";
    // Here the final name is missing: the earlier file was set aside, but the new one never took
    // its place. The sweep deletes the temporary file and renames the kept one back, and reports
    // both in a single line, deletions first.
    QTest::newRow("replaced file, killed between the renames")
        << QStringList{"p001.png.kvs-kept", "p001.png.kvs-part"} << QStringList{"p001.png"}
        << "Cleaned up after an earlier run that did not finish: deleted {dir}/p001.png.kvs-part; put back "
           "{dir}/p001.png";
}

void TestOutputTracker::leftovers_of_a_killed_run()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, after);
    QFETCH(QString, line);

    QTemporaryDir folder;
    for (const QString& name : files) {
        QVERIFY(QDir().mkpath(QFileInfo(folder.filePath(name)).absolutePath()));
        // Each file contains its own name, so the last content check can tell which file ended up
        // as p001.png.
        test::write_file(folder.filePath(name), name.toUtf8());
    }
    // A run still going in this process keeps its temporary file.
    OutputTracker going;
    // Must come before the sweep: from here on this process has a temporary file in the folder and
    // holds a lock there.
    const QString in_flight = going.begin(folder.filePath("going.mp4"));
    test::write_file(in_flight, "going");

    QStringList log;
    remove_leftovers(folder.path(), [&](const QString& text) { log << text; });
    const QString own_lock = _run_lock(folder.path(), QCoreApplication::applicationPid());
    // Besides the files of the row, the listing has to show the running file and this process's
    // lock. Sorted afterwards, because _names returns its list sorted.
    QStringList expected = QStringList(after) << "going.mp4.kvs-part" << QFileInfo(own_lock).fileName();
    expected.sort();
    QCOMPARE(_names(folder.path()), expected);
    const QString dir = QDir::toNativeSeparators(QDir(folder.path()).absolutePath());
    QCOMPARE(log, line.isEmpty() ? QStringList() : QStringList{QString(line).replace("{dir}", dir)});
    if (after.contains("p001.png") && files.contains("p001.png.kvs-kept") && !files.contains("p001.png")) {
        // What was put back is the earlier file itself.
        QCOMPARE(test::read_bytes(folder.filePath("p001.png")), QByteArray("p001.png.kvs-kept"));
    }
    // The lock goes with the run's last temporary file there.
    going.discard(in_flight);
    QVERIFY(!QFileInfo::exists(own_lock));
}

void TestOutputTracker::another_process_keeps_its_parts_data()
{
    QTest::addColumn<QString>("name"); // the other process's output, in the folder swept
    QTest::newRow("in the folder") << "clip.mp4";
    QTest::newRow("in a sub-folder") << "Branded/clip.mp4";
}

void TestOutputTracker::another_process_keeps_its_parts()
{
    QFETCH(QString, name);
    QTemporaryDir folder;
    const QString final_path = QDir(folder.path()).absoluteFilePath(name);
    QVERIFY(QDir().mkpath(QFileInfo(final_path).absolutePath()));
    const QString part = final_path + ".kvs-part";
    QProcess holder;
    holder.start(test::part_holder(), {final_path});
    // Output may arrive in pieces, so this waits until a whole line is there. It also ends if the
    // helper exits or stays silent for 30 seconds, and then the comparison below fails instead of
    // the test hanging.
    while (!holder.canReadLine() && holder.waitForReadyRead(30'000)) {
    }
    QCOMPARE(holder.readLine(), QByteArray("ready\n"));
    // The lock lies beside the output, not in the folder being swept: for "Branded/clip.mp4" it is
    // in Branded.
    const QString lock = _run_lock(QFileInfo(final_path).absolutePath(), holder.processId());
    QVERIFY(QFileInfo::exists(lock));

    QStringList log;
    // Both sweeps append to the same log, so the comparison after the second also covers the
    // first.
    const auto sweep = [&] { remove_leftovers(folder.path(), [&](const QString& text) { log << text; }); };
    sweep();
    QCOMPARE(log, QStringList());
    QCOMPARE(test::read_bytes(part), QByteArray("in flight"));

    // Killed: its lock is stale, and the next sweep takes both.
    holder.kill();
    // The process must have ended before the next sweep, or its lock could still count as held and
    // its file would be spared.
    QVERIFY(holder.waitForFinished(30'000));
    sweep();
    QCOMPARE(log, QStringList{"Cleaned up after an earlier run that did not finish: deleted " + native_path(part)});
    // The log names only the temporary file, so this listing is what shows that the stale lock
    // went as well.
    QCOMPARE(_names(folder.path()), QStringList());
}

QTEST_GUILESS_MAIN(TestOutputTracker)
#include "tst_output_tracker.moc"
