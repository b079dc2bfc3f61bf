/*
 * Generates synthetic clips, tones and stills with ffmpeg and keeps them in a temporary folder for
 * the life of the process. Each maker builds an argument list from lavfi sources, stream maps and
 * codec options, and passes it to _make() with a file name derived from the request. _make() runs
 * ffmpeg only when no file of that name exists, so the name is the cache key and the arguments are
 * not compared. Tests share the cached files; copy_fixture() gives a test a copy that it may
 * change. Failures are thrown as std::runtime_error.
 */
#include "fixtures.h"

#include "core/numbers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <mutex>
#include <stdexcept>

namespace kvs::test {

namespace {

// Serialises work in the cache folder. It is not recursive, so code that holds it must let go
// before calling _make().
std::mutex& _mutex()
{
    static std::mutex mutex;
    return mutex;
}

// Kept for the whole process; its destructor removes the folder at exit.
QTemporaryDir& _cache()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kvs-fixtures-XXXXXX"));
    return dir;
}

// The same text goes into ffmpeg's arguments and into file names, so two lengths that format alike
// share one fixture.
QString _seconds(double seconds)
{
    return numbers::fixed(seconds, 3);
}

QString _video_source(const VideoSpec& video)
{
    const QString size = numbers::integer(video.width) + QLatin1Char('x') + numbers::integer(video.height);
    QString source =
        QStringLiteral("testsrc2=size=%1:rate=%2:duration=%3").arg(size, video.rate, _seconds(video.seconds));
    // testsrc2 draws even sizes only.
    if (video.width % 2 != 0 || video.height % 2 != 0) {
        // Brings an odd request such as 161x120 back to the exact size asked for.
        source += QStringLiteral(",scale=%1").arg(size);
    }
    return source;
}

QString _tone_source(double seconds, int frequency = 440)
{
    return QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=%2")
        .arg(numbers::integer(frequency), _seconds(seconds));
}

// WebM holds only VP8/VP9 and Opus/Vorbis; every other suffix gets H.264 and AAC.
bool _webm(const QString& suffix)
{
    return suffix == QLatin1String("webm");
}

// Fixed settings for makers that take no codec from a VideoSpec. An empty suffix means H.264.
QStringList _video_codec(const QString& suffix = QString())
{
    if (_webm(suffix)) {
        return {QStringLiteral("-c:v"),     QStringLiteral("libvpx"),   QStringLiteral("-deadline"),
                QStringLiteral("realtime"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")};
    }
    static const QStringList args{QStringLiteral("-c:v"),      QStringLiteral("libx264"),  QStringLiteral("-preset"),
                                  QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")};
    return args;
}

QStringList _audio_codec(const QString& suffix = QString())
{
    if (_webm(suffix)) {
        return {QStringLiteral("-c:a"), QStringLiteral("libopus")};
    }
    static const QStringList args{QStringLiteral("-c:a"), QStringLiteral("aac")};
    return args;
}

QStringList _video_codec(const VideoSpec& video)
{
    // Of the spec's codec settings WebM takes only the key-frame interval; codec, pixel format,
    // B-frames and variable rate do not reach ffmpeg here.
    if (_webm(video.suffix)) {
        QStringList args = _video_codec(video.suffix);
        if (video.keyint > 0) {
            args << QStringLiteral("-g") << numbers::integer(video.keyint) << QStringLiteral("-keyint_min")
                 << numbers::integer(video.keyint);
        }
        return args;
    }
    // Either request fixes the key-frame layout through encoder parameters. An interval of 30
    // without B-frames gives "scenecut=0:bframes=0:keyint=30:min-keyint=30"; with scene-cut
    // detection off, a change of picture adds no key frame of its own.
    const bool gop = video.keyint > 0 || video.bframes;
    QStringList args{QStringLiteral("-c:v"),     video.video_codec,
                     QStringLiteral("-preset"),  gop ? QStringLiteral("veryfast") : QStringLiteral("ultrafast"),
                     QStringLiteral("-pix_fmt"), video.pix_fmt};
    if (gop) {
        QString params = QStringLiteral("scenecut=0:bframes=%1").arg(video.bframes ? 3 : 0);
        if (video.keyint > 0) {
            params += QStringLiteral(":keyint=%1:min-keyint=%1").arg(numbers::integer(video.keyint));
        }
        args << QStringLiteral("-x264-params") << params;
    }
    // x265 writes a log of its own that ffmpeg's "-v error" does not quiet.
    if (video.video_codec == QLatin1String("libx265")) {
        args << QStringLiteral("-x265-params") << QStringLiteral("log-level=error");
    }
    // Keeps three frames of every five: 0, 1, 2, 5, 6, 7 and so on. At 25 fps the steps are then
    // 40, 40 and 120 ms. The vfr mode leaves those gaps in place, where a constant rate would fill
    // them with repeated frames.
    if (video.variable_rate) {
        args << QStringLiteral("-vf") << QStringLiteral("select='lt(mod(n,5),3)'") << QStringLiteral("-fps_mode")
             << QStringLiteral("vfr");
    }
    return args;
}

QStringList _audio_codec(const VideoSpec& video)
{
    if (_webm(video.suffix)) {
        return _audio_codec(video.suffix);
    }
    return {QStringLiteral("-c:a"), video.audio_codec};
}

// Makes `name` in the cache with ffmpeg and `args` (output appended) unless it exists.
QString _make(const QString& name, QStringList args)
{
    // Held until ffmpeg is done, so two threads that ask for the same name cause one run, and the
    // second finds the finished file.
    const std::lock_guard lock(_mutex());
    if (!_cache().isValid()) {
        throw std::runtime_error("fixtures: cannot create a temporary folder");
    }
    const QString path = _cache().filePath(name);
    if (QFileInfo::exists(path)) {
        return path;
    }
    // ffmpeg writes under another name, and the rename comes only after success. Otherwise a
    // broken file from a failed run would pass the exists() check on the next call. The prefix
    // goes in front because ffmpeg chooses the container by the suffix.
    const QString partial = _cache().filePath(QStringLiteral("partial-") + name);
    args.prepend(QStringLiteral("-nostdin"));
    args << QStringLiteral("-v") << QStringLiteral("error") << QStringLiteral("-y") << partial;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    // Two minutes at most. The wait is also false when ffmpeg cannot be started, so a missing
    // ffmpeg ends in the same exception, with errorString() giving the cause.
    const bool ok =
        ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
    if (!ok || !QFile::rename(partial, path)) {
        QFile::remove(partial);
        throw std::runtime_error(("fixtures: ffmpeg failed for " + name + ": " + ffmpeg.errorString() + "\n"
                                  + QString::fromUtf8(ffmpeg.readAllStandardError()))
                                     .toStdString());
    }
    return path;
}

// Builds the cache key of a spec. A new VideoSpec field that changes the output has to show up
// here, or two different requests would get the same file. Traits are added only where they differ
// from the default or are switched on, so a silent two-second clip of 160x120 at 25 fps is
// "video_160x120_25fps_2.000s_silent" plus its suffix.
QString _video_name(const char* kind, const VideoSpec& video)
{
    QString rate = video.rate;
    // A rate may be a fraction, and its slash would read as a folder: 30000/1001 becomes
    // 30000-1001.
    rate.replace(QLatin1Char('/'), QLatin1Char('-'));
    QString traits;
    const VideoSpec plain;
    if (video.video_codec != plain.video_codec || video.pix_fmt != plain.pix_fmt) {
        traits += QStringLiteral("_%1-%2").arg(video.video_codec, video.pix_fmt);
    }
    // Without sound the audio codec changes nothing, so it stays out and such specs share a file.
    if (video.audio && video.audio_codec != plain.audio_codec) {
        traits += QLatin1Char('_') + video.audio_codec;
    }
    if (video.rotation != 0) {
        traits += QStringLiteral("_rot%1").arg(numbers::integer(video.rotation));
    }
    if (video.variable_rate) {
        traits += QStringLiteral("_vfr");
    }
    if (video.keyint > 0 || video.bframes) {
        // An interval of 30 gives "_k30", with B-frames "_k30b"; B-frames alone give "_k0b".
        traits += QStringLiteral("_k%1%2").arg(numbers::integer(video.keyint),
                                               video.bframes ? QStringLiteral("b") : QString());
    }
    return QStringLiteral("%1_%2x%3_%4fps_%5s_%6%7.%8")
        .arg(QLatin1String(kind), numbers::integer(video.width), numbers::integer(video.height), rate,
             _seconds(video.seconds), video.audio ? QStringLiteral("sound") : QStringLiteral("silent"), traits,
             video.suffix);
}

// The display rotation goes in by stream copy: this ffmpeg drops the tag when it encodes. Its
// mp4/mov muxer reads the tag as the display matrix's counter-clockwise angle.
QString _rotated(const QString& plain, const VideoSpec& video)
{
    if (video.rotation == 0) {
        return plain;
    }
    // The tag counts the other way round from the spec: a rotation of 90 is written as 270, and
    // one of -90 as 90, since 450 % 360 is 90.
    const QStringList args{QStringLiteral("-i"),
                           plain,
                           QStringLiteral("-map"),
                           QStringLiteral("0"),
                           QStringLiteral("-c"),
                           QStringLiteral("copy"),
                           QStringLiteral("-metadata:s:v:0"),
                           QStringLiteral("rotate=%1").arg(numbers::integer((360 - video.rotation) % 360))};
    return _make(_video_name("video", video), args);
}

} // namespace

QString make_video(const VideoSpec& video)
{
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), _video_source(video)};
    if (video.audio) {
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i") << _tone_source(video.seconds);
        // Takes the picture from input 0 and the tone from input 1, in this order.
        args << QStringLiteral("-map") << QStringLiteral("0:v") << QStringLiteral("-map") << QStringLiteral("1:a");
    }
    args << _video_codec(video);
    if (video.audio) {
        args << _audio_codec(video);
    }
    // The upright clip is encoded and cached under its own name first. All rotations of one spec
    // then share that encode, and each costs only a stream copy.
    VideoSpec unturned = video;
    unturned.rotation = 0;
    return _rotated(_make(_video_name("video", unturned), args), video);
}

QString make_variable_rate_video(const QString& suffix)
{
    // Three parts of 60 frames each: 2 s at 30 fps, 6 s at 10 and 1 s at 60, so 180 frames in 9 s,
    // 20 fps on average. A time base of 1/600 s holds each frame step as a whole number: 20, 60
    // and 10 ticks.
    const QString graph = QStringLiteral("testsrc2=size=160x120:rate=30:duration=2,settb=1/600[a];"
                                         "testsrc2=size=160x120:rate=10:duration=6,settb=1/600[b];"
                                         "testsrc2=size=160x120:rate=60:duration=1,settb=1/600[c];"
                                         "[a][b][c]concat=n=3:v=1:a=0[v]");
    // passthrough keeps each frame with its own timestamp; a constant-rate mode would even out the
    // three speeds.
    QStringList args{QStringLiteral("-filter_complex"),
                     graph,
                     QStringLiteral("-map"),
                     QStringLiteral("[v]"),
                     QStringLiteral("-fps_mode"),
                     QStringLiteral("passthrough")};
    args << _video_codec();
    return _make(QStringLiteral("variable_rate.") + suffix, args);
}

QString make_video_with_many_streams(const VideoSpec& video)
{
    const QString subtitles = _cache().filePath(QStringLiteral("subtitles.srt"));
    {
        // The inner block releases the mutex before _make() below locks it again; one thread
        // cannot hold it twice.
        const std::lock_guard lock(_mutex());
        QFile file(subtitles);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            throw std::runtime_error("fixtures: cannot write the subtitles");
        }
        QString cues;
        for (int cue = 0; cue < int(video.seconds); ++cue) {
            cues += QStringLiteral("%1\n00:00:%2,000 --> 00:00:%2,900\nLine %1\n\n")
                        .arg(numbers::integer(cue + 1))
                        .arg(numbers::integer(cue), 2, QLatin1Char('0'));
        }
        file.write(cues.toUtf8());
    }
    // The output holds the picture, a 440 Hz tone, an 880 Hz tone and the subtitles, in that
    // order; the pitch tells the two sound tracks apart.
    QStringList args{QStringLiteral("-f"),   QStringLiteral("lavfi"),
                     QStringLiteral("-i"),   _video_source(video),
                     QStringLiteral("-f"),   QStringLiteral("lavfi"),
                     QStringLiteral("-i"),   _tone_source(video.seconds),
                     QStringLiteral("-f"),   QStringLiteral("lavfi"),
                     QStringLiteral("-i"),   _tone_source(video.seconds, 880),
                     QStringLiteral("-i"),   subtitles,
                     QStringLiteral("-map"), QStringLiteral("0:v"),
                     QStringLiteral("-map"), QStringLiteral("1:a"),
                     QStringLiteral("-map"), QStringLiteral("2:a"),
                     QStringLiteral("-map"), QStringLiteral("3:s")};
    args << _video_codec(video) << _audio_codec();
    // MP4 stores text subtitles as mov_text and does not take SubRip streams.
    args << QStringLiteral("-c:s")
         << (video.suffix == QLatin1String("mp4") ? QStringLiteral("mov_text") : QStringLiteral("srt"));
    return _make(_video_name("streams", video), args);
}

QString make_audio_first_video(const VideoSpec& video)
{
    // The maps make the tone stream 0 and the picture stream 1, the reverse of make_video(), for
    // code that must not take the first stream for the video.
    QStringList args{QStringLiteral("-f"),        QStringLiteral("lavfi"), QStringLiteral("-i"),
                     _tone_source(video.seconds), QStringLiteral("-f"),    QStringLiteral("lavfi"),
                     QStringLiteral("-i"),        _video_source(video),    QStringLiteral("-map"),
                     QStringLiteral("0:a"),       QStringLiteral("-map"),  QStringLiteral("1:v")};
    args << _audio_codec() << _video_codec();
    VideoSpec named = video;
    // The tone goes in whatever the spec's flag says, so the name says "sound" for both values and
    // they share one file.
    named.audio = true;
    return _make(_video_name("audiofirst", named), args);
}

namespace {

QString _video_with_sound_of(const char* kind, const VideoSpec& video, double sound_seconds)
{
    // There is no -shortest here, so picture and tone each keep their own length and one outlasts
    // the other.
    QStringList args{QStringLiteral("-f"),  QStringLiteral("lavfi"),     QStringLiteral("-i"),
                     _video_source(video),  QStringLiteral("-f"),        QStringLiteral("lavfi"),
                     QStringLiteral("-i"),  _tone_source(sound_seconds), QStringLiteral("-map"),
                     QStringLiteral("0:v"), QStringLiteral("-map"),      QStringLiteral("1:a")};
    args << _video_codec(video) << _audio_codec(video);
    VideoSpec named = video;
    named.audio = true;
    return _make(_video_name(kind, named)
                     .replace(QStringLiteral("_sound."), QStringLiteral("_sound%1s.").arg(_seconds(sound_seconds))),
                 args);
}

} // namespace

// The kind only labels the file. Nothing compares the two lengths, so the caller must pass a sound
// longer than the video.
QString make_video_with_long_sound(const VideoSpec& video, double sound_seconds)
{
    return _video_with_sound_of("longsound", video, sound_seconds);
}

QString make_video_with_short_sound(const VideoSpec& video, double sound_seconds)
{
    return _video_with_sound_of("shortsound", video, sound_seconds);
}

QString make_audio(double seconds, const QString& suffix)
{
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), _tone_source(seconds)};
    // For WAV ffmpeg's own default, plain PCM, is left in place; other suffixes get AAC.
    if (suffix != QLatin1String("wav")) {
        args << _audio_codec();
    }
    return _make(QStringLiteral("tone_%1s.%2").arg(_seconds(seconds), suffix), args);
}

QString make_png_still(int width, int height)
{
    // The left half is opaque and the right half transparent: at width 160, columns 0 to 79 have
    // alpha 255 and 80 to 159 have 0. The conversion to rgba comes first, because geq needs RGB
    // planes and an alpha plane to work on.
    const QString graph = QStringLiteral("testsrc2=size=%1x%2:rate=1,format=rgba,"
                                         "geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(X,W/2),255,0)'")
                              .arg(numbers::integer(width), numbers::integer(height));
    // The source has no duration and would run on without end, so the frame limit is what stops
    // ffmpeg.
    const QStringList args{QStringLiteral("-f"),        QStringLiteral("lavfi"),
                           QStringLiteral("-i"),        graph,
                           QStringLiteral("-frames:v"), QStringLiteral("1"),
                           QStringLiteral("-pix_fmt"),  QStringLiteral("rgba")};
    return _make(QStringLiteral("still_%1x%2.png").arg(numbers::integer(width), numbers::integer(height)), args);
}

QString copy_fixture(const QString& fixture, const QString& folder, const QString& name)
{
    const QString target = QDir(folder).filePath(name.isEmpty() ? QFileInfo(fixture).fileName() : name);
    // QFile::copy() does not overwrite, so an earlier copy of this name is removed and the test
    // starts from the unchanged fixture.
    QFile::remove(target);
    if (!QFile::copy(fixture, target)) {
        throw std::runtime_error(("fixtures: cannot copy " + fixture + " to " + target).toStdString());
    }
    // The owner may write and everyone may read (0644), whatever permissions the copy came with.
    QFile(target).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return target;
}

// Creates the folder if no fixture has been made yet, as _cache() does so on first use.
QString fixture_dir()
{
    return _cache().path();
}

} // namespace kvs::test
