// Every video workflow over clips as phones and cameras make them: turned pictures, odd sizes,
// side-by-side 3D of an odd width, PCM sound in MOV, sound that outlasts the picture, 10-bit,
// HEVC and variable frame rate. Each output is read back for what a player meets: the size it
// shows, the pixel format, the sound codec, and whether sound and picture end together.

#include "core/config.h"
#include "core/numbers.h"
#include "core/resources.h"
#include "media/ffprobe_json.h"
#include "media/frame_index.h"
#include "media/probe.h"
#include "tabs/duplicate_speed_up_pipeline.h"
#include "tabs/encode_brand_pipeline.h"
#include "tabs/encode_merge_pipeline.h"
#include "tabs/interpolate_pipeline.h"
#include "tabs/trim_clip_cut.h"

#include "support/files.h"
#include "support/fixtures.h"
#include "support/workflow.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace kvs;

namespace {

using Outcome = test::WorkflowOutcome;

// What a player meets in a written file.
struct Played
{
    // The zeros stand for what was not found: a file without sound keeps sound_end at 0, so
    // check_ends_together fails on it instead of passing by chance.
    int width = 0;
    int height = 0;
    QString pix_fmt;
    // The tests compare this with a list of one codec, so a second sound stream in an output fails
    // them too.
    QStringList sound;
    double picture_end = 0.0;
    double sound_end = 0.0;
    double fps = 25.0;
};

// ffprobe writes times as JSON strings such as "1.000000". A missing key, a value that is not a
// string and a text that does not parse all count as 0.
double _number(const nlohmann::json& stream, const char* key)
{
    const auto it = stream.find(key);
    if (it == stream.end() || !it->is_string()) {
        return 0.0;
    }
    return numbers::parse_finite(QString::fromStdString(it->get<std::string>())).value_or(0.0);
}

// Reads the file twice: get_video_info gives the size, the sound codecs and the frame rate, and a
// separate ffprobe call gives the pixel format and the times from which both ends are worked out.
Played _played(const QString& path)
{
    const VideoInfo info = get_video_info(path);
    Played played;
    played.width = info.width;
    played.height = info.height;
    played.sound = info.audio_codecs;
    played.fps = info.fps;
    // One call asks for streams and packets together. The packets of all streams come in one list,
    // which is why each carries its stream_index.
    const nlohmann::json document = ffprobe_json(
        path,
        QStringLiteral(
            "stream=index,codec_type,pix_fmt,start_time,duration:packet=stream_index,pts_time,duration_time"));
    // Stays -1 without a video stream. A packet without an index counts as -2 below, so the two
    // defaults cannot match each other.
    int picture = -1;
    for (const nlohmann::json& stream : document.value("streams", nlohmann::json::array())) {
        const std::string type = stream.value("codec_type", std::string());
        // An empty pix_fmt doubles as "no picture found yet", so a later video stream, such as a
        // cover image, does not replace the first.
        if (type == "video" && played.pix_fmt.isEmpty()) {
            played.pix_fmt = QString::fromStdString(stream.value("pix_fmt", std::string()));
            picture = stream.value("index", -1);
        } else if (type == "audio") {
            // With several sound streams the latest end counts. The start is added because a
            // stream that begins at 0.1 s and lasts 0.9 s ends at 1.0 s.
            played.sound_end = std::max(played.sound_end, _number(stream, "start_time") + _number(stream, "duration"));
        }
    }
    // The picture ends where its last shown frame does. The stream's duration adds up the gaps
    // between stored packets, which with reordered pictures at a varying rate misses the gaps at
    // the end (an MP4 whose presented track lasts 0.68 s reports 0.60 s).
    for (const nlohmann::json& packet : document.value("packets", nlohmann::json::array())) {
        if (packet.value("stream_index", -2) == picture) {
            // Packets come in the order they are decoded, so the last one need not be shown last.
            // With times 0.00, 0.08, 0.04 and 0.04 s each, the last packet ends at 0.08 s but the
            // picture ends at 0.12 s, which the maximum finds.
            played.picture_end =
                std::max(played.picture_end, _number(packet, "pts_time") + _number(packet, "duration_time"));
        }
    }
    return played;
}

// The failure text of the checks below. All values go into one arg call, so a percent sign inside
// one of them is not taken for a placeholder.
QString _describe(const Played& played)
{
    return QStringLiteral("%1x%2 %3 sound [%4] picture ends %5 s, sound ends %6 s")
        .arg(numbers::integer(played.width), numbers::integer(played.height), played.pix_fmt,
             played.sound.join(QStringLiteral(", ")), numbers::fixed(played.picture_end, 3),
             numbers::fixed(played.sound_end, 3));
}

// The error alone seldom tells which step went wrong, so a failed check prints the whole log after
// it.
QString _all(const Outcome& outcome)
{
    return outcome.error + QLatin1Char('\n') + outcome.log.join(QLatin1Char('\n'));
}

// Draws a half-transparent red block with a clear border one pixel wide: at 40x10 the block is
// 38x8. A failed QVERIFY in here marks the test as failed but returns only from this function, so
// the caller goes on.
void _make_picture(const QString& path, int width, int height)
{
    // The format needs an alpha channel for the clear border, and a new QImage holds undefined
    // pixels until it is filled.
    QImage picture(width, height, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.fillRect(1, 1, width - 2, height - 2, QColor(255, 40, 40, 160));
    // Painting has to be over before the image is saved.
    painter.end();
    QVERIFY(picture.save(path));
}

// The corpus: each clip about a second long, with sound unless said otherwise; with
// `sound_only`, a file without a picture too, which the workflow refuses by name.
void _corpus(bool sound_only = false)
{
    // The rows below stream their values in the order of these columns; a new column needs a value
    // in every row.
    QTest::addColumn<QString>("clip");
    QTest::addColumn<int>("width"); // as a player shows it; 0 for a file without a picture
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("is_3d");
    QTest::addColumn<QString>("sound");    // the source's sound codec
    QTest::addColumn<bool>("sound_short"); // the sound stops a second before the picture

    // Takes the description by value, so it can switch the sound on for each row without the row
    // saying so. The rows with a long or short sound have makers of their own.
    const auto clip = [](test::VideoSpec desc) {
        desc.audio = true;
        return test::make_video(desc);
    };
    // Stored as 64x48. A turn by 90 or 270 swaps the sides, so a player shows 48x64; a turn by 180
    // leaves 64x48.
    for (const int turn : {90, 180, 270}) {
        const bool portrait = turn != 180;
        QTest::addRow("rotated %d", turn) << clip({.width = 64, .height = 48, .rotation = turn}) << (portrait ? 48 : 64)
                                          << (portrait ? 64 : 48) << false << "aac" << false;
    }
    // 4:2:0 shares one colour sample between two columns and two rows, which odd sizes do not fit,
    // so the odd clips are made in 4:4:4. A workflow that encodes has to give 642x360 here.
    QTest::newRow("odd 641x359") << clip({.width = 641, .height = 359, .pix_fmt = QStringLiteral("yuv444p")}) << 641
                                 << 359 << false << "aac" << false;
    // Stored as 47x63 and shown as 63x47, so an encode gives 64x48. Turning and rounding up meet
    // in this one clip.
    QTest::newRow("odd 63x47 turned 90") << clip(
        {.width = 47, .height = 63, .pix_fmt = QStringLiteral("yuv444p"), .rotation = 90})
                                         << 63 << 47 << false << "aac" << false;
    // The only 3D row. 1921 columns do not split into two equal eyes; rounded up to 1922, each eye
    // is 961 wide.
    QTest::newRow("side by side 1921 wide") << clip({.width = 1921, .height = 90, .pix_fmt = QStringLiteral("yuv444p")})
                                            << 1921 << 90 << true << "aac" << false;
    QTest::newRow("PCM sound in MOV") << clip(
        {.suffix = QStringLiteral("mov"), .audio_codec = QStringLiteral("pcm_s16le")})
                                      << 64 << 48 << false << "pcm_s16le" << false;
    // sound_short stays false: here the sound has to be cut, not padded.
    QTest::newRow("sound 1 s longer than the picture")
        << test::make_video_with_long_sound({.seconds = 1.0}, 2.0) << 64 << 48 << false << "aac" << false;
    // Two seconds of picture over one second of sound. The encode_brand test relies on that gap of
    // exactly one second in the log line it looks for.
    QTest::newRow("sound 1 s shorter than the picture")
        << test::make_video_with_short_sound({.seconds = 2.0}, 1.0) << 64 << 48 << false << "aac" << true;
    QTest::newRow("PCM sound in MOV 1 s shorter than the picture") << test::make_video_with_short_sound(
        {.seconds = 2.0, .suffix = QStringLiteral("mov"), .audio_codec = QStringLiteral("pcm_s16le")}, 1.0)
                                                                   << 64 << 48 << false << "pcm_s16le" << true;
    QTest::newRow("10-bit") << clip({.pix_fmt = QStringLiteral("yuv420p10le")}) << 64 << 48 << false << "aac" << false;
    QTest::newRow("HEVC") << clip({.video_codec = QStringLiteral("libx265")}) << 64 << 48 << false << "aac" << false;
    QTest::newRow("variable frame rate") << clip({.variable_rate = true}) << 64 << 48 << false << "aac" << false;
    // Width 0 is the mark by which the tests know this row and expect a refusal instead of a file.
    if (sound_only) {
        QTest::newRow("sound only") << test::make_audio(1.0, QStringLiteral("mp4")) << 0 << 0 << false << "aac"
                                    << false;
    }
}

// What a workflow says of a file without a picture.
QString _no_picture(const QString& video)
{
    return QStringLiteral("%1 has no video stream.").arg(QFileInfo(video).fileName());
}

// One duplicate pass, one final clip, no crop.
Outcome _duplicate_speed_up(const QString& folder)
{
    SettingsSection section;
    section.set_text(QStringLiteral("folder_path"), folder);
    section.set_integer(QStringLiteral("duplicates"), 1);
    section.set_integer(QStringLiteral("speed_up"), 12);
    section.set_integer(QStringLiteral("final"), 1);
    section.set_integer(QStringLiteral("final_speed"), 70);
    SettingsSection crop;
    for (const char* side : {"top", "bottom", "left", "right"}) {
        crop.set_integer(QString::fromLatin1(side), 0);
    }
    section.set_child(QStringLiteral("crop"), crop);
    return test::run_workflow([&](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
        return QVariant(
            duplicate_speed_up::run_pipeline(duplicate_speed_up::read_options(section), cancel, log, progress));
    });
}

// Sizes are zero or more: 641 gives 642, 48 stays 48.
int _even_up(int size)
{
    return size + size % 2;
}

// Covers just the two codecs of the corpus, aac and pcm_s16le. A clip with another codec that MP4
// can hold needs a change here, or the tests expect it to be encoded.
bool _holds_in_mp4(const QString& codec)
{
    return codec == QLatin1String("aac");
}

} // namespace

// Qt Test runs initTestCase once, then asks each test's _data function for its rows and calls init
// and cleanup around every row. So each row begins with an empty folder of its own and freshly
// drawn brand pictures, and leaves nothing to the next.
class TestCameraClips : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void encode_brand_data();
    void encode_brand();
    void interpolate_faster_data();
    void interpolate_faster();
    void encode_merge_over_the_corpus_data();
    void encode_merge_over_the_corpus();
    void duplicate_speed_up_data();
    void duplicate_speed_up();
    void trim_clip_data();
    void trim_clip();
    void named_errors_data();
    void named_errors();

private:
    void check_ends_together(const Played& played);

    // Holds the copied clips and what the workflows write beside them; resetting it deletes them
    // all.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestCameraClips::initTestCase()
{
    // The clips are made once, before the first table asks for them.
    QVERIFY(QFileInfo::exists(test::make_video()));
}

void TestCameraClips::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Unlike m_dir, this folder is the same for all rows and outlives a run that was broken off,
    // so it is emptied before the pictures are drawn.
    QDir(ResourceLocator().overlays_dir()).removeRecursively();
    QVERIFY(QDir().mkpath(ResourceLocator().overlays_dir()));
    // The part before the underscore is the brand name that encode_brand asks for. Both pictures
    // fit into the narrowest clip of the corpus, which is 48 wide.
    _make_picture(test::overlay_path(QStringLiteral("Acme_overlogo.png")), 40, 10);
    _make_picture(test::overlay_path(QStringLiteral("Acme_watermark.png")), 20, 4);
}

// Qt Test calls this after a failed row as well, so the brand pictures do not stay behind.
void TestCameraClips::cleanup()
{
    QDir(ResourceLocator().overlays_dir()).removeRecursively();
    m_dir.reset();
}

// A failed check returns from this function only; the calling test goes on to its next line.
void TestCameraClips::check_ends_together(const Played& played)
{
    // The ends may differ by one frame and a millisecond, at 25 fps 0.041 s. AAC is stored in
    // blocks of 1024 samples, so it cannot be expected to end exactly where a frame does.
    QVERIFY2(std::abs(played.sound_end - played.picture_end) <= 1.0 / played.fps + 1e-3, qPrintable(_describe(played)));
}

void TestCameraClips::encode_brand_data()
{
    _corpus(true);
}

void TestCameraClips::encode_brand()
{
    QFETCH(QString, clip);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, is_3d);
    QFETCH(QString, sound);
    QFETCH(bool, sound_short);

    // Each clip both ways: with the intro its sound is made anew, without it the source's is copied.
    for (const bool logo : {true, false}) {
        const QString video = test::copy_fixture(clip, m_dir->path());
        SettingsSection section;
        section.set_text(QStringLiteral("video_path"), video);
        section.set_text(QStringLiteral("brand"), QStringLiteral("Acme"));
        section.set_boolean(QStringLiteral("include_logo"), logo);
        section.set_boolean(QStringLiteral("include_watermark"), true);
        section.set_boolean(QStringLiteral("is_3d"), is_3d);
        const Outcome outcome =
            test::run_workflow([&](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
                return QVariant(encode_brand::run_pipeline(encode_brand::read_options(section), cancel, log, progress));
            });
        // The refusal has to come before any work: no running line in the log and no output
        // folder. The loop goes on, so the row is checked with and without the intro.
        if (width == 0) {
            QCOMPARE(outcome.error, _no_picture(video));
            QVERIFY2(outcome.running_lines().isEmpty(), qPrintable(_all(outcome)));
            QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("Branded"))));
            continue;
        }
        QVERIFY2(outcome.error.isEmpty(), qPrintable(_all(outcome)));

        const int even_width = _even_up(width);
        const int even_height = _even_up(height);
        // The log names the source's size only if it was changed: 641x359 gives "Frame size:
        // 642x360 (641x359 rounded up to even)", 64x48 just "Frame size: 64x48".
        const QString size_line = even_width == width && even_height == height
            ? QStringLiteral("Frame size: %1x%2").arg(width).arg(height)
            : QStringLiteral("Frame size: %1x%2 (%3x%4 rounded up to even)")
                  .arg(even_width)
                  .arg(even_height)
                  .arg(width)
                  .arg(height);
        QVERIFY2(outcome.steps().contains(size_line), qPrintable(_all(outcome)));

        const Played played = _played(outcome.result);
        QCOMPARE(played.width, even_width);
        QCOMPARE(played.height, even_height);
        QCOMPARE(played.pix_fmt, QStringLiteral("yuv420p"));
        // AAC in every case: made anew with the intro, and without it either copied from an AAC
        // source or encoded from PCM.
        QCOMPARE(played.sound, QStringList{QStringLiteral("aac")});
        // The short sound is asked first, because it is encoded even when its codec could be
        // copied: a copy cannot be padded with silence. With the intro no line about the sound is
        // checked.
        if (!logo && sound_short) {
            QVERIFY2(outcome.log.contains(QStringLiteral("Sound: %1 ends 1.000 s before the picture; encoding it to "
                                                         "AAC 192k with silence to the end")
                                              .arg(sound)),
                     qPrintable(_all(outcome)));
        } else if (!logo && _holds_in_mp4(sound)) {
            QVERIFY(outcome.log.contains(QStringLiteral("Sound: copying %1 unchanged").arg(sound)));
        } else if (!logo) {
            QVERIFY(outcome.log.contains(
                QStringLiteral("Sound: %1 cannot be copied into MP4; encoding it to AAC 192k").arg(sound)));
        }
        check_ends_together(played);
        // Clears the first round's output, so the second round cannot meet it or be judged by it.
        QDir(m_dir->filePath(QStringLiteral("Branded"))).removeRecursively();
    }
}

void TestCameraClips::interpolate_faster_data()
{
    _corpus(true);
}

void TestCameraClips::interpolate_faster()
{
    QFETCH(QString, clip);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, sound);

    // Faster than recorded: the copied sound would outlast the shortened picture.
    const QString video = test::copy_fixture(clip, m_dir->path());
    // At 150 percent a picture of 1 s lasts 0.667 s, so a sound left at 1 s would miss the allowed
    // 0.041 s by far. The 2 s picture with 1 s of sound shrinks to 1.333 s and still needs
    // padding.
    const interpolate::Options options{.mode = QStringLiteral("File"), .path = video, .speed_percent = 150, .fps = 25};
    const Outcome outcome =
        test::run_workflow([&](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
            return QVariant(interpolate::run_pipeline(options, cancel, log, progress));
        });
    if (width == 0) {
        QCOMPARE(outcome.error, _no_picture(video));
        QVERIFY2(outcome.running_lines().isEmpty(), qPrintable(_all(outcome)));
        // The source is the only entry left: a refused run makes no folder either.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QFileInfo(video).fileName()});
        return;
    }
    QVERIFY2(outcome.error.isEmpty(), qPrintable(_all(outcome)));

    // The folder is named after speed and frame rate, and the file keeps its name and suffix, so a
    // MOV is written as a MOV.
    const QString output = QDir(m_dir->filePath(QStringLiteral("150_25fps"))).filePath(QFileInfo(video).fileName());
    const Played played = _played(output);
    QCOMPARE(played.width, _even_up(width));
    QCOMPARE(played.height, _even_up(height));
    QCOMPARE(played.pix_fmt, QStringLiteral("yuv420p"));
    // A MOV holds PCM; an MP4 gets AAC.
    // A short sound is padded with silence, so it is made anew.
    QFETCH(bool, sound_short);
    const bool mp4 = output.endsWith(QLatin1String(".mp4"));
    // An AAC clip keeps aac, the PCM clip in MOV keeps pcm_s16le, and the same kind of clip with a
    // short sound becomes aac.
    QCOMPARE(played.sound, QStringList{sound_short || (mp4 && !_holds_in_mp4(sound)) ? QStringLiteral("aac") : sound});
    check_ends_together(played);
}

void TestCameraClips::encode_merge_over_the_corpus_data()
{
    // The ten clips last about eleven seconds at most, so 1 s of music is well short of the merge
    // and 30 s well past it.
    QTest::addColumn<double>("music"); // seconds of the music laid under the merge; 0 for none

    QTest::newRow("no music") << 0.0;
    QTest::newRow("music shorter than the merge") << 1.0;
    QTest::newRow("music longer than the merge") << 30.0;
}

void TestCameraClips::encode_merge_over_the_corpus()
{
    QFETCH(double, music);

    // The whole corpus as one folder of .mp4 clips (a camera's MOV under an .mp4 name too).
    const QTemporaryDir folder(m_dir->filePath(QStringLiteral("clips-XXXXXX")));
    QVERIFY(folder.isValid());
    QStringList clips;
    const auto add = [&](const QString& path) { clips << path; };
    for (const int turn : {90, 180, 270}) {
        add(test::make_video({.audio = true, .rotation = turn}));
    }
    add(test::make_video({.width = 641, .height = 359, .audio = true, .pix_fmt = QStringLiteral("yuv444p")}));
    add(test::make_video({.audio = true, .suffix = QStringLiteral("mov"), .audio_codec = QStringLiteral("pcm_s16le")}));
    add(test::make_video({.audio = true, .pix_fmt = QStringLiteral("yuv420p10le")}));
    add(test::make_video({.audio = true, .video_codec = QStringLiteral("libx265")}));
    add(test::make_video({.audio = true, .variable_rate = true}));
    add(test::make_video_with_long_sound({.seconds = 1.0}, 2.0));
    add(test::make_video_with_short_sound({.seconds = 2.0}, 1.0));
    for (int i = 0; i < clips.size(); ++i) {
        // Two digits with a leading zero, 00.mp4 to 09.mp4, make the order by name the order of
        // the list.
        test::copy_fixture(clips.at(i), folder.path(), QStringLiteral("%1.mp4").arg(i, 2, 10, QLatin1Char('0')));
    }

    SettingsSection section;
    section.set_text(QStringLiteral("source_folder"), folder.path());
    // An empty path stands for no music.
    section.set_text(QStringLiteral("audio_path"), music > 0.0 ? test::make_audio(music) : QString());
    section.set_text(QStringLiteral("title"), QStringLiteral("Camera day"));
    // One small frame for all clips, so the portrait, the odd and the plain ones all have to be
    // fitted to the same 64x48.
    section.set_integer(QStringLiteral("width"), 64);
    section.set_integer(QStringLiteral("height"), 48);
    section.set_integer(QStringLiteral("fps"), 25);
    section.set_integer(QStringLiteral("cross_x"), 5);
    section.set_integer(QStringLiteral("truncate"), 0);
    section.set_text(QStringLiteral("brand"), QStringLiteral("None"));
    section.set_text(QStringLiteral("brand_intro_mode"), QStringLiteral("Overlay on first"));
    const Outcome outcome =
        test::run_workflow([&](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
            return QVariant(encode_merge::run_pipeline(encode_merge::read_options(section), cancel, log, progress,
                                                       QDate::currentDate()));
        });
    QVERIFY2(outcome.error.isEmpty(), qPrintable(_all(outcome)));
    const Played played = _played(outcome.result);
    QCOMPARE(played.width, 64);
    QCOMPARE(played.height, 48);
    QCOMPARE(played.pix_fmt, QStringLiteral("yuv420p"));
    // The clips' own sound does not reach the merge: without music the result has no sound stream,
    // although every clip has one. With music, short or long, the sound has to end with the
    // picture.
    if (music > 0.0) {
        QCOMPARE(played.sound, QStringList{QStringLiteral("aac")});
        check_ends_together(played);
    } else {
        QVERIFY(played.sound.isEmpty());
    }
}

void TestCameraClips::duplicate_speed_up_data()
{
    // Without the sound-only file, whose refusal by this workflow named_errors checks.
    _corpus();
}

void TestCameraClips::duplicate_speed_up()
{
    QFETCH(QString, clip);
    QFETCH(int, width);
    QFETCH(int, height);

    const QDir folder(m_dir->path());
    // Named .mp4 even when the clip is a MOV, so that one name pattern finds the source and all
    // outputs afterwards.
    test::copy_fixture(clip, folder.path(), QStringLiteral("a.mp4"));
    const Outcome outcome = _duplicate_speed_up(folder.path());
    QVERIFY2(outcome.error.isEmpty(), qPrintable(_all(outcome)));

    // The source keeps its picture under its numbered name; every file added is the run's, in
    // 8-bit 4:2:0 at the displayed size (rounded up to even), as a player shows the source.
    QStringList written = folder.entryList({QStringLiteral("*.mp4")}, QDir::Files, QDir::Name);
    // removeOne also tells whether the name was there, so this checks the renaming and leaves just
    // the files that the run added.
    QVERIFY2(written.removeOne(QStringLiteral("001_a.mp4")), qPrintable(written.join(QLatin1Char(' '))));
    QCOMPARE(written.size(), 6);
    for (const QString& name : written) {
        const Played played = _played(folder.filePath(name));
        // Puts the file's name first, so a failure tells which of the six it was.
        const QString described = name + QLatin1Char(' ') + _describe(played);
        QVERIFY2(played.pix_fmt == QLatin1String("yuv420p"), qPrintable(described));
        QVERIFY2(played.width == _even_up(width) && played.height == _even_up(height), qPrintable(described));
    }
}

void TestCameraClips::trim_clip_data()
{
    // The sound-only file is left out: the test takes its end from the frames of the picture.
    _corpus();
}

void TestCameraClips::trim_clip()
{
    QFETCH(QString, clip);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, sound_short);

    // Lossless from the first keyframe, exact from a frame between keyframes (so it is encoded),
    // each up to the last frame (where a short sound has stopped, inside the sound instead).
    for (const bool exact : {false, true}) {
        const QString video = test::copy_fixture(clip, m_dir->path());
        const VideoInfo info = get_video_info(video);
        const FrameIndex index = read_frame_index(video, info.fps);
        // Frame 0 is a keyframe, so it can begin a copy; frame 3 lies between keyframes and forces
        // an encode.
        const int start = exact ? 3 : 0;
        // The end frame is part of the trim, so the last one is count - 1. In a 2 s clip at 25 fps
        // frame 20 ends at 0.84 s, before the short sound stops at 1 s.
        const int end = sound_short ? 20 : index.count() - 1;
        const trim_clip::Trim trim = trim_clip::plan_trim(video, index, info.fps, start, end, exact);
        // Makes sure that each round takes the path it is meant to test: a needless encode could
        // pass most of the checks below.
        QCOMPARE(trim.plan.copy, !exact);
        const Outcome outcome = test::run_workflow([&](const CancelFlag& cancel, const LogFn& log, const ProgressFn&) {
            return QVariant(trim_clip::run_trim(trim, index, info.audio_codecs, cancel, log));
        });
        QVERIFY2(outcome.error.isEmpty(), qPrintable(_all(outcome)));
        const QString output = outcome.result;
        const QFileInfo source(video);
        // Written beside the source. completeBaseName drops only the last suffix, so a.b.mov
        // becomes a.b_trimmed.mov.
        QCOMPARE(QFileInfo(output).absoluteFilePath(),
                 source.dir().filePath(source.completeBaseName() + QStringLiteral("_trimmed.") + source.suffix()));

        // The copy keeps the turn for the player to apply; the encode applies it, in even sizes.
        const Played played = _played(output);
        // The 641x359 clip stays 641x359 as a copy and becomes 642x360 when encoded.
        QCOMPARE(played.width, exact ? _even_up(width) : width);
        QCOMPARE(played.height, exact ? _even_up(height) : height);
        // A copy keeps the source's pixel format, 4:4:4 or 10-bit among them, so only the encode
        // is held to 8-bit 4:2:0.
        if (exact) {
            QCOMPARE(played.pix_fmt, QStringLiteral("yuv420p"));
        }
        // Asked before the ends are compared, so a lost sound is reported as such and not as a
        // difference in length.
        QVERIFY2(!played.sound.isEmpty(), qPrintable(_describe(played)));
        check_ends_together(played);
        // Both rounds write to the same name, so the first output has to go before the second
        // round.
        QVERIFY(QFile::remove(output));
    }
}

void TestCameraClips::named_errors_data()
{
    QTest::addColumn<QString>("workflow");
    // Empty when the good clip is alone in the folder.
    QTest::addColumn<QString>("file"); // the one odd file in a folder beside a good clip
    QTest::addColumn<int>("truncate");
    QTest::addColumn<int>("fps");
    QTest::addColumn<QString>("message");

    QTest::newRow("Encode Merge: a clip with sound only") << "encode_merge"
                                                          << "audio.mp4" << 0 << 25 << "audio.mp4 has no video stream.";
    QTest::newRow("Encode Merge: Truncate longer than a clip")
        << "encode_merge"
        << "" << 30 << 25 << "Truncate (30 frames) is not shorter than clip.mp4 (25 frames).";
    // The limit itself is refused too: cutting 25 of 25 frames would leave nothing.
    QTest::newRow("Encode Merge: Truncate as long as a clip")
        << "encode_merge"
        << "" << 25 << 25 << "Truncate (25 frames) is not shorter than clip.mp4 (25 frames).";
    QTest::newRow("Encode Merge: FPS 0") << "encode_merge"
                                         << "" << 0 << 0 << "FPS must be at least 1.";
    // A folder's videos are independent: for Interpolate the message is the reason in the odd
    // file's ERROR line, and the good clip is still written.
    QTest::newRow("Duplicate Speed Up: a clip with sound only")
        << "duplicate_speed_up"
        << "audio.mp4" << 0 << 25 << "audio.mp4 has no video stream.";
    // The file holds a line of text, so the reason is a failed command and not a missing stream.
    QTest::newRow("Interpolate folder: a video that cannot be read")
        << "interpolate"
        << "broken.mp4" << 0 << 25 << "Command failed with exit code 1.";
    QTest::newRow("Interpolate folder: a clip with sound only")
        << "interpolate"
        << "audio.mp4" << 0 << 25 << "audio.mp4 has no video stream.";
}

void TestCameraClips::named_errors()
{
    QFETCH(QString, workflow);
    QFETCH(QString, file);
    QFETCH(int, truncate);
    QFETCH(int, fps);
    QFETCH(QString, message);

    const QDir folder(m_dir->path());
    test::copy_fixture(test::make_video(), folder.path(), QStringLiteral("clip.mp4"));
    // The file's name decides its content: audio.mp4 is a real file with sound only, any other
    // name gets plain text.
    if (file == QLatin1String("audio.mp4")) {
        test::copy_fixture(test::make_audio(1.0, QStringLiteral("mp4")), folder.path(), file);
    } else if (!file.isEmpty()) {
        test::make_file(folder.filePath(file), "not a video");
    }
    // Compared with the folder after the run, to show that a refused run neither wrote nor renamed
    // anything.
    const QStringList before = folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    Outcome outcome;
    if (workflow == QLatin1String("encode_merge")) {
        SettingsSection section;
        section.set_text(QStringLiteral("source_folder"), folder.path());
        section.set_text(QStringLiteral("title"), QStringLiteral("Camera day"));
        section.set_integer(QStringLiteral("width"), 64);
        section.set_integer(QStringLiteral("height"), 48);
        section.set_integer(QStringLiteral("fps"), fps);
        section.set_integer(QStringLiteral("cross_x"), 5);
        section.set_integer(QStringLiteral("truncate"), truncate);
        section.set_text(QStringLiteral("brand"), QStringLiteral("None"));
        outcome = test::run_workflow([&](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
            return QVariant(encode_merge::run_pipeline(encode_merge::read_options(section), cancel, log, progress,
                                                       QDate::currentDate()));
        });
    } else if (workflow == QLatin1String("duplicate_speed_up")) {
        outcome = _duplicate_speed_up(folder.path());
    } else {
        // The cast is needed because braces do not let an int variable turn into a double by
        // itself.
        const interpolate::Options options{.mode = QStringLiteral("Folder"),
                                           .path = folder.path(),
                                           .speed_percent = 100,
                                           .fps = double(fps)};
        outcome = test::run_workflow([&](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
            return QVariant(interpolate::run_pipeline(options, cancel, log, progress));
        });
    }
    if (workflow == QLatin1String("interpolate")) {
        // The error counts both files and lists the failed one on an indented line; the reason
        // stands only in the log.
        QCOMPARE(outcome.error, QStringLiteral("1 written, 1 failed\n  ") + file);
        QVERIFY2(outcome.log.contains(QStringLiteral("ERROR: %1: %2").arg(file, message)), qPrintable(_all(outcome)));
        // The one running line belongs to the good clip. The return is needed because that clip's
        // output is now in the folder, so the comparison with the earlier listing would fail.
        QCOMPARE(outcome.running_lines().size(), 1);
        return;
    }
    QCOMPARE(outcome.error, message);
    QVERIFY2(outcome.running_lines().isEmpty(), qPrintable(_all(outcome)));
    QCOMPARE(folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

// Starts without a GUI application, so the tests run where there is no display; drawing plain
// shapes into a QImage does not need one. The moc file is included because a class with Q_OBJECT
// is defined in this .cpp.
QTEST_GUILESS_MAIN(TestCameraClips)
#include "tst_camera_clips.moc"
