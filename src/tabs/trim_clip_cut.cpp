#include "tabs/trim_clip_cut.h"

#include "core/errors.h"
#include "core/file_names.h"
#include "core/numbers.h"
#include "core/output_tracker.h"
#include "media/filter_graph.h"
#include "media/runner.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace kvs::trim_clip {

namespace {

constexpr int CHECK_TIMEOUT_SECONDS = 60;

QString _frames(int count)
{
    return count == 1 ? QStringLiteral("1 frame") : numbers::integer(count) + QStringLiteral(" frames");
}

struct RefusedStream
{
    int output_index = 0;
    QString codec;
};

// The muxer's own words for a stream it cannot hold.
std::optional<RefusedStream> _refused_stream(const QStringList& lines)
{
    static const QRegularExpression pattern(QStringLiteral("Could not find tag for codec (\\S+) in stream #(\\d+)"));
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = pattern.match(line);
        if (match.hasMatch()) {
            return RefusedStream{match.captured(2).toInt(), match.captured(1)};
        }
    }
    return std::nullopt;
}

// The input stream behind an output stream when `left_out` are not mapped.
int _input_index(int output_index, const std::set<int>& left_out)
{
    int input = 0;
    for (int seen = -1;; ++input) {
        if (!left_out.count(input) && ++seen == output_index) {
            return input;
        }
    }
}

double _frame_length(const FrameIndex& index, int frame)
{
    return index.span(frame, frame + 1);
}

void _check_output(const FrameIndex& index, const CutPlan& plan, const QString& part, const QString& output)
{
    const FrameIndex written = read_frame_index(part, index.fps, nullptr, CHECK_TIMEOUT_SECONDS);
    const QString& name = output;
    if (written.count() == 0) {
        throw MediaError(QStringLiteral("The trimmed clip %1 holds no video.").arg(name));
    }
    const int planned = plan.end - plan.first;
    if (std::abs(written.count() - planned) > 1) {
        throw MediaError(QStringLiteral("The trimmed clip %1 holds %2, not the %3 planned.")
                             .arg(name, _frames(written.count()), _frames(planned)));
    }
    // The pictures' own span: a container may put the first one after a sound lead-in.
    const double frame = _frame_length(index, plan.first);
    const double length = written.span(0, written.count());
    const double planned_length = index.span(plan.first, plan.end);
    if (std::abs(length - planned_length) > frame + 1e-3) {
        throw MediaError(QStringLiteral("The trimmed clip %1 lasts %2 s, not the %3 s planned.")
                             .arg(name, numbers::fixed(length, 3), numbers::fixed(planned_length, 3)));
    }
}

} // namespace

LosslessCut lossless_cut(const FrameIndex& index, int start, int end)
{
    const int first = index.keyframe_at_or_before(start);
    const CopyEnd stop = copy_end(index, first, end);
    return {first, stop.end, stop.packets};
}

QString cut_status(const FrameIndex& index, int start, int end)
{
    if (index.count() == 0) {
        return QString();
    }
    const LosslessCut cut = lossless_cut(index, start, end);
    if (cut.exact(start, end)) {
        return QStringLiteral("The start is on a keyframe; a lossless cut is exact.");
    }
    QStringList parts;
    if (cut.first != start) {
        parts << QStringLiteral("The start is %1 after the keyframe at %2; a lossless cut starts there.")
                     .arg(_frames(start - cut.first), clock_text(index.frame_time(cut.first)));
    }
    if (cut.end != end) {
        parts << QStringLiteral("A lossless cut cannot stop at the end handle; it ends %1 later.")
                     .arg(_frames(cut.end - end));
    }
    return parts.join(QLatin1Char(' '));
}

CutPlan plan_cut(const FrameIndex& index, int start, int end, bool exact)
{
    const LosslessCut cut = lossless_cut(index, start, end);
    const bool copy = cut.exact(start, end) || !exact;
    const int first = copy ? cut.first : start;
    const int stop = copy ? cut.end : end;
    // A copy starts at the keyframe's own time (a seek short of it finds the one before); an
    // encode decodes up to the frame and drops what comes before it.
    double seek = copy ? index.copy_seek_time(first) : index.seek_time(first);
    double skip = 0.0;
    if (!copy && index.seeks_by_position()) {
        seek = index.seek_time(cut.first);
        skip = index.seek_time(first) - seek;
    }
    // Up to where the last frame ends, so ffmpeg keeps it whole; the sound stops there too.
    const double from = index.times.empty() ? seek + skip : index.times[size_t(first)];
    const double length = from + index.span(first, stop) - (seek + skip);
    return {first, stop, copy, copy ? cut.packets : stop - first, seek, skip, skip > 0.0 ? cut.first : first, length};
}

QStringList cut_args(const QString& video, const CutPlan& plan, const QString& part, const QString& output,
                     const std::set<int>& left_out, const QStringList& sound)
{
    QStringList args = ffmpeg_args({QStringLiteral("-y"), QStringLiteral("-ss"), numbers::fixed(plan.seek, 6),
                                    QStringLiteral("-i"), video, QStringLiteral("-map"), QStringLiteral("0")});
    for (const int stream : left_out) {
        args << QStringLiteral("-map") << QStringLiteral("-0:") + numbers::integer(stream);
    }
    if (plan.skip > 0.0) {
        args << QStringLiteral("-ss") << numbers::fixed(plan.skip, 6);
    }
    args << QStringLiteral("-t") << numbers::fixed(plan.length, 6);
    if (plan.copy) {
        // Pictures after the copy's packets are dropped, and `-t` ends the sound. "-frames:v"
        // would end the whole file at the last packet, which with reordered pictures (HEVC,
        // B-frames) is stored a few frames before the last picture ends: the sound stopped
        // that much short.
        args << QStringLiteral("-bsf:v")
             << QStringLiteral("noise=drop=gte(n\\,%1)").arg(numbers::integer(plan.packets));
    }
    args << QStringLiteral("-c") << QStringLiteral("copy");
    if (!plan.copy) {
        // Pictures (not cover art) and sound are encoded; the rest is copied where it fits.
        // WebM holds neither H.264 nor AAC: VP9 and Opus there, so the name keeps its suffix.
        const bool webm = QFileInfo(output).suffix().compare(QLatin1String("webm"), Qt::CaseInsensitive) == 0;
        if (webm) {
            args << QStringLiteral("-c:V") << QStringLiteral("libvpx-vp9") << QStringLiteral("-crf")
                 << QStringLiteral("18") << QStringLiteral("-b:v") << QStringLiteral("0") << QStringLiteral("-deadline")
                 << QStringLiteral("good") << QStringLiteral("-cpu-used") << QStringLiteral("4")
                 << QStringLiteral("-row-mt") << QStringLiteral("1");
        } else {
            args << QStringLiteral("-c:V") << QStringLiteral("libx264") << QStringLiteral("-crf")
                 << QStringLiteral("18");
        }
        // 4:2:0 pictures have even sizes only (libx264 refuses an odd one): up to even, as the
        // other workflows round; an even picture passes unchanged. The frames are counted by
        // the filter, not by "-frames:v": that ends the whole file as the last picture leaves
        // the encoder, with the sound only as far as the encoder's delay had read ahead (short
        // of the picture with few threads, so on a machine with few cores); `-t` ends the sound.
        args << QStringLiteral("-filter:V")
             << QStringLiteral("scale=trunc((iw+1)/2)*2:trunc((ih+1)/2)*2,trim=end_frame=%1")
                    .arg(numbers::integer(plan.end - plan.decoded_first))
             << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p") << QStringLiteral("-fps_mode")
             << QStringLiteral("passthrough") << QStringLiteral("-c:a")
             << (webm ? QStringLiteral("libopus") : QStringLiteral("aac"));
    } else {
        args << sound;
    }
    args << output_args(part, output);
    return args;
}

void run_cut(const QString& video, const FrameIndex& index, const CutPlan& plan, const QString& output,
             const QStringList& audio_codecs, const LogFn& log, int timeout_seconds, const CancelFlag* cancel)
{
    OutputTracker outputs(log);
    const QString part = outputs.begin(output);
    // A camera's PCM sound cannot be copied into an .mp4; the picture still is.
    QStringList sound;
    if (plan.copy && !audio_codecs.isEmpty() && sound_needs_encoding(audio_codecs, output)) {
        sound = sound_copy_args(audio_codecs, output, log);
    }
    std::set<int> left_out;
    for (;;) {
        QStringList lines;
        const LogFn recording = [&](const QString& line) {
            lines << line;
            log(line);
        };
        try {
            run_process(cut_args(video, plan, part, output, left_out, sound),
                        {.log = recording, .cancel = cancel, .timeout_seconds = timeout_seconds});
            break;
        } catch (const CancelledError&) {
            throw;
        } catch (const MediaError&) {
            const std::optional<RefusedStream> refused = _refused_stream(lines);
            if (!refused) {
                throw;
            }
            const int input = _input_index(refused->output_index, left_out);
            if (!left_out.insert(input).second) {
                throw;
            }
            log(QStringLiteral("Left out stream #0:%1 (%2): the %3 container cannot hold it.")
                    .arg(numbers::integer(input), refused->codec, QFileInfo(output).suffix()));
        }
    }
    _check_output(index, plan, part, output);
    // A Stop that came while the output was checked still wins over the rename.
    if (cancel) {
        throw_if_cancelled(*cancel);
    }
    outputs.commit(output, Existing::Refuse);
}

ExportSeek export_seek(const FrameIndex& index, int frame, double seconds)
{
    if (!index.seeks_by_position() || frame <= 0 || frame >= index.count()) {
        return {seconds, 0};
    }
    const int keyframe = index.keyframe_at_or_before(frame);
    return {index.seek_time(keyframe), frame - keyframe};
}

QStringList export_frame_args(const QString& video, const ExportSeek& seek, const QString& part, const QString& output)
{
    QStringList args = ffmpeg_args(
        {QStringLiteral("-y"), QStringLiteral("-ss"), numbers::fixed(seek.seconds, 6), QStringLiteral("-i"), video});
    if (seek.skip > 0) {
        args << QStringLiteral("-vf") << QStringLiteral("select=gte(n\\,%1)").arg(numbers::integer(seek.skip));
    }
    // "-update 1": the output is one file by that name, never a numbered pattern, so a "%"
    // in the video's name cannot send the frame elsewhere.
    args << QStringLiteral("-vframes") << QStringLiteral("1") << QStringLiteral("-q:v") << QStringLiteral("4")
         << QStringLiteral("-update") << QStringLiteral("1");
    return args << output_args(part, output);
}

void run_export(const QString& video, const ExportSeek& seek, const QString& output, const LogFn& log,
                int timeout_seconds, const CancelFlag* cancel)
{
    OutputTracker outputs(log);
    const QString part = outputs.begin(output);
    run_process(export_frame_args(video, seek, part, output),
                {.log = log, .cancel = cancel, .timeout_seconds = timeout_seconds});
    // A seek past the last picture succeeds without writing anything.
    const QFileInfo written(part);
    if (!written.exists() || written.size() == 0) {
        throw MediaError(QStringLiteral("No frame was written to %1.").arg(output));
    }
    if (cancel) {
        throw_if_cancelled(*cancel);
    }
    outputs.commit(output, Existing::Refuse);
}

QString frame_text(const FrameIndex& index, int frame)
{
    return QStringLiteral("frame %1 (%2)").arg(numbers::integer(frame), clock_text(index.frame_time(frame)));
}

Trim plan_trim(const QString& video, const FrameIndex& index, double fps, int start, int end, bool exact)
{
    const auto time = [&](int frame) {
        return index.count() == 0 ? double(frame) / std::max(0.001, fps) : index.seek_time(frame);
    };
    if (!(time(end) > time(start))) {
        throw WorkflowError(QStringLiteral("End handle must be after start handle."));
    }
    const QFileInfo file(video);
    if (index.count() == 0) {
        throw WorkflowError(QStringLiteral("%1 holds no video to cut.").arg(file.fileName()));
    }
    Trim trim;
    trim.video = video;
    trim.plan = plan_cut(index, start, end, exact);
    const auto [stem, suffix] = split_file_name(file.fileName());
    const std::optional<QString> output =
        numbered_free_path(file.dir().filePath(stem + QStringLiteral("_trimmed") + suffix));
    if (!output) {
        throw WorkflowError(
            QStringLiteral("No free output name for %1.").arg(stem + QStringLiteral("_trimmed") + suffix));
    }
    trim.output = *output;
    if (trim.plan.first != start || trim.plan.end != end) {
        trim.notes << QStringLiteral("The lossless cut starts at %1 and ends before %2.")
                          .arg(frame_text(index, trim.plan.first), frame_text(index, trim.plan.end));
    }
    return trim;
}

Trim plan_trim(const Options& options, const FrameIndex& index, double fps)
{
    const auto frame = [](std::int64_t value) {
        return int(std::clamp<std::int64_t>(value, 0, std::numeric_limits<int>::max()));
    };
    return plan_trim(options.video_path, index, fps, frame(options.trim_start_frame), frame(options.trim_end_frame),
                     options.exact_cut.value_or(false));
}

QString run_trim(const Trim& trim, const FrameIndex& index, const QStringList& audio_codecs, const CancelFlag& cancel,
                 const LogFn& log)
{
    QString output = QDir::toNativeSeparators(trim.output);
    remove_leftovers(QFileInfo(trim.video).absolutePath(), log);
    run_cut(QDir::toNativeSeparators(trim.video), index, trim.plan, output, audio_codecs, log, TRIM_TIMEOUT_SECONDS,
            &cancel);
    log(QStringLiteral("Trim complete: %1").arg(output));
    log(QStringLiteral("Starts at %1, %2 frames, %3 s.")
            .arg(frame_text(index, trim.plan.first), numbers::integer(trim.plan.end - trim.plan.first),
                 numbers::fixed(index.span(trim.plan.first, trim.plan.end), 3)));
    return output;
}

} // namespace kvs::trim_clip
