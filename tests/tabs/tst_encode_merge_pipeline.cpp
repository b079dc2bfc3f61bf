// The Encode Merge workflow on the real ffmpeg, over tiny clips made at test time.

#include "core/config.h"
#include "core/errors.h"
#include "core/numbers.h"
#include "core/resources.h"
#include "media/ffprobe_json.h"
#include "media/filter_graph.h"
#include "media/probe.h"
#include "media/runner.h"
#include "media/runs_in_flight.h"
#include "platform/platform.h"
#include "tabs/encode_merge_pipeline.h"

#include "support/files.h"
#include "support/fixtures.h"
#include "support/workflow.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace kvs;

namespace {

// The unit of the length checks: a finished video may be off by one frame, about 0.0417 s, plus a
// little for rounding.
constexpr double FRAME = 1.0 / 24.0;
// Magenta: nowhere in the test pattern's first frame.
const QColor LOGO_COLOUR(255, 0, 255);
// Where a 40x20 logo lands in a 64x48 frame (36x18 at 14, 19), less its transparent rim.
const QRect LOGO_INSIDE(17, 22, 30, 12);

// A clip of `seconds` at 64x48 and 24 fps, copied from the fixture maker under `path`.
void _make_clip(const QString& path, double seconds, bool with_sound = false)
{
    // The fixture maker's file is copied under the wanted name, so one made clip can serve under
    // several names and the pipeline never works on the original.
    const QFileInfo info(path);
    test::copy_fixture(test::make_video({.rate = QStringLiteral("24"), .seconds = seconds, .audio = with_sound}),
                       info.absolutePath(), info.fileName());
}

// The colour stops two pixels short of each edge. For a 40x20 logo that is a 36x16 block, which
// scaled by 0.9 covers about x 16 to 48 and y 21 to 35 of the frame, so LOGO_INSIDE stays clear of
// the blurred border.
void _make_logo(const QString& path, int width, int height)
{
    QImage logo(width, height, QImage::Format_ARGB32);
    logo.fill(Qt::transparent);
    QPainter painter(&logo);
    painter.fillRect(2, 2, width - 4, height - 4, LOGO_COLOUR);
    painter.end();
    QVERIFY(logo.save(path));
}

// Takes the first stream of the kind and gives -1 when there is none, which no length check
// accepts. Video and sound are asked for one by one because a single length for the whole file
// would hide that one of them ends early.
double _stream_duration(const QString& path, const QString& kind)
{
    const auto doc = ffprobe_json(path, QStringLiteral("stream=codec_type,duration"));
    for (const auto& stream : doc.value("streams", nlohmann::json::array())) {
        if (stream.value("codec_type", std::string()) == kind.toStdString()) {
            return numbers::to_double(QString::fromStdString(stream.value("duration", std::string("0"))));
        }
    }
    return -1.0;
}

// Every run here is dated 7 March 2026.
const QDate RUN_DATE(2026, 3, 7);

// The encoded folder of a 64x48, 24 fps run.
QString _encoded_dir(const QString& source)
{
    // Holds for RUN_DATE and the sizes set by _section() only. A test that changes the width gets
    // another folder name, and _run_within() passes no date, so its folder is not this one.
    return QDir(source).filePath(QStringLiteral("2026-03-07_64_48_24"));
}

// Runs the pipeline; `stop_at` sets the cancel flag when a log line or progress text equal to
// it arrives.
test::WorkflowOutcome _run(const SettingsSection& section, const QString& stop_at = QString())
{
    // The date is fixed here so that tests can spell out folder names whatever day they run on.
    return test::run_workflow(
        [&section](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
            return QVariant(
                encode_merge::run_pipeline(encode_merge::read_options(section), cancel, log, progress, RUN_DATE));
        },
        stop_at);
}

// _run with a deadline: a run still going after `seconds` is stopped, so a merge that would
// never end fails the test instead of holding it.
test::WorkflowOutcome _run_within(const SettingsSection& section, int seconds)
{
    // The pipeline runs on this thread while a second one waits for `done` or the deadline. A run
    // cut off at the deadline is expected to come back with an error, which the caller's check on
    // outcome.error then reports.
    test::WorkflowOutcome outcome;
    CancelFlag cancel{false};
    std::mutex lock;
    std::condition_variable done_signal;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock guard(lock);
        // wait_for() returns the predicate's value: true as soon as the run is done, false when
        // the time is up with the run still going. Only the second case sets the flag, and a
        // wake-up without cause just waits on.
        if (!done_signal.wait_for(guard, std::chrono::seconds(seconds), [&] { return done; })) {
            cancel = true;
        }
    });
    // An exception must not leave this function before join(): destroying a std::thread that is
    // still joinable ends the whole process. It is turned into outcome.error instead.
    try {
        outcome.result = encode_merge::run_pipeline(encode_merge::read_options(section), cancel,
                                                    [&](const QString& line) { outcome.log << line; }, {});
    } catch (const std::exception& error) {
        outcome.error = error_message(error);
    }
    {
        // Set under the lock, so the watchdog cannot find `done` false, miss the signal and then
        // sleep until the deadline.
        const std::lock_guard guard(lock);
        done = true;
    }
    done_signal.notify_one();
    // The watchdog uses this function's locals by reference, so it has to end before they do.
    watchdog.join();
    return outcome;
}

// The first frame of a video, as ffmpeg decodes it.
QImage _first_frame(const QString& video, const QString& folder)
{
    // The picture is named after the video, so Intro_Dor.mp4 and Intro_unb.mp4 each get their own
    // and the second look cannot read the first one's frame.
    const QString picture = QDir(folder).filePath(QFileInfo(video).completeBaseName() + QStringLiteral("_first.png"));
    run_process(ffmpeg_args({QStringLiteral("-y"), QStringLiteral("-i"), video, QStringLiteral("-frames:v"),
                             QStringLiteral("1"), picture}));
    // If ffmpeg wrote nothing, the load gives a null image, and the conversion keeps it null.
    return QImage(picture).convertToFormat(QImage::Format_RGB32);
}

// Share of the pixels in `area` within 40 levels a channel of `colour`.
double _share_of_colour(const QImage& frame, const QRect& area, QColor colour)
{
    // The area has to lie inside the frame. The tolerance takes up the colour shifts of a lossy
    // encode. For LOGO_INSIDE there are 30 * 12 = 360 pixels, so a share of 0.2 means 72 of them
    // match.
    int near = 0;
    // QRect's bottom() and right() are the last row and column inside the area (22 + 12 - 1 = 33
    // for LOGO_INSIDE), hence <= in both loops.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor p = frame.pixelColor(x, y);
            if (std::abs(p.red() - colour.red()) <= 40 && std::abs(p.green() - colour.green()) <= 40
                && std::abs(p.blue() - colour.blue()) <= 40) {
                ++near;
            }
        }
    }
    return double(near) / double(area.width() * area.height());
}

// The plainest run that works: no music, no brand, nothing cut off. Tests change single keys on
// top of it, so a test's own lines show what it is about. The title goes in as given, for the
// pipeline to trim and clean.
SettingsSection _section(const QString& folder, const QString& title)
{
    SettingsSection section;
    section.set_text(QStringLiteral("source_folder"), folder);
    section.set_text(QStringLiteral("audio_path"), QString());
    section.set_text(QStringLiteral("title"), title);
    // Width, height and rate equal those of the clips from _make_clip() and are spelled out again
    // in _encoded_dir(); the three have to change together.
    section.set_integer(QStringLiteral("width"), 64);
    section.set_integer(QStringLiteral("height"), 48);
    section.set_integer(QStringLiteral("fps"), 24);
    section.set_integer(QStringLiteral("cross_x"), 6); // a fade of 0.25 s
    section.set_integer(QStringLiteral("truncate"), 0);
    section.set_text(QStringLiteral("brand"), QStringLiteral("None"));
    section.set_text(QStringLiteral("brand_intro_mode"), QStringLiteral("Overlay on first"));
    return section;
}

// Folders are left out, so the encoded folder does not show in a listing of the source folder. The
// order is case-sensitive: "Intro.mp4" comes before "a.mp4", unlike in the pipeline, which orders
// clips by lower-cased name.
QStringList _files(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

} // namespace

// Most tests follow one path: init() gives an empty clip folder and an empty overlay folder, the
// test fills them, _run() drives the pipeline, and the checks look at error, result, log and
// progress and at the files left on disk. Stops are tied to a log line or progress text and not to
// a time, so they land at the same step on a fast or a slow machine. The graph and font tests call
// their functions directly.
class TestEncodeMergePipeline : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void checks_before_anything_is_created_data();
    void checks_before_anything_is_created();
    void full_run_with_music();
    void brand_modes_data();
    void brand_modes();
    void unreadable_logo_ends_with_reader_error();
    void first_clip_graph_layout_data();
    void first_clip_graph_layout();
    void title_drawn_as_typed_data();
    void title_drawn_as_typed();
    void title_font_is_found();
    void stop_while_second_brand_merges_data();
    void stop_while_second_brand_merges();
    void stop_while_branding_keeps_earlier_video();
    void stop_after_the_last_step_is_no_success();
    void sources_named_like_outputs_are_kept_data();
    void sources_named_like_outputs_are_kept();
    void short_clips_fade_for_their_length_data();
    void short_clips_fade_for_their_length();
    void whole_numbers_beyond_int_are_kept();
    void relative_folder_named_like_an_option();
    void a_size_beyond_int_is_used_as_stored();
    void clips_encoded_side_by_side_match_one_at_a_time();
    void first_clip_that_cannot_go_is_named_data();
    void first_clip_that_cannot_go_is_named();

private:
    // Owns everything a test writes apart from the overlay folder; dropping it deletes the clips
    // and the finished videos with it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_source;
};

void TestEncodeMergePipeline::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The rows of the early-check test name this folder as "clips", so the two have to agree.
    m_source = m_dir->filePath(QStringLiteral("clips"));
    QVERIFY(QDir().mkpath(m_source));
    // The overlay folder lies outside m_dir and would carry logos from one test into the next. A
    // logo left there would turn an expected "overlay not found" warning into a branded clip.
    QDir(ResourceLocator().overlays_dir()).removeRecursively();
    QVERIFY(QDir().mkpath(ResourceLocator().overlays_dir()));
}

void TestEncodeMergePipeline::cleanup()
{
    QDir(ResourceLocator().overlays_dir()).removeRecursively();
    m_dir.reset();
}

// `folder` is taken relative to the temporary folder: "clips" is m_source, "missing" is never
// made, and an empty text stays empty.
void TestEncodeMergePipeline::checks_before_anything_is_created_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("with_clip");
    QTest::addColumn<QString>("message");

    QTest::newRow("empty folder path") << ""
                                       << "Good title" << true << "Select a valid source folder.";
    QTest::newRow("missing folder") << "missing"
                                    << "Good title" << true << "Select a valid source folder.";
    // Five more blanks than letters would pass a check on the raw text; trimmed, "ab" has two
    // characters.
    QTest::newRow("short title after trimming") << "clips"
                                                << "   ab   " << true << "Title must be at least 3 characters.";
    // The emoji takes two UTF-16 units, so the trimmed title has a QString size of 3 but only two
    // characters, and must still be refused.
    QTest::newRow("short title in characters, not UTF-16 units")
        << "clips"
        << " \U0001F600a " << true << "Title must be at least 3 characters.";
    // "Con" has its three characters and passes the length rule, so only the check on reserved
    // names can refuse it.
    QTest::newRow("title naming a device")
        << "clips"
        << " Con " << true << "The title \"Con\" gives the file name \"Con.mp4\", which is reserved on Windows.";
    // The folder is not empty in this row: the test puts a folder and a dangling link into it,
    // both with names ending in .mp4, and neither may count as a clip.
    QTest::newRow("no mp4 files") << "clips"
                                  << "Good title" << false << "No mp4 files found in source folder.";
}

void TestEncodeMergePipeline::checks_before_anything_is_created()
{
    QFETCH(QString, folder);
    QFETCH(QString, title);
    QFETCH(bool, with_clip);
    QFETCH(QString, message);

    QFile note(QDir(m_source).filePath(QStringLiteral("notes.txt")));
    QVERIFY(note.open(QIODevice::WriteOnly));
    note.close();
    QVERIFY(QDir(m_source).mkdir(QStringLiteral("sub.mp4"))); // a folder, not a clip
    // A link to nothing is no file either.
    QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("nowhere.mp4")),
                        QDir(m_source).filePath(QStringLiteral("gone.mp4"))));
    if (with_clip) {
        _make_clip(QDir(m_source).filePath(QStringLiteral("a.mp4")), 1.0);
    }
    const QStringList before = QDir(m_source).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // An empty text given to filePath() would come back as the path of the temporary folder, which
    // exists, and the row would test something else.
    const QString path = folder.isEmpty() ? QString() : m_dir->filePath(folder);

    const test::WorkflowOutcome outcome = _run(_section(path, title));
    QCOMPARE(outcome.error, message);
    // An empty log shows that the refusal comes before the "Source: " line with which a run
    // starts.
    QVERIFY(outcome.log.isEmpty());
    QCOMPARE(QDir(m_source).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

void TestEncodeMergePipeline::full_run_with_music()
{
    // Listed by lower-cased name: A, b, c; only files directly in the folder.
    const QDir source(m_source);
    // Written out of order and with an upper-case suffix, so neither the order of creation nor a
    // case-sensitive match on .mp4 gives the expected list. This clip also has sound, which
    // encoding has to drop.
    _make_clip(source.filePath(QStringLiteral("b.MP4")), 1.5, true);
    _make_clip(source.filePath(QStringLiteral("A.mp4")), 1.0);
    _make_clip(source.filePath(QStringLiteral("c.mp4")), 2.0);
    QVERIFY(source.mkdir(QStringLiteral("nested")));
    _make_clip(source.filePath(QStringLiteral("nested/d.mp4")), 1.0);
    // One second of music for a video of four: the sound must still last as long as the video, so
    // the length of the music does not decide it.
    const QString music = test::make_audio(1.0);

    // Blanks at the ends go, the colon is dropped and inner blanks become underscores:
    // "My_Clip_Part_1". The blanks put around the music path below have to be trimmed as well.
    SettingsSection section = _section(m_source, QStringLiteral("  My Clip: Part 1 "));
    section.set_text(QStringLiteral("audio_path"), QStringLiteral(" ") + music + QStringLiteral(" "));
    const test::WorkflowOutcome outcome = _run(section);
    QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error + outcome.log.join(QLatin1Char('\n'))));

    const QString finished = source.filePath(QStringLiteral("My_Clip_Part_1.mp4"));
    QCOMPARE(outcome.result, QDir::toNativeSeparators(finished));

    const QStringList expected{QStringLiteral("Source: ") + QDir::toNativeSeparators(m_source),
                               QStringLiteral("Found 3 mp4 file(s)."),
                               QStringLiteral("Encoding A.mp4"),
                               QStringLiteral("Encoding b.MP4"),
                               QStringLiteral("Encoding c.mp4"),
                               QStringLiteral("Brand None selected: merging encoded clips as-is."),
                               QStringLiteral("Merging 3 encoded files (None)"),
                               QStringLiteral("Adding audio")};
    QCOMPARE(outcome.steps(), expected);
    // Encoding fills the first half: 50 * 1/3 is 16.7, cut to 16, then 33 and 50. The one merge
    // takes the other half, to 100.
    const QList<QPair<int, QString>> progress{{16, QStringLiteral("Encoded 1/3")},
                                              {33, QStringLiteral("Encoded 2/3")},
                                              {50, QStringLiteral("Encoded 3/3")},
                                              {100, QStringLiteral("Merged None")}};
    QCOMPARE(outcome.progress, progress);

    const QString encoded_dir = _encoded_dir(m_source);
    QCOMPARE(_files(encoded_dir),
             (QStringList{QStringLiteral("A.mp4"), QStringLiteral("b.MP4"), QStringLiteral("c.mp4")}));
    for (const QString& name : _files(encoded_dir)) {
        const VideoInfo info = get_video_info(QDir(encoded_dir).filePath(name));
        QCOMPARE(info.width, 64);
        QCOMPARE(info.height, 48);
        QCOMPARE(info.fps, 24.0);
        // The merge gets silent clips even from b.MP4, so the music is the only sound in the
        // finished video.
        QVERIFY(!info.has_audio);
    }

    // 1.0 + 1.5 + 2.0 seconds less two fades of 0.25 s.
    const VideoInfo merged = get_video_info(finished);
    QVERIFY(merged.has_audio);
    const double video = _stream_duration(finished, QStringLiteral("video"));
    QVERIFY2(std::abs(video - 4.0) <= FRAME + 1e-6, qPrintable(numbers::fixed(video, 6)));
    const double sound = _stream_duration(finished, QStringLiteral("audio"));
    QVERIFY2(std::abs(sound - video) <= FRAME + 1e-6, qPrintable(numbers::fixed(sound, 6)));
    // Music is added to a silent merge in a second step; that silent file must not stay beside the
    // finished one.
    QVERIFY(!QFileInfo::exists(source.filePath(QStringLiteral("My_Clip_Part_1.noaudio.mp4"))));
}

// Each clip lasts 1 s, so a merge of two with a fade of 6 frames gives 2 - 0.25 = 1.75 s.
// `branded` lists the extra first clips left in the encoded folder, `lines` the log lines about
// brands and merging, and `logo_first` goes with `finished` by index.
void TestEncodeMergePipeline::brand_modes_data()
{
    QTest::addColumn<QString>("brand");
    QTest::addColumn<QString>("intro");
    QTest::addColumn<int>("clips");
    QTest::addColumn<int>("cross_x");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("logos");
    QTest::addColumn<QStringList>("finished");
    QTest::addColumn<QStringList>("branded");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<double>("duration");
    QTest::addColumn<QList<bool>>("logo_first"); // per finished video: its first frame shows the logo

    const QString dor = QStringLiteral("Dorvane_overlogo.png");
    const QString unb = QStringLiteral("Unbranded.png");
    QTest::newRow("None, hard-cut floor, unusable title")
        << "None"
        << "Overlay on first" << 2 << 0 << "???" << QStringList{dor, unb} << QStringList{"merged.mp4"} << QStringList{}
        << QStringList{"Brand None selected: merging encoded clips as-is.", "Merging 2 encoded files (None)"} << 1.95
        << QList<bool>{false};
    // With a single brand chosen the finished video has the plain title as its name; the brand
    // shows only in the name of the branded clip.
    QTest::newRow("Unbranded with its logo")
        << "Unbranded"
        << "Overlay on first" << 2 << 6 << "Intro" << QStringList{unb} << QStringList{"Intro.mp4"}
        << QStringList{"_logo_title_Unbranded_a.mp4"}
        << QStringList{"Adding Unbranded overlay/title to first clip", "Merging 2 encoded files (Unbranded)"} << 1.75
        << QList<bool>{true};
    // Each brand looks for its own file name. A missing logo is a warning and not an error: the
    // merge goes on with the plain first clip, so no branded clip is made.
    QTest::newRow("Dorvane ignores the Unbranded picture")
        << "Dorvane"
        << "Overlay on first" << 2 << 6 << "Intro" << QStringList{unb} << QStringList{"Intro.mp4"} << QStringList{}
        << QStringList{"WARN: overlay not found for Dorvane: " + QDir::toNativeSeparators(test::overlay_path(dor))
                           + ". Merging without intro overlay.",
                       "Merging 2 encoded files (Dorvane)"}
        << 1.75 << QList<bool>{false};
    // Two brands mean two finished videos, told apart by the suffixes _Dor and _unb. The missing
    // logo of the first must not keep the second from being branded, hence one branded clip and
    // the flags false, true.
    QTest::newRow("Both with the Dorvane logo missing")
        << "Both"
        << "Overlay on first" << 2 << 6 << "Intro" << QStringList{unb} << QStringList{"Intro_Dor.mp4", "Intro_unb.mp4"}
        << QStringList{"_logo_title_Unbranded_a.mp4"}
        << QStringList{"WARN: overlay not found for Dorvane: " + QDir::toNativeSeparators(test::overlay_path(dor))
                           + ". Merging without intro overlay.",
                       "Merging 2 encoded files (Dorvane)", "Adding Unbranded overlay/title to first clip",
                       "Merging 2 encoded files (Unbranded)"}
        << 1.75 << QList<bool>{false, true};
    // The branded clip takes the place of the only clip, so nothing is left to join: no "Merging"
    // line, and the full 1.0 s with no fade taken off.
    QTest::newRow("one clip, overlay on first: the one-clip pass")
        << "Unbranded"
        << "Overlay on first" << 1 << 6 << "Intro" << QStringList{unb} << QStringList{"Intro.mp4"}
        << QStringList{"_logo_title_Unbranded_a.mp4"} << QStringList{"Adding Unbranded overlay/title to first clip"}
        << 1.0 << QList<bool>{true};
    // Here the branded copy goes in front of the plain clip, which makes two of one: 1.0 + 1.0 -
    // 0.25 = 1.75 s.
    QTest::newRow("one clip, duplicate first: a cross-fade of two")
        << "Dorvane"
        << "Duplicate first" << 1 << 6 << "Intro" << QStringList{dor} << QStringList{"Intro.mp4"}
        << QStringList{"_logo_title_Dorvane_a.mp4"}
        << QStringList{"Adding Dorvane overlay/title to first clip", "Merging 2 encoded files (Dorvane)"} << 1.75
        << QList<bool>{true};
}

void TestEncodeMergePipeline::brand_modes()
{
    QFETCH(QString, brand);
    QFETCH(QString, intro);
    QFETCH(int, clips);
    QFETCH(int, cross_x);
    QFETCH(QString, title);
    QFETCH(QStringList, logos);
    QFETCH(QStringList, finished);
    QFETCH(QStringList, branded);
    QFETCH(QStringList, lines);
    QFETCH(double, duration);
    QFETCH(QList<bool>, logo_first);

    for (const QString& logo : logos) {
        // The logos have to be on disk before the run, which looks them up when it comes to a
        // brand.
        _make_logo(test::overlay_path(logo), 40, 20);
    }
    const QDir source(m_source);
    for (int i = 0; i < clips; ++i) {
        // Gives a.mp4, b.mp4 and so on, so a.mp4 is the first clip and the one named in
        // "_logo_title_Unbranded_a.mp4".
        _make_clip(source.filePath(QChar(u'a' + i) + QStringLiteral(".mp4")), 1.0);
    }
    SettingsSection section = _section(m_source, title);
    section.set_text(QStringLiteral("brand"), brand);
    section.set_text(QStringLiteral("brand_intro_mode"), intro);
    section.set_integer(QStringLiteral("cross_x"), cross_x);

    const test::WorkflowOutcome outcome = _run(section);
    QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error + outcome.log.join(QLatin1Char('\n'))));

    QStringList paths;
    for (const QString& name : finished) {
        paths << QDir::toNativeSeparators(source.filePath(name));
    }
    QCOMPARE(outcome.result, paths.join(QStringLiteral(", ")));

    const QString encoded_dir = _encoded_dir(m_source);
    // The encoded folder also holds the plain encoded clips; the prefix picks out the branded
    // ones.
    QStringList made;
    for (const QString& name : _files(encoded_dir)) {
        if (name.startsWith(QLatin1String("_logo_title_"))) {
            made << name;
        }
    }
    QCOMPARE(made, branded);

    // Only the lines about brands and merging are compared; the encoding lines and ffmpeg's own
    // output also stand in the log.
    QStringList steps;
    for (const QString& line : outcome.log) {
        if (line.startsWith(QLatin1String("WARN")) || line.startsWith(QLatin1String("Adding"))
            || line.startsWith(QLatin1String("Merging")) || line.startsWith(QLatin1String("Brand None"))) {
            steps << line;
        }
    }
    QCOMPARE(steps, lines);

    for (int i = 0; i < finished.size(); ++i) {
        const QString path = source.filePath(finished[i]);
        const VideoInfo info = get_video_info(path);
        QVERIFY2(std::abs(info.duration - duration) <= FRAME + 1e-6, qPrintable(numbers::fixed(info.duration, 6)));
        QCOMPARE(info.width, 64);
        QVERIFY(!info.has_audio);
        // The branded clip is the one the finished video starts with: the logo shows at its
        // place in the first frame, where the title leaves it visible (about a third).
        const double share = _share_of_colour(_first_frame(path, m_dir->path()), LOGO_INSIDE, LOGO_COLOUR);
        QVERIFY2(logo_first[i] ? share >= 0.2 : share == 0.0, qPrintable(numbers::fixed(share, 3)));
    }
}

void TestEncodeMergePipeline::unreadable_logo_ends_with_reader_error()
{
    const QString logo = test::overlay_path(QStringLiteral("Unbranded.png"));
    QFile file(logo);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("this is not a picture");
    file.close();
    QImageReader reader(logo);
    // The reader has to be asked for the size first: that is when it looks at the bytes and sets
    // its error. Taking the text from Qt itself spares the test from writing out wording that
    // belongs to Qt.
    QVERIFY(reader.size().isEmpty());
    const QString reader_error = reader.errorString();

    _make_clip(QDir(m_source).filePath(QStringLiteral("a.mp4")), 1.0);
    SettingsSection section = _section(m_source, QStringLiteral("Intro"));
    section.set_text(QStringLiteral("brand"), QStringLiteral("Unbranded"));
    const test::WorkflowOutcome outcome = _run(section);
    QCOMPARE(outcome.error, reader_error);
    // Failed, not stopped: the encoded clip stays.
    QCOMPARE(_files(_encoded_dir(m_source)), QStringList{QStringLiteral("a.mp4")});
}

void TestEncodeMergePipeline::first_clip_graph_layout_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QSize>("logo");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("graph");

    // 1152 is three quarters of 1536, and 800x400 grows by 1.44 to 1152x576. Centred, x is (1536 -
    // 1152) / 2 = 192; y is (1536 - 576) / 2 = 480 plus a tenth of the height, 633.6, cut to 633.
    // The title takes 4% of 1536 as its size (61.44, cut to 61) and 20% as its y (307.2, cut to
    // 307).
    QTest::newRow("square frame, wide logo")
        << 1536 << 1536 << QSize(800, 400) << "My Title"
        << "[1:v]scale=1152:576[logo];[0:v][logo]overlay=192:633:format=auto[v1];[v1]drawtext=fontfile='C\\:/Windows/"
           "Fonts/times.ttf':text='My Title':fontcolor=#E8E0E0:fontsize=61:x=(w-text_w)/2:y=307:shadowcolor=black:"
           "shadowx=3:shadowy=3[outv]";
    // A tall logo lifts the picture above the frame; -314.4 truncates toward zero.
    QTest::newRow("tall logo, negative y")
        << 100 << 101 << QSize(10, 100) << "It's"
        << "[1:v]scale=75:750[logo];[0:v][logo]overlay=12:-314:format=auto[v1];[v1]drawtext=fontfile='C\\:/Windows/"
           "Fonts/times.ttf':text='It\\'\\''s':fontcolor=#E8E0E0:fontsize=30:x=(w-text_w)/2:y=20:shadowcolor=black:"
           "shadowx=3:shadowy=3[outv]";
}

// Compares text only and runs no tool. The font path is a fixed one and need not exist, so the
// expected graph is the same on each platform.
void TestEncodeMergePipeline::first_clip_graph_layout()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QSize, logo);
    QFETCH(QString, title);
    QFETCH(QString, graph);
    QCOMPARE(encode_merge::first_clip_graph(width, height, logo, title, QStringLiteral("C:/Windows/Fonts/times.ttf")),
             graph);
}

// Each title holds something that the filter graph, the option list or drawtext's expansion would
// read as syntax: quotes, colons, backslashes, brackets, percent signs. Unescaped, "%{pts}" would
// draw a time stamp instead of these six characters.
void TestEncodeMergePipeline::title_drawn_as_typed_data()
{
    QTest::addColumn<QString>("title");
    QTest::newRow("apostrophe") << "It's";
    QTest::newRow("percent") << "100% sure";
    QTest::newRow("colon") << "a:b";
    QTest::newRow("backslash") << "back\\slash";
    QTest::newRow("ends with backslash") << "ends with \\";
    QTest::newRow("graph punctuation") << "[x];y,z";
    QTest::newRow("double quotes") << "\"quoted\"";
    QTest::newRow("expansion") << "%{pts}";
    QTest::newRow("spaces and letters") << "Only spaces  and letters";
    QTest::newRow("quote after backslash") << "x\\'y'';";
    QTest::newRow("option syntax") << "a=b:text='c'\\:d";
    QTest::newRow("doubled percent") << "50%% off %";
}

// The graph's escaped text= must draw what drawtext draws from the raw title in a file with
// expansion off.
void TestEncodeMergePipeline::title_drawn_as_typed()
{
    QFETCH(QString, title);

    // A still of one colour, so the two renderings can differ only through the title drawn on it.
    QImage still(480, 160, QImage::Format_RGB32);
    still.fill(QColor(20, 40, 90));
    const QString still_path = m_dir->filePath(QStringLiteral("still.png"));
    QVERIFY(still.save(still_path));
    const QString logo_path = m_dir->filePath(QStringLiteral("logo.png"));
    _make_logo(logo_path, 40, 20);
    const QString text_path = m_dir->filePath(QStringLiteral("title.txt"));
    QFile text_file(text_path);
    QVERIFY(text_file.open(QIODevice::WriteOnly));
    // Written without a line end, which drawtext would otherwise take as part of the text.
    text_file.write(title.toUtf8());
    text_file.close();

    const QString font = platform::title_font_path();
    const QString graph = encode_merge::first_clip_graph(480, 160, QSize(40, 20), title, font);
    const QString text_option = QStringLiteral(":text='%1':").arg(escaped_title_text(title));
    // Without this check the test could pass for nothing: if the option were not found, replace()
    // would change nothing, and the graph would be compared with itself.
    QVERIFY(graph.contains(text_option));
    QString reference = graph;
    // The path is an option value too, so its own colons or quotes need escaping; the title in the
    // file needs none, because expansion is off and no graph parser sees it.
    reference.replace(text_option,
                      QStringLiteral(":textfile='%1':expansion=none:").arg(escaped_filter_value(text_path)));

    // Both graphs go through the same still, logo and command, and PNG loses nothing, so the
    // pictures can be compared pixel by pixel.
    const auto render = [&](const QString& filter, const QString& name) {
        const QString out = m_dir->filePath(name);
        run_process(ffmpeg_args({QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"),
                                 QStringLiteral("-i"), still_path, QStringLiteral("-i"), logo_path,
                                 QStringLiteral("-filter_complex"), filter, QStringLiteral("-map"),
                                 QStringLiteral("[outv]"), QStringLiteral("-frames:v"), QStringLiteral("1"), out}));
        return QImage(out).convertToFormat(QImage::Format_RGB32);
    };
    const QImage escaped = render(graph, QStringLiteral("escaped.png"));
    const QImage raw = render(reference, QStringLiteral("raw.png"));
    // Two null images count as equal, so a pair of failed renderings would pass the last check
    // without this one.
    QVERIFY(!escaped.isNull());
    QCOMPARE(escaped.size(), QSize(480, 160));
    QVERIFY(escaped == raw);
}

// Branded clips draw their title with the font file from this path, so it has to name a real file
// on the machine that runs the tests.
void TestEncodeMergePipeline::title_font_is_found()
{
    const QString font = platform::title_font_path();
    QVERIFY2(QFileInfo(font).isFile(), qPrintable(font));
}

void TestEncodeMergePipeline::stop_while_second_brand_merges_data()
{
    QTest::addColumn<bool>("foreign_file");
    QTest::newRow("encoded folder emptied and removed") << false;
    QTest::newRow("a file this run did not write keeps the folder") << true;
}

void TestEncodeMergePipeline::stop_while_second_brand_merges()
{
    QFETCH(bool, foreign_file);

    // With both logos there, the stop finds the most to clear: the encoded clips, two branded ones
    // and the first brand's finished video.
    _make_logo(test::overlay_path(QStringLiteral("Dorvane_overlogo.png")), 40, 20);
    _make_logo(test::overlay_path(QStringLiteral("Unbranded.png")), 40, 20);
    const QDir source(m_source);
    _make_clip(source.filePath(QStringLiteral("a.mp4")), 1.0);
    _make_clip(source.filePath(QStringLiteral("b.mp4")), 1.0);
    const QString music = test::make_audio(1.0);
    const QString encoded_dir = _encoded_dir(m_source);
    // Put into the folder before the run, under the very name the run will use for its encoded
    // clips.
    if (foreign_file) {
        QVERIFY(QDir().mkpath(encoded_dir));
        QFile keep(QDir(encoded_dir).filePath(QStringLiteral("keep.txt")));
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.close();
    }

    SettingsSection section = _section(m_source, QStringLiteral("Intro"));
    section.set_text(QStringLiteral("brand"), QStringLiteral("Both"));
    section.set_text(QStringLiteral("audio_path"), music);
    const test::WorkflowOutcome outcome = _run(section, QStringLiteral("Merging 2 encoded files (Unbranded)"));
    QCOMPARE(outcome.error, QStringLiteral("Process cancelled."));
    // The first brand was finished, music and all, before the stop.
    QVERIFY(outcome.log.contains(QStringLiteral("Adding audio")));

    // Intro_Dor.mp4 was complete but is gone as well: a stop takes back the whole run and not just
    // the step it hit.
    QCOMPARE(_files(m_source), (QStringList{QStringLiteral("a.mp4"), QStringLiteral("b.mp4")}));
    if (foreign_file) {
        // The folder may go only when it is empty; a file from elsewhere keeps both itself and the
        // folder.
        QCOMPARE(_files(encoded_dir), QStringList{QStringLiteral("keep.txt")});
    } else {
        QVERIFY(!QFileInfo::exists(encoded_dir));
    }
}

void TestEncodeMergePipeline::stop_while_branding_keeps_earlier_video()
{
    _make_logo(test::overlay_path(QStringLiteral("Unbranded.png")), 40, 20);
    const QDir source(m_source);
    _make_clip(source.filePath(QStringLiteral("a.mp4")), 1.0);
    // An earlier run's finished video: an mp4 like any other, so it is also encoded here.
    const QString earlier = source.filePath(QStringLiteral("Intro.mp4"));
    _make_clip(earlier, 1.5);
    // The finished video of this run would have the same name, so clearing up by name alone would
    // delete the earlier one. Its bytes are kept to show that it was neither removed nor written
    // again.
    const QByteArray earlier_bytes = test::read_bytes(earlier);
    QVERIFY(!earlier_bytes.isEmpty());

    SettingsSection section = _section(m_source, QStringLiteral("Intro"));
    section.set_text(QStringLiteral("brand"), QStringLiteral("Unbranded"));
    // Stops after encoding and before any merge, when this run has not yet written a finished
    // video of its own.
    const test::WorkflowOutcome outcome = _run(section, QStringLiteral("Adding Unbranded overlay/title to first clip"));
    QCOMPARE(outcome.error, QStringLiteral("Process cancelled."));

    QCOMPARE(_files(m_source), (QStringList{QStringLiteral("Intro.mp4"), QStringLiteral("a.mp4")}));
    QFile file(earlier);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == earlier_bytes);
    QVERIFY(!QFileInfo::exists(_encoded_dir(m_source)));
}

// A stop that lands after the last tool run still removes the run's files, so the run must
// not report them as its result.
void TestEncodeMergePipeline::stop_after_the_last_step_is_no_success()
{
    _make_clip(QDir(m_source).filePath(QStringLiteral("a.mp4")), 1.0);
    _make_clip(QDir(m_source).filePath(QStringLiteral("b.mp4")), 1.0);
    // "Merged None" is the progress text that comes with 100 percent and not a log line, so the
    // flag is set once all the tools have run.
    const test::WorkflowOutcome outcome =
        _run(_section(m_source, QStringLiteral("Late stop")), QStringLiteral("Merged None"));
    QCOMPARE(outcome.error, QStringLiteral("Process cancelled."));
    QVERIFY(outcome.result.isEmpty());
    QCOMPARE(_files(m_source), (QStringList{QStringLiteral("a.mp4"), QStringLiteral("b.mp4")}));
    QVERIFY(!QFileInfo::exists(_encoded_dir(m_source)));
}

void TestEncodeMergePipeline::sources_named_like_outputs_are_kept_data()
{
    QTest::addColumn<QString>("taken"); // a source clip besides a.mp4
    QTest::addColumn<bool>("music");
    QTest::addColumn<QString>("stop_at");  // empty: runs to the end
    QTest::addColumn<QString>("finished"); // the finished video's name, when not stopped
    QTest::addColumn<QString>("line");     // what the log says about the taken name; empty: nothing

    const QString finished_taken = QStringLiteral("My_Clip.mp4 exists already: writing My_Clip (1).mp4 instead.");
    // The silent intermediate only ever has a temporary name, so no source can be in its way.
    const QString silent_taken;
    QTest::newRow("finished name") << "My_Clip.mp4" << false << ""
                                   << "My_Clip (1).mp4" << finished_taken;
    // `finished` is empty in the rows that stop: only a.mp4 and the taken name may then be left in
    // the folder.
    QTest::newRow("finished name, stopped while merging") << "My_Clip.mp4" << false << "Merging 2 encoded files (None)"
                                                          << "" << finished_taken;
    QTest::newRow("intermediate name") << "My_Clip.noaudio.mp4" << true << ""
                                       << "My_Clip.mp4" << silent_taken;
    QTest::newRow("intermediate name, stopped while adding music") << "My_Clip.noaudio.mp4" << true << "Adding audio"
                                                                   << "" << silent_taken;
}

void TestEncodeMergePipeline::sources_named_like_outputs_are_kept()
{
    QFETCH(QString, taken);
    QFETCH(bool, music);
    QFETCH(QString, stop_at);
    QFETCH(QString, finished);
    QFETCH(QString, line);

    const QDir source(m_source);
    _make_clip(source.filePath(QStringLiteral("a.mp4")), 1.0);
    // Its name ends in .mp4, so it is a source of this run as well as in the way of an output;
    // that is why the merge line counts two files.
    _make_clip(source.filePath(taken), 1.5);
    const QByteArray taken_bytes = test::read_bytes(source.filePath(taken));
    SettingsSection section = _section(m_source, QStringLiteral("My Clip"));
    if (music) {
        section.set_text(QStringLiteral("audio_path"), test::make_audio(1.0));
    }

    const test::WorkflowOutcome outcome = _run(section, stop_at);
    if (line.isEmpty()) {
        QCOMPARE(outcome.log.filter(QStringLiteral("exists already")), QStringList());
    } else {
        QVERIFY2(outcome.log.contains(line), qPrintable(outcome.log.join(QLatin1Char('\n'))));
    }
    QVERIFY(test::read_bytes(source.filePath(taken)) == taken_bytes);
    QStringList files{QStringLiteral("a.mp4"), taken};
    if (stop_at.isEmpty()) {
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QCOMPARE(outcome.result, QDir::toNativeSeparators(source.filePath(finished)));
        // The finished video has sound exactly when music was given, since the clips themselves
        // are made without any.
        QCOMPARE(get_video_info(source.filePath(finished)).has_audio, music);
        files << finished;
    } else {
        QCOMPARE(outcome.error, QStringLiteral("Process cancelled."));
    }
    // Sorted case-sensitively to match _files(), where the capital M comes before the small a.
    files.sort();
    QCOMPARE(_files(m_source), files);
}

void TestEncodeMergePipeline::short_clips_fade_for_their_length_data()
{
    // Clip lengths in frames at 24 fps, and the finished length the arithmetic gives with a
    // fade of 10 frames: each join fades for at most its incoming clip's length, so a short
    // clip is taken whole into the fade before it and adds nothing.
    QTest::addColumn<QList<int>>("frames");
    // Running totals in frames: 24 + 5 - 5 = 24, then 24 + 36 - 10 = 50, and a last clip of 3 adds
    // 3 - 3 = 0. The one-frame row goes 24 + 1 - 1 = 24 and ends at 50 too. A full fade into the
    // 5-frame clip would give 24 + 5 - 10 = 19 instead.
    QTest::addColumn<int>("finished"); // frames
    // Joins: 5 of 5 (offset 19), then 10 (offset 14 + 36).
    QTest::newRow("short second clip") << QList<int>{24, 5, 36} << 50;
    // As above, then 3 of 3 at offset 47.
    QTest::newRow("short second and last clip") << QList<int>{24, 5, 36, 3} << 50;
    // A single frame fades for that one frame.
    QTest::newRow("one-frame second clip") << QList<int>{24, 1, 36} << 50;
}

void TestEncodeMergePipeline::short_clips_fade_for_their_length()
{
    QFETCH(QList<int>, frames);
    QFETCH(int, finished);
    const QDir source(m_source);
    for (int i = 0; i < frames.size(); ++i) {
        // Divided by 24.0 and not by 24, since whole-number division would make a 5-frame clip 0 s
        // long.
        _make_clip(source.filePath(QChar(u'a' + i) + QStringLiteral(".mp4")), frames[i] / 24.0);
    }
    SettingsSection section = _section(m_source, QStringLiteral("Short"));
    section.set_integer(QStringLiteral("cross_x"), 10);

    const test::WorkflowOutcome outcome = _run_within(section, 60);
    QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error + outcome.log.join(QLatin1Char('\n'))));
    const double video = _stream_duration(source.filePath(QStringLiteral("Short.mp4")), QStringLiteral("video"));
    QVERIFY2(std::abs(video - finished * FRAME) <= FRAME + 1e-6, qPrintable(numbers::fixed(video, 6)));
}

void TestEncodeMergePipeline::whole_numbers_beyond_int_are_kept()
{
    // 3000000000 cut to int would be -1294967296, in the folder name and the scale filter.
    _make_clip(QDir(m_source).filePath(QStringLiteral("a.mp4")), 1.0);
    SettingsSection section = _section(m_source, QStringLiteral("Wide"));
    section.set_integer(QStringLiteral("width"), 3000000000LL);
    const test::WorkflowOutcome outcome = _run(section);
    QVERIFY(!outcome.error.isEmpty()); // ffmpeg's own refusal
    const QString folder = QDir(m_source).filePath(QStringLiteral("2026-03-07_3000000000_48_24"));
    QVERIFY2(QFileInfo(folder).isDir(), qPrintable(QDir(m_source).entryList().join(QLatin1Char(' '))));
    // value(0) gives an empty text when no command was logged, so the next check fails with a
    // message instead of reading past the end of the list.
    const QString command = outcome.log.filter(QStringLiteral("Running: ")).value(0);
    QVERIFY2(command.contains(
                 QStringLiteral("scale=3000000000:48:force_original_aspect_ratio=increase,crop=3000000000:48")),
             qPrintable(command));
}

void TestEncodeMergePipeline::relative_folder_named_like_an_option()
{
    // Typed by hand, relative to the working folder: no tool may read a path as an option.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    const QString folder = m_dir->filePath(QStringLiteral("-clips"));
    QVERIFY(QDir().mkpath(folder));
    _make_clip(QDir(folder).filePath(QStringLiteral("a.mp4")), 1.0);
    _make_clip(QDir(folder).filePath(QStringLiteral("b.mp4")), 1.0);
    // Folder and music are both given as relative names starting with a dash, the form a command
    // line would take for an option.
    test::copy_fixture(test::make_audio(2.0), m_dir->path(), QStringLiteral("-music.m4a"));
    SettingsSection section = _section(QStringLiteral("-clips"), QStringLiteral("Intro"));
    section.set_text(QStringLiteral("audio_path"), QStringLiteral("-music.m4a"));

    const test::WorkflowOutcome outcome = _run(section);
    // The working folder belongs to the whole process, and m_dir is deleted after the test. It is
    // put back before the checks on the outcome, which leave the function when they fail.
    QDir::setCurrent(before);
    QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error + outcome.log.join(QLatin1Char('\n'))));
    const QString finished = QDir(folder).filePath(QStringLiteral("Intro.mp4"));
    // The folder went in as a relative path, yet the result has to be the full one.
    QCOMPARE(outcome.result, QDir::toNativeSeparators(finished));
    QVERIFY(get_video_info(finished).has_audio);
}

void TestEncodeMergePipeline::a_size_beyond_int_is_used_as_stored()
{
    // 2^32 + 64: cut to 32 bits it would quietly become a 64-pixel width.
    const std::int64_t width = (std::int64_t(1) << 32) + 64;
    _make_clip(QDir(m_source).filePath(QStringLiteral("a.mp4")), 1.0);
    SettingsSection section = _section(m_source, QStringLiteral("Intro"));
    section.set_integer(QStringLiteral("width"), width);

    const test::WorkflowOutcome outcome = _run(section);
    QVERIFY2(!outcome.error.isEmpty(), qPrintable(outcome.result));
    // The one clip gives one encode command, and the full width has to stand in it.
    QVERIFY(outcome.log.filter(QStringLiteral("scale=4294967360:48:")).size() == 1);
    QVERIFY(!QFileInfo::exists(QDir(m_source).filePath(QStringLiteral("Intro.mp4"))));
    // This folder name has the width 64, so it would exist only if the number had been cut on its
    // way to the name.
    QVERIFY(!QFileInfo::exists(_encoded_dir(m_source)));
}

void TestEncodeMergePipeline::clips_encoded_side_by_side_match_one_at_a_time()
{
    // Different lengths, so encodes going side by side end out of order.
    const QString alone = m_dir->filePath(QStringLiteral("alone"));
    const QString together = m_dir->filePath(QStringLiteral("together"));
    for (const QString& folder : {alone, together}) {
        QVERIFY(QDir().mkpath(folder));
        _make_clip(QDir(folder).filePath(QStringLiteral("a.mp4")), 1.5);
        _make_clip(QDir(folder).filePath(QStringLiteral("b.mp4")), 0.5);
        _make_clip(QDir(folder).filePath(QStringLiteral("c.mp4")), 1.0);
        _make_clip(QDir(folder).filePath(QStringLiteral("d.mp4")), 0.5);
    }
    // The first run does one encode at a time and is the reference; 0 lifts the limit again for
    // the second.
    limit_runs_at_once(1);
    // The limit outlives this test, so the guard lifts it even when a check returns early.
    const auto unlimited = qScopeGuard([] { limit_runs_at_once(0); });
    const test::WorkflowOutcome one = _run(_section(alone, QStringLiteral("Side by side")));
    limit_runs_at_once(0);
    const test::WorkflowOutcome many = _run(_section(together, QStringLiteral("Side by side")));
    QVERIFY2(one.error.isEmpty(), qPrintable(one.error));
    QVERIFY2(many.error.isEmpty(), qPrintable(many.error));

    // The lines as the user reads them, the folder's name aside; ffmpeg's status lines tell
    // its speed.
    const auto shown = [](const test::WorkflowOutcome& outcome, const QString& folder) {
        QStringList lines;
        // Each line is taken as a copy because replace() changes it in place. With the folder's
        // name swapped for a marker, the logs of two different folders can be compared.
        for (QString line : outcome.log) {
            if (!line.startsWith(QLatin1String("frame="))) {
                lines << line.replace(QDir::toNativeSeparators(folder), QStringLiteral("{folder}"));
            }
        }
        return lines;
    };
    // Encodes that end out of order must still be reported in clip order, both in the log and in
    // the progress.
    QCOMPARE(shown(many, together), shown(one, alone));
    QCOMPARE(many.progress, one.progress);
    const auto same_files = [](const QString& a, const QString& b) {
        // Names first: the loop walks the files of one folder and opens the same names in the
        // other.
        QCOMPARE(_files(a), _files(b));
        for (const QString& name : _files(a)) {
            QVERIFY2(test::read_bytes(QDir(a).filePath(name)) == test::read_bytes(QDir(b).filePath(name)),
                     qPrintable(name));
        }
    };
    same_files(_encoded_dir(together), _encoded_dir(alone));
    // Takes in the finished video and the source clips, so it also shows that the sources came
    // through both runs alike.
    same_files(together, alone);
}

void TestEncodeMergePipeline::first_clip_that_cannot_go_is_named_data()
{
    // One kind per clip, a.mp4 onwards: a clip of 1 s (24 frames) or 0.5 s (12 frames), sound
    // only, or bytes no tool reads.
    QTest::addColumn<QStringList>("kinds");
    QTest::addColumn<int>("truncate");
    QTest::addColumn<QString>("message");

    // Two clips are bad, and the one earlier in the list has to be named, whichever check fails
    // first when they run side by side.
    QTest::newRow("sound only before unreadable")
        << QStringList{"clip", "sound", "junk", "clip"} << 0 << "b.mp4 has no video stream.";
    // Only the start of the message is given, since the rest is the reading tool's own text; the
    // test compares with startsWith() for that reason.
    QTest::newRow("unreadable before sound only") << QStringList{"clip", "junk", "sound", "clip"} << 0 << "b.mp4: ";
    // A cut of 18 frames leaves something of a 24-frame clip, so a.mp4 passes; b.mp4 has 12 frames
    // and is the first that cannot go, before the sound-only c.mp4 and the equally short d.mp4.
    QTest::newRow("too short for the cut before sound only")
        << QStringList{"clip", "short", "sound", "short"} << 18
        << "Truncate (18 frames) is not shorter than b.mp4 (12 frames).";
    // The clips before it are all good, so the run must not settle for the first few results.
    QTest::newRow("the last clip") << QStringList{"clip", "clip", "clip", "sound"} << 0 << "d.mp4 has no video stream.";
}

void TestEncodeMergePipeline::first_clip_that_cannot_go_is_named()
{
    QFETCH(QStringList, kinds);
    QFETCH(int, truncate);
    QFETCH(QString, message);

    const QString alone = m_dir->filePath(QStringLiteral("alone"));
    const QString together = m_dir->filePath(QStringLiteral("together"));
    for (const QString& folder : {alone, together}) {
        QVERIFY(QDir().mkpath(folder));
        for (qsizetype i = 0; i < kinds.size(); ++i) {
            const QString path = QDir(folder).filePath(QStringLiteral("%1.mp4").arg(QChar(char16_t(u'a' + i))));
            const QString& kind = kinds.at(i);
            if (kind == QLatin1String("sound")) {
                // Sound in an mp4 container: the name passes as a clip, and only a look at the
                // streams shows that there is no picture.
                test::copy_fixture(test::make_audio(1.0, QStringLiteral("mp4")), folder, QFileInfo(path).fileName());
            } else if (kind == QLatin1String("junk")) {
                QFile junk(path);
                QVERIFY(junk.open(QIODevice::WriteOnly));
                junk.write("no picture in here");
            } else {
                _make_clip(path, kind == QLatin1String("short") ? 0.5 : 1.0);
            }
        }
    }
    // Taken from one folder and compared with the other at the end; both were filled alike.
    const QStringList before = QDir(alone).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const auto run = [truncate](const QString& folder) {
        SettingsSection section = _section(folder, QStringLiteral("Named clip"));
        section.set_integer(QStringLiteral("truncate"), truncate);
        return _run(section);
    };
    limit_runs_at_once(1);
    const auto unlimited = qScopeGuard([] { limit_runs_at_once(0); });
    const test::WorkflowOutcome one = run(alone);
    limit_runs_at_once(0);
    const test::WorkflowOutcome many = run(together);

    QVERIFY2(one.error.startsWith(message), qPrintable(one.error));
    QCOMPARE(many.error, one.error);
    QStringList lines = many.log;
    // The messages contain the source folder, so one folder's name is put in place of the other
    // before the logs are compared.
    lines.replaceInStrings(QDir::toNativeSeparators(together), QDir::toNativeSeparators(alone));
    QCOMPARE(lines, one.log);
    QCOMPARE(many.progress, one.progress);
    // No encoded folder may be left in the source folder after a run that ends on a bad clip.
    QCOMPARE(QDir(together).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

// No widget or window is needed: the pictures are plain QImages, and ffmpeg draws the titles, so
// QCoreApplication is enough and the tests run without a display.
QTEST_GUILESS_MAIN(TestEncodeMergePipeline)
#include "tst_encode_merge_pipeline.moc"
