/*
 * Finds the videos a mode and path stand for, probes them all, and writes a retimed, resized copy
 * of each with ffmpeg into a subfolder named after speed and frame rate. The small helpers turn
 * text and options into usable numbers, and build_ffmpeg_args turns those into one command line.
 * run_pipeline drives the job: it settles the size from the first readable video, makes the
 * folder, then hands VideoRuns' start, run_one and finish to run_in_flight. The three steps share
 * one Job per video, and an output gets its final name only in finish.
 */
#include "tabs/interpolate_pipeline.h"

#include "core/errors.h"
#include "core/file_names.h"
#include "core/numbers.h"
#include "core/output_tracker.h"
#include "media/filter_graph.h"
#include "media/length_check.h"
#include "media/runner.h"
#include "media/runs_in_flight.h"

#include <QDir>
#include <QFileInfo>
#include <QList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace kvs::interpolate {

namespace {

// One hour for each ffmpeg run, not for the whole job.
constexpr int RUN_TIMEOUT_SECONDS = 3600;
// The cores one run takes (measured): minterpolate is single-threaded; a plain rate change
// is the encoder's, X264_CORES.
constexpr int MINTERPOLATE_THREADS = 1;
// Multiplied by width times height to estimate the memory of one run: 1920x1080 is 2,073,600
// elements, so about 2.1 GB.
constexpr qint64 BYTES_PER_PICTURE_ELEMENT = 1024;

bool _is_video_name(const QString& name)
{
    // Only the file's side is lowered, so "CLIP.MP4" matches as long as the entries of
    // VIDEO_EXTENSIONS are lower case and written as split_file_name returns a suffix, dot
    // included.
    const QString suffix = split_file_name(name).second.toLower();
    return std::any_of(VIDEO_EXTENSIONS.begin(), VIDEO_EXTENSIONS.end(),
                       [&](const char* known) { return suffix == QLatin1String(known); });
}

bool _is_file(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

bool _is_folder(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

// A path as the tools get it: absolute, so that no name can read as an option ("-x.mp4") or
// a protocol ("concat:...", "http:"), in native form.
QString _tool_path(const QString& path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

} // namespace

QStringList iter_videos(const QString& folder)
{
    // Must come before the QDir is built: QDir takes an empty path as the current folder, so a
    // blank field would list whatever lies there.
    if (!_is_folder(folder)) {
        return {};
    }
    const QDir dir(folder);
    // Unsorted because the order is made below. The listing also holds subfolders, so one named
    // "old.mp4" gets this far and is dropped by the isFile test.
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    QList<std::pair<QList<uint>, QString>> keyed;
    keyed.reserve(names.size());
    for (const QString& name : names) {
        keyed.append({name.toLower().toUcs4(), name});
    }
    // Code points, not UTF-16 units; equal keys keep the listing's order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList videos;
    for (const auto& [key, name] : keyed) {
        const QString path = dir.filePath(name);
        // The name is tested first, so the file system is asked only about entries that look like
        // videos.
        if (_is_video_name(name) && QFileInfo(path).isFile()) {
            videos << path;
        }
    }
    return videos;
}

// Any mode other than "Folder" is treated as a single file. That file is taken whatever its
// extension; the extension filter applies to folders alone.
QStringList videos_to_process(const QString& mode, const QString& path)
{
    if (mode == QLatin1String("Folder")) {
        return iter_videos(path);
    }
    if (_is_file(path)) {
        return {path};
    }
    return {};
}

std::optional<QString> sample_video(const QString& mode, const QString& path)
{
    // Goes through the full sorted list so that the sample is the same video a job over this mode
    // and path would start with.
    const QStringList videos = videos_to_process(mode, path);
    if (videos.isEmpty()) {
        return std::nullopt;
    }
    return videos.first();
}

QString output_base_folder(const QString& mode, const QString& path)
{
    if (mode == QLatin1String("Folder")) {
        return path;
    }
    // For "clips/a.mp4" this is "clips"; for a bare "a.mp4" it is ".", which run_pipeline makes
    // absolute.
    return QFileInfo(path).path();
}

double to_float(const QString& text, double fallback)
{
    // Percent signs at the end are dropped, so "80%" and "80" both give 80; text that still does
    // not parse gives the fallback.
    QString rest = text.trimmed();
    while (rest.endsWith(QLatin1Char('%'))) {
        rest.chop(1);
    }
    return numbers::parse_finite(rest).value_or(fallback);
}

std::int64_t to_int(const QString& text, std::int64_t fallback)
{
    if (const std::optional<double> value = numbers::parse_finite(text)) {
        return numbers::truncate(*value);
    }
    return fallback;
}

std::int64_t even_up(std::int64_t value)
{
    // The encoder is given yuv420p, which needs even sides, so 1079 becomes 1080. The largest
    // 64-bit value is odd and adding 1 would overflow, so it is returned unchanged.
    if (value % 2 == 0) {
        return value;
    }
    return value == std::numeric_limits<std::int64_t>::max() ? value : value + 1;
}

QString fmt_number(double value)
{
    // Three decimals, then the zeros at the end go: 29.97 is first "29.970" and ends as "29.97",
    // while 30 goes from "30.000" through "30." to "30". The test for a point protects the zeros
    // of a whole number.
    QString text = numbers::fixed(value, 3);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) {
            text.chop(1);
        }
        if (text.endsWith(QLatin1Char('.'))) {
            text.chop(1);
        }
    }
    return text;
}

QString token_number(double value)
{
    // The point becomes a "p" so that a folder name has no dot in it: 29.97 gives "29p97".
    return fmt_number(value).replace(QLatin1Char('.'), QLatin1Char('p'));
}

QString folder_token(double speed_percent, double fps)
{
    return token_number(speed_percent) + QLatin1Char('_') + token_number(fps) + QStringLiteral("fps");
}

double job_speed(double percent)
{
    // Turns a percentage into a factor, 80 into 0.8. The floor keeps it above zero, since both the
    // expected length and the setpts filter divide by it.
    return std::max(0.001, percent / 100.0);
}

double job_fps(double fps)
{
    return std::max(1.0, fps);
}

std::int64_t job_size(std::int64_t size, int sample)
{
    // The order matters: 0 is first replaced by the sample's side, then the side is made even,
    // then raised to at least 2. A sample side of 853 gives 854, and a negative size ends as 2.
    return std::max<std::int64_t>(2, even_up(size == 0 ? sample : size));
}

// Reads seconds, minutes:seconds or hours:minutes:seconds, so "1:02:03.5" is 3600 + 120 + 3.5 =
// 3723.5. Parts are not held below 60: "1:75" is 135 seconds. One unreadable part, or more than
// three parts, gives nothing.
std::optional<double> parse_duration(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    const QStringList pieces = trimmed.split(QLatin1Char(':'));
    QList<double> values;
    for (const QString& piece : pieces) {
        const std::optional<double> value = numbers::parse_finite(piece);
        if (!value) {
            return std::nullopt;
        }
        values << *value;
    }
    double seconds = 0.0;
    if (values.size() == 1) {
        seconds = values[0];
    } else if (values.size() == 2) {
        seconds = values[0] * 60.0 + values[1];
    } else if (values.size() == 3) {
        seconds = values[0] * 3600.0 + values[1] * 60.0 + values[2];
    } else {
        return std::nullopt;
    }
    // Each part is finite, but multiplying a huge one by 60 or 3600 can still overflow to
    // infinity.
    if (!std::isfinite(seconds)) {
        return std::nullopt;
    }
    return seconds;
}

QString format_duration(double seconds)
{
    // Rounds to whole seconds before splitting, so 59.6 becomes "01:00" and not "00:60". Fractions
    // are lost, so parsing the result need not give the same number back; negative input shows as
    // "00:00".
    const std::int64_t total = std::max<std::int64_t>(0, numbers::round_half_even(seconds));
    const std::int64_t hours = total / 3600;
    const std::int64_t minutes = total % 3600 / 60;
    const std::int64_t rest = total % 60;
    const auto two = [](std::int64_t value) { return numbers::integer(value).rightJustified(2, QLatin1Char('0')); };
    if (hours > 0) {
        return numbers::integer(hours) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(rest);
    }
    return two(minutes) + QLatin1Char(':') + two(rest);
}

QString output_name(const QString& source_name)
{
    const auto [stem, suffix] = split_file_name(source_name);
    // The video is always encoded as H.264, which the WebM container does not hold, so "clip.webm"
    // is written as "clip.mkv". Other names keep their container.
    if (suffix.toLower() == QLatin1String(".webm")) {
        return stem + QStringLiteral(".mkv");
    }
    return source_name;
}

QStringList build_ffmpeg_args(const QString& source, const QString& output, const VideoInfo& info, double speed,
                              double fps, std::int64_t width, std::int64_t height, const QString& temporary,
                              const LogFn& log)
{
    const QString rate = numbers::fixed(fps, 6);
    // Slowing down spreads the pictures out, and a higher rate asks for more of them; both need
    // new pictures in between. Otherwise the fps filter just drops or repeats pictures.
    // _runs_at_once makes the same test, so the two must change together.
    const bool interpolate = speed < 1.0 || fps > info.fps;
    const QString retime = interpolate
        ? QStringLiteral("minterpolate=fps=%1:mi_mode=mci:mc_mode=aobmc:me_mode=bidir").arg(rate)
        : QStringLiteral("fps=%1").arg(rate);
    // setpts comes first so that the rate filter sees the new times: at speed 0.8 a picture at 4 s
    // moves to 5 s. Scaling comes last, so interpolation works on pictures of the source's size.
    const QString chain = QStringLiteral("setpts=PTS/%1,%2,scale=%3:%4")
                              .arg(numbers::fixed(speed, 8), retime, numbers::integer(width), numbers::integer(height));

    QStringList args =
        ffmpeg_args({QStringLiteral("-y"), QStringLiteral("-i"), _tool_path(source), QStringLiteral("-filter_complex"),
                     QStringLiteral("[0:v]%1[v]").arg(chain), QStringLiteral("-map"), QStringLiteral("[v]")});
    if (info.has_audio) {
        // Copied as it is, never retimed; cut to the video only when the video is not longer.
        const double picture = info.video_duration / speed;
        // Silence is added only at speed 1.0 or above. Below that the picture is left to outlast
        // the sound: 10 s at 0.8 becomes 12.5 s of picture over 10 s of sound.
        const bool padded = speed >= 1.0 && sound_falls_short(info.sound_duration, picture, fps);
        args << QStringLiteral("-map") << QStringLiteral("0:a?")
             << (padded ? padded_sound_args(info.audio_codecs, picture - info.sound_duration, log)
                        : sound_copy_args(info.audio_codecs, output, log));
        if (speed >= 1.0) {
            args << QStringLiteral("-shortest");
            // -shortest does not cut a copied sound: the picture would freeze under its rest;
            // nor does it end the silence after a short one.
            if (info.duration > picture || padded) {
                // For example, a 10 s source at speed 1.25 has 8 s of picture; 10 is more than 8,
                // so the length is set explicitly.
                args << picture_length_args(picture);
            }
        }
    } else {
        args << QStringLiteral("-an");
    }
    args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset") << QStringLiteral("medium")
         << QStringLiteral("-crf") << QStringLiteral("18") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p")
         << QStringLiteral("-movflags") << QStringLiteral("+faststart");
    if (temporary.isEmpty()) {
        args << _tool_path(output);
    } else {
        args << output_args(_tool_path(temporary), output);
    }
    return args;
}

namespace {

// Every video probed before the first run; an error stands beside each one that cannot be read.
struct Probed
{
    // Both lists have one entry for each video, in the order of the videos, so one index serves
    // all three. A null pointer in unreadable means the probe succeeded.
    QList<VideoInfo> infos;
    QList<std::exception_ptr> unreadable;
};

Probed _probe_videos(const QStringList& videos, const CancelFlag& cancel)
{
    Probed probed;
    for (const QString& source : videos) {
        const QString name = QFileInfo(source).fileName();
        VideoInfo info;
        std::exception_ptr error;
        try {
            info = get_video_info(_tool_path(source), &cancel);
            // Thrown inside the try on purpose: a file that has no picture is recorded like one
            // that cannot be read.
            if (info.width <= 0 || info.height <= 0) {
                throw WorkflowError(QStringLiteral("%1 has no video stream.").arg(name));
            }
        } catch (const CancelledError&) {
            // A Stop has to end the probing here, and not be kept as the error of a single video.
            throw;
        } catch (const std::exception&) {
            error = std::current_exception();
        }
        probed.infos << info;
        probed.unreadable << error;
    }
    return probed;
}

// The numbered output folder for this speed and rate, made; with every numbered name taken,
// the folder itself is written into.
QString _output_folder(const QString& base, double speed, double fps, const LogFn& log)
{
    // The speed is a factor by now, so it is turned back into a percentage for the name: 0.8 and
    // 30 give "80_30fps".
    const QString wanted_folder = QDir(base).filePath(folder_token(speed * 100.0, fps));
    QString folder = numbered_free_folder(wanted_folder).value_or(wanted_folder);
    if (!QDir().mkpath(folder)) {
        throw Error(QStringLiteral("Could not create the output folder %1.").arg(QDir::toNativeSeparators(folder)));
    }
    log(QStringLiteral("Output folder: %1").arg(QDir::toNativeSeparators(folder)));
    return folder;
}

// One video's run.
struct Job
{
    // start fills in everything but written, which run_one sets from the finished part file;
    // finish reads the result. An empty part means that start failed before a part file was begun.
    QString name;
    QString output;
    QString part;
    QStringList args;
    double expected = 0.0;
    std::function<void(double)> meter;
    VideoInfo written;
};

// The runs over the videos, side by side: the steps run_in_flight calls for each.
class VideoRuns
{
public:
    struct Settings
    {
        double speed = 1.0;
        double fps = 0.0;
        std::int64_t width = 0;
        std::int64_t height = 0;
        // Among several videos of a folder one that fails costs only itself.
        bool batch = false;
    };

    // The videos, the probes and both callbacks are held by reference and must outlive this
    // object. The job list gets its full size here and does not grow, so a Job reference taken in
    // one step stays valid while other runs go on.
    VideoRuns(const QStringList& videos, const Probed& probed, const QString& folder, const Settings& settings,
              const LogFn& log, const ProgressFn& progress)
        : m_videos(videos)
        , m_probed(probed)
        , m_folder(folder)
        , m_settings(settings)
        , m_log(log)
        , m_progress(progress)
        , m_outputs(log)
        , m_jobs(videos.size())
    {
    }

    const QStringList& failed() const { return m_failed; }

    void start(RunInFlight& run)
    {
        const qsizetype index = run.index + 1;
        const QString& source = m_videos.at(run.index);
        const VideoInfo& info = m_probed.infos.at(run.index);
        Job& job = m_jobs[run.index];
        job.name = QFileInfo(source).fileName();
        // An error kept from probing surfaces here, after the name is set, so that finish can
        // report the video like any other failure.
        if (m_probed.unreadable.at(run.index)) {
            std::rethrow_exception(m_probed.unreadable.at(run.index));
        }
        const std::optional<QString> output = _free_output(QDir(m_folder).filePath(output_name(job.name)));
        if (!output) {
            throw WorkflowError(QStringLiteral("No free output name for %1.").arg(job.name));
        }
        job.output = *output;
        // Claimed at once, because the file does not appear under this name until it is committed.
        // A claim stays even if the run fails.
        m_claimed << job.output;
        job.part = m_outputs.begin(job.output);
        run.log(QStringLiteral("Processing %1 -> %2").arg(job.name, QFileInfo(job.output).fileName()));
        job.expected = info.duration / m_settings.speed;
        // Each video gets an equal share of the bar whatever its length: the second of four moves
        // it from 25 to 50 percent.
        job.meter = m_progress.run_meter({.file = job.name,
                                          .index = int(index),
                                          .count = int(_count()),
                                          .from_percent = _percent_after(index - 1),
                                          .to_percent = _percent_after(index),
                                          .total = job.expected});
        job.args = build_ffmpeg_args(source, job.output, info, m_settings.speed, m_settings.fps, m_settings.width,
                                     m_settings.height, job.part, run.log);
    }

    void run_one(RunInFlight& run)
    {
        Job& job = m_jobs[run.index];
        const RunOptions options{.log = run.log,
                                 .cancel = run.cancel,
                                 .timeout_seconds = RUN_TIMEOUT_SECONDS,
                                 .media_seconds = job.expected,
                                 .on_fraction = [&run, meter = job.meter](double fraction) {
                                     // The meter and the fraction are copied into the inner call,
                                     // so it does not lean on the locals of this callback.
                                     // Progress goes through in_turn because several runs may
                                     // report side by side.
                                     run.in_turn([meter, fraction] { meter(fraction); });
                                 }};
        // In a batch, finish puts the name in front of the message itself; a single video's error
        // leaves the job directly, so the name is added here.
        if (m_settings.batch) {
            run_process(job.args, options);
        } else {
            naming_file(job.name, [&] { run_process(job.args, options); });
        }
        // Probes the part file, since nothing has the final name yet. finish judges the result.
        job.written = get_video_info(_tool_path(job.part), run.cancel);
    }

    void finish(int turn, const std::exception_ptr& error)
    {
        const Job& job = m_jobs.at(turn);
        // Putting the file in place is inside the try too, so an output without a picture or a
        // failed commit is handled like a failed run.
        try {
            if (error) {
                std::rethrow_exception(error);
            }
            _put_in_place(job);
        } catch (const CancelledError&) {
            // Passed on even in a batch: a Stop is not the failure of one video.
            throw;
        } catch (const std::exception& failure) {
            if (!m_settings.batch) {
                throw;
            }
            // One video costs only itself: what it left goes, and the folder goes on.
            if (!job.part.isEmpty()) {
                m_outputs.discard(job.part);
            }
            m_log(QStringLiteral("ERROR: %1: %2").arg(job.name, error_message(failure)));
            m_failed << job.name;
        }
        // Reached after a failure in a batch as well, so the bar still arrives at 100 when some
        // videos fail.
        m_progress(_percent_after(turn + 1),
                   QStringLiteral("Processed %1/%2").arg(numbers::integer(turn + 1), numbers::integer(_count())));
    }

private:
    qsizetype _count() const { return m_videos.size(); }

    // Division first: the 29th of 100 reports 28, not 29.
    int _percent_after(qsizetype done) const { return int(numbers::truncate(double(done) / double(_count()) * 100.0)); }

    // Outputs named but not yet in place: a later run must not pick the same free name.
    std::optional<QString> _free_output(const QString& wanted) const
    {
        // With "a.mkv" and "a.webm" in one folder, both want "a.mkv". The first is not on disk
        // yet, so the second is offered the same name, finds it claimed and tries "a (1).mkv". The
        // loop also ends when no free name is left.
        std::optional<QString> output = numbered_free_path(wanted);
        const auto [stem, suffix] = split_file_name(QFileInfo(wanted).fileName());
        for (int extra = 1; output && m_claimed.contains(*output); ++extra) {
            output = numbered_free_path(
                QDir(m_folder).filePath(QStringLiteral("%1 (%2)%3").arg(stem, numbers::integer(extra), suffix)));
        }
        return output;
    }

    void _put_in_place(const Job& job)
    {
        // From a clip too short for motion interpolation ffmpeg writes a file without a
        // single picture and still exits 0.
        if (job.written.width == 0) {
            throw MediaError(QStringLiteral("No picture was written to %1.").arg(QDir::toNativeSeparators(job.output)));
        }
        // Named as the user will find it.
        VideoInfo written = job.written;
        written.path = job.output;
        // A wrong length is only logged; the file is still put in place.
        if (const std::optional<QString> warning = length_warning(written, job.expected)) {
            m_log(*warning);
        }
        m_outputs.commit(job.output, Existing::Refuse);
        m_progress.report_written(job.output);
    }

    const QStringList& m_videos;
    const Probed& m_probed;
    const QString m_folder;
    const Settings m_settings;
    const LogFn& m_log;
    const ProgressFn& m_progress;
    // A Stop keeps the videos already made; only those being written go.
    OutputTracker m_outputs;
    QList<Job> m_jobs;
    QStringList m_failed;
    QStringList m_claimed;
};

// How many runs go side by side. Motion interpolation keeps about one core busy whatever
// ffmpeg's thread count, and about a kilobyte per picture element; a plain frame rate change
// is mostly the encoder's.
int _runs_at_once(const Probed& probed, const VideoRuns::Settings& settings)
{
    const auto& infos = probed.infos;
    // One video that needs interpolation sets the core count for the whole batch.
    const bool any_interpolates = std::any_of(infos.cbegin(), infos.cend(), [&](const VideoInfo& info) {
        return settings.speed < 1.0 || settings.fps > info.fps;
    });
    // Starts from the output size and takes the largest source if that is bigger: shrinking
    // 3840x2160 to 640x360 still counts 8,294,400 elements. The sides are widened before
    // multiplying so that the product does not overflow an int.
    qint64 largest = qint64(settings.width) * qint64(settings.height);
    for (const VideoInfo& info : infos) {
        largest = std::max(largest, qint64(info.width) * qint64(info.height));
    }
    return runs_at_once(int(infos.size()), any_interpolates ? MINTERPOLATE_THREADS : X264_CORES,
                        largest * BYTES_PER_PICTURE_ELEMENT);
}

} // namespace

QString run_pipeline(const Options& chosen, const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress)
{
    const QString& mode = chosen.mode;
    const QString& path = chosen.path;
    if (mode == QLatin1String("Folder") && _is_folder(path)) {
        // Only tells the user about these names; the list of videos is made separately below.
        for (const QString& line : undecodable_name_lines(path, &_is_video_name)) {
            log(line);
        }
    }
    const QStringList videos = videos_to_process(mode, path);
    if (videos.isEmpty()) {
        throw WorkflowError(QStringLiteral("Select a valid video or folder."));
    }
    const qsizetype count = videos.size();
    log(QStringLiteral("Found %1 video file(s) to process.").arg(numbers::integer(count)));

    VideoRuns::Settings settings;
    settings.speed = job_speed(chosen.speed_percent);
    settings.fps = job_fps(chosen.fps);
    // Every video is probed before the first run. One video alone, or a folder where none can be
    // read, ends the job naming it before anything is written; among several videos of a folder
    // one that fails (in its probe or its run) costs only itself.
    settings.batch = mode == QLatin1String("Folder") && count > 1;
    const Probed probed = _probe_videos(videos, cancel);
    // Looks for the first null pointer, which is the first video that was read without an error.
    const auto readable = std::find(probed.unreadable.cbegin(), probed.unreadable.cend(), nullptr);
    if (readable == probed.unreadable.cend() || (!settings.batch && probed.unreadable.first())) {
        // In both cases of the test the first video has an error, so the pointer rethrown here is
        // not null.
        naming_file(QFileInfo(videos.first()).fileName(), [&] { std::rethrow_exception(probed.unreadable.first()); });
    }
    // The size of a stored 0 comes from the first video that can be read.
    const VideoInfo& sample = probed.infos.at(readable - probed.unreadable.cbegin());
    settings.width = job_size(chosen.width, sample.width);
    settings.height = job_size(chosen.height, sample.height);

    const QString base = QDir::cleanPath(QDir(output_base_folder(mode, path)).absolutePath());
    remove_leftovers(base, log);
    // Made only after the probes have passed, so a job that ends on unreadable input leaves no
    // empty folder behind.
    const QString folder = _output_folder(base, settings.speed, settings.fps, log);

    VideoRuns runs(videos, probed, folder, settings, log, progress);
    const RunSteps steps{
        .start = [&](RunInFlight& run) { runs.start(run); },
        .run = [&](RunInFlight& run) { runs.run_one(run); },
        .finish = [&](int turn, const std::exception_ptr& error) { runs.finish(turn, error); },
    };
    run_in_flight(int(count), _runs_at_once(probed, settings), steps, cancel, log);
    // Some failures make the whole job end in an error that names them, but the videos already in
    // place stay. With 2 of 10 failed, the summary gets 8 and the two names.
    if (!runs.failed().isEmpty()) {
        throw WorkflowError(batch_summary(int(count - runs.failed().size()), runs.failed()));
    }
    return QStringLiteral("Interpolate complete.");
}

} // namespace kvs::interpolate
