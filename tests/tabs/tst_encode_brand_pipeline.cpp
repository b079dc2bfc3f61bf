// The Encode Brand workflow on the real ffmpeg, over tiny clips made at test time.

#include "core/config.h"
#include "core/errors.h"
#include "core/numbers.h"
#include "core/resources.h"
#include "media/probe.h"
#include "media/runner.h"
#include "tabs/encode_brand_pipeline.h"

#include "support/files.h"
#include "support/fixtures.h"
#include "support/workflow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstdint>

using namespace kvs;

namespace {

// One frame at the clips' 25 fps, 0.04 s. It turns frame numbers into seconds and is the unit of
// the timing tolerances below.
constexpr double FRAME = 1.0 / 25.0;

using Outcome = test::WorkflowOutcome;

// Runs the pipeline; `stop_at` sets the cancel flag when a log line or progress text equal to
// it arrives.
Outcome _run(const SettingsSection& section, const QString& stop_at = QString())
{
    // The options are read inside the callback, so an error raised while reading them comes up
    // under the workflow runner, just like one from the pipeline itself, and not in the test slot.
    return test::run_workflow(
        [&](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
            return QVariant(encode_brand::run_pipeline(encode_brand::read_options(section), cancel, log, progress));
        },
        stop_at);
}

// What a failed run said, for the failure message.
QString _all(const Outcome& outcome)
{
    return outcome.error + QLatin1Char('\n') + outcome.log.join(QLatin1Char('\n'));
}

// The defaults describe the usual job: kit "Acme", logo and watermark both on, flat picture. Tests
// that pass only a clip therefore rely on both kit pictures that init() makes.
SettingsSection _section(const QString& video, const QString& brand = QStringLiteral("Acme"), bool logo = true,
                         bool watermark = true, bool is_3d = false)
{
    SettingsSection section;
    section.set_text(QStringLiteral("video_path"), video);
    section.set_text(QStringLiteral("brand"), brand);
    section.set_boolean(QStringLiteral("include_logo"), logo);
    section.set_boolean(QStringLiteral("include_watermark"), watermark);
    section.set_boolean(QStringLiteral("is_3d"), is_3d);
    return section;
}

// A wide, mostly transparent picture: the frame's top rows stay clear for the flash probe.
void _make_picture(const QString& path, int width, int height)
{
    // The format needs an alpha channel, since the clear border and the half-transparent fill both
    // live there. A one-pixel edge stays fully transparent.
    QImage picture(width, height, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.fillRect(1, 1, width - 2, height - 2, QColor(255, 40, 40, 160));
    // The painter has to let go of the image before it is saved. QVERIFY returns from the function
    // it stands in, so a failure here marks the test as failed but leaves only this helper; it
    // also requires the helper to return void.
    painter.end();
    QVERIFY(picture.save(path));
}

QString _seconds(double value)
{
    return numbers::fixed(value, 3);
}

// A black 64x48 video of `video_s` seconds at 25 fps, flashing white for one frame at
// `event_s`; its sound (when `sound_s` > 0) starts `offset_s` late, lasts until `sound_s`
// and beeps at `event_s` too.
QString _make_sync_source(const QString& path, double video_s, double sound_s, double offset_s, double event_s)
{
    // The flash window runs from 1 ms before the event to 20 ms after it, while frames are 40 ms
    // apart. For an event at 1.0 s the window is 0.999 to 1.020, which holds the frame at 1.00 but
    // not the one at 1.04. The event should therefore lie on a frame time.
    QStringList args =
        ffmpeg_args({QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                     QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("color=c=black:s=64x48:r=25:d=%1,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:"
                                    "enable='between(t,%2,%3)'")
                         .arg(_seconds(video_s), _seconds(event_s - 0.001), _seconds(event_s + 0.02))});
    if (sound_s > 0.0) {
        // The sound generator counts from its own start, which -itsoffset then moves. With an
        // event at 1.0 s and an offset of 0.3 s the beep is made at local time 0.7 and heard at
        // 1.0. The length shrinks by the offset too: 3.0 s of sound becomes 2.7 s generated,
        // ending at 3.0.
        const double local = event_s - offset_s;
        // -itsoffset acts on the input that follows it, so it must stand before this -i. The maps
        // come after both inputs and pick the picture from the first and the sound from the
        // second.
        args << QStringLiteral("-itsoffset") << _seconds(offset_s) << QStringLiteral("-f") << QStringLiteral("lavfi")
             << QStringLiteral("-i")
             << QStringLiteral("aevalsrc=exprs='if(between(t,%1,%2),0.8*sin(2*PI*1000*t),0)':s=44100:d=%3")
                    .arg(_seconds(local), _seconds(local + 0.05), _seconds(sound_s - offset_s))
             << QStringLiteral("-map") << QStringLiteral("0:v") << QStringLiteral("-map") << QStringLiteral("1:a")
             << QStringLiteral("-c:a") << QStringLiteral("aac");
    }
    args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
         << QStringLiteral("ultrafast") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p") << path;
    run_process(args);
    return path;
}

// Times at which the picture turns white (its top-left corner, clear of logo and watermark).
QList<double> _flashes(const QString& video, const QString& scratch)
{
    // The suffix differs from the one _beeps() uses, so both can be given the same scratch path
    // without overwriting each other's data.
    const QString raw = scratch + QStringLiteral(".gray");
    // Each frame is cropped to its top-left 16x8 pixels and averaged down to one gray pixel, so
    // the raw file holds one byte per frame and the byte index is the frame number. In the 64x48
    // clips the logo starts at row 18 and the watermark at row 37, well below the crop.
    run_process(ffmpeg_args({QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                             video, QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-vf"),
                             QStringLiteral("fps=25,crop=16:8:0:0,scale=1:1:flags=area"), QStringLiteral("-pix_fmt"),
                             QStringLiteral("gray"), QStringLiteral("-f"), QStringLiteral("rawvideo"), raw}));
    const QByteArray frames = test::read_bytes(raw);
    QList<double> times;
    // Only the change from dark to bright counts, so several white frames in a row give one time.
    // A clip that opens white would report 0.
    bool lit = false;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        // Plain char may be signed, in which case a white 255 would read as -1 and never pass the
        // threshold.
        const bool bright = static_cast<unsigned char>(frames.at(i)) > 128;
        if (bright && !lit) {
            times << double(i) * FRAME;
        }
        lit = bright;
    }
    return times;
}

// Times at which a beep begins, the sound's own start offset kept.
QList<double> _beeps(const QString& video, const QString& scratch)
{
    const QString raw = scratch + QStringLiteral(".pcm");
    // async=1 with first_pts=0 fills the time before the first sound with silence, and gaps
    // likewise. Sample numbers then measure time from zero: at 8000 Hz mono, sample 8000 is 1.0 s.
    // Without the padding, sound that starts 0.3 s late would appear 0.3 s early.
    run_process(ffmpeg_args({QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                             video, QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-af"),
                             QStringLiteral("aresample=8000:async=1:first_pts=0"), QStringLiteral("-ac"),
                             QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("s16le"), raw}));
    const QByteArray bytes = test::read_bytes(raw);
    // The samples are 16-bit little-endian and are read in place, so this relies on a host of the
    // same byte order. The bytes array must outlive the pointer.
    const auto* samples = reinterpret_cast<const std::int16_t*>(bytes.constData());
    const qsizetype count = bytes.size() / 2;
    QList<double> times;
    qsizetype quiet_until = 0;
    for (qsizetype i = 0; i < count; ++i) {
        // The beep is a sine wave that crosses the threshold many times, so after the first loud
        // sample the next 1600 (0.2 s) are ignored. A beep found at sample 8000 blocks detection
        // until 9600. The threshold is about a quarter of full scale and the beep reaches about
        // 0.8, which leaves room for losses in encoding.
        if (i >= quiet_until && std::abs(int(samples[i])) > 8000) {
            times << double(i) / 8000.0;
            quiet_until = i + 1600; // a beep lasts 50 ms; the next is seconds away
        }
    }
    return times;
}

// An argument as the "Running: " line shows it.
QString _shown(const QString& arg)
{
    return arg.contains(QLatin1Char(' ')) ? QLatin1Char('"') + arg + QLatin1Char('"') : arg;
}

// Rounds to milliseconds. Besides filling failure messages, this lets the sync test compare lists
// of times as text without tripping over the last bits of a double.
QString _times(const QList<double>& times)
{
    QStringList texts;
    for (const double t : times) {
        texts << numbers::fixed(t, 3);
    }
    return texts.join(QStringLiteral(", "));
}

} // namespace

// Qt Test calls the private slots by name: a slot ending in _data fills the table for the slot
// without that ending, which then runs once per row. init() and cleanup() surround each of those
// runs, so no row sees files another one left. The graph tests check the placement arithmetic
// alone; the later ones run the whole pipeline on real clips and look at the logged commands, the
// files and the measured timing.
class TestEncodeBrandPipeline : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void logo_filter_numbers_data();
    void logo_filter_numbers();
    void watermark_filter_numbers_data();
    void watermark_filter_numbers();
    void ends_before_anything_is_written_data();
    void ends_before_anything_is_written();
    void unreadable_picture_ends_with_reader_error_data();
    void unreadable_picture_ends_with_reader_error();
    void exact_argument_lists_in_3d();
    void turned_clip_placed_by_its_displayed_size_data();
    void turned_clip_placed_by_its_displayed_size();
    void run_shapes_data();
    void run_shapes();
    void sound_stays_in_step_after_the_intro_data();
    void sound_stays_in_step_after_the_intro();
    void stop_during_the_last_run_deletes_this_runs_outputs();
    void stop_during_the_first_run_keeps_older_outputs();
    void stop_after_the_last_run_is_no_success();

private:
    // Work folder of the current row. init() makes it and cleanup() drops it, which also deletes
    // it from disk with the clips and outputs inside.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestEncodeBrandPipeline::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The kit folder lies outside m_dir and is shared by all rows, so it is emptied before use and
    // not only in cleanup(). Otherwise a kit file left by an interrupted run could change what the
    // pipeline finds.
    QDir(ResourceLocator().overlays_dir()).removeRecursively();
    QVERIFY(QDir().mkpath(ResourceLocator().overlays_dir()));
    // These sizes feed the numbers expected further down: a 4:1 logo and a 5:1 watermark.
    _make_picture(test::overlay_path(QStringLiteral("Acme_overlogo.png")), 40, 10);
    _make_picture(test::overlay_path(QStringLiteral("Acme_watermark.png")), 20, 4);
}

void TestEncodeBrandPipeline::cleanup()
{
    QDir(ResourceLocator().overlays_dir()).removeRecursively();
    m_dir.reset();
}

// The logo gets three quarters of the width, keeps its shape and is centred. For 1920x1080 and an
// 800x200 logo: width 1440, height 1440 * 200 / 800 = 360, x = (1920 - 1440) / 2 = 240, y = (1080
// - 360) / 2 = 360. At 1921 wide the fractions are cut off and the numbers stay the same.
void TestEncodeBrandPipeline::logo_filter_numbers_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QSize>("logo");
    QTest::addColumn<bool>("is_3d");
    QTest::addColumn<QString>("graph");
    QTest::addColumn<int>("inputs");

    QTest::newRow("1920 wide") << 1920 << 1080 << QSize(800, 200) << false
                               << "[1:v]scale=1440:360[logo];[0:v][logo]overlay=240:360:format=auto[outv]" << 1;
    QTest::newRow("1921 wide") << 1921 << 1080 << QSize(800, 200) << false
                               << "[1:v]scale=1440:360[logo];[0:v][logo]overlay=240:360:format=auto[outv]" << 1;
    // In 3D each half is treated as its own picture, 960 wide: logo 720x180, x = (960 - 720) / 2 =
    // 120, and the second copy 960 further right at 1080. The picture is given as two inputs, one
    // for each copy.
    QTest::newRow("1920 wide, 3D")
        << 1920 << 1080 << QSize(800, 200) << true
        << "[1:v]scale=720:180[l1];[2:v]scale=720:180[l2];[0:v][l1]overlay=120:450:format=auto[tmp];"
           "[tmp][l2]overlay=1080:450:format=auto[outv]"
        << 2;
    QTest::newRow("1921 wide, 3D: half is 960")
        << 1921 << 1080 << QSize(800, 200) << true
        << "[1:v]scale=720:180[l1];[2:v]scale=720:180[l2];[0:v][l1]overlay=120:450:format=auto[tmp];"
           "[tmp][l2]overlay=1080:450:format=auto[outv]"
        << 2;
    // The logo is scaled to 240x483, taller than the 240 px frame, so y = (240 - 483) / 2 =
    // -121.5. Integer division gives -121, where rounding down would give -122.
    QTest::newRow("tall logo: negative y truncates toward zero")
        << 320 << 240 << QSize(80, 161) << false
        << "[1:v]scale=240:483[logo];[0:v][logo]overlay=40:-121:format=auto[outv]" << 1;
}

void TestEncodeBrandPipeline::logo_filter_numbers()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QSize, logo);
    QFETCH(bool, is_3d);
    QFETCH(QString, graph);
    QFETCH(int, inputs);
    const encode_brand::OverlayGraph made =
        encode_brand::logo_graph(width, height, logo, QStringLiteral("L.png"), is_3d);
    QCOMPARE(made.graph, graph);
    // Expects the same path repeated as many times as the graph has logo inputs.
    QCOMPARE(made.inputs, QStringList(inputs, QStringLiteral("L.png")));
}

// The mark keeps its own size up to 15 % of the width and sits 10 px from the right and bottom
// edges. It never grows: 100 px stays 100 under a limit of 288. At 300x60 it becomes 288 wide and
// 288 * 60 / 300 = 57.6, cut to 57, high; then x = 1920 - 288 - 10 = 1622 and y = 1080 - 57 - 10 =
// 1013.
void TestEncodeBrandPipeline::watermark_filter_numbers_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QSize>("mark");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("is_3d");
    QTest::addColumn<QString>("graph");

    // Colours pass through unchanged and alpha is multiplied by 0.2. The format=rgba step before
    // it in each graph makes sure there is an alpha plane to work on.
    const QString geq = QStringLiteral("geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='0.2*alpha(X,Y)'");
    QTest::newRow("100 px stays 100") << 1920 << QSize(100, 20) << 2 << false
                                      << "[2:v]format=rgba,scale=100:20," + geq
            + "[wm];[base][wm]overlay=1810:1050[outv]";
    QTest::newRow("300 px limited to 288")
        << 1920 << QSize(300, 60) << 1 << false
        << "[1:v]format=rgba,scale=288:57," + geq + "[wm];[base][wm]overlay=1622:1013[outv]";
    QTest::newRow("1921 wide: 15 % truncated")
        << 1921 << QSize(300, 60) << 1 << false
        << "[1:v]format=rgba,scale=288:57," + geq + "[wm];[base][wm]overlay=1623:1013[outv]";
    // The index names the first watermark input and the second copy takes the next one, so 2 leads
    // to [2:v] and [3:v]. The limit is taken from one half: 15 % of 960 is 144.
    QTest::newRow("100 px stays 100 in 3D")
        << 1920 << QSize(100, 20) << 2 << true
        << "[2:v]format=rgba,scale=100:20," + geq + "[w1];[3:v]format=rgba,scale=100:20," + geq
            + "[w2];[base][w1]overlay=850:1050[tmpwm];[tmpwm][w2]overlay=1810:1050[outv]";
    QTest::newRow("300 px limited to 144 per half in 3D")
        << 1920 << QSize(300, 60) << 1 << true
        << "[1:v]format=rgba,scale=144:28," + geq + "[w1];[2:v]format=rgba,scale=144:28," + geq
            + "[w2];[base][w1]overlay=806:1042[tmpwm];[tmpwm][w2]overlay=1766:1042[outv]";
    // The right-hand mark is measured from the full width, 1921 - 144 - 10 = 1767, not as the left
    // one plus a half, which would be 806 + 960 = 1766. The left mark still uses a half of 960.
    QTest::newRow("1921 wide in 3D: half is 960")
        << 1921 << QSize(300, 60) << 1 << true
        << "[1:v]format=rgba,scale=144:28," + geq + "[w1];[2:v]format=rgba,scale=144:28," + geq
            + "[w2];[base][w1]overlay=806:1042[tmpwm];[tmpwm][w2]overlay=1767:1042[outv]";
}

void TestEncodeBrandPipeline::watermark_filter_numbers()
{
    QFETCH(int, width);
    QFETCH(QSize, mark);
    QFETCH(int, index);
    QFETCH(bool, is_3d);
    QFETCH(QString, graph);
    // The height is fixed at 1080 for all rows; only y depends on it. The graph draws onto a
    // [base] label that it does not define, so it has to be joined to one that does.
    const encode_brand::OverlayGraph made =
        encode_brand::watermark_graph(width, 1080, mark, QStringLiteral("W.png"), index, is_3d);
    QCOMPARE(made.graph, graph);
    QCOMPARE(made.inputs, QStringList(is_3d ? 2 : 1, QStringLiteral("W.png")));
}

void TestEncodeBrandPipeline::ends_before_anything_is_written_data()
{
    QTest::addColumn<QString>("video");
    QTest::addColumn<QString>("brand");
    QTest::addColumn<QString>("message");

    QTest::newRow("no video") << ""
                              << "Acme"
                              << "Select a valid video.";
    QTest::newRow("missing video") << "gone.mp4"
                                   << "Acme"
                                   << "Select a valid video.";
    QTest::newRow("the video is, through a link, the run's output") << "linked.mp4"
                                                                    << "Acme"
                                                                    << "Select a valid video.";
    QTest::newRow("a named pipe, which would hold the probe for good") << "pipe.mp4"
                                                                       << "Acme"
                                                                       << "Select a valid video.";
    QTest::newRow("sound only: no picture to brand") << "audio.mp4"
                                                     << "Acme"
                                                     << "audio.mp4 has no video stream.";
    // The expected message contains the kit folder in native separators, so it is built at run
    // time.
    QTest::newRow("kit without a logo") << "clip.mp4"
                                        << "Zed"
                                        << "No logo found for Zed in "
            + QDir::toNativeSeparators(ResourceLocator().overlays_dir()) + ". Add it from Settings.";
}

void TestEncodeBrandPipeline::ends_before_anything_is_written()
{
    QFETCH(QString, video);
    QFETCH(QString, brand);
    QFETCH(QString, message);

    const QString clip = test::copy_fixture(test::make_video(), m_dir->path(), QStringLiteral("clip.mp4"));
    // The real file is Branded/linked.mp4, exactly where the output for a clip called linked.mp4
    // would go. The link beside the folder has a different path, so comparing path texts alone
    // would not reveal that source and output are one file.
    if (video == QLatin1String("linked.mp4")) {
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("Branded")));
        const QString real =
            test::copy_fixture(clip, m_dir->filePath(QStringLiteral("Branded")), QStringLiteral("linked.mp4"));
        QVERIFY(QFile::link(real, m_dir->filePath(video)));
    }
    if (video == QLatin1String("audio.mp4")) {
        test::copy_fixture(test::make_audio(1.0, QStringLiteral("mp4")), m_dir->path(), video);
    }
    if (video == QLatin1String("pipe.mp4")) {
        // Needs the Unix mkfifo command. Nothing ever writes to the pipe, so a program that opened
        // it to read would wait without end.
        QCOMPARE(QProcess::execute(QStringLiteral("mkfifo"), {m_dir->filePath(video)}), 0);
    }
    // Taken after the row's own files are in place, so the comparison at the end shows only what
    // the run added or removed.
    const QStringList before = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // An empty name is passed on as empty. Joined to the folder it would give the folder's path,
    // which is another case.
    const Outcome outcome = _run(_section(video.isEmpty() ? QString() : m_dir->filePath(video), brand));
    QCOMPARE(outcome.error, message);
    QVERIFY(outcome.running_lines().isEmpty());
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

void TestEncodeBrandPipeline::unreadable_picture_ends_with_reader_error_data()
{
    QTest::addColumn<QString>("picture");
    QTest::newRow("logo") << "Acme_overlogo.png";
    QTest::newRow("watermark") << "Acme_watermark.png";
}

void TestEncodeBrandPipeline::unreadable_picture_ends_with_reader_error()
{
    QFETCH(QString, picture);

    // Replaces the good picture from init() with text, leaving the other kit picture readable. In
    // the watermark row the run must therefore stop before the intro is made, although the logo is
    // fine.
    test::make_file(test::overlay_path(picture), "this is not a picture");
    QImageReader reader(test::overlay_path(picture));
    // Asking for the size makes the reader try the file, which is what sets its error text. Taking
    // the text from Qt keeps the test independent of its exact wording.
    QVERIFY(reader.size().isEmpty());
    const QString reader_error = reader.errorString();

    const QString clip = test::copy_fixture(test::make_video(), m_dir->path(), QStringLiteral("clip.mp4"));
    const Outcome outcome = _run(_section(clip));
    // The kit file is named, and nothing is written before it is known to be readable.
    QCOMPARE(outcome.error,
             QDir::toNativeSeparators(test::overlay_path(picture)) + QStringLiteral(": ") + reader_error);
    QVERIFY(outcome.running_lines().isEmpty());
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("Branded"))));
}

void TestEncodeBrandPipeline::exact_argument_lists_in_3d()
{
    // Stem from the last suffix only.
    const QString clip = test::copy_fixture(test::make_video({.width = 128, .height = 48}), m_dir->path(),
                                            QStringLiteral("clip.v1.mov"));
    // Each half is 64x48. Logo: 64 * 0.75 = 48 by 12, x = (64 - 48) / 2 = 8 and 8 + 64 = 72, y =
    // (48 - 12) / 2 = 18. Watermark: 15 % of 64 is 9.6, cut to 9, height 9 * 4 / 20 = 1.8, cut to
    // 1; x = 64 - 9 - 10 = 45 and 128 - 9 - 10 = 109, y = 48 - 1 - 10 = 37.
    const Outcome outcome = _run(_section(clip, QStringLiteral("Acme"), true, true, true));
    QVERIFY2(outcome.error.isEmpty(), qPrintable(_all(outcome)));

    const QString ffmpeg = ResourceLocator().ffmpeg();
    const QString branded = QDir::toNativeSeparators(m_dir->filePath(QStringLiteral("Branded")));
    const QString temp = branded + QDir::separator() + QStringLiteral("intro_temp_clip.v1.mp4");
    const QString intro = branded + QDir::separator() + QStringLiteral("00_intro_with_logo.mp4");
    const QString output = branded + QDir::separator() + QStringLiteral("clip.v1.mp4");
    const QString logo = _shown(QDir::toNativeSeparators(test::overlay_path(QStringLiteral("Acme_overlogo.png"))));
    const QString mark = _shown(QDir::toNativeSeparators(test::overlay_path(QStringLiteral("Acme_watermark.png"))));
    const QString geq = QStringLiteral("geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='0.2*alpha(X,Y)'");
    // Three runs in order: cut the intro, lay the logo over it, then join intro and clip and add
    // the watermark. Each writes to a .kvs-part name, from which ffmpeg could not tell the
    // container, hence -f mp4. In the last run the intro is input 0 and the clip input 1, so the
    // watermark copies are 2 and 3.
    const QStringList expected{
        "Running: " + ffmpeg + " -y -i " + QDir::toNativeSeparators(clip)
            + " -t 4.0 -c:v libx264 -preset fast -crf 23 -pix_fmt yuv420p -an -f mp4 " + temp + ".kvs-part",
        "Running: " + ffmpeg + " -y -i " + temp + ".kvs-part -i " + logo + " -i " + logo
            + " -filter_complex [1:v]scale=48:12[l1];[2:v]scale=48:12[l2];[0:v][l1]overlay=8:18:format=auto[tmp];"
              "[tmp][l2]overlay=72:18:format=auto[outv] -map [outv] -c:v libx264 -preset medium -crf 18 "
              "-pix_fmt yuv420p -an -f mp4 "
            + intro + ".clip.v1.kvs-part",
        // The final encode reads this run's own intro: another run in the folder may replace the
        // shared one meanwhile.
        "Running: " + ffmpeg + " -y -i " + intro + ".clip.v1.kvs-part -i " + QDir::toNativeSeparators(clip) + " -i "
            + mark + " -i " + mark + " -filter_complex [0:v][1:v]concat=n=2:v=1:a=0[base];[2:v]format=rgba,scale=9:1,"
            + geq + "[w1];[3:v]format=rgba,scale=9:1," + geq
            + "[w2];[base][w1]overlay=45:37[tmpwm];[tmpwm][w2]overlay=109:37[outv] -map [outv] -an -c:v libx264 "
              "-preset fast -crf 23 -pix_fmt yuv420p -movflags +faststart -f mp4 "
            + output + ".kvs-part"};
    QCOMPARE(outcome.running_lines(), expected);
    QCOMPARE(outcome.result, output);
    QCOMPARE(outcome.progress_lines(), (QStringList{"25 Intro extracted", "50 Logo added", "100 Brand complete"}));
    // Only the two finished files remain: the temporary intro and all .kvs-part names are gone.
    QCOMPARE(QDir(branded).entryList(QDir::Files, QDir::Name),
             (QStringList{QStringLiteral("00_intro_with_logo.mp4"), QStringLiteral("clip.v1.mp4")}));
    const VideoInfo info = get_video_info(output);
    QCOMPARE(info.width, 128);
    // The clip is shorter than the 4 s intro limit, so the intro is a full copy and the output
    // lasts twice as long as the clip. Two frames, 0.08 s, are allowed.
    QVERIFY2(std::abs(info.duration - 2.0) <= 2 * FRAME, qPrintable(numbers::fixed(info.duration, 6)));
}

void TestEncodeBrandPipeline::turned_clip_placed_by_its_displayed_size_data()
{
    QTest::addColumn<int>("rotation");
    QTest::addColumn<QString>("logo");
    QTest::addColumn<QString>("watermark");

    // A 64x48 clip; the logo (40x10) three quarters of the shown width and centred, the
    // watermark (20x4) 10 px inside the shown bottom-right corner.
    QTest::newRow("not turned") << 0 << "scale=48:12[logo];[0:v][logo]overlay=8:18:"
                                << "scale=9:1,";
    // Turned, the clip shows as 48x64. The logo is 36x9 at x = (48 - 36) / 2 = 6 and y = (64 - 9)
    // / 2 = 27.5, cut to 27. The watermark is 15 % of 48, 7.2, cut to 7.
    QTest::newRow("portrait, turned 90") << 90 << "scale=36:9[logo];[0:v][logo]overlay=6:27:"
                                         << "scale=7:1,";
    QTest::newRow("upside down keeps the size") << 180 << "scale=48:12[logo];[0:v][logo]overlay=8:18:"
                                                << "scale=9:1,";
    QTest::newRow("portrait, turned 270") << 270 << "scale=36:9[logo];[0:v][logo]overlay=6:27:"
                                          << "scale=7:1,";
}

void TestEncodeBrandPipeline::turned_clip_placed_by_its_displayed_size()
{
    QFETCH(int, rotation);
    QFETCH(QString, logo);
    QFETCH(QString, watermark);

    const QString clip = test::copy_fixture(test::make_video({.width = 64, .height = 48, .rotation = rotation}),
                                            m_dir->path(), QStringLiteral("clip.mp4"));
    const Outcome outcome = _run(_section(clip));
    QVERIFY2(outcome.error.isEmpty(), qPrintable(_all(outcome)));
    // Only a quarter turn swaps the sides: 90 and 270 leave a remainder of 90, while 0 and 180
    // leave none.
    const bool portrait = rotation % 180 != 0;
    const int width = portrait ? 48 : 64;
    const int height = portrait ? 64 : 48;
    // Both expected widths give a height of 1 after cutting: 9 * 4 / 20 = 1.8 and 7 * 4 / 20 =
    // 1.4.
    const int mark_height = 1;
    // Reads the width out of the expected text: "scale=9:1," becomes "9:1," after the equals sign,
    // then "9" before the colon.
    const int mark_width = watermark.section(QLatin1Char('='), 1).section(QLatin1Char(':'), 0, 0).toInt();
    QVERIFY2(outcome.running_lines().at(1).contains(logo), qPrintable(outcome.running_lines().at(1)));
    // Gives 45:37 for the 64x48 shape and 31:53 for 48x64.
    const QString corner =
        QStringLiteral("[base][wm]overlay=%1:%2[outv]").arg(width - mark_width - 10).arg(height - mark_height - 10);
    QVERIFY2(outcome.running_lines().at(2).contains(watermark), qPrintable(outcome.running_lines().at(2)));
    QVERIFY2(outcome.running_lines().at(2).contains(corner), qPrintable(outcome.running_lines().at(2)));
    // The stored size must be the displayed one, so the turn has to be in the pixels themselves.
    const VideoInfo info = get_video_info(outcome.result);
    QCOMPARE(info.width, width);
    QCOMPARE(info.height, height);
}

void TestEncodeBrandPipeline::run_shapes_data()
{
    QTest::addColumn<QString>("brand");
    QTest::addColumn<bool>("logo");
    QTest::addColumn<bool>("watermark");
    QTest::addColumn<bool>("sound");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("runs");
    QTest::addColumn<QString>("final_part");
    QTest::addColumn<bool>("warned");
    QTest::addColumn<double>("duration");
    QTest::addColumn<QString>("name");

    // With the logo off there is no intro, so one run does everything and the length is unchanged.
    // The null filter alters nothing; it only gives the picture the [base] label that later steps
    // expect. The question mark makes the sound map optional.
    QTest::newRow("logo and watermark off: one re-encode, sound copied")
        << "Acme" << false << false << true << 1.0 << 1
        << " -filter_complex [0:v]null[base] -map [base] -map 0:a? -c:a copy " << false << 1.0 << "clip.mp4";
    QTest::newRow("watermark only: its input index is 1")
        << "Acme" << false << true << false << 1.0 << 1 << " -filter_complex [0:v]null[base];[1:v]format=rgba" << false
        << 1.0 << "clip.mp4";
    QTest::newRow("without sound: -an") << "Acme" << true << true << false << 1.0 << 3 << " -map [outv] -an " << false
                                        << 2.0 << "clip.mp4";
    // The intro is the first 4 s or the whole clip if that is shorter, so the total is 2.5 + 2.5 =
    // 5.0.
    QTest::newRow("a 2.5 s video: a 2.5 s intro")
        << "Acme" << true << false << false << 2.5 << 3 << "concat=n=2:v=1:a=0[base] -map [base] -an " << false << 5.0
        << "clip.mp4";
    QTest::newRow("Unbranded has no watermark: warned, branded without")
        << "Unbranded" << true << true << false << 1.0 << 3 << "concat=n=2:v=1:a=0[base] -map [base] -an " << true
        << 2.0 << "clip.mp4";
    // The temporary intro carries the clip's stem after its prefix, here
    // intro_temp_intro_temp.mp4, so it cannot collide with the output intro_temp.mp4 or be deleted
    // in its place.
    QTest::newRow("a video named like the temporary intro keeps its branded copy")
        << "Acme" << true << true << false << 1.0 << 3 << " -map [outv] -an " << false << 2.0 << "intro_temp.mp4";
    QTest::newRow("the same without the intro")
        << "Acme" << false << true << false << 1.0 << 1 << " -map [outv] -an " << false << 1.0 << "intro_temp.mov";
}

void TestEncodeBrandPipeline::run_shapes()
{
    QFETCH(QString, brand);
    QFETCH(bool, logo);
    QFETCH(bool, watermark);
    QFETCH(bool, sound);
    QFETCH(double, seconds);
    QFETCH(int, runs);
    QFETCH(QString, final_part);
    QFETCH(bool, warned);
    QFETCH(double, duration);
    QFETCH(QString, name);

    // This kit has a logo and no watermark picture, which is what leads to the warning. It is made
    // for every row, but only the Unbranded one uses it.
    _make_picture(test::overlay_path(QStringLiteral("Unbranded.png")), 40, 10);
    const QString clip =
        test::copy_fixture(test::make_video({.seconds = seconds, .audio = sound}), m_dir->path(), name);
    const Outcome outcome = _run(_section(clip, brand, logo, watermark));
    QVERIFY2(outcome.error.isEmpty(), qPrintable(_all(outcome)));
    QCOMPARE(outcome.running_lines().size(), runs);
    QVERIFY2(outcome.running_lines().last().contains(final_part), qPrintable(outcome.running_lines().last()));
    // The log is searched for a whole line equal to this text, and the rows that expect no warning
    // check that it is absent.
    QCOMPARE(outcome.log.contains(
                 QStringLiteral("WARN: no watermark found for %1; continuing without watermark.").arg(brand)),
             warned);

    QVERIFY2(QFileInfo::exists(outcome.result), qPrintable(outcome.result));
    const VideoInfo info = get_video_info(outcome.result);
    QCOMPARE(info.has_audio, sound);
    QVERIFY2(std::abs(info.duration - duration) <= 2 * FRAME, qPrintable(numbers::fixed(info.duration, 6)));
    if (logo) {
        const QString intro = m_dir->filePath(QStringLiteral("Branded/00_intro_with_logo.mp4"));
        const double expected = std::min(seconds, 4.0);
        const double got = get_video_info(intro).duration;
        QVERIFY2(std::abs(got - expected) <= FRAME, qPrintable(numbers::fixed(got, 6)));
    }
    // completeBaseName() cuts at the last dot only, matching how the pipeline forms the stem.
    const QString intro_temp =
        m_dir->filePath(QStringLiteral("Branded/intro_temp_%1.mp4").arg(QFileInfo(clip).completeBaseName()));
    QVERIFY(!QFileInfo::exists(intro_temp));
}

void TestEncodeBrandPipeline::sound_stays_in_step_after_the_intro_data()
{
    QTest::addColumn<double>("video_s");
    QTest::addColumn<double>("sound_s");
    QTest::addColumn<double>("offset_s");

    // In each row the second beep must come one intro length after the first. Sound of 1.6 s under
    // a 4.0 s intro has to be padded: joined end to end, the second beep would come at 1.6 + 1.0 =
    // 2.6 instead of 5.0. With 2.5 s of video and 2.8 s of sound the excess must be cut, or the
    // beep would come at 3.8 instead of 3.5.
    QTest::newRow("equal lengths") << 3.0 << 3.0 << 0.0;
    QTest::newRow("sound starting 0.3 s late") << 3.0 << 3.0 << 0.3;
    QTest::newRow("sound shorter than the intro") << 5.0 << 1.6 << 0.0;
    QTest::newRow("2.5 s video with 2.8 s of sound") << 2.5 << 2.8 << 0.0;
}

void TestEncodeBrandPipeline::sound_stays_in_step_after_the_intro()
{
    QFETCH(double, video_s);
    QFETCH(double, sound_s);
    QFETCH(double, offset_s);

    // Lies on a frame time and inside the picture and sound of every row, the shortest sound
    // ending at 1.6 s.
    constexpr double event = 1.0;
    const QString clip =
        _make_sync_source(m_dir->filePath(QStringLiteral("sync.mp4")), video_s, sound_s, offset_s, event);
    // The source itself is in step.
    const QList<double> source_beeps = _beeps(clip, m_dir->filePath(QStringLiteral("source")));
    // 2 ms is 16 samples at 8 kHz. The size is tested first because first() needs a non-empty
    // list.
    QVERIFY2(source_beeps.size() == 1 && std::abs(source_beeps.first() - event) <= 0.002,
             qPrintable(_times(source_beeps)));
    QCOMPARE(_times(_flashes(clip, m_dir->filePath(QStringLiteral("source")))), _times({event}));

    const Outcome outcome = _run(_section(clip));
    QVERIFY2(outcome.error.isEmpty(), qPrintable(_all(outcome)));
    // With an intro in front the sound goes through the filter graph, so it is encoded again and
    // not copied.
    QVERIFY(outcome.running_lines().last().contains(QStringLiteral(" -map [outv] -map [outa] -c:a aac -b:a 192k ")));

    // The measured length is kept because the second flash is expected at this value plus the
    // event time, for example 3.0 + 1.0 = 4.0.
    const double intro = get_video_info(m_dir->filePath(QStringLiteral("Branded/00_intro_with_logo.mp4"))).duration;
    QVERIFY2(std::abs(intro - std::min(video_s, 4.0)) <= FRAME, qPrintable(numbers::fixed(intro, 6)));
    const QString scratch = m_dir->filePath(QStringLiteral("output"));
    const QList<double> flashes = _flashes(outcome.result, scratch);
    const QList<double> beeps = _beeps(outcome.result, scratch);
    // The flash is seen twice, in the intro and in the video after it; each time with its beep.
    QCOMPARE(flashes.size(), 2);
    // Half a frame, 0.02 s, admits only the exact frame. The second flash gets a whole one, since
    // the intro's measured length may itself be off by that much.
    QVERIFY2(std::abs(flashes.at(0) - event) <= FRAME / 2, qPrintable(_times(flashes)));
    QVERIFY2(std::abs(flashes.at(1) - (intro + event)) <= FRAME, qPrintable(_times(flashes)));
    QCOMPARE(beeps.size(), 2);
    for (int i = 0; i < 2; ++i) {
        // Beeps are held against the flashes actually found, not the planned times, so this
        // measures sound against picture alone.
        QVERIFY2(std::abs(beeps.at(i) - flashes.at(i)) <= FRAME,
                 qPrintable(QStringLiteral("flashes %1, beeps %2").arg(_times(flashes), _times(beeps))));
    }
}

void TestEncodeBrandPipeline::stop_during_the_last_run_deletes_this_runs_outputs()
{
    const QString clip = test::copy_fixture(test::make_video(), m_dir->path(), QStringLiteral("clip.mp4"));
    // The text must equal the pipeline's own message. If that message changes, the cancel flag is
    // never set and the next check fails.
    const Outcome outcome = _run(_section(clip), QStringLiteral("Concatenating and watermarking"));
    QCOMPARE(outcome.error, QStringLiteral("Process cancelled."));
    // Three logged commands prove that the stop came in the last run, when the intro had already
    // been made.
    QCOMPARE(outcome.running_lines().size(), 3);
    // The folder was this run's too, and is empty now.
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("Branded"))));
    // The source clip must survive the clean-up.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("clip.mp4")});
}

void TestEncodeBrandPipeline::stop_during_the_first_run_keeps_older_outputs()
{
    const QString clip = test::copy_fixture(test::make_video(), m_dir->path(), QStringLiteral("clip.mp4"));
    const QDir branded(m_dir->filePath(QStringLiteral("Branded")));
    QVERIFY(QDir().mkpath(branded.path()));
    // Both files carry the names this run would write, with contents that show whether they were
    // replaced.
    test::make_file(branded.filePath(QStringLiteral("00_intro_with_logo.mp4")), "older intro");
    test::make_file(branded.filePath(QStringLiteral("clip.mp4")), "older output");

    const Outcome outcome = _run(_section(clip), QStringLiteral("Extracting intro"));
    QCOMPARE(outcome.error, QStringLiteral("Process cancelled."));
    // Cancelled before the logo run, so nothing of this run was ready to take the place of the
    // older files.
    QCOMPARE(outcome.running_lines().size(), 1);
    QCOMPARE(branded.entryList(QDir::Files, QDir::Name),
             (QStringList{QStringLiteral("00_intro_with_logo.mp4"), QStringLiteral("clip.mp4")}));
    // Names alone would not show an overwritten file, so the bytes are compared as well.
    QCOMPARE(test::read_bytes(branded.filePath(QStringLiteral("00_intro_with_logo.mp4"))), QByteArray("older intro"));
    QCOMPARE(test::read_bytes(branded.filePath(QStringLiteral("clip.mp4"))), QByteArray("older output"));
}

void TestEncodeBrandPipeline::stop_after_the_last_run_is_no_success()
{
    const QString clip = test::copy_fixture(test::make_video(), m_dir->path(), QStringLiteral("clip.mp4"));
    const QDir branded(m_dir->filePath(QStringLiteral("Branded")));
    QVERIFY(QDir().mkpath(branded.path()));
    // A file from elsewhere in the output folder: the clean-up must neither delete it nor remove
    // the folder around it.
    test::make_file(branded.filePath(QStringLiteral("keep.txt")), "not this run's");

    // This text comes with the final 100 % step, after all encoding. A stop that late still counts
    // as cancelled: no result is returned, and the finished output and intro are both deleted.
    const Outcome outcome = _run(_section(clip), QStringLiteral("Brand complete"));
    QCOMPARE(outcome.error, QStringLiteral("Process cancelled."));
    QVERIFY(outcome.result.isEmpty());
    QCOMPARE(branded.entryList(QDir::Files), QStringList{QStringLiteral("keep.txt")});
}

QTEST_GUILESS_MAIN(TestEncodeBrandPipeline)
#include "tst_encode_brand_pipeline.moc"
