/*
 * Runs ffprobe on one path and turns its JSON answer into a VideoInfo. get_video_info has
 * ffprobe_json fetch the document, takes the first video stream and all the audio streams from it,
 * and hands those objects to the small readers in the unnamed namespace. Most of these answer a
 * missing member with a fallback (0, nothing or 25 fps), so a sparse document still gives a
 * result. No state is shared between calls; the calling thread blocks until ffprobe ends, times
 * out or is cancelled, and failures leave as exceptions.
 */
#include "media/probe.h"
#include "media/ffprobe_json.h"
#include "media/runner.h"

#include "core/numbers.h"
#include "core/resources.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kvs {

namespace {

constexpr double FALLBACK_FPS = 25.0;

// A member of another type counts as missing: the number 90 is not turned into "90".
std::optional<QString> _text_member(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

// Missing, empty or null is 0.0; a number in text form is read without the locale;
// anything else is not a duration.
double _duration_member(const nlohmann::json& object)
{
    const auto member = object.find("duration");
    if (member == object.end() || member->is_null()) {
        return 0.0;
    }
    if (member->is_number()) {
        return member->get<double>();
    }
    if (member->is_string()) {
        const QString text = QString::fromStdString(member->get<std::string>());
        return text.isEmpty() ? 0.0 : numbers::to_double(text);
    }
    // dump() gives the value as JSON text, so a duration of true reads 'true' in the message.
    // Nothing in this file catches the exception, so it ends the whole probe.
    throw numbers::NumberFormatError(
        QStringLiteral("could not convert to float: '%1'").arg(QString::fromStdString(member->dump())));
}

double _duration(const nlohmann::json& document)
{
    const auto format = document.find("format");
    if (format == document.end() || !format->is_object()) {
        return 0.0;
    }
    return _duration_member(*format);
}

// A stream's own duration where it states a usable one; ffprobe writes "N/A" as nothing.
std::optional<double> _stream_duration(const nlohmann::json& stream)
{
    const auto member = stream.find("duration");
    if (member == stream.end() || !(member->is_string() || member->is_number())) {
        return std::nullopt;
    }
    const std::optional<double> seconds = member->is_number()
        ? std::optional<double>(member->get<double>())
        : numbers::parse_finite(QString::fromStdString(member->get<std::string>()));
    // Zero and negative lengths count as not stated, so that the caller's value_or puts the
    // container's duration in their place.
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0.0) {
        return std::nullopt;
    }
    return seconds;
}

int _dimension(const nlohmann::json& stream, const char* key)
{
    const auto it = stream.find(key);
    if (it == stream.end()) {
        return 0;
    }
    if (it->is_number_integer()) {
        return it->get<int>();
    }
    if (it->is_number_float()) {
        return int(numbers::truncate(it->get<double>()));
    }
    return 0;
}

// The display rotation in whole clockwise quarter turns. The display matrix (side data) states
// its angle counter-clockwise; the older "rotate" tag states it clockwise. Angles off a quarter
// turn are left alone by ffmpeg's turning, so they count as none.
int _rotation(const nlohmann::json& stream)
{
    // Side data goes first: the tag is read only when no entry holds a numeric rotation, and the
    // first such entry ends the search.
    std::optional<double> clockwise;
    if (const auto list = stream.find("side_data_list"); list != stream.end() && list->is_array()) {
        for (const nlohmann::json& side : *list) {
            if (const auto angle = side.find("rotation");
                side.is_object() && angle != side.end() && angle->is_number()) {
                clockwise = -angle->get<double>();
                break;
            }
        }
    }
    if (!clockwise) {
        if (const auto tags = stream.find("tags"); tags != stream.end() && tags->is_object()) {
            if (const auto tag = _text_member(*tags, "rotate")) {
                clockwise = numbers::parse_double(*tag, false);
            }
        }
    }
    if (!clockwise || !std::isfinite(*clockwise)) {
        return 0;
    }
    // fmod keeps the sign of its dividend, hence the added turn and the second fmod: -90 becomes
    // 270, while 90 becomes 450 and then 90 again.
    const double turned = std::fmod(std::fmod(*clockwise, 360.0) + 360.0, 360.0);
    const long long quarter = numbers::round_half_even(turned / 90.0);
    // One degree of tolerance: 89.5 is half a degree from quarter 1 and passes, 45 is 45 degrees
    // from either neighbour and gives 0.
    if (std::abs(turned - double(quarter) * 90.0) > 1.0) {
        return 0;
    }
    // An angle just below a full turn, such as 359.5, rounds to quarter 4; the remainder brings it
    // back to 0.
    return int(quarter % 4) * 90;
}

} // namespace

// The result is always a JSON object, an empty one when ffprobe printed nothing, so callers can
// look up members without checking its type. Only the time-out is reworded here, to name the path;
// a cancelled or failed run passes through as run_process raised it.
nlohmann::json ffprobe_json(const QString& path, const QString& entries, const CancelFlag* cancel)
{
    const QStringList args{ResourceLocator().ffprobe(),
                           QStringLiteral("-v"),
                           QStringLiteral("error"),
                           QStringLiteral("-show_entries"),
                           entries,
                           QStringLiteral("-of"),
                           QStringLiteral("json"),
                           path};
    RunResult result;
    try {
        result = run_process(args, {.cancel = cancel, .timeout_seconds = PROBE_TIMEOUT_SECONDS});
    } catch (const TimeoutError&) {
        throw MediaError(QStringLiteral("ffprobe did not answer within %1 s for %2.")
                             .arg(numbers::integer(PROBE_TIMEOUT_SECONDS), QDir::toNativeSeparators(path)));
    }
    if (result.stdout_text.isEmpty()) {
        return nlohmann::json::object();
    }
    // With exceptions turned off by the last argument, malformed text comes back as a discarded
    // value, which the next test turns into a MediaError.
    nlohmann::json document = nlohmann::json::parse(result.stdout_text.toStdString(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        throw MediaError(QStringLiteral("ffprobe returned invalid JSON for %1").arg(path));
    }
    return document;
}

// Reads a fraction or a plain number: "30000/1001" gives about 29.97 and "25" gives 25, while
// "0/0" has a zero denominator and gives the fallback.
double parse_fps(const std::optional<QString>& rate)
{
    if (!rate || rate->isEmpty()) {
        return FALLBACK_FPS;
    }
    const qsizetype slash = rate->indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        const auto numerator = numbers::parse_double(QStringView(*rate).left(slash), false);
        const auto denominator = numbers::parse_double(QStringView(*rate).mid(slash + 1), false);
        if (!numerator || !denominator || *denominator == 0.0) {
            return FALLBACK_FPS;
        }
        return *numerator / *denominator;
    }
    return numbers::parse_double(*rate, false).value_or(FALLBACK_FPS);
}

VideoInfo get_video_info(const QString& path, const CancelFlag* cancel)
{
    // ffprobe prints only the entries named here, so a member newly read below must be added to
    // this list too, or it will look missing.
    const nlohmann::json document =
        ffprobe_json(path,
                     QStringLiteral("stream=width,height,r_frame_rate,codec_type,codec_name,duration,pix_fmt:"
                                    "stream_side_data=rotation:stream_tags=rotate:format=duration"),
                     cancel);

    // This pointer and those in `sounds` point into `document`, which must stay alive and
    // unchanged until the last of them is read.
    const nlohmann::json* video = nullptr;
    bool has_audio = false;
    QStringList audio_codecs;
    std::vector<const nlohmann::json*> sounds;
    if (const auto streams = document.find("streams"); streams != document.end() && streams->is_array()) {
        for (const nlohmann::json& stream : *streams) {
            if (!stream.is_object()) {
                continue;
            }
            const auto type = _text_member(stream, "codec_type");
            // An empty optional equals neither text, so a stream without a codec_type is skipped.
            // Later video streams match neither branch.
            if (type == QLatin1String("video") && !video) {
                video = &stream;
            } else if (type == QLatin1String("audio")) {
                has_audio = true;
                // A missing name is added as an empty string, which keeps one entry for each sound
                // stream.
                audio_codecs << _text_member(stream, "codec_name").value_or(QString());
                sounds.push_back(&stream);
            }
        }
    }

    const double duration = _duration(document);
    const double fps = video ? parse_fps(_text_member(*video, "r_frame_rate")) : FALLBACK_FPS;
    const int stored_width = video ? _dimension(*video, "width") : 0;
    const int stored_height = video ? _dimension(*video, "height") : 0;
    const int rotation = video ? _rotation(*video) : 0;
    // A quarter turn swaps the sides: 1920x1080 stored with rotation 90 is reported as 1080x1920.
    // A half turn leaves them as they are.
    const bool turned = rotation == 90 || rotation == 270;
    const int width = turned ? stored_height : stored_width;
    const int height = turned ? stored_width : stored_height;
    // Counted from the container's duration: 10.01 s at 25 fps is 250.25, so 250 frames. An
    // unknown duration of 0 still gives 1.
    const long long total_frames = std::max<long long>(1, numbers::round_half_even(duration * fps));
    const double video_duration = video ? _stream_duration(*video).value_or(duration) : 0.0;
    double sound_duration = 0.0;
    for (const nlohmann::json* sound : sounds) {
        // The fallback applies to each stream: with a container of 60 s, one sound stream of 58 s
        // and one that states nothing, the result is 60.
        sound_duration = std::max(sound_duration, _stream_duration(*sound).value_or(duration));
    }
    const QString pixel_format = video ? _text_member(*video, "pix_fmt").value_or(QString()) : QString();
    // The values are matched by position, so their order must follow the declaration of VideoInfo;
    // swapped neighbours of the same type, such as width and height, would still compile.
    return VideoInfo{path,     duration,       fps,          width,          height,      total_frames, has_audio,
                     rotation, video_duration, audio_codecs, sound_duration, pixel_format};
}

bool probeable_path(const QString& path)
{
    // QFileInfo follows symbolic links, so a link is judged by its target and one whose target is
    // gone fails exists().
    const QFileInfo entry(path);
    return !path.isEmpty() && entry.exists() && (entry.isFile() || entry.isDir());
}

} // namespace kvs
