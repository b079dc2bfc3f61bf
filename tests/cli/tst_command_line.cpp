// korvessa-cli from outside: its help, what it refuses, what --json says, a Stop by signal and
// a run on a machine without a display.

#include "support/cli_process.h"
#include "support/files.h"
#include "support/fixtures.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

using namespace kvs::test;

// Runs korvessa-cli as a child process and judges it by what a shell or a script would see: exit
// code, standard output, standard error and the files left behind. Tests that only need the result
// of a finished run go through run_cli(). The signal test drives its own QProcess because it has
// to act in the middle of a run, and the progress test goes through _run_on_terminal(), which
// records when each piece of output came. Each test that handles videos works in a temporary
// folder of its own, mostly on a copy of one clip made at the start. The exit codes expected are 0
// for success, 2 for a usage error and 130 after a signal.
class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void help_lists_workflows_and_option_defaults();
    void usage_errors_data();
    void usage_errors();
    void json_events();
    void signal_stops_and_cleans_up_data();
    void signal_stops_and_cleans_up();
    void runs_without_a_display();
    void session_log_beside_the_desktops();
    void progress_line_on_a_terminal();
    void no_progress_line_without_a_terminal();

private:
    // Path of a clip with make_video()'s defaults. The expected text of one usage error rests on
    // them: it names 24 as the last frame, so the clip has to keep its 25 frames.
    QString m_clip;
};

namespace {

// Lists files only, as relative paths in tree()'s order. Tests compare the list with an earlier
// one or with names written out, so that order matters.
QStringList _files(const QString& root)
{
    QStringList files;
    for (const QString& entry : tree(root)) {
        if (QFileInfo(QDir(root).filePath(entry)).isFile()) {
            files << entry;
        }
    }
    return files;
}

// What a terminal showed of a run: its bytes as they came, each piece with the time it came.
struct TerminalRun
{
    // Stays -1 when the terminal could not be opened or the program crashed or did not end in
    // time, so a check for 0 covers those cases too.
    int code = -1;
    // The time is in milliseconds since just before the start. A piece is whatever one read
    // returned, so it may end in the middle of a line or hold several.
    QList<std::pair<qint64, QByteArray>> pieces;
};

// Runs korvessa-cli with its standard error on a pseudo-terminal, as in a shell's window.
TerminalRun _run_on_terminal(const QStringList& arguments, const QString& folder)
{
    TerminalRun run;
    int master = -1;
    int slave = -1;
    termios raw{};
    ::cfmakeraw(&raw); // the bytes as written, no "\n" made "\r\n"
    // The size that a program is told when it asks this terminal: 300 columns and 40 rows.
    winsize size{};
    size.ws_col = 300;
    size.ws_row = 40;
    if (::openpty(&master, &slave, nullptr, &raw, &size) != 0) {
        return run;
    }
    QElapsedTimer clock;
    clock.start();
    // Reads while the program runs. A terminal holds only a limited amount of unread output, and
    // the program would block once it was full, while this thread sits in waitForFinished(). Until
    // the join only the reader touches `pieces`.
    std::thread reader([&] {
        char buffer[4096];
        // Ends when the last holder of the terminal's other side is gone (EIO).
        for (ssize_t got = 0; (got = ::read(master, buffer, sizeof buffer)) > 0;) {
            // The bytes are copied, since the next read overwrites the buffer.
            run.pieces.append({clock.elapsed(), QByteArray(buffer, qsizetype(got))});
        }
    });
    QProcess process;
    process.setWorkingDirectory(folder);
    // Runs in the child, after QProcess has set up the channels and before the program starts, so
    // standard error ends up on the terminal while standard output stays a pipe.
    process.setChildProcessModifier([slave] { ::dup2(slave, STDERR_FILENO); });
    process.start(cli_executable(), arguments);
    // The child has to have its copy of the terminal's side before this process closes its own.
    // The closing itself is needed too: while it is open here the reader never meets the end, and
    // the join below would wait for good.
    process.waitForStarted();
    ::close(slave);
    // Waits for up to five minutes. The exit code of a crashed process means nothing, so it is not
    // taken over.
    if (process.waitForFinished(300'000) && process.exitStatus() == QProcess::NormalExit) {
        run.code = process.exitCode();
    }
    // After the join all output is in `pieces`. It comes before the terminal is closed because the
    // reader still reads from it.
    reader.join();
    ::close(master);
    return run;
}

} // namespace

void TestCommandLine::initTestCase()
{
    QVERIFY(!cli_executable().isEmpty());
    m_clip = make_video();
}

// Checks the general help, then that of one workflow. Both are read from standard output, because
// help that was asked for is a result and not an error.
void TestCommandLine::help_lists_workflows_and_option_defaults()
{
    const CliResult general = run_cli({QStringLiteral("--help")});
    QCOMPARE(general.code, 0);
    const QString text = QString::fromUtf8(general.out);
    // The line start, two blanks and the blank after the name make this match an entry in the
    // list, not a mention of the word in running text.
    for (const char* name : {"interpolate"}) {
        QVERIFY2(text.contains(QStringLiteral("\n  %1 ").arg(QLatin1String(name))), name);
    }
    const CliResult workflow = run_cli({QStringLiteral("interpolate"), QStringLiteral("--help")});
    QCOMPARE(workflow.code, 0);
    const QString options = QString::fromUtf8(workflow.out);
    QVERIFY2(options.startsWith(QStringLiteral("Usage: korvessa-cli interpolate [options]")), qPrintable(options));
    QVERIFY2(options.contains(QStringLiteral("--settings <FILE>")), qPrintable(options));
    // A field of the options struct: its meaning (the page's tooltip), its default and range.
    QVERIFY2(options.contains(QStringLiteral("--speed-percent <NUMBER>")), qPrintable(options));
    // The help breaks long texts into lines. simplified() turns each run of blanks and line ends
    // into one blank, so the sentence is found wherever it was broken.
    QVERIFY2(options.simplified().contains(
                 QStringLiteral("Playback speed percentage. 120% is faster; 80% is slower and adds interpolated "
                                "frames. Default: 100. Range: at least 0.1.")),
             qPrintable(options));
    // This setting belongs to the page alone. The help must not offer it, and usage_errors() has a
    // row where it is refused.
    QVERIFY2(!options.contains(QStringLiteral("--resize-percent")), qPrintable(options));
}

// `said` is a part of the message, not all of it. The words in braces stand for paths in a folder
// that usage_errors() has yet to make; it fills them in for each row.
void TestCommandLine::usage_errors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    const QString clip = QStringLiteral("{clip}");
    QTest::newRow("no workflow") << QStringList{} << QStringLiteral("no workflow given");
    QTest::newRow("unknown workflow") << QStringList{QStringLiteral("sharpen"), clip}
                                      << QStringLiteral("unknown workflow 'sharpen'");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("interpolate"), QStringLiteral("--speeed"),
                                                   QStringLiteral("3"), clip}
                                    << QStringLiteral("Unknown option 'speeed'");
    // The option stands last, after the clip, so there is nothing left that could be taken for its
    // value.
    QTest::newRow("option without its value")
        << QStringList{QStringLiteral("interpolate"), clip, QStringLiteral("--settings")}
        << QStringLiteral("Missing value after '--settings'");
    // The path is relative, and the test's folder, where the program runs, holds no such file.
    QTest::newRow("settings file missing")
        << QStringList{QStringLiteral("interpolate"), QStringLiteral("--settings"), QStringLiteral("none.json"), clip}
        << QStringLiteral("--settings: Could not read none.json");
    // The video itself is given as the settings file: it exists and can be read, but it is not
    // JSON.
    QTest::newRow("settings file not JSON")
        << QStringList{QStringLiteral("interpolate"), QStringLiteral("--settings"), QStringLiteral("{clip}"), clip}
        << QStringLiteral("holds no single JSON object");
    QTest::newRow("a word for a number") << QStringList{QStringLiteral("interpolate"), QStringLiteral("--fps"),
                                                        QStringLiteral("fast"), clip}
                                         << QStringLiteral("--fps: fast is not a number.");
    // The limit is the one that the help states for this option, so a change of the range touches
    // both tests.
    QTest::newRow("a number below its range")
        << QStringList{QStringLiteral("interpolate"), QStringLiteral("--speed-percent"), QStringLiteral("0"), clip}
        << QStringLiteral("--speed-percent: 0 is below 0.1.");
    QTest::newRow("a fraction for a whole number")
        << QStringList{QStringLiteral("interpolate"), QStringLiteral("--width"), QStringLiteral("32.5"), clip}
        << QStringLiteral("--width: 32.5 is not a whole number.");
    QTest::newRow("an option only the page has")
        << QStringList{QStringLiteral("interpolate"), QStringLiteral("--resize-percent"), QStringLiteral("50"), clip}
        << QStringLiteral("Unknown option 'resize-percent'");
    // Here the file is proper JSON but holds the word fast as the rate. Only the start of the
    // message is checked, which shows that the blame falls on --settings.
    QTest::newRow("a word in the settings file")
        << QStringList{QStringLiteral("interpolate"), QStringLiteral("--settings"), QStringLiteral("{words}"), clip}
        << QStringLiteral("--settings: ");
    QTest::newRow("effects on a file that is no picture")
        << QStringList{QStringLiteral("effects"), clip} << QStringLiteral("is not a picture name effects take");
    QTest::newRow("effects on a path that is not there")
        << QStringList{QStringLiteral("effects"), QStringLiteral("gone.png")}
        << QStringLiteral("'gone.png' is no picture and no folder");
    QTest::newRow("a rectangle of words")
        << QStringList{QStringLiteral("crop"), QStringLiteral("--rect"), QStringLiteral("a,b,c,d"), clip}
        << QStringLiteral("--rect: a,b,c,d is not four whole numbers X,Y,W,H.");
    QTest::newRow("a rectangle of three numbers")
        << QStringList{QStringLiteral("crop"), QStringLiteral("--rect"), QStringLiteral("1,2,3"), clip}
        << QStringLiteral("--rect: 1,2,3 is not four whole numbers X,Y,W,H.");
    // Four whole numbers, so the form is right; it is the width of 0 that has to be refused.
    QTest::newRow("an empty rectangle") << QStringList{QStringLiteral("crop"), QStringLiteral("--rect"),
                                                       QStringLiteral("0,0,0,10"), clip}
                                        << QStringLiteral("--rect: the width and height must be at least 1");
    QTest::newRow("an overwrite mode the page has not")
        << QStringList{QStringLiteral("crop"), QStringLiteral("--overwrite-mode"), QStringLiteral("Always"), clip}
        << QStringLiteral("--overwrite-mode: Always is not one of: Ask, Overwrite, Extra copy.");
    QTest::newRow("a crop option only the page has")
        << QStringList{QStringLiteral("crop"), QStringLiteral("--no-keep-proportions"), clip}
        << QStringLiteral("Unknown option 'no-keep-proportions'");
    // The dot is the working folder, which is the test's own temporary folder.
    QTest::newRow("a merge size that is a word")
        << QStringList{QStringLiteral("merge"), QStringLiteral("--width"), QStringLiteral("wide"), QStringLiteral(".")}
        << QStringLiteral("--width: wide is not a whole number.");
    QTest::newRow("a merge brand the page has not")
        << QStringList{QStringLiteral("merge"), QStringLiteral("--brand"), QStringLiteral("Acme"), QStringLiteral(".")}
        << QStringLiteral("--brand: Acme is not one of: None, Dorvane, Unbranded, Both.");
    QTest::newRow("a merge option only the page has")
        << QStringList{QStringLiteral("merge"), QStringLiteral("--cam-motion"), QStringLiteral("5"),
                       QStringLiteral(".")}
        << QStringLiteral("Unknown option 'cam-motion'");
    QTest::newRow("a trim handle as a frame and as a time")
        << QStringList{QStringLiteral("trim"),    QStringLiteral("--start-frame"), QStringLiteral("2"),
                       QStringLiteral("--start"), QStringLiteral("0.1"),           clip}
        << QStringLiteral("give --start-frame or --start, not both");
    // The clip has 25 frames numbered from 0, so 24 is the last. The message gives the bare file
    // name, not the path.
    QTest::newRow("a trim handle past the video's end")
        << QStringList{QStringLiteral("trim"), QStringLiteral("--end-frame"), QStringLiteral("400"), clip}
        << QStringLiteral("--end-frame: 400 is past the last frame, 24 of clip.mp4");
    QTest::newRow("a time that is a word")
        << QStringList{QStringLiteral("trim"), QStringLiteral("--end"), QStringLiteral("soon"), clip}
        << QStringLiteral("--end: 'soon' is not a number");
    // The expected text stops before the list of kits, because that depends on what the kit folder
    // holds.
    QTest::newRow("a kit that is not in the kit folder")
        << QStringList{QStringLiteral("brand"), QStringLiteral("--kit"), QStringLiteral("Nokit"), clip}
        << QStringLiteral("--kit: 'Nokit' is not one of ");
    QTest::newRow("a kit and picture files") << QStringList{QStringLiteral("brand"),   QStringLiteral("--kit"),
                                                            QStringLiteral("Dorvane"), QStringLiteral("--logo"),
                                                            QStringLiteral("{png}"),   QStringLiteral("--watermark"),
                                                            QStringLiteral("{png}"),   clip}
                                             << QStringLiteral("give --kit, or --logo and --watermark, not both");
    QTest::newRow("a logo without a watermark")
        << QStringList{QStringLiteral("brand"), QStringLiteral("--logo"), QStringLiteral("{png}"), clip}
        << QStringLiteral("--logo and --watermark go together: give both");
    QTest::newRow("a watermark without a logo")
        << QStringList{QStringLiteral("brand"), QStringLiteral("--watermark"), QStringLiteral("{png}"), clip}
        << QStringLiteral("--logo and --watermark go together: give both");
    // The video takes the place of the logo, while the watermark is a proper PNG, so the message
    // has to name --logo.
    QTest::newRow("a logo that is no PNG file")
        << QStringList{QStringLiteral("brand"),       QStringLiteral("--logo"), clip,
                       QStringLiteral("--watermark"), QStringLiteral("{png}"),  clip}
        << QStringLiteral("--logo: Select a valid PNG logo: ");
    // The name ends in .png but the content is text: the ending alone is not enough to be
    // accepted.
    QTest::newRow("a watermark named PNG that holds text")
        << QStringList{QStringLiteral("brand"),       QStringLiteral("--logo"),     QStringLiteral("{png}"),
                       QStringLiteral("--watermark"), QStringLiteral("{text_png}"), clip}
        << QStringLiteral("--watermark: Cannot import words.png: ");
    // A real picture this time, only in the wrong format. It has to be told apart by its content,
    // as the name says PNG.
    QTest::newRow("a watermark that is a JPEG named PNG")
        << QStringList{QStringLiteral("brand"),       QStringLiteral("--logo"),     QStringLiteral("{png}"),
                       QStringLiteral("--watermark"), QStringLiteral("{jpeg_png}"), clip}
        << QStringLiteral("--watermark: Cannot import photo.png: a JPEG picture, not PNG");
    QTest::newRow("a kit without a name") << QStringList{QStringLiteral("import-kit"), QStringLiteral("--logo"), clip}
                                          << QStringLiteral("--name: give a brand name");
    QTest::newRow("nothing to work on") << QStringList{QStringLiteral("interpolate")}
                                        << QStringLiteral("give a video or a folder of videos");
}

// Prepares one folder with every file that the rows may need, fills in the paths, runs the program
// and checks that it refused without leaving a trace.
void TestCommandLine::usage_errors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    QTemporaryDir folder;
    const QString clip = copy_fixture(m_clip, folder.path(), QStringLiteral("clip.mp4"));
    const QString words = QDir(folder.path()).filePath(QStringLiteral("words.json"));
    write_file(words, R"({"interpolate": {"fps": "fast"}})");
    const QString png = copy_fixture(make_png_still(), folder.path(), QStringLiteral("still.png"));
    const QString text_png = QDir(folder.path()).filePath(QStringLiteral("words.png"));
    write_file(text_png, "no picture in here\n");
    QImage photo(8, 8, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    const QString jpeg_png = QDir(folder.path()).filePath(QStringLiteral("photo.png"));
    // The format is given by name, so Qt writes a JPEG in spite of the file's .png ending.
    QVERIFY(photo.save(jpeg_png, "JPEG"));
    // Taken after the last fixture is written and before the run, so that any difference at the
    // end is the program's doing.
    const QStringList files = _files(folder.path());
    arguments.replaceInStrings(QStringLiteral("{clip}"), clip);
    arguments.replaceInStrings(QStringLiteral("{words}"), words);
    // This leaves {text_png} and {jpeg_png} alone: the opening brace is part of the search, and in
    // those two an underscore stands before png.
    arguments.replaceInStrings(QStringLiteral("{png}"), png);
    arguments.replaceInStrings(QStringLiteral("{text_png}"), text_png);
    arguments.replaceInStrings(QStringLiteral("{jpeg_png}"), jpeg_png);
    const CliResult result = run_cli(arguments, folder.path());
    // Code 2 marks a wrong call.
    QVERIFY2(result.code == 2, result.err.constData());
    QVERIFY2(result.err_text().contains(said), qPrintable(result.err_text()));
    // Complaints belong on standard error. A script that reads standard output gets nothing it
    // could take for a result.
    QVERIFY(result.out.isEmpty());
    // A refused call creates no file, neither an output nor one started and left.
    QCOMPARE(_files(folder.path()), files);
}

// With --json standard output carries one JSON object for each event. The test checks which events
// come, how often and in what order they end.
void TestCommandLine::json_events()
{
    QTemporaryDir folder;
    const QString clip = copy_fixture(m_clip, folder.path(), QStringLiteral("clip.mp4"));
    const CliResult result = run_cli({QStringLiteral("interpolate"), QStringLiteral("--json"), clip}, folder.path());
    QCOMPARE(result.code, 0);
    const QList<QJsonObject> events = result.events();
    QVERIFY2(!events.isEmpty(), result.out.constData());
    const QStringList names = result.event_names();
    QVERIFY2(names.contains(QStringLiteral("progress")), qPrintable(names.join(u' ')));
    QVERIFY2(names.contains(QStringLiteral("log")), qPrintable(names.join(u' ')));
    // One video in, one output event out, however many log and progress events surround it.
    QCOMPARE(names.count(QStringLiteral("output")), 1);
    // Nothing may follow this event: a reader can take it as the end of the run.
    QCOMPARE(names.last(), QStringLiteral("done"));
    QCOMPARE(events.last().value(QStringLiteral("message")).toString(), QStringLiteral("Interpolate complete."));
    for (const QJsonObject& event : events) {
        if (event.value(QStringLiteral("event")).toString() == QLatin1String("output")) {
            const QString path = event.value(QStringLiteral("path")).toString();
            QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("clip.mp4"));
            // The path in the event has to lead to a file with content by the time the run is
            // over.
            QVERIFY2(QFileInfo(path).isFile() && QFileInfo(path).size() > 0, qPrintable(path));
        }
        if (event.value(QStringLiteral("event")).toString() == QLatin1String("log")) {
            QVERIFY(event.contains(QStringLiteral("text")));
        }
    }
    // The log lines went to standard output as events, so standard error holds none of them.
    QVERIFY2(!result.err_text().contains(QStringLiteral("Interpolate complete.")), result.err.constData());
}

// Ctrl+C in a terminal sends SIGINT, and a plain kill sends SIGTERM. Both have to end the run in
// the same way.
void TestCommandLine::signal_stops_and_cleans_up_data()
{
    QTest::addColumn<int>("signal_number");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

// Waits until a command is reported as running, sends the signal, then checks the exit code, the
// last event and the folder.
void TestCommandLine::signal_stops_and_cleans_up()
{
    QFETCH(int, signal_number);
    QTemporaryDir folder;
    // Long enough that the signal lands while ffmpeg writes: frames made up at 60 fps.
    const QString clip = copy_fixture(make_video({.width = 320, .height = 240, .seconds = 4.0}), folder.path(),
                                      QStringLiteral("clip.mp4"));
    const QString settings = QDir(folder.path()).filePath(QStringLiteral("settings.json"));
    // Four seconds at 60 frames a second make 240 frames, which keeps the encoder busy for a
    // while.
    write_file(settings, R"({"interpolate": {"fps": 60}})");
    QProcess process;
    process.setWorkingDirectory(folder.path());
    process.start(cli_executable(),
                  {QStringLiteral("interpolate"), QStringLiteral("--json"), QStringLiteral("--settings"), settings,
                   clip});
    QVERIFY(process.waitForStarted());
    QByteArray out;
    const QDeadlineTimer deadline(60'000);
    // The quote in front makes this match a JSON text that begins with Running, the log line for a
    // started command. The loop also ends when the time is up or the program has stopped, so a run
    // that never gets there does not hang the test.
    while (!out.contains("\"Running: ") && !deadline.hasExpired() && process.state() == QProcess::Running) {
        // Waits in short steps of a tenth of a second, so the conditions above are looked at again
        // even when no output comes.
        process.waitForReadyRead(100);
        out += process.readAllStandardOutput();
    }
    // If the loop ended for another reason, the test stops here and shows the output so far
    // instead of sending a signal too early.
    QVERIFY2(out.contains("\"Running: "), out.constData());
    ::kill(pid_t(process.processId()), signal_number);
    QVERIFY(process.waitForFinished(30'000));
    // Picks up what was written between the signal and the end, which includes the last event.
    out += process.readAllStandardOutput();
    // A process killed by a signal it does not handle is reported as a crash. A normal exit shows
    // that the program caught it and ended by itself.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // By the shell's custom 130 is 128 plus 2, the number of SIGINT. It is expected after SIGTERM
    // as well, where the same sum would give 143.
    QCOMPARE(process.exitCode(), 130);
    // The final line end is trimmed first, or the last entry of the split would be empty instead
    // of the last event.
    const QList<QByteArray> lines = out.trimmed().split('\n');
    const QJsonObject last = QJsonDocument::fromJson(lines.last()).object();
    QCOMPARE(last.value(QStringLiteral("event")).toString(), QStringLiteral("failed"));
    QCOMPARE(last.value(QStringLiteral("message")).toString(), QStringLiteral("Process cancelled."));
    // Just the two inputs are left, so no half-written video survives the stop.
    QCOMPARE(_files(folder.path()), (QStringList{QStringLiteral("clip.mp4"), QStringLiteral("settings.json")}));
}

// Takes away what would lead a program to a screen and expects a plain successful run.
void TestCommandLine::runs_without_a_display()
{
    QTemporaryDir folder;
    const QString clip = copy_fixture(m_clip, folder.path(), QStringLiteral("clip.mp4"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes as well: if the tests are started with a platform that needs no screen,
    // the program would inherit it, and the test would prove nothing.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"}) {
        environment.remove(QLatin1String(name));
    }
    const CliResult result = run_cli({QStringLiteral("interpolate"), clip}, folder.path(), environment);
    QCOMPARE(result.code, 0);
    QVERIFY2(result.err_text().endsWith(QStringLiteral("Interpolate complete.\n")), result.err.constData());
    // The output goes to a folder named after the speed and the rate; 100 is the default speed
    // that the help states.
    QCOMPARE(_files(folder.path()), (QStringList{QStringLiteral("100_30fps/clip.mp4"), QStringLiteral("clip.mp4")}));
}

// Runs the program twice on the same clip, first with its usual log beside the executable, then
// with a log file chosen by --log.
void TestCommandLine::session_log_beside_the_desktops()
{
    QTemporaryDir folder;
    const QString clip = copy_fixture(m_clip, folder.path(), QStringLiteral("clip.mp4"));
    const QDir logs(QFileInfo(cli_executable()).dir().filePath(QStringLiteral("KVS resources/logs")));
    // Counts the logs that mention this clip's path. The temporary folder gives the path a name of
    // its own, so logs of other runs in the same place are not counted.
    const auto logged = [&] {
        QStringList names;
        for (const QString& name : logs.entryList({QStringLiteral("korvessa-cli_*.log")}, QDir::Files)) {
            if (read_text(logs.filePath(name)).contains(clip)) {
                names << name;
            }
        }
        return names;
    };
    QCOMPARE(run_cli({QStringLiteral("interpolate"), clip}, folder.path()).code, 0);
    QCOMPARE(logged().size(), 1);
    // Runs side by side leave the desktop's debug log alone.
    QVERIFY(!logs.exists(QStringLiteral("latest-debug.log")));

    const QString chosen = QDir(folder.path()).filePath(QStringLiteral("run.log"));
    QCOMPARE(run_cli({QStringLiteral("interpolate"), QStringLiteral("--log"), chosen, clip}, folder.path()).code, 0);
    const QString text = read_text(chosen);
    QVERIFY2(text.contains(QStringLiteral("Interpolate complete.")), qPrintable(text));
    // Still one: the second run wrote to the chosen file and added no log to the usual folder.
    QCOMPARE(logged().size(), 1);
}

// Records a run on three clips, puts the stream back together and takes the drawings of the
// progress line out of it, then checks their content, their rate and that the last one is wiped
// away.
void TestCommandLine::progress_line_on_a_terminal()
{
    QTemporaryDir folder;
    const QString clips = QDir(folder.path()).filePath(QStringLiteral("clips"));
    QVERIFY(QDir().mkpath(clips));
    // Long enough for the time left to show: frames made up at 60 fps.
    const QString clip = make_video({.width = 320, .height = 240, .seconds = 4.0});
    for (const QString& name : {QStringLiteral("a.mp4"), QStringLiteral("b.mp4"), QStringLiteral("c.mp4")}) {
        copy_fixture(clip, clips, name);
    }
    const TerminalRun run =
        _run_on_terminal({QStringLiteral("interpolate"), QStringLiteral("--fps"), QStringLiteral("60"), clips},
                         folder.path());
    QCOMPARE(run.code, 0);

    // The line is drawn after "\r\x1b[K" (back to the line's start, the line erased); what
    // follows up to the next erase, without a line end, is one drawing of it.
    const QByteArray erase("\r\x1b[K");
    // The pieces are joined before the search, because a read may end in the middle of an erase
    // sequence or of a letter of several bytes.
    QByteArray shown;
    QList<qint64> offsets_at; // where each piece starts in `shown`
    for (const auto& [at, bytes] : run.pieces) {
        offsets_at << shown.size();
        shown += bytes;
    }
    // Finds the piece that holds an offset and returns its time. With pieces that start at 0, 10
    // and 25, offset 12 lies in the second: its start, 10, is not past 12, but 25 is.
    const auto time_of = [&](qsizetype offset) {
        qsizetype piece = 0;
        while (piece + 1 < offsets_at.size() && offsets_at.at(piece + 1) <= offset) {
            ++piece;
        }
        return run.pieces.at(piece).first;
    };
    QStringList updates;
    QList<qint64> update_times;
    for (qsizetype at = shown.indexOf(erase); at >= 0;) {
        const qsizetype next = shown.indexOf(erase, at + erase.size());
        // After the last erase there is no next one, and a length of -1 takes everything up to the
        // end.
        const QByteArray piece = shown.mid(at + erase.size(), next < 0 ? -1 : next - at - erase.size());
        // An empty stretch is a line erased and not drawn again, and one with a line end is log
        // output printed after an erase. Neither is a drawing.
        if (!piece.isEmpty() && !piece.contains('\n')) {
            const QString text = QString::fromUtf8(piece);
            // The same text drawn again counts once, for instance when a log line has pushed in
            // between.
            if (updates.isEmpty() || updates.last() != text) {
                updates << text;
                update_times << time_of(at);
            }
        }
        at = next;
    }
    // Two different drawings are the least that shows a line being updated. The check also makes
    // sure that the first and last times used below exist.
    QVERIFY2(updates.size() >= 2, shown.constData());
    // Percent, file, k of n and the time left, in one line.
    const QRegularExpression full(
        QStringLiteral("^\\d+ % .*[abc]\\.mp4 \u2014 [123] of 3 \u2014 about \\d+ (s|min) left$"));
    // One complete drawing is enough, as some may come before the time left is known.
    bool seen = false;
    for (const QString& update : updates) {
        seen = seen || full.match(update).hasMatch();
    }
    QVERIFY2(seen, qPrintable(updates.join(u'\n')));
    // At most twice a second (a read may bring two drawings at once, so the count is what counts).
    const double seconds = double(update_times.last() - update_times.first()) / 1000.0;
    // Two for each second, and two more for the edges of the span: in 3 seconds at most 8
    // drawings.
    QVERIFY2(updates.size() <= 2 * seconds + 2,
             qPrintable(QStringLiteral("%1 updates in %2 s").arg(updates.size()).arg(seconds)));
    // The log lines stand on lines of their own, and the line is gone at the end.
    const QString text = QString::fromUtf8(shown);
    QVERIFY2(text.contains(QStringLiteral("Found 3 video file(s) to process.\n")), qPrintable(text));
    // The erase has to come right before the final message, so nothing of the progress line
    // remains in front of it.
    QVERIFY2(text.endsWith(erase + QStringLiteral("Interpolate complete.\n")), qPrintable(text));
}

// The counterpart of the test above: here standard error is no terminal, as when it goes to a
// file.
void TestCommandLine::no_progress_line_without_a_terminal()
{
    QTemporaryDir folder;
    const QString clip = copy_fixture(m_clip, folder.path(), QStringLiteral("clip.mp4"));
    const CliResult result = run_cli({QStringLiteral("interpolate"), clip}, folder.path());
    QCOMPARE(result.code, 0);
    // The progress line is drawn with these two characters, so their absence shows that none was
    // drawn, and a saved log stays plain text.
    QVERIFY2(!result.err.contains('\r') && !result.err.contains('\x1b'), result.err.constData());
    // The line end in front shows that the message begins a line of its own.
    QVERIFY2(result.err_text().endsWith(QStringLiteral("\nInterpolate complete.\n")), result.err.constData());
}

// A QCoreApplication is enough for these tests: QImage, which usage_errors() uses to write its
// JPEG, needs no GUI application.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
