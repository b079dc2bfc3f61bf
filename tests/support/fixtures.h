#pragma once

// Tiny real media for tests, made by the system's ffmpeg on first request and cached for the
// rest of the test run in one temporary folder (removed when the process ends). Each call
// with the same parameters returns the same file, so tests must not modify what they get:
// copy it first (copy_fixture) when a workflow renames, overwrites or deletes its inputs.
// Every function raises std::runtime_error, with ffmpeg's own message, when ffmpeg fails.

#include <QString>

namespace kvs::test {

struct VideoSpec
{
    int width = 64;
    int height = 48;
    QString rate = QStringLiteral("25"); // any ffmpeg rate text: "25", "30000/1001"
    double seconds = 1.0;
    bool audio = false; // a sine tone as an AAC stream after the video
    QString suffix = QStringLiteral("mp4");
    // Camera and phone traits; the defaults give the plain clip above.
    QString video_codec = QStringLiteral("libx264"); // or "libx265"
    QString pix_fmt = QStringLiteral("yuv420p");     // "yuv444p" for odd sizes, "yuv420p10le"
    QString audio_codec = QStringLiteral("aac");     // "pcm_s16le" (in "mov") ...
    int rotation = 0;                                // clockwise degrees a player turns the picture by
    bool variable_rate = false;                      // two frames of every five dropped, timestamps kept
    int keyint = 0;                                  // frames from one keyframe to the next; 0 leaves it to the encoder
    bool bframes = false;                            // three B-frames between references (libx264 veryfast)
};

// testsrc2 pictures, libx264 ultrafast, yuv420p (VP8 and Opus for "webm"); e.g.
// make_video({.rate = "30000/1001"}).
QString make_video(const VideoSpec& video = {});

// 180 frames at three rates: 60 at 30 fps, 60 at 10 fps, 60 at 60 fps (160x120, no sound).
QString make_variable_rate_video(const QString& suffix = QStringLiteral("mp4"));

// Video, two sound tracks (440 Hz and 880 Hz) and a subtitle track, in .mp4 or .mkv.
QString make_video_with_many_streams(const VideoSpec& video);

// A video whose first stream is audio and second is video (same picture rules as above).
QString make_audio_first_video(const VideoSpec& video = {});

// A video with a sine tone that outlasts its pictures: the container reports the sound's
// length, so frames counted from it run past the last picture.
QString make_video_with_long_sound(const VideoSpec& video, double sound_seconds);

// A video whose sine tone stops before its pictures do (`sound_seconds` shorter than the video's).
QString make_video_with_short_sound(const VideoSpec& video, double sound_seconds);

// A sine tone only, AAC in the container of `suffix` ("m4a", "mp4", "wav" ...).
QString make_audio(double seconds = 1.0, const QString& suffix = QStringLiteral("m4a"));

// An RGBA PNG: testsrc2 colours, the left half opaque, the right half fully transparent.
QString make_png_still(int width = 40, int height = 30);

// Copies a fixture to `folder` (under `name`, or its own file name) and returns the path.
QString copy_fixture(const QString& fixture, const QString& folder, const QString& name = QString());

// The cache folder of this run.
QString fixture_dir();

} // namespace kvs::test
