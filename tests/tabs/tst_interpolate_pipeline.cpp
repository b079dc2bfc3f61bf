// The Interpolate workflow: its readers and formats, source selection, output naming, the
// command line (through the job with stand-in tools) and real runs on tiny clips.

#include "core/config.h"
#include "core/errors.h"
#include "core/file_names.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "media/probe.h"
#include "media/runs_in_flight.h"
#include "support/build_paths.h"
#include "tabs/interpolate_pipeline.h"

#include "support/files.h"
#include "support/fixtures.h"
#include "support/sections.h"
#include "support/workflow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>
#include <optional>

using namespace kvs;
using namespace kvs::interpolate;

namespace {

// Stands the fake tool in for both ffprobe and ffmpeg: each run prints `json` and exits 0, so
// the probe reads the given streams and every ffmpeg run "succeeds" without writing anything.
class FakeTools
{
public:
    explicit FakeTools(const QString& json)
    {
        QDir().mkpath(BIN_DIR);
        for (const QString& tool : {FFPROBE_PATH, FFMPEG_PATH}) {
            // QFile::copy refuses to replace an existing file, so a tool already at this path has
            // to go first or the copy would silently not happen.
            QFile::remove(tool);
            QFile::copy(test::fake_tool(), tool);
            // The copy needs the owner's execute bit, or starting it as a program would fail.
            QFile(tool).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // The script is split by line breaks, so `json` has to stay on one line, as the text from
        // _probe_json does. One script serves both tools because they are copies of the same
        // program.
        qputenv("KVS_FAKE_TOOL_COMMANDS", QStringLiteral("--touch-output\n--stdout\n%1\n--exit\n0").arg(json).toUtf8());
    }
    ~FakeTools()
    {
        qunsetenv("KVS_FAKE_TOOL_COMMANDS");
        QFile::remove(FFPROBE_PATH);
        QFile::remove(FFMPEG_PATH);
    }
    // A copy's destructor would remove the tools and the script while the first instance still
    // needs them.
    FakeTools(const FakeTools&) = delete;
    FakeTools& operator=(const FakeTools&) = delete;
};

// Builds a reply in ffprobe's JSON form. The rate stays text because ffprobe gives it as a
// fraction such as "30000/1001"; the duration is fixed at 1.0 s, and the tests that check lengths
// count on that.
QString _probe_json(int width, int height, const QString& rate, const QString& audio)
{
    QString streams = QStringLiteral(R"({"codec_type": "video", "width": %1, "height": %2, "r_frame_rate": "%3"})")
                          .arg(width)
                          .arg(height)
                          .arg(rate);
    // An empty `audio` leaves the sound stream out altogether, which is how a silent source is
    // made. The leading comma in the added text is valid because the video stream comes first.
    if (!audio.isEmpty()) {
        streams += QStringLiteral(R"(, {"codec_type": "audio", "codec_name": "%1"})").arg(audio);
    }
    return QStringLiteral(R"({"streams": [%1], "format": {"duration": "1.0"}})").arg(streams);
}

using Outcome = test::WorkflowOutcome;

// Runs the job; the cancel flag is set when a line starting with `stop_at` arrives for the
// `stop_count`-th time (no progress text starts like a log line).
Outcome _run(const QString& mode, const QString& path, const SettingsSection& section,
             const QString& stop_at = QString(), int stop_count = 1)
{
    // Counts only lines that match, since && stops before ++seen on the others. With `stop_at`
    // "Running: " and `stop_count` 2, the first such line gives 1 and goes on, the second gives 2
    // and cancels. An empty `stop_at` lets the job run to its end.
    int seen = 0;
    return test::run_workflow(
        [&](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
            // The options are read inside the job, so an error raised while reading a stored value
            // belongs to the job's outcome. Mode and path are set afterwards because the sections
            // made by _section hold neither.
            Options options = read_job_options(section);
            options.mode = mode;
            options.path = path;
            return QVariant(run_pipeline(options, cancel, log, progress));
        },
        [&](const QString& line) { return !stop_at.isEmpty() && line.startsWith(stop_at) && ++seen == stop_count; });
}

// Takes QVariant so that a test can store a value as a number, as text or as nothing at all. A
// width or height of 0 asks for the source's own size.
SettingsSection _section(const QVariant& speed, const QVariant& fps, const QVariant& width = 0,
                         const QVariant& height = 0)
{
    SettingsSection section;
    test::store_value(section, QStringLiteral("speed_percent"), speed);
    test::store_value(section, QStringLiteral("fps"), fps);
    test::store_value(section, QStringLiteral("width"), width);
    test::store_value(section, QStringLiteral("height"), height);
    return section;
}

// Lists files, folders and hidden entries sorted by name, so a comparison with an exact list also
// catches leftovers such as an unfinished part file. A folder that does not exist gives an empty
// list.
QStringList _entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The job's log and error texts show paths with the platform's separators, while QDir joins with
// "/", so expected texts go through here first.
QString _native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

class TestInterpolatePipeline : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init before and cleanup after every row of every test, so no row sees files
    // made by another.
    void init();
    void cleanup();

    void fmt_number_data();
    void fmt_number();
    void folder_token_data();
    void folder_token();
    void format_duration_data();
    void format_duration();
    void parse_duration_data();
    void parse_duration();
    void readers_data();
    void readers();
    void even_data();
    void even();

    void iter_videos_orders_and_filters();
    void source_selection_data();
    void source_selection();
    void naming_data();
    void naming();

    void command_line_and_size_rule_data();
    void command_line_and_size_rule();
    void failures_data();
    void failures();
    void progress_divides_first();
    void no_free_output_name_overwrites_nothing();

    void real_runs_data();
    void real_runs();
    void stop_keeps_what_was_written();
    void a_run_that_writes_no_picture_fails();
    void short_output_is_a_warning();
    void a_bad_video_among_three_data();
    void a_bad_video_among_three();
    void side_by_side_matches_one_at_a_time();

private:
    // Held by pointer so that each row can get a new folder; destroying a QTemporaryDir deletes
    // the folder with its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestInterpolatePipeline::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // A failed check in init makes Qt Test skip the test function, so no test runs on an unusable
    // folder.
    QVERIFY(m_dir->isValid());
}

void TestInterpolatePipeline::cleanup()
{
    m_dir.reset();
}

void TestInterpolatePipeline::fmt_number_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole") << 100.0 << "100";
    QTest::newRow("NTSC rate") << 29.97002997 << "29.97";
    QTest::newRow("three decimals kept") << 33.33333 << "33.333";
    // 0.0625 is exact in binary, so this is a true tie between 0.062 and 0.063, and the even last
    // digit wins. Rounding half up would give 0.063.
    QTest::newRow("exact tie goes to the even digit") << 0.0625 << "0.062";
    QTest::newRow("rounds to zero") << 0.0004 << "0";
    // Rounds to 10.000 first. Only the zeros after the point may be dropped; trimming on into the
    // whole part would leave "1".
    QTest::newRow("rounds up across the point") << 9.9996 << "10";
    QTest::newRow("negative") << -12.5 << "-12.5";
}

void TestInterpolatePipeline::fmt_number()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    // The namespace is spelled out because the test slot of the same name hides the free function
    // inside this class. The same goes for the other tests named after the function they call.
    QCOMPARE(interpolate::fmt_number(value), text);
}

// The token is the speed, an underscore, the rate and "fps", with "p" in place of the decimal
// point.
void TestInterpolatePipeline::folder_token_data()
{
    QTest::addColumn<double>("speed");
    QTest::addColumn<double>("fps");
    QTest::addColumn<QString>("token");
    QTest::newRow("whole numbers") << 80.0 << 30.0 << "80_30fps";
    QTest::newRow("fractional rate") << 100.0 << 29.97 << "100_29p97fps";
    QTest::newRow("fractional speed") << 12.5 << 24.0 << "12p5_24fps";
    // Both numbers are rounded to three decimals before the point is replaced: 23.976023976
    // becomes 23.976 and then 23p976.
    QTest::newRow("long fractions rounded") << 33.33333 << 23.976023976 << "33p333_23p976fps";
}

void TestInterpolatePipeline::folder_token()
{
    QFETCH(double, speed);
    QFETCH(double, fps);
    QFETCH(QString, token);
    QCOMPARE(interpolate::folder_token(speed, fps), token);
}

// Seconds are rounded to a whole number, ties to even, and only then split into parts. Hours
// appear only when there are any, and they are not padded.
void TestInterpolatePipeline::format_duration_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("minutes and seconds") << 65.4 << "01:05";
    // 3725 is 1 x 3600 + 2 x 60 + 5.
    QTest::newRow("with hours") << 3725.0 << "1:02:05";
    QTest::newRow("below half a second") << 0.4 << "00:00";
    QTest::newRow("negative") << -12.0 << "00:00";
    QTest::newRow("tie to even down") << 2.5 << "00:02";
    QTest::newRow("tie to even up") << 3.5 << "00:04";
    // 59.5 rounds to 60, which then splits into one minute and no seconds. Splitting before
    // rounding would give "00:60".
    QTest::newRow("tie carries into minutes") << 59.5 << "01:00";
    QTest::newRow("tie carries into hours") << 3599.5 << "1:00:00";
    // Converting a NaN to an integer is undefined in C++, so it has to be caught before any
    // rounding to whole seconds.
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "00:00";
}

void TestInterpolatePipeline::format_duration()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(interpolate::format_duration(seconds), text);
}

// One to three pieces are read from left to right, each one multiplying the sum so far by 60:
// "0:01:30" gives 0, then 1, then 90. Any piece that is not a finite number makes the whole text
// invalid.
void TestInterpolatePipeline::parse_duration_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("has_value");
    QTest::addColumn<double>("seconds");
    QTest::newRow("minutes with a fraction") << "1:30.5" << true << 90.5;
    QTest::newRow("hours minutes seconds") << "0:01:30" << true << 90.0;
    QTest::newRow("plain seconds") << " 90 " << true << 90.0;
    QTest::newRow("blanks around pieces") << "1 : 30" << true << 90.0;
    // The sign belongs to its own piece and not to the whole text: -1 x 60 + 30 is -30, not -90.
    QTest::newRow("signed piece") << "-1:30" << true << -30.0;
    QTest::newRow("exponent") << "1e1" << true << 10.0;
    QTest::newRow("empty piece") << "1::30" << false << 0.0;
    QTest::newRow("four pieces") << "1:2:3:4" << false << 0.0;
    QTest::newRow("letters") << "1:3a" << false << 0.0;
    QTest::newRow("word") << "abc" << false << 0.0;
    QTest::newRow("empty") << "   " << false << 0.0;
    QTest::newRow("trailing colon") << "1:" << false << 0.0;
    QTest::newRow("infinity word") << "inf" << false << 0.0;
    // The number is beyond the range of a double and must give no value rather than infinity.
    QTest::newRow("overflowing number") << "1e999" << false << 0.0;
}

void TestInterpolatePipeline::parse_duration()
{
    QFETCH(QString, text);
    QFETCH(bool, has_value);
    QFETCH(double, seconds);
    const std::optional<double> value = interpolate::parse_duration(text);
    QCOMPARE(value.has_value(), has_value);
    // The seconds in the rows without a value are only fillers, and reading an empty optional
    // would be undefined.
    if (has_value) {
        QCOMPARE(*value, seconds);
    }
}

void TestInterpolatePipeline::readers_data()
{
    // One table serves both readers. A double holds the whole numbers used here exactly, so it can
    // carry the expected value for either one.
    QTest::addColumn<bool>("integer"); // to_int, else to_float
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("expected");
    // The fallback is 7 in every row.
    QTest::newRow("int truncates") << true << "12.9" << 12.0;
    // Rounding down would give -4; the reader drops the fraction instead.
    QTest::newRow("int truncates toward zero") << true << "-3.7" << -3.0;
    QTest::newRow("int reads an exponent") << true << "1e3" << 1000.0;
    QTest::newRow("int trims blanks") << true << "  42 " << 42.0;
    // Only to_float accepts a percent sign. The same text with a blank before the sign reads as 80
    // in the float rows, but here it falls back to 7.
    QTest::newRow("int keeps the percent sign") << true << "80%" << 7.0;
    QTest::newRow("int word") << true << "abc" << 7.0;
    QTest::newRow("int empty") << true << "" << 7.0;
    QTest::newRow("int infinity word") << true << "inf" << 7.0;
    QTest::newRow("int not-a-number word") << true << "nan" << 7.0;
    QTest::newRow("int overflow") << true << "1e999" << 7.0;
    // An underscore between digits is not accepted as a group separator, so this does not read as
    // 1000.
    QTest::newRow("int digit groups") << true << "1_000" << 7.0;
    QTest::newRow("float percent after blanks") << false << "80 %" << 80.0;
    // Blanks and any number of percent signs at the end are dropped before the number is read. A
    // percent sign in front is left in place and makes the text invalid.
    QTest::newRow("float several percent signs") << false << " 12.5%% " << 12.5;
    QTest::newRow("float plus sign") << false << "+1.5" << 1.5;
    QTest::newRow("float percent alone") << false << "%" << 7.0;
    QTest::newRow("float percent in front") << false << "%80" << 7.0;
    QTest::newRow("float word") << false << "fast" << 7.0;
    // Dropping the percent sign leaves a word that many number parsers accept as infinity, so the
    // result has to be checked for being finite after the sign is gone.
    QTest::newRow("float infinity word") << false << "Infinity%" << 7.0;
    QTest::newRow("float overflow") << false << "-1e999" << 7.0;
    QTest::newRow("float not-a-number word") << false << "NaN" << 7.0;
}

void TestInterpolatePipeline::readers()
{
    QFETCH(bool, integer);
    QFETCH(QString, text);
    QFETCH(double, expected);
    if (integer) {
        // QCOMPARE wants the same type on both sides, hence the cast of the expected value.
        QCOMPARE(to_int(text, 7), std::int64_t(expected));
    } else {
        QCOMPARE(to_float(text, 7.0), expected);
    }
}

// even_up raises an odd number by one and leaves an even one alone. The video sizes depend on
// this, because yuv420p with libx264 needs an even width and height.
void TestInterpolatePipeline::even_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("odd goes up") << qint64(719) << qint64(720);
    QTest::newRow("even stays") << qint64(720) << qint64(720);
    // In C++ -3 % 2 is -1, so an oddness test written as "remainder equals 1" would miss this row.
    QTest::newRow("negative odd goes up") << qint64(-3) << qint64(-2);
    QTest::newRow("zero") << qint64(0) << qint64(0);
    // The largest qint64 is odd, and adding one would overflow, which is undefined for signed
    // integers. This is the one odd value that comes back unchanged.
    QTest::newRow("top of the range saturates")
        << std::numeric_limits<qint64>::max() << std::numeric_limits<qint64>::max();
}

void TestInterpolatePipeline::even()
{
    QFETCH(qint64, value);
    QFETCH(qint64, expected);
    QCOMPARE(even_up(value), expected);
}

// Puts names that should be found beside names that only look like videos, then checks which ones
// come back and in what order.
void TestInterpolatePipeline::iter_videos_orders_and_filters()
{
    const QDir dir(m_dir->path());
    // The suffix is matched without regard to case, so b.MP4 and x.WebM count. The text file, the
    // bare ".mp4" and the name with nothing after its dot must be left out.
    for (const char* name : {"b.MP4", "A.mov", "c.txt", ".mp4", "e.", "\U0001F600.mkv", "\uFF21.avi", "x.WebM"}) {
        test::make_file(dir.filePath(QString::fromUtf8(name)));
    }
    // A folder is not a video, even when its name ends like one.
    QVERIFY(dir.mkdir(QStringLiteral("d.mp4")));
    // The link is called f.mp4 and points to "gone", which does not exist, so there is no file
    // behind the name to process.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), dir.filePath(QStringLiteral("f.mp4"))));

    // The full-width letter A and the emoji test the order. Folded to lower case the letter is
    // U+FF41, while the emoji's first UTF-16 unit is 0xD83D, so comparing QStrings unit by unit
    // would put the emoji first.
    QStringList names;
    for (const QString& path : iter_videos(dir.path())) {
        QCOMPARE(QFileInfo(path).absolutePath(), dir.path());
        names << QFileInfo(path).fileName();
    }
    // U+FF41 sorts before U+1F600 by code point, though not by UTF-16 unit.
    QCOMPARE(names, (QStringList{"A.mov", "b.MP4", "x.WebM", "\uFF21.avi", "\U0001F600.mkv"}));
}

// Each row gives one mode and path and what three functions make of them. In File mode the base
// folder is the path's parent, in Folder mode the path itself, and neither depends on whether the
// path exists.
void TestInterpolatePipeline::source_selection_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("path"); // relative to the test folder; "<empty>" is the empty path
    QTest::addColumn<QStringList>("videos");
    QTest::addColumn<QString>("sample");
    QTest::addColumn<QString>("base");
    QTest::newRow("file") << "File"
                          << "clips/b.mp4" << QStringList{"clips/b.mp4"} << "clips/b.mp4"
                          << "clips";
    QTest::newRow("file mode takes any suffix")
        << "File"
        << "clips/notes.txt" << QStringList{"clips/notes.txt"} << "clips/notes.txt"
        << "clips";
    // File mode does not accept a folder as its video. The base is still the parent of the path,
    // here the test folder, written as ".".
    QTest::newRow("file mode with a folder") << "File"
                                             << "clips" << QStringList{} << ""
                                             << ".";
    QTest::newRow("missing file") << "File"
                                  << "clips/gone.mp4" << QStringList{} << ""
                                  << "clips";
    // The sample is the first video in list order, so a.mkv is chosen although b.mp4 is created
    // first. Here notes.txt is filtered out by its suffix, unlike in File mode.
    QTest::newRow("folder") << "Folder"
                            << "clips" << QStringList{"clips/a.mkv", "clips/b.mp4"} << "clips/a.mkv"
                            << "clips";
    // A file is not a folder to search, so nothing is found, yet the base is still the path as
    // given.
    QTest::newRow("folder mode with a file") << "Folder"
                                             << "clips/b.mp4" << QStringList{} << ""
                                             << "clips/b.mp4";
    QTest::newRow("folder without videos") << "Folder"
                                           << "empty" << QStringList{} << ""
                                           << "empty";
    QTest::newRow("empty path in folder mode") << "Folder"
                                               << "<empty>" << QStringList{} << ""
                                               << "";
    QTest::newRow("empty path in file mode") << "File"
                                             << "<empty>" << QStringList{} << ""
                                             << "";
}

void TestInterpolatePipeline::source_selection()
{
    QFETCH(QString, mode);
    QFETCH(QString, path);
    QFETCH(QStringList, videos);
    QFETCH(QString, sample);
    QFETCH(QString, base);

    const QDir dir(m_dir->path());
    QVERIFY(dir.mkpath(QStringLiteral("clips")));
    QVERIFY(dir.mkpath(QStringLiteral("empty")));
    for (const char* name : {"clips/b.mp4", "clips/a.mkv", "clips/notes.txt", "empty/notes.txt"}) {
        test::make_file(dir.filePath(QString::fromUtf8(name)));
    }
    // The working folder holds a video: an empty path must not stand for it.
    const QString trap = QDir::current().filePath(QStringLiteral("trap.mp4"));
    // QDir treats an empty path as the working folder, so code that passed the empty path straight
    // on would find this file and return it.
    test::make_file(trap);
    // A failed QCOMPARE returns from the function at once; the guard removes the file from the
    // working folder in that case too.
    const auto remove_trap = qScopeGuard([&] { QFile::remove(trap); });

    // The marker is needed because joining an empty string to the test folder gives the folder
    // itself, not an empty path.
    const QString full = path == QLatin1String("<empty>") ? QString() : dir.filePath(path);
    const auto in_dir = [&](const QString& relative) { return dir.filePath(relative); };
    QStringList expected;
    for (const QString& video : videos) {
        expected << in_dir(video);
    }
    QCOMPARE(interpolate::videos_to_process(mode, full), expected);
    const std::optional<QString> chosen = interpolate::sample_video(mode, full);
    // Having no sample and an empty path both compare as an empty string here, so the rows need
    // only one way to say "none".
    QCOMPARE(chosen.value_or(QString()), sample.isEmpty() ? QString() : in_dir(sample));
    const QString folder = interpolate::output_base_folder(mode, full);
    if (path == QLatin1String("<empty>")) {
        QCOMPARE(folder, base);
    } else {
        // Cleaning both sides removes differences in spelling only: the base "." joins to a path
        // ending in "/.", which names the same folder. The empty result is compared as it stands,
        // since it must not turn into a real folder.
        QCOMPARE(QDir::cleanPath(folder), QDir::cleanPath(in_dir(base)));
    }
}

// A taken name gets " (1)", then " (2)" and so on until one is free, and for a file the number
// goes in front of the last suffix.
void TestInterpolatePipeline::naming_data()
{
    QTest::addColumn<QStringList>("existing"); // "name/" makes a folder
    QTest::addColumn<bool>("folder");          // numbered_free_folder, else numbered_free_path
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("given");
    QTest::newRow("free file") << QStringList{} << false << "clip.mp4"
                               << "clip.mp4";
    QTest::newRow("taken file") << QStringList{"clip.mp4", "clip (1).mp4"} << false << "clip.mp4"
                                << "clip (2).mp4";
    QTest::newRow("last suffix only") << QStringList{"a.b.mkv"} << false << "a.b.mkv"
                                      << "a.b (1).mkv";
    // The part after a leading dot is not treated as a suffix, so the number goes at the end
    // rather than in front of the dot.
    QTest::newRow("leading dot is no suffix") << QStringList{".mp4"} << false << ".mp4"
                                              << ".mp4 (1)";
    QTest::newRow("trailing dot is no suffix") << QStringList{"a."} << false << "a."
                                               << "a. (1)";
    // Any entry with the asked name counts as taken, whether it is a file or a folder.
    QTest::newRow("a folder takes a file name") << QStringList{"clip.mp4/"} << false << "clip.mp4"
                                                << "clip (1).mp4";
    QTest::newRow("folders taken") << QStringList{"80_30fps/", "80_30fps (1)/"} << true << "80_30fps"
                                   << "80_30fps (2)";
    QTest::newRow("a file takes a folder name") << QStringList{"80_30fps"} << true << "80_30fps"
                                                << "80_30fps (1)";
    // The asked name itself is free, so it is used without a number even though a numbered
    // neighbour exists.
    QTest::newRow("free folder") << QStringList{"80_30fps (1)/"} << true << "80_30fps"
                                 << "80_30fps";
}

void TestInterpolatePipeline::naming()
{
    QFETCH(QStringList, existing);
    QFETCH(bool, folder);
    QFETCH(QString, asked);
    QFETCH(QString, given);
    const QDir dir(m_dir->path());
    for (const QString& name : existing) {
        if (name.endsWith(QLatin1Char('/'))) {
            QVERIFY(dir.mkpath(name));
        } else {
            test::make_file(dir.filePath(name));
        }
    }
    const QString path = dir.filePath(asked);
    // If no free name were found, the empty string would fail the comparison below with a readable
    // message instead of reading an empty optional.
    const QString result = (folder ? numbered_free_folder(path) : numbered_free_path(path)).value_or(QString());
    QCOMPARE(result, dir.filePath(given));
}

// Each row gives the stored values and a source, then the filter chain, sound arguments and folder
// name they must lead to. Across the rows, motion interpolation is used when the speed is below
// 100 % or the asked rate is above the source's, and the plain fps filter otherwise.
void TestInterpolatePipeline::command_line_and_size_rule_data()
{
    QTest::addColumn<QVariant>("speed");
    QTest::addColumn<QVariant>("fps");
    QTest::addColumn<QVariant>("width");
    QTest::addColumn<QVariant>("height");
    QTest::addColumn<QString>("probe"); // the source: "{width}x{height}@{rate}" plus "+{sound codec}"
    QTest::addColumn<QString>("chain");
    QTest::addColumn<QString>("audio");
    QTest::addColumn<QString>("folder");

    // The rate is filled in per row and has six decimals in the command, unlike the short form
    // used in the folder name.
    const QString mi = QStringLiteral("minterpolate=fps=%1:mi_mode=mci:mc_mode=aobmc:me_mode=bidir");
    // An invalid QVariant stands for a value that was not stored.
    const QVariant none;
    // The timestamps are divided by 0.8, so 1 s of source lasts 1.25 s. The picture outlasts the
    // copied sound, and -shortest must stay out or the output would end with the sound.
    QTest::newRow("slower and a higher rate, with sound")
        << QVariant(80) << QVariant(30) << QVariant(1280) << QVariant(720) << "1920x1080@24+aac"
        << "setpts=PTS/0.80000000," + mi.arg("30.000000") + ",scale=1280:720"
        << "-map 0:a? -c:a copy"
        << "80_30fps";
    QTest::newRow("same speed and rate, with sound")
        << QVariant(100) << QVariant(30) << QVariant(64) << QVariant(48) << "64x48@30+aac"
        << "setpts=PTS/1.00000000,fps=30.000000,scale=64:48"
        << "-map 0:a? -c:a copy -shortest"
        << "100_30fps";
    // The 1 s source plays in 1 / 1.5 = 0.666667 s, which is where -t ends the output. The sound
    // itself is copied at its normal speed.
    QTest::newRow("faster with a rising rate: the sound cut where the picture ends")
        << QVariant(150) << QVariant(60) << QVariant(64) << QVariant(48) << "64x48@30+aac"
        << "setpts=PTS/1.50000000," + mi.arg("60.000000") + ",scale=64:48"
        << "-map 0:a? -c:a copy -shortest -t 0.666667"
        << "150_60fps";
    QTest::newRow("PCM sound cannot be copied into MP4: AAC")
        << QVariant(100) << QVariant(30) << QVariant(64) << QVariant(48) << "64x48@30+pcm_s16le"
        << "setpts=PTS/1.00000000,fps=30.000000,scale=64:48"
        << "-map 0:a? -c:a aac -b:a 192k -shortest"
        << "100_30fps";
    // At 80 % a 30 fps source shows 24 pictures a second, just the rate asked for, and 24 is below
    // 30. The lower speed alone decides for motion interpolation.
    QTest::newRow("slower with a falling rate still interpolates")
        << QVariant(80) << QVariant(24) << QVariant(64) << QVariant(48) << "64x48@30+aac"
        << "setpts=PTS/0.80000000," + mi.arg("24.000000") + ",scale=64:48"
        << "-map 0:a? -c:a copy"
        << "80_24fps";
    // Values stored as doubles give the same command and folder name as whole numbers do.
    QTest::newRow("no sound") << QVariant(100.0) << QVariant(25.0) << QVariant(64) << QVariant(48) << "64x48@30"
                              << "setpts=PTS/1.00000000,fps=25.000000,scale=64:48"
                              << "-an"
                              << "100_25fps";
    // The width goes from 1281 up to 1282, while the 0 takes the source's 1080. The height is not
    // scaled along with the width, so the shape of the picture can change.
    QTest::newRow("odd width, height from the source")
        << QVariant(100) << QVariant(30) << QVariant(1281) << QVariant(0) << "1920x1080@30"
        << "setpts=PTS/1.00000000,fps=30.000000,scale=1282:1080"
        << "-an"
        << "100_30fps";
    QTest::newRow("sizes from an odd source made even")
        << QVariant(100) << QVariant(30) << QVariant(0) << QVariant(0) << "719x405@30"
        << "setpts=PTS/1.00000000,fps=30.000000,scale=720:406"
        << "-an"
        << "100_30fps";
    QTest::newRow("width 1 raised to 2") << QVariant(100) << QVariant(30) << QVariant(1) << QVariant(48) << "64x48@30"
                                         << "setpts=PTS/1.00000000,fps=30.000000,scale=2:48"
                                         << "-an"
                                         << "100_30fps";
    // Rounding up to even would leave -100 as it is, so a lower limit of 2 has to apply as well.
    QTest::newRow("negative width raised to 2")
        << QVariant(100) << QVariant(30) << QVariant(-100) << QVariant(48) << "64x48@30"
        << "setpts=PTS/1.00000000,fps=30.000000,scale=2:48"
        << "-an"
        << "100_30fps";
    // 639.9 is cut to 639, which is odd and so becomes 640.
    QTest::newRow("fractional stored width truncated")
        << QVariant(100) << QVariant(30) << QVariant(639.9) << QVariant(48) << "64x48@30"
        << "setpts=PTS/1.00000000,fps=30.000000,scale=640:48"
        << "-an"
        << "100_30fps";
    // The limit keeps setpts from dividing by zero. 0.1 % is the factor 0.001, and the folder name
    // shows the value used, not the 0 that was stored.
    QTest::newRow("speed 0 used as 0.1 %") << QVariant(0) << QVariant(30) << QVariant(64) << QVariant(48) << "64x48@30"
                                           << "setpts=PTS/0.00100000," + mi.arg("30.000000") + ",scale=64:48"
                                           << "-an"
                                           << "0p1_30fps";
    QTest::newRow("negative speed used as 0.1 %")
        << QVariant(-50) << QVariant(30) << QVariant(64) << QVariant(48) << "64x48@30"
        << "setpts=PTS/0.00100000," + mi.arg("30.000000") + ",scale=64:48"
        << "-an"
        << "0p1_30fps";
    QTest::newRow("rate 0 used as 1") << QVariant(100) << QVariant(0) << QVariant(64) << QVariant(48) << "64x48@30"
                                      << "setpts=PTS/1.00000000,fps=1.000000,scale=64:48"
                                      << "-an"
                                      << "100_1fps";
    // 30000/1001 is about 29.97, just under the default of 30, so the rate counts as rising and
    // motion interpolation is chosen even at full speed.
    QTest::newRow("absent values: 100 %, 30 fps, the source's size")
        << none << none << none << none << "64x48@30000/1001"
        << "setpts=PTS/1.00000000," + mi.arg("30.000000") + ",scale=64:48"
        << "-an"
        << "100_30fps";
    // Text is trimmed and read as a number. 29.97 is below the source's 30 and the speed is above
    // 100 %, so the plain fps filter is used.
    QTest::newRow("numbers stored as text") << QVariant(QStringLiteral("120")) << QVariant(QStringLiteral(" 29.97 "))
                                            << QVariant(QStringLiteral("32")) << QVariant(48) << "64x48@30"
                                            << "setpts=PTS/1.20000000,fps=29.970000,scale=32:48"
                                            << "-an"
                                            << "120_29p97fps";
}

void TestInterpolatePipeline::command_line_and_size_rule()
{
    QFETCH(QVariant, speed);
    QFETCH(QVariant, fps);
    QFETCH(QVariant, width);
    QFETCH(QVariant, height);
    QFETCH(QString, probe);
    QFETCH(QString, chain);
    QFETCH(QString, audio);
    QFETCH(QString, folder);

    const QString size = probe.section(QLatin1Char('@'), 0, 0);
    // The field after "@" runs to the end of the text, so the sound part has to be cut off:
    // "64x48@30+aac" gives "30+aac" and then "30". Without a "+" the sound is empty and the probe
    // reports no sound stream.
    const QString rate = probe.section(QLatin1Char('@'), 1).section(QLatin1Char('+'), 0, 0);
    const QString sound = probe.section(QLatin1Char('+'), 1);
    const FakeTools tools(_probe_json(size.section(QLatin1Char('x'), 0, 0).toInt(),
                                      size.section(QLatin1Char('x'), 1).toInt(), rate, sound));
    const QString source = m_dir->filePath(QStringLiteral("clip.mp4"));
    test::make_file(source);

    const Outcome outcome = _run(QStringLiteral("File"), source, _section(speed, fps, width, height));
    QCOMPARE(outcome.error, QString());
    QCOMPARE(outcome.result, QStringLiteral("Interpolate complete."));
    const QString out_folder = m_dir->filePath(folder);
    QVERIFY(QFileInfo(out_folder).isDir());
    // Only the end of the line is compared, which leaves the program's path open. The output goes
    // to a temporary name ending in .kvs-part; ffmpeg cannot tell a format from that suffix, so -f
    // mp4 is required. Passing all four values to one arg() call keeps a "%" inside a value from
    // being filled in again.
    const QString expected_tail =
        QStringLiteral(" -y -i %1 -filter_complex [0:v]%2[v] -map [v] %3 -c:v libx264 "
                       "-preset medium -crf 18 -pix_fmt yuv420p -movflags +faststart -f mp4 %4")
            .arg(_native(source), chain, audio,
                 _native(QDir(out_folder).filePath(QStringLiteral("clip.mp4.kvs-part"))));
    QStringList lines{QStringLiteral("Found 1 video file(s) to process."),
                      QStringLiteral("Output folder: ") + _native(out_folder),
                      QStringLiteral("Processing clip.mp4 -> clip.mp4")};
    // Only a source with sound gets a line about it, and it falls between the "Processing" and
    // "Running" lines.
    if (sound == QLatin1String("aac")) {
        lines << QStringLiteral("Sound: copying aac unchanged");
    } else if (!sound.isEmpty()) {
        lines << QStringLiteral("Sound: %1 cannot be copied into MP4; encoding it to AAC 192k").arg(sound);
    }
    // The first lines must match exactly and in order; the command and a possible warning after
    // them are checked on their own.
    QCOMPARE(outcome.log.mid(0, lines.size()), lines);
    QVERIFY2(outcome.log.at(lines.size()).startsWith(QStringLiteral("Running: ")),
             qPrintable(outcome.log.at(lines.size())));
    QVERIFY2(outcome.log.at(lines.size()).endsWith(expected_tail), qPrintable(outcome.log.at(lines.size())));
    // The stand-in probe says every video is 1 s long, so a retimed output reads as the wrong
    // length.
    const double meant = 100.0 / numbers::to_double(folder.section(QLatin1Char('_'), 0, 0).replace('p', '.'));
    // The length meant comes from the speed in the folder name, so limited speeds are covered:
    // "0p1" gives 100 / 0.1 = 1000 s. The margin is two pictures at 30 fps plus 0.1 s, about 0.167
    // s. At 80 % the meant 1.25 s is 0.25 s away from the probed 1 s, so a warning follows; at 100
    // % the difference is 0 and the command is the last line.
    if (std::abs(1.0 - meant) <= 2.0 / 30.0 + 0.1) {
        QCOMPARE(outcome.log.size(), lines.size() + 1);
    } else {
        QCOMPARE(outcome.log.size(), lines.size() + 2);
        const QString output = _native(QDir(out_folder).filePath(QStringLiteral("clip.mp4")));
        QVERIFY2(outcome.log.last().startsWith(QStringLiteral("WARNING: ") + output + QStringLiteral(": ")),
                 qPrintable(outcome.log.last()));
    }
}

// Every row must end with its exact message and leave the folders as they were. The first rows
// fail because there is nothing to process, the last ones because a stored value is not a usable
// number.
void TestInterpolatePipeline::failures_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("path"); // relative to the test folder; "<empty>" is the empty path
    QTest::addColumn<QString>("key");  // one stored value replaced by `value`
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("message");

    const QString nothing = QStringLiteral("Select a valid video or folder.");
    const QVariant none;
    QTest::newRow("empty path") << "Folder"
                                << "<empty>"
                                << "" << none << nothing;
    QTest::newRow("missing file") << "File"
                                  << "clips/gone.mp4"
                                  << "" << none << nothing;
    QTest::newRow("missing folder") << "Folder"
                                    << "gone"
                                    << "" << none << nothing;
    QTest::newRow("folder without videos") << "Folder"
                                           << "empty"
                                           << "" << none << nothing;
    // Stored values are read more strictly than typed text: to_float would answer a word with its
    // fallback, but here the word ends the job.
    QTest::newRow("stored speed is a word")
        << "File"
        << "clips/a.mp4"
        << "speed_percent" << QVariant(QStringLiteral("fast")) << "could not convert string to float: 'fast'";
    // A QVariant holding true converts readily to 1, so without a check of its own a boolean would
    // pass as 1 fps.
    QTest::newRow("stored rate is a boolean") << "File"
                                              << "clips/a.mp4"
                                              << "fps" << QVariant(true) << "could not convert fps to a number: true";
    QTest::newRow("stored width is not a finite number") << "File"
                                                         << "clips/a.mp4"
                                                         << "width" << QVariant(std::numeric_limits<double>::infinity())
                                                         << "could not convert width to a number: Infinity";
}

void TestInterpolatePipeline::failures()
{
    QFETCH(QString, mode);
    QFETCH(QString, path);
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QString, message);

    const FakeTools tools(_probe_json(64, 48, QStringLiteral("30"), QString()));
    const QDir dir(m_dir->path());
    QVERIFY(dir.mkpath(QStringLiteral("clips")));
    QVERIFY(dir.mkpath(QStringLiteral("empty")));
    test::make_file(dir.filePath(QStringLiteral("clips/a.mp4")));
    test::make_file(dir.filePath(QStringLiteral("empty/notes.txt")));
    // All four values start out valid, so the one replaced below is the only possible cause of the
    // error.
    SettingsSection section = _section(100, 30, 64, 48);
    if (!key.isEmpty()) {
        test::store_value(section, key, value);
    }
    const QStringList before = _entries(dir.filePath(QStringLiteral("clips")));

    const Outcome outcome = _run(mode, path == QLatin1String("<empty>") ? QString() : dir.filePath(path), section);
    QCOMPARE(outcome.error, message);
    QCOMPARE(outcome.progress.size(), 0);
    // Values are read before the output folder is made.
    QCOMPARE(_entries(dir.filePath(QStringLiteral("clips"))), before);
    // This also shows that the missing folder "gone" was not created on the way, as could happen
    // if the output folder were made before the source was checked.
    QCOMPARE(_entries(dir.path()), (QStringList{"clips", "empty"}));
}

// The percentage is index / count x 100 with the fraction cut off. The division comes first, and
// that decides the result for a few values.
void TestInterpolatePipeline::progress_divides_first()
{
    const FakeTools tools(_probe_json(64, 48, QStringLiteral("30"), QString()));
    const QDir dir(m_dir->path());
    for (int i = 1; i <= 100; ++i) {
        // The padding to three digits makes name order the same as number order; otherwise v10
        // would sort before v2.
        test::make_file(dir.filePath(QStringLiteral("v%1.mp4").arg(i, 3, 10, QLatin1Char('0'))));
    }
    const Outcome outcome = _run(QStringLiteral("Folder"), dir.path(), _section(100, 30, 64, 48));
    QCOMPARE(outcome.error, QString());
    QCOMPARE(outcome.progress.size(), 100);
    QCOMPARE(outcome.progress.at(0), (QPair<int, QString>(1, QStringLiteral("Processed 1/100"))));
    // 29 / 100 x 100 in doubles comes to just under 29 and is cut to 28; 57 gives 56 in the same
    // way. Multiplying first would give 29 and 57.
    QCOMPARE(outcome.progress.at(28), (QPair<int, QString>(28, QStringLiteral("Processed 29/100"))));
    QCOMPARE(outcome.progress.at(56), (QPair<int, QString>(56, QStringLiteral("Processed 57/100"))));
    QCOMPARE(outcome.progress.at(99), (QPair<int, QString>(100, QStringLiteral("Processed 100/100"))));
}

// Uses up every number from 1 to 9999 for both the output folder and the file in it. With no free
// folder name the job falls back to the plain existing folder, and with no free file name it
// stops.
void TestInterpolatePipeline::no_free_output_name_overwrites_nothing()
{
    const FakeTools tools(_probe_json(64, 48, QStringLiteral("30"), QString()));
    const QDir dir(m_dir->path());
    QVERIFY(dir.mkpath(QStringLiteral("clips/80_30fps")));
    for (int i = 1; i <= 9999; ++i) {
        QVERIFY(dir.mkdir(QStringLiteral("clips/80_30fps (%1)").arg(i)));
    }
    const QDir out(dir.filePath(QStringLiteral("clips/80_30fps")));
    test::make_file(out.filePath(QStringLiteral("a.mp4")));
    for (int i = 1; i <= 9999; ++i) {
        test::make_file(out.filePath(QStringLiteral("a (%1).mp4").arg(i)));
    }
    // Confirms that the setup really leaves no free name, so the error below comes from that and
    // not from something else.
    QVERIFY(!numbered_free_path(out.filePath(QStringLiteral("a.mp4"))));
    test::make_file(dir.filePath(QStringLiteral("clips/a.mp4")));

    const Outcome outcome =
        _run(QStringLiteral("Folder"), dir.filePath(QStringLiteral("clips")), _section(80, 30, 64, 48));
    QCOMPARE(outcome.error, QStringLiteral("No free output name for a.mp4."));
    // The existing folder is written into, but no tool run started.
    QCOMPARE(outcome.log, (QStringList{"Found 1 video file(s) to process.", "Output folder: " + _native(out.path())}));
    // The plain name and the 9999 numbered ones make 10000 files, so any additional output or part
    // file would show here.
    QCOMPARE(out.entryList(QDir::Files).size(), 10000);
}

void TestInterpolatePipeline::real_runs_data()
{
    // Sources: "{name}:{rate}:{sound|silent}"; outputs: "{name}:{width}x{height}:{fps}:{sound|silent}".
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("sources");
    QTest::addColumn<QVariant>("speed");
    QTest::addColumn<QVariant>("width");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("outputs");
    QTest::addColumn<double>("duration");

    // The sources are listed out of order to show that the job sorts them. WebM output is expected
    // as mkv, and 1 s at 80 % lasts 1 / 0.8 = 1.25 s.
    QTest::newRow("folder, slower with sound through motion interpolation, webm written as mkv")
        << "Folder" << QStringList{"b.webm:24:sound", "a.mp4:24:sound", "notes.txt:24:silent"} << QVariant(80)
        << QVariant(0) << "80_30fps" << QStringList{"a.mp4:48x32:30:sound", "b.mkv:48x32:30:sound"} << 1.25;
    // Speed and rate equal the source's, so plain fps is enough. Width 49 becomes 50, and the
    // height stored as 0 stays at the source's 32.
    QTest::newRow("file, same speed without sound through plain fps, odd width made even")
        << "File" << QStringList{"c.mp4:30:silent"} << QVariant(100) << QVariant(49) << "100_30fps"
        << QStringList{"c.mp4:50x32:30:silent"} << 1.0;
}

// Makes the clips, runs the job and then probes the files it wrote, so the result is judged by the
// real output and not only by the log.
void TestInterpolatePipeline::real_runs()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, sources);
    QFETCH(QVariant, speed);
    QFETCH(QVariant, width);
    QFETCH(QString, folder);
    QFETCH(QStringList, outputs);
    QFETCH(double, duration);

    const QString clips = m_dir->filePath(QStringLiteral("clips"));
    QVERIFY(QDir().mkpath(clips));
    for (const QString& source : sources) {
        const QStringList parts = source.split(QLatin1Char(':'));
        // notes.txt is made as a real mp4 and copied under its text name, so it can only be
        // skipped because of that name.
        const QString suffix = QFileInfo(parts[0]).suffix();
        // minterpolate needs at least 32 pixels each way.
        const QString made =
            test::make_video({.width = 48,
                              .height = 32,
                              .rate = parts[1],
                              .seconds = 1.0,
                              .audio = parts[2] == QLatin1String("sound"),
                              .suffix = suffix == QLatin1String("txt") ? QStringLiteral("mp4") : suffix});
        test::copy_fixture(made, clips, parts[0]);
    }
    const QString path =
        mode == QLatin1String("File") ? QDir(clips).filePath(sources.first().section(QLatin1Char(':'), 0, 0)) : clips;
    const QStringList sources_before = _entries(clips);

    // The rate is 30 in every row and the height is left to the source; the rows vary only speed
    // and width.
    const Outcome outcome = _run(mode, path, _section(speed, 30, width, 0));
    QCOMPARE(outcome.error, QString());
    QCOMPARE(outcome.result, QStringLiteral("Interpolate complete."));

    const QString out = QDir(clips).filePath(folder);
    QStringList names;
    QList<QPair<int, QString>> progress;
    for (int i = 0; i < outputs.size(); ++i) {
        const QStringList parts = outputs.at(i).split(QLatin1Char(':'));
        names << parts[0];
        const VideoInfo info = get_video_info(QDir(out).filePath(parts[0]));
        QCOMPARE(QStringLiteral("%1x%2").arg(info.width).arg(info.height), parts[1]);
        QCOMPARE(info.fps, numbers::to_double(parts[2]));
        QCOMPARE(info.has_audio, parts[3] == QLatin1String("sound"));
        QVERIFY2(std::abs(info.duration - duration) < 0.15, qPrintable(numbers::fixed(info.duration)));
        const int index = i + 1;
        progress.append(
            {int(100.0 * index / outputs.size()), QStringLiteral("Processed %1/%2").arg(index).arg(outputs.size())});
    }
    // The exact list also shows that no temporary part file is left beside the finished outputs.
    // For this the rows must list their outputs in name order.
    QCOMPARE(_entries(out), names);
    QCOMPARE(outcome.progress, progress);
    // Inside each run the bar's reports climb from one step value toward the next, measured
    // against the length the run writes; the last status line is close to that length.
    QStringList videos;
    for (const QString& source : sources) {
        if (!source.startsWith(QLatin1String("notes.txt"))) {
            videos << source.section(QLatin1Char(':'), 0, 0);
        }
    }
    // Brings the sources into the order the job works through them; a plain sort is enough for
    // these lower-case ASCII names.
    videos.sort();
    QSet<int> reported;
    double before = 0.0;
    for (int i = 0; i < outcome.runs.size(); ++i) {
        const RunProgress& run = outcome.runs.at(i);
        const int count = int(outputs.size());
        QCOMPARE(run.count, count);
        // run.index starts at 1. With two videos the first run covers 0 to 50 % of the bar and the
        // second 50 to 100 %.
        QCOMPARE(run.from_percent, 100 * (run.index - 1) / count);
        QCOMPARE(run.to_percent, 100 * run.index / count);
        QCOMPARE(run.file, videos.at(run.index - 1));
        // The total is the length of the output, 1.25 s at 80 %. Measured against the 1 s source
        // the bar would be full too early.
        QVERIFY2(std::abs(run.total - duration) < 0.05, qPrintable(numbers::fixed(run.total)));
        // The first report of a run starts again from zero, since each fraction belongs to a
        // single run and may only grow within it.
        if (!reported.contains(run.index)) {
            before = 0.0;
        }
        reported.insert(run.index);
        QVERIFY(run.fraction() >= before);
        before = run.fraction();
        // True for the last report of a run, when the list ends or the next report has another
        // index. This relies on the reports of a run standing together.
        if (i + 1 == outcome.runs.size() || outcome.runs.at(i + 1).index != run.index) {
            QVERIFY2(run.fraction() > 0.8, qPrintable(numbers::fixed(run.fraction())));
        }
    }
    // Each output must have had at least one report; the loop above would also pass on an empty
    // list.
    QCOMPARE(reported.size(), outputs.size());
    QVERIFY(outcome.log.contains(QStringLiteral("Found %1 video file(s) to process.").arg(outputs.size())));
    QVERIFY(outcome.log.contains(QStringLiteral("Output folder: ") + _native(out)));
    // The sources are untouched; only the output folder is new.
    QStringList expected_sources = sources_before;
    // The folder name starts with a digit and so belongs in front of the clips; sorting puts it
    // where _entries lists it.
    expected_sources << folder;
    expected_sources.sort();
    QCOMPARE(_entries(clips), expected_sources);
}

void TestInterpolatePipeline::stop_keeps_what_was_written()
{
    const QString clips = m_dir->filePath(QStringLiteral("clips"));
    QVERIFY(QDir().mkpath(clips));
    const QString made = test::make_video({.width = 48, .height = 32, .rate = QStringLiteral("30")});
    test::copy_fixture(made, clips, QStringLiteral("a.mp4"));
    test::copy_fixture(made, clips, QStringLiteral("b.mp4"));

    // Stopped as the second video's ffmpeg starts.
    const Outcome outcome =
        _run(QStringLiteral("Folder"), clips, _section(100, 30, 0, 0), QStringLiteral("Running: "), 2);
    QCOMPARE(outcome.error, QStringLiteral("Process cancelled."));
    // Only the first video counts as done, 1 of 2 giving 50 %; the stopped one adds no step.
    QCOMPARE(outcome.progress, (QList<QPair<int, QString>>{{50, QStringLiteral("Processed 1/2")}}));
    const QString out = QDir(clips).filePath(QStringLiteral("100_30fps"));
    QVERIFY(outcome.log.contains(QStringLiteral("Processing b.mp4 -> b.mp4")));
    // Nothing is deleted: the finished output stays whole beside whatever the stopped run left.
    QCOMPARE(get_video_info(QDir(out).filePath(QStringLiteral("a.mp4"))).width, 48);
    QVERIFY(QFileInfo::exists(QDir(clips).filePath(QStringLiteral("a.mp4"))));
    QVERIFY(QFileInfo::exists(QDir(clips).filePath(QStringLiteral("b.mp4"))));
}

void TestInterpolatePipeline::a_run_that_writes_no_picture_fails()
{
    // Motion interpolation needs two pictures; from one, ffmpeg writes an empty file and exits 0.
    const QString clips = m_dir->filePath(QStringLiteral("clips"));
    QVERIFY(QDir().mkpath(clips));
    // 0.04 s at 25 fps is exactly one picture.
    const QString made = test::make_video({.width = 48, .height = 32, .rate = QStringLiteral("25"), .seconds = 0.04});
    // Checks the fixture itself, since a second picture would let the interpolation succeed and
    // the test would prove nothing.
    QCOMPARE(get_video_info(made).total_frames, 1);
    const QString source = test::copy_fixture(made, clips, QStringLiteral("one.mp4"));

    // The speed below 100 % is what selects motion interpolation; the plain fps filter would not
    // bring about this case.
    const Outcome outcome = _run(QStringLiteral("File"), source, _section(80, 30, 0, 0));
    const QString output = QDir(clips).filePath(QStringLiteral("80_30fps/one.mp4"));
    // An exit code of 0 is not enough for success. The message names the final path, not the
    // temporary one ffmpeg wrote to.
    QCOMPARE(outcome.error, QStringLiteral("No picture was written to %1.").arg(_native(output)));
    QCOMPARE(outcome.result, QString());
    QVERIFY(outcome.progress.isEmpty());
}

// Runs the same folder twice, first one video at a time and then several at once, and expects the
// same names, log order, progress and output.
void TestInterpolatePipeline::side_by_side_matches_one_at_a_time()
{
    // Different lengths, so the runs end out of order; two sources that want the same output name.
    const QString clips = m_dir->filePath(QStringLiteral("clips"));
    QVERIFY(QDir().mkpath(clips));
    test::copy_fixture(test::make_video({.width = 48, .height = 32, .seconds = 2.0}), clips, QStringLiteral("a.mkv"));
    // WebM sources are written as mkv, so this one wants a.mkv just like the source before it.
    // Which of them gets the number must not depend on which run ends first.
    test::copy_fixture(test::make_video({.width = 48, .height = 32, .suffix = QStringLiteral("webm")}), clips,
                       QStringLiteral("a.webm"));
    test::copy_fixture(test::make_video({.width = 64, .height = 48, .rate = QStringLiteral("30"), .seconds = 0.5}),
                       clips, QStringLiteral("b.mp4"));
    test::copy_fixture(test::make_video({.width = 48, .height = 32, .seconds = 1.5, .audio = true}), clips,
                       QStringLiteral("c.mp4"));
    const SettingsSection section = _section(50, 30, 0, 0);

    limit_runs_at_once(1);
    // The limit outlives this test, so it is lifted even when a check fails and returns early;
    // otherwise the following tests would keep running one at a time.
    const auto unlimited = qScopeGuard([] { limit_runs_at_once(0); });
    const Outcome alone = _run(QStringLiteral("Folder"), clips, section);
    // Moved aside, so the second run writes under the same names and says the same lines.
    const QString written = QDir(clips).filePath(QStringLiteral("50_30fps"));
    const QString first = m_dir->filePath(QStringLiteral("alone"));
    QVERIFY(QDir().rename(written, first));
    limit_runs_at_once(0);
    const Outcome together = _run(QStringLiteral("Folder"), clips, section);

    QCOMPARE(alone.error, QString());
    QCOMPARE(together.error, QString());
    // ffmpeg's status lines tell its speed, so they are left out.
    const auto without_status = [](QStringList lines) {
        lines.removeIf([](const QString& line) { return line.startsWith(QLatin1String("frame=")); });
        return lines;
    };
    // The log has to come out in list order even though the shorter videos finish before longer
    // ones that started earlier.
    QCOMPARE(without_status(together.log), without_status(alone.log));
    QCOMPARE(together.progress, alone.progress);
    QList<int> run_indexes;
    for (const RunProgress& run : together.runs) {
        // The indexes may repeat but not go back, so the bar never jumps to an earlier video while
        // several runs are active.
        QVERIFY(run_indexes.isEmpty() || run.index >= run_indexes.last());
        run_indexes << run.index;
    }
    // "a (1).mkv" comes first because a blank sorts before a dot. Both lists hold the numbered
    // name, so the clash is settled the same way each time.
    QCOMPARE(_entries(first), (QStringList{"a (1).mkv", "a.mkv", "b.mp4", "c.mp4"}));
    QCOMPARE(_entries(written), _entries(first));
    for (const QString& name : _entries(first)) {
        const QByteArray bytes = test::read_bytes(QDir(written).filePath(name));
        const QByteArray before = test::read_bytes(QDir(first).filePath(name));
        // Matroska stamps every file with a random segment id, even one run after another.
        if (name.endsWith(QLatin1String(".mkv"))) {
            // The random id has a fixed length, so it changes the bytes but not the size.
            QCOMPARE(bytes.size(), before.size());
        } else {
            QCOMPARE(bytes, before);
        }
    }
}

// An output that is clearly too short, from a run that ended well, must be kept and reported as a
// warning and not as an error.
void TestInterpolatePipeline::short_output_is_a_warning()
{
    // A stand-in ffmpeg that runs the real one but cuts what it writes to 0.3 s, and ends well.
    QDir().mkpath(BIN_DIR);
    const QString tool = FFMPEG_PATH;
    const auto remove_tool = qScopeGuard([&] { QFile::remove(tool); });
    // The last argument is the output, and ffmpeg applies an option to the file that follows it,
    // so -t 0.3 goes right in front of it. exec replaces the shell, so the exit code is ffmpeg's
    // own. The name without a path makes the script find the real ffmpeg through PATH and not call
    // itself.
    test::write_file(tool,
                     QByteArrayLiteral("#!/bin/bash\n"
                                       "last=\"${@: -1}\"\n"
                                       "exec ffmpeg \"${@:1:$#-1}\" -t 0.3 \"$last\"\n"));
    QFile(tool).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString clips = m_dir->filePath(QStringLiteral("clips"));
    QVERIFY(QDir().mkpath(clips));
    const QString source =
        test::copy_fixture(test::make_video({.width = 48, .height = 32, .rate = QStringLiteral("30"), .seconds = 2.0}),
                           clips, QStringLiteral("long.mp4"));

    const Outcome outcome = _run(QStringLiteral("File"), source, _section(100, 30, 0, 0));
    QCOMPARE(outcome.error, QString());
    const QString output = _native(QDir(clips).filePath(QStringLiteral("100_30fps/long.mp4")));
    const QStringList warnings = outcome.log.filter(QStringLiteral("WARNING: "));
    // The speed is 100 %, so the full 2.00 s are expected. The list must hold exactly this one
    // warning, naming the final output.
    QCOMPARE(warnings, (QStringList{QStringLiteral("WARNING: %1: 2.00 s expected, 0.30 s written").arg(output)}));
}

// The two rows fail at different points: one source cannot be read at all, the other is read but
// yields no picture. The {output} marker is filled in by the test, because the temporary folder
// differs on every run.
void TestInterpolatePipeline::a_bad_video_among_three_data()
{
    QTest::addColumn<QString>("bad"); // how the middle video of the folder fails
    QTest::addColumn<QString>("reason");

    QTest::newRow("cannot be read") << "text"
                                    << "Command failed with exit code 1.";
    // One picture: motion interpolation writes none, and ffmpeg exits 0.
    QTest::newRow("writes no picture") << "one frame"
                                       << "No picture was written to {output}.";
}

void TestInterpolatePipeline::a_bad_video_among_three()
{
    QFETCH(QString, bad);
    QFETCH(QString, reason);

    const QString clips = m_dir->filePath(QStringLiteral("clips"));
    QVERIFY(QDir().mkpath(clips));
    // 0.4 s at 25 fps gives ten pictures, enough for motion interpolation, while the single
    // picture of the bad clip is not.
    const QString good = test::make_video({.width = 48, .height = 32, .rate = QStringLiteral("25"), .seconds = 0.4});
    test::copy_fixture(good, clips, QStringLiteral("a.mp4"));
    test::copy_fixture(good, clips, QStringLiteral("c.mp4"));
    if (bad == QLatin1String("text")) {
        test::make_file(QDir(clips).filePath(QStringLiteral("b.mp4")), "not a video");
    } else {
        test::copy_fixture(test::make_video({.width = 48, .height = 32, .rate = QStringLiteral("25"), .seconds = 0.04}),
                           clips, QStringLiteral("b.mp4"));
    }

    // 80 % selects motion interpolation, without which the clip with one picture would not fail.
    const Outcome outcome = _run(QStringLiteral("Folder"), clips, _section(80, 30, 0, 0));
    const QString out = QDir(clips).filePath(QStringLiteral("80_30fps"));
    reason.replace(QStringLiteral("{output}"), _native(QDir(out).filePath(QStringLiteral("b.mp4"))));
    // One failure does not end the job: the remaining videos are still processed, and the error at
    // the end gives the counts and the names that failed.
    QCOMPARE(outcome.error, QStringLiteral("2 written, 1 failed\n  b.mp4"));
    const QStringList steps = outcome.steps();
    // indexOf gives -1 when the line is missing, which the next check reports together with the
    // whole log.
    const qsizetype line = steps.indexOf(QStringLiteral("ERROR: b.mp4: ") + reason);
    QVERIFY2(line >= 0, qPrintable(steps.join(QLatin1Char('\n'))));
    // In its turn: after the first video, before the last.
    QVERIFY(line > steps.indexOf(QStringLiteral("Processing a.mp4 -> a.mp4")));
    QVERIFY(line < steps.indexOf(QStringLiteral("Processing c.mp4 -> c.mp4")));
    // The failed video counts as processed too, so the progress still reaches its end.
    QCOMPARE(outcome.progress_texts(), (QStringList{"Processed 1/3", "Processed 2/3", "Processed 3/3"}));
    // The failed video leaves neither an output nor a part file behind, even in the row where
    // ffmpeg itself ended with exit code 0.
    QCOMPARE(_entries(out), (QStringList{"a.mp4", "c.mp4"}));
    QCOMPARE(get_video_info(QDir(out).filePath(QStringLiteral("c.mp4"))).width, 48);
}

QTEST_MAIN(TestInterpolatePipeline)
#include "tst_interpolate_pipeline.moc"
