#include "media/async_probe.h"
#include "media/ffprobe_json.h"
#include "media/probe.h"
#include "media/runner.h"

#include "core/numbers.h"
#include "core/paths.h"
#include "support/build_paths.h"
#include "support/files.h"
#include "support/fixtures.h"
#include "support/stand_in_probe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>

using namespace kvs;

namespace {

// Stands the fake tool in for ffprobe ("KVS resources/bin/ffprobe") printing `json`.
class FakeProbe
{
public:
    // Puts the tool in place and hands it its script through the environment, which the process
    // started for the probe inherits. It must therefore be built before get_video_info is called.
    explicit FakeProbe(const QString& json, int exit_code = 0)
    {
        QDir().mkpath(BIN_DIR);
        // QFile::copy refuses to overwrite, so a file left at this path would otherwise stay in
        // use.
        QFile::remove(FFPROBE_PATH);
        QFile::copy(test::fake_tool(), FFPROBE_PATH);
        QFile(FFPROBE_PATH).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Backslashes are doubled before the JSON goes into the command text, so an escaped quote
        // is written there with two backslashes.
        QString escaped = json;
        escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        // The script has four lines: an option and its value, twice. Both values go into a single
        // arg() call, so a %2 inside the JSON would not be taken for a placeholder.
        qputenv("KVS_FAKE_TOOL_COMMANDS",
                QStringLiteral("--stdout\n%1\n--exit\n%2").arg(escaped, QString::number(exit_code)).toUtf8());
    }

    // Clears both traces, since later tests in the same process, such as picture_length and
    // not_media, need answers from the real ffprobe.
    ~FakeProbe()
    {
        qunsetenv("KVS_FAKE_TOOL_COMMANDS");
        QFile::remove(FFPROBE_PATH);
    }

    // A copy's destructor would remove the tool and the variable while the other object still
    // relies on them.
    FakeProbe(const FakeProbe&) = delete;
    FakeProbe& operator=(const FakeProbe&) = delete;
};

// Wraps the parts into a whole answer: streams is a comma-separated list of objects, format the
// bare members without their braces. Either may be empty.
QString _document(const QString& streams, const QString& format)
{
    return QStringLiteral(R"({"streams": [%1], "format": {%2}})").arg(streams, format);
}

// It states no duration of its own, so the length in these documents comes from the format part
// alone.
const QString VIDEO_25 =
    QStringLiteral(R"({"codec_type": "video", "width": 64, "height": 48, "r_frame_rate": "25/1"})");

} // namespace

// Qt Test runs initTestCase first and then the slots in the order declared, calling each _data
// function before the test that fetches its rows.
class TestProbe : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void parse_fps_data();
    void parse_fps();
    void real_fixture_data();
    void real_fixture();
    void documents_data();
    void documents();
    void turned_and_sound_data();
    void turned_and_sound();
    void picture_length_data();
    void picture_length();
    void duration_not_a_number();
    void invalid_json();
    void not_media();
    void ignores_the_c_locale();
    void hung_probe_times_out();
    void probe_off_the_thread_data();
    void probe_off_the_thread();

private:
    // Lives as long as the test object, so the folder outlasts all tests and is deleted
    // afterwards.
    QTemporaryDir m_work;
};

void TestProbe::initTestCase()
{
    // Relative paths below land in a folder of our own.
    QVERIFY(m_work.isValid());
    // If this fails, Qt Test runs none of the other tests, so FakeProbe cannot create or delete
    // files in whatever folder the program was started from.
    QVERIFY(QDir::setCurrent(m_work.path()));
}

void TestProbe::parse_fps_data()
{
    // Optional, so that a missing rate and an empty one are separate rows; both give 25.
    QTest::addColumn<std::optional<QString>>("rate");
    QTest::addColumn<double>("fps");
    QTest::newRow("nothing") << std::optional<QString>() << 25.0;
    QTest::newRow("empty") << std::optional<QString>(QString()) << 25.0;
    QTest::newRow("30000/1001") << std::optional<QString>("30000/1001") << 30000.0 / 1001.0;
    QTest::newRow("24000/1001") << std::optional<QString>("24000/1001") << 24000.0 / 1001.0;
    QTest::newRow("25/1") << std::optional<QString>("25/1") << 25.0;
    // A zero denominator falls back to 25 as well, instead of yielding infinity or not-a-number.
    QTest::newRow("0/0") << std::optional<QString>("0/0") << 25.0;
    QTest::newRow("30/0") << std::optional<QString>("30/0") << 25.0;
    QTest::newRow("abc/1") << std::optional<QString>("abc/1") << 25.0;
    QTest::newRow("blanks around parts") << std::optional<QString>(" 60 / 2 ") << 30.0;
    // The parts are "1" and "2/3"; the second is not a number, so the whole rate is dropped for
    // the fallback.
    QTest::newRow("split at first slash") << std::optional<QString>("1/2/3") << 25.0;
    QTest::newRow("plain 24") << std::optional<QString>("24") << 24.0;
    QTest::newRow("decimal 23.976") << std::optional<QString>("23.976") << 23.976;
    QTest::newRow("24fps") << std::optional<QString>("24fps") << 25.0;
    QTest::newRow("decimal comma") << std::optional<QString>("29,97") << 25.0;
    // -10 / 4 = -2.5 is passed on as it is; the fallback covers unreadable rates and zero
    // denominators, not odd values.
    QTest::newRow("no range check") << std::optional<QString>("-10/4") << -2.5;
}

void TestProbe::parse_fps()
{
    QFETCH(std::optional<QString>, rate);
    QFETCH(double, fps);
    // The namespace is needed because the test slot of the same name hides the function inside
    // this class.
    QCOMPARE(kvs::parse_fps(rate), fps);
}

void TestProbe::real_fixture_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("fps");
    QTest::addColumn<bool>("has_audio");
    QTest::addColumn<int>("rotation");

    QTest::newRow("video without sound") << test::make_video({.width = 64, .height = 48}) << 64 << 48 << 25.0 << false
                                         << 0;
    QTest::newRow("video with sound") << test::make_video({.width = 32, .height = 24, .audio = true}) << 32 << 24
                                      << 25.0 << true << 0;
    QTest::newRow("audio first, video second")
        << test::make_audio_first_video({.width = 48, .height = 32, .rate = "30"}) << 48 << 32 << 30.0 << true << 0;
    // Without a video stream the size is 0x0 and the rate is the 25 fallback.
    QTest::newRow("audio only") << test::make_audio(1.0) << 0 << 0 << 25.0 << true << 0;
    QTest::newRow("30000/1001") << test::make_video({.width = 32, .height = 32, .rate = "30000/1001"}) << 32 << 32
                                << 30000.0 / 1001.0 << false << 0;
    // A player shows the turned picture; the probe reports that size.
    for (const int turn : {90, 180, 270}) {
        // Turns of 90 and 270 swap the 64x48 picture to 48x64, while 180 keeps its size.
        const bool portrait = turn != 180;
        QTest::addRow("rotated %d", turn) << test::make_video({.width = 64, .height = 48, .rotation = turn})
                                          << (portrait ? 48 : 64) << (portrait ? 64 : 48) << 25.0 << false << turn;
    }
    // The path is kept as given: relative, with a blank.
    QTest::newRow("relative path")
        << test::copy_fixture(test::make_video({}), QStringLiteral("."), QStringLiteral("my clip.mp4")).mid(2) << 64
        << 48 << 25.0 << false << 0;
}

void TestProbe::real_fixture()
{
    QFETCH(QString, path);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, fps);
    QFETCH(bool, has_audio);
    QFETCH(int, rotation);

    const VideoInfo info = get_video_info(path);
    // The path must come back unchanged, even the relative one with a blank in it.
    QCOMPARE(info.path, path);
    QCOMPARE(info.rotation, rotation);
    QCOMPARE(info.width, width);
    QCOMPARE(info.height, height);
    QCOMPARE(info.fps, fps);
    QCOMPARE(info.has_audio, has_audio);
    // All fixtures are about one second long, but encoders write whole frames of picture and
    // sound, so the length is not exact.
    QVERIFY2(std::abs(info.duration - 1.0) < 0.1, qPrintable(numbers::fixed(info.duration)));
    // The frame count is duration times rate rounded to a whole number, so it can be off by half a
    // frame at most.
    QVERIFY(std::abs(double(info.total_frames) - info.duration * info.fps) <= 0.5);
}

void TestProbe::documents_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("fps");
    QTest::addColumn<int>("width");
    QTest::addColumn<long long>("total_frames");
    QTest::addColumn<bool>("has_audio");

    // A half goes to the even neighbour: 2.5 * 25 = 62.5 gives 62, and in the next row 3.5 * 25 =
    // 87.5 gives 88. Plain rounding up would turn the first into 63.
    QTest::newRow("2.5 s at 25: 62.5 ties to 62")
        << _document(VIDEO_25, R"("duration": "2.500000")") << 2.5 << 25.0 << 64 << 62LL << false;
    QTest::newRow("3.5 s at 25: 87.5 ties to 88")
        << _document(VIDEO_25, R"("duration": "3.500000")") << 3.5 << 25.0 << 64 << 88LL << false;
    // 0 s * 25 would be no frames, but the count never drops below one in these rows.
    QTest::newRow("duration absent: one frame") << _document(VIDEO_25, "") << 0.0 << 25.0 << 64 << 1LL << false;
    QTest::newRow("duration null") << _document(VIDEO_25, R"("duration": null)") << 0.0 << 25.0 << 64 << 1LL << false;
    QTest::newRow("duration empty") << _document(VIDEO_25, R"("duration": "")") << 0.0 << 25.0 << 64 << 1LL << false;
    QTest::newRow("duration with blanks")
        << _document(VIDEO_25, R"("duration": " 2.0 ")") << 2.0 << 25.0 << 64 << 50LL << false;
    // Empty output counts as an answer with nothing in it; only malformed text is an error, as
    // invalid_json shows.
    QTest::newRow("empty output: every fallback") << "" << 0.0 << 25.0 << 0 << 1LL << false;
    QTest::newRow("no streams member") << R"({"format": {"duration": "1.0"}})" << 1.0 << 25.0 << 0 << 25LL << false;
    // The second video stream has another size and 50 fps, so picking it would give width 8 and 50
    // frames instead of 64 and 25. The sound stream stands first to show that its place does not
    // matter.
    QTest::newRow("first video stream wins, audio anywhere")
        << _document(R"({"codec_type": "audio"}, )" + VIDEO_25
                         + R"(, {"codec_type": "video", "width": 8, "height": 8, "r_frame_rate": "50/1"})",
                     R"("duration": "1.0")")
        << 1.0 << 25.0 << 64 << 25LL << true;
    // A null width reads as 0, and the missing rate falls back to 25, hence 2 * 25 = 50 frames.
    QTest::newRow("video without size or rate")
        << _document(R"({"codec_type": "video", "width": null})", R"("duration": "2.0")") << 2.0 << 25.0 << 0 << 50LL
        << false;
}

void TestProbe::documents()
{
    QFETCH(QString, json);
    QFETCH(double, duration);
    QFETCH(double, fps);
    QFETCH(int, width);
    QFETCH(long long, total_frames);
    QFETCH(bool, has_audio);

    // The named object keeps the tool in place until the test ends; a temporary would remove it
    // before the probe runs. The clip itself need not exist, as the tool prints the JSON in any
    // case.
    const FakeProbe probe(json);
    const VideoInfo info = get_video_info(QStringLiteral("clip.mp4"));
    QCOMPARE(info.duration, duration);
    QCOMPARE(info.fps, fps);
    QCOMPARE(info.width, width);
    QCOMPARE(info.total_frames, total_frames);
    QCOMPARE(info.has_audio, has_audio);
}

void TestProbe::turned_and_sound_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("rotation");
    QTest::addColumn<QStringList>("audio_codecs");

    // The three helpers build the same 320x240 stream with different extras, so a swapped size in
    // a row can only come from the rotation.
    const auto video = [](const QString& extra) {
        return QStringLiteral(R"({"codec_type": "video", "width": 320, "height": 240, "r_frame_rate": "25/1"%1})")
            .arg(extra);
    };
    // The angle goes in as a bare JSON number, whereas the tag below is a quoted string; both
    // forms must be read.
    const auto matrix = [&](const char* angle) {
        return video(QStringLiteral(R"(, "side_data_list": [{"side_data_type": "Display Matrix", "rotation": %1}])")
                         .arg(QLatin1String(angle)));
    };
    const auto tag = [&](const char* angle) {
        return video(QStringLiteral(R"(, "tags": {"rotate": "%1"})").arg(QLatin1String(angle)));
    };
    const QString aac = QStringLiteral(R"({"codec_type": "audio", "codec_name": "aac"})");
    const QString pcm = QStringLiteral(R"({"codec_type": "audio", "codec_name": "pcm_s16le"})");

    QTest::newRow("no rotation") << _document(video({}), {}) << 320 << 240 << 0 << QStringList();
    // The matrix angle counts the other way round from the reported rotation: -90 becomes 90, and
    // 90 becomes -90 + 360 = 270.
    QTest::newRow("matrix -90 plays portrait") << _document(matrix("-90"), {}) << 240 << 320 << 90 << QStringList();
    QTest::newRow("matrix 90 turns the other way") << _document(matrix("90"), {}) << 240 << 320 << 270 << QStringList();
    QTest::newRow("matrix 180 keeps the size") << _document(matrix("-180"), {}) << 320 << 240 << 180 << QStringList();
    // -270.4 + 360 = 89.6, which is near enough to 90 to count as that quarter turn.
    QTest::newRow("matrix 270.4 is a quarter turn")
        << _document(matrix("270.4"), {}) << 240 << 320 << 90 << QStringList();
    // 45 is not close to a quarter turn, so the picture counts as upright and keeps its size.
    QTest::newRow("matrix 45 is not turned") << _document(matrix("45"), {}) << 320 << 240 << 0 << QStringList();
    QTest::newRow("rotate tag 90") << _document(tag("90"), {}) << 240 << 320 << 90 << QStringList();
    // The tag keeps its sign, unlike the matrix, and full turns are taken off: 450 - 360 = 90.
    QTest::newRow("rotate tag 450") << _document(tag("450"), {}) << 240 << 320 << 90 << QStringList();
    QTest::newRow("rotate tag not a number") << _document(tag("up"), {}) << 320 << 240 << 0 << QStringList();
    // Had the tag been used, the size would be swapped to 240x320. Adding both up would give 270
    // instead of 180.
    QTest::newRow("matrix wins over the tag")
        << _document(video(QStringLiteral(R"(, "tags": {"rotate": "90"}, "side_data_list": [{"rotation": 180}])")), {})
        << 320 << 240 << 180 << QStringList();
    QTest::newRow("sound codecs in stream order")
        << _document(aac + QStringLiteral(", ") + video({}) + QStringLiteral(", ") + pcm, {}) << 320 << 240 << 0
        << QStringList{QStringLiteral("aac"), QStringLiteral("pcm_s16le")};
}

void TestProbe::turned_and_sound()
{
    QFETCH(QString, json);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, rotation);
    QFETCH(QStringList, audio_codecs);

    const FakeProbe probe(json);
    const VideoInfo info = get_video_info(QStringLiteral("clip.mp4"));
    QCOMPARE(info.width, width);
    QCOMPARE(info.height, height);
    QCOMPARE(info.rotation, rotation);
    QCOMPARE(info.audio_codecs, audio_codecs);
    // The flag and the codec list must agree: sound is reported just when at least one codec is
    // listed.
    QCOMPARE(info.has_audio, !audio_codecs.isEmpty());
}

void TestProbe::picture_length_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("video_duration");
    QTest::addColumn<double>("sound_duration");

    // The whole duration follows the longer of the two streams, so only the separate lengths tell
    // that the picture ends after 1 s.
    QTest::newRow("sound 1 s longer than the picture")
        << test::make_video_with_long_sound({.seconds = 1.0}, 2.0) << 2.0 << 1.0 << 2.0;
    QTest::newRow("sound 1 s shorter than the picture")
        << test::make_video_with_short_sound({.seconds = 2.0}, 1.0) << 2.0 << 2.0 << 1.0;
    QTest::newRow("equal lengths") << test::make_video({.seconds = 1.0, .audio = true}) << 1.0 << 1.0 << 1.0;
    // The picture really lasts 1 s here, yet 2 s are reported for it, so with Matroska the picture
    // length can be longer than the pictures are.
    QTest::newRow("Matroska states no stream duration: the container's")
        << test::make_video_with_long_sound({.seconds = 1.0, .suffix = QStringLiteral("mkv")}, 2.0) << 2.0 << 2.0
        << 2.0;
    // A stream that is absent has length 0; the container's length stands in only for a stream
    // that exists but states none.
    QTest::newRow("audio only: no picture") << test::make_audio(1.0) << 1.0 << 0.0 << 1.0;
    QTest::newRow("no sound") << test::make_video({.seconds = 1.0}) << 1.0 << 1.0 << 0.0;
}

void TestProbe::picture_length()
{
    QFETCH(QString, path);
    QFETCH(double, duration);
    QFETCH(double, video_duration);
    QFETCH(double, sound_duration);

    const VideoInfo info = get_video_info(path);
    // The tolerance leaves room for whole frames of sound and picture, yet is far below the 1 s
    // the streams differ by.
    QVERIFY2(std::abs(info.duration - duration) < 0.05, qPrintable(numbers::fixed(info.duration, 6)));
    QVERIFY2(std::abs(info.video_duration - video_duration) < 0.05, qPrintable(numbers::fixed(info.video_duration, 6)));
    QVERIFY2(std::abs(info.sound_duration - sound_duration) < 0.05, qPrintable(numbers::fixed(info.sound_duration, 6)));
}

// A decimal comma is not accepted, and the error is a NumberFormatError rather than the MediaError
// that callers get for a failed probe.
void TestProbe::duration_not_a_number()
{
    const FakeProbe probe(_document(VIDEO_25, R"("duration": "2,5")"));
    QVERIFY_THROWS_EXCEPTION(numbers::NumberFormatError, get_video_info(QStringLiteral("clip.mp4")));
    // The check above would also accept an error type derived from both. Catching MediaError first
    // shows that the error is not one of those.
    try {
        get_video_info(QStringLiteral("clip.mp4"));
    } catch (const MediaError&) {
        QFAIL("a MediaError");
    } catch (const numbers::NumberFormatError&) {
    }
}

void TestProbe::invalid_json()
{
    const FakeProbe probe(QStringLiteral("{\"streams\": [ oops"));
    try {
        // The message must quote the path as it was given, with its folder and blank.
        get_video_info(QStringLiteral("some dir/clip.mp4"));
        QFAIL("no error raised");
    } catch (const MediaError& error) {
        QCOMPARE(error.message(), QStringLiteral("ffprobe returned invalid JSON for some dir/clip.mp4"));
    }
}

void TestProbe::not_media()
{
    QFile file(QStringLiteral("not media.mp4"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("this is text\n");
    // Closing writes out the buffered text, so that ffprobe finds it in the file.
    file.close();
    try {
        get_video_info(file.fileName());
        QFAIL("no error raised");
    } catch (const MediaError& error) {
        QCOMPARE(error.message(), QStringLiteral("Command failed with exit code 1."));
    }
}

void TestProbe::ignores_the_c_locale()
{
    // The application runs under the user's C locale, where strtod wants a decimal comma in
    // many countries. Build such a locale privately (no root needed) and probe under it.
    QTemporaryDir locales;
    const QString german = locales.filePath(QStringLiteral("de_DE.UTF-8"));
    const int built = QProcess::execute(QStringLiteral("localedef"), {"-i", "de_DE", "-f", "UTF-8", german});
    // Not every system has localedef or the source of this locale, so the test is skipped there
    // instead of failing.
    if (built != 0 || !QFileInfo(german).isDir()) {
        QSKIP("localedef cannot build de_DE.UTF-8 here");
    }
    const QByteArray old_path = qgetenv("LOCPATH");
    // The C library looks in LOCPATH for locales, so this has to be set before setlocale asks for
    // the German one.
    qputenv("LOCPATH", QFile::encodeName(locales.path()));
    // Copied into a string because the pointer setlocale returns may be overwritten by the next
    // call.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // Runs on each way out, including a failed check, since the locale and the variable belong to
    // the whole process and would affect later tests.
    const auto restore = qScopeGuard([&] {
        std::setlocale(LC_ALL, previous.c_str());
        if (old_path.isEmpty()) {
            qunsetenv("LOCPATH");
        } else {
            qputenv("LOCPATH", old_path);
        }
    });
    QVERIFY(std::setlocale(LC_ALL, "de_DE.UTF-8"));
    // strtod stops at the point, which is no decimal sign in this locale, and returns 2; a probe
    // relying on it would report 2 instead of 2.5.
    QCOMPARE(std::strtod("2.5", nullptr), 2.0); // the trap is real

    const FakeProbe probe(_document(VIDEO_25, R"("duration": "2.500000")"));
    QCOMPARE(get_video_info(QStringLiteral("clip.mp4")).duration, 2.5);
    QCOMPARE(kvs::parse_fps(QStringLiteral("23.976")), 23.976);
}

void TestProbe::hung_probe_times_out()
{
    const test::StandInProbe stand_in;
    // The same absolute text is used for the probe, the message and the look-up of the process id.
    const QString hung = QDir::current().absoluteFilePath(QStringLiteral("hang.mp4"));
    test::make_file(hung);
    try {
        get_video_info(hung);
        QFAIL("no error raised");
    } catch (const MediaError& error) {
        QCOMPARE(error.message(), QStringLiteral("ffprobe did not answer within 15 s for %1.").arg(hung));
    }
    // Giving up must also end the process; otherwise a hung ffprobe would linger after each
    // time-out.
    QVERIFY(!test::process_alive(test::StandInProbe::hung_pid(hung)));
}

void TestProbe::probe_off_the_thread_data()
{
    // Files probed in order: "video", "text" (no media), "hang" (a stand-in that never
    // answers), "drop" (the probe object is destroyed). The one answer that arrives, as
    // "probed {width}x{height}" or "failed {path}: {message}".
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QString>("answer");
    QTest::newRow("a video") << QStringList{"video"} << "probed 32x18";
    QTest::newRow("no media") << QStringList{"text"} << "failed text.mp4: Command failed with exit code 1.";
    QTest::newRow("newer supersedes a hung one") << QStringList{"hang", "video"} << "probed 32x18";
    QTest::newRow("newer supersedes a failing one") << QStringList{"text", "video"} << "probed 32x18";
    QTest::newRow("destroyed while hung: nothing") << QStringList{"hang", "drop"} << "";
}

void TestProbe::probe_off_the_thread()
{
    QFETCH(QStringList, requests);
    QFETCH(QString, answer);
    // Created before the first request and kept to the end, because the hung process is still
    // looked up after the loop.
    const test::StandInProbe stand_in;
    QTemporaryDir dir;
    const QString video =
        test::copy_fixture(test::make_video({.width = 32, .height = 18}), dir.path(), QStringLiteral("video.mp4"));
    const QString text = dir.filePath(QStringLiteral("text.mp4"));
    test::make_file(text, "not a video\n");
    const QString hung = dir.filePath(QStringLiteral("hang.mp4"));
    test::make_file(hung);

    // Held by pointer so that "drop" can destroy it in the middle of the list, while its process
    // is still running.
    auto probe = std::make_unique<AsyncProbe>();
    QStringList answers;
    QObject::connect(probe.get(), &AsyncProbe::probed, [&](quint64, const VideoInfo& info) {
        answers << QStringLiteral("probed %1x%2").arg(info.width).arg(info.height);
    });
    QObject::connect(probe.get(), &AsyncProbe::failed,
                     [&](quint64, const QString& path, const QString& message, const QString&) {
                         answers << QStringLiteral("failed %1: %2").arg(QFileInfo(path).fileName(), message);
                     });
    for (const QString& request : requests) {
        if (request == QLatin1String("drop")) {
            probe.reset();
        } else {
            probe->probe(request == QLatin1String("video") ? video : request == QLatin1String("text") ? text : hung);
            // A request counts as pending as soon as the call returns, before the event loop has
            // run.
            QVERIFY(probe->pending());
        }
        // Waits until the process has really started; otherwise the next request might replace one
        // that never ran, and its stopping would not be tested.
        if (request == QLatin1String("hang")) {
            QTRY_VERIFY(test::StandInProbe::hung_pid(hung) != 0);
        }
    }
    if (!answer.isEmpty()) {
        // The waiting macro keeps the event loop running, which lets the answer arrive; by then
        // nothing may be pending any more.
        QTRY_COMPARE(answers.size(), 1);
        QVERIFY(!probe->pending());
    }
    // A superseded or dropped ffprobe is stopped, not left to its time-out.
    if (requests.contains(QStringLiteral("hang"))) {
        QTRY_VERIFY(!test::process_alive(test::StandInProbe::hung_pid(hung)));
    }
    // Gives a late signal from a superseded or destroyed probe the chance to arrive, so that the
    // comparison below would catch it as a surplus answer.
    QCoreApplication::processEvents();
    QCOMPARE(answers, answer.isEmpty() ? QStringList() : QStringList{answer});
}

// Creates a QCoreApplication, which gives the asynchronous tests their event loop without needing
// a display.
QTEST_GUILESS_MAIN(TestProbe)
#include "tst_probe.moc"
