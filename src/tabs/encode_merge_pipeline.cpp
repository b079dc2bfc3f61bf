#include "tabs/encode_merge_pipeline.h"

#include "core/errors.h"
#include "core/file_names.h"
#include "core/numbers.h"
#include "core/output_tracker.h"
#include "core/resources.h"
#include "media/filter_graph.h"
#include "media/length_check.h"
#include "media/probe.h"
#include "media/runner.h"
#include "media/runs_in_flight.h"
#include "platform/platform.h"
#include "tabs/brand_kits.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <utility>
#include <vector>

namespace kvs::encode_merge {

namespace {

// Time-outs of one tool run: a step over one clip, and the merge over all of them.
constexpr int CLIP_STEP_TIMEOUT_SECONDS = 1800;
constexpr int MERGE_TIMEOUT_SECONDS = 3600;
constexpr int PROBE_THREADS = 1;

QString _safe_name(const QString& title)
{
    QString name;
    const QString trimmed = title.trimmed();
    for (const QChar c : trimmed) {
        if (c.isSpace()) {
            name += QLatin1Char('_');
        } else if (!QStringLiteral("\\/:*?\"<>|").contains(c)) {
            name += c;
        }
    }
    return name.isEmpty() ? QStringLiteral("merged") : name;
}

QStringList _brands_of(const QString& mode)
{
    if (mode == QLatin1String("Both")) {
        return {QStringLiteral("Dorvane"), QStringLiteral("Unbranded")};
    }
    return {mode};
}

QString _suffix_of(const QString& mode, const QString& brand)
{
    if (mode != QLatin1String("Both")) {
        return QString();
    }
    return brand == QLatin1String("Dorvane") ? QStringLiteral("_Dor") : QStringLiteral("_unb");
}

// What one run needs across its steps, and what it has written so far (for Stop).
struct RunState
{
    RunState(const CancelFlag& cancel_flag, LogFn log_fn, ProgressFn progress_fn)
        : cancel(cancel_flag)
        , log(std::move(log_fn))
        , progress(std::move(progress_fn))
        , outputs(log)
    {
    }

    const CancelFlag& cancel;
    LogFn log;
    ProgressFn progress;
    // Whole numbers as stored, never cut to int: a width of 3000000000 stays that in the
    // folder name and the filters, where ffmpeg refuses it with its own words.
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t fps = 0;
    std::int64_t cross_x = 0;
    std::int64_t truncate = 0;
    QString title;
    QString brand_mode;
    QString intro_mode;
    QString audio_path;
    QString encoded_dir;
    int clip_count = 0;
    OutputTracker outputs;

    RunOptions options(int timeout) const { return {.log = log, .cancel = &cancel, .timeout_seconds = timeout}; }
    // The same for a run that writes `seconds` of `file`: the bar moves from `from` to `to` as
    // it goes.
    RunOptions options(int timeout, const QString& file, int from, int to, double seconds) const
    {
        RunOptions options = this->options(timeout);
        options.media_seconds = seconds;
        options.on_fraction = progress.run_meter(
            {.file = QFileInfo(file).fileName(), .from_percent = from, .to_percent = to, .total = seconds});
        return options;
    }

    // A clip's length, probed once per run: with both brands the encoded clips are merged
    // twice.
    double duration(const QString& clip)
    {
        const auto known = m_durations.constFind(clip);
        if (known != m_durations.constEnd()) {
            return *known;
        }
        const double seconds = get_video_info(clip).duration;
        m_durations.insert(clip, seconds);
        return seconds;
    }

private:
    QHash<QString, double> m_durations;
};

// The bar of a brand's runs: from `from` up to `to`, the first clip's overlay taking its share.
struct BrandSpan
{
    int from = 0;
    int to = 0;
};

std::optional<QString> _prepare_first_clip(RunState& run, const QString& brand, const QString& first_clip,
                                           BrandSpan& span)
{
    if (brand == QLatin1String("None")) {
        run.log(QStringLiteral("Brand None selected: merging encoded clips as-is."));
        return std::nullopt;
    }
    const QString logo_name = brand == QLatin1String(brand_kits::UNBRANDED)
        ? QString::fromLatin1(brand_kits::UNBRANDED_LOGO)
        : QString::fromLatin1(brand_kits::DEFAULT_BRAND) + QLatin1String(brand_kits::LOGO_ENDING);
    const QString logo = QDir(ResourceLocator().overlays_dir()).filePath(logo_name);
    if (!QFileInfo::exists(logo)) {
        run.log(QStringLiteral("WARN: overlay not found for %1: %2. Merging without intro overlay.")
                    .arg(brand, native_path(logo)));
        return std::nullopt;
    }

    const QString output =
        QDir(run.encoded_dir)
            .filePath(QStringLiteral("_logo_title_%1_%2").arg(brand, QFileInfo(first_clip).fileName()));

    // The size alone: the header is enough, the picture is never decoded.
    const QSize logo_size = brand_kits::picture_size(logo);

    const QString graph = first_clip_graph(run.width, run.height, logo_size, run.title, platform::title_font_path());
    run.log(QStringLiteral("Adding %1 overlay/title to first clip").arg(brand));
    QStringList args = ffmpeg_args({QStringLiteral("-y"), QStringLiteral("-i"), native_path(first_clip),
                                    QStringLiteral("-i"), native_path(logo), QStringLiteral("-filter_complex"), graph,
                                    QStringLiteral("-map"), QStringLiteral("[outv]")});
    args << x264_tail(run.outputs.begin(output), output);
    // Its share of the brand's bar: one clip of the merge's several.
    const int share = (span.to - span.from) / std::max(2, run.clip_count + 1);
    run_process(args,
                run.options(CLIP_STEP_TIMEOUT_SECONDS, first_clip, span.from, span.from + share,
                            run.duration(first_clip)));
    span.from += share;
    run.outputs.commit(output);
    return output;
}

// Writes the merge to `part`, the temporary name of `output`; returns the length it meant to write.
double _merge_files(RunState& run, const QStringList& clips, const QString& part, const QString& output,
                    const QString& brand, const BrandSpan& span)
{
    if (clips.size() == 1) {
        QStringList args = ffmpeg_args({QStringLiteral("-y"), QStringLiteral("-i"), native_path(clips.first()),
                                        QStringLiteral("-vf"), QStringLiteral("scale=trunc(iw/2)*2:trunc(ih/2)*2")});
        args << x264_tail(part, output);
        const double length = run.duration(clips.first());
        run_process(args, run.options(MERGE_TIMEOUT_SECONDS, output, span.from, span.to, length));
        return length;
    }

    const double frame = 1.0 / double(std::max<std::int64_t>(1, run.fps));
    const double fade = std::max(double(run.cross_x) / double(std::max<std::int64_t>(1, run.fps)), 0.05);
    QList<double> durations;
    for (const QString& clip : clips) {
        durations << run.duration(clip);
    }

    QStringList args = ffmpeg_args({QStringLiteral("-y")});
    for (const QString& clip : clips) {
        args << QStringLiteral("-i") << native_path(clip);
    }
    QStringList lines;
    QString current = QStringLiteral("[0:v]");
    double elapsed = durations.first();
    for (int i = 1; i < clips.size(); ++i) {
        // ffmpeg's xfade never ends when its second input ends before the fade does, so a
        // join fades for at most the incoming clip's length (and at least one frame); the
        // offsets follow from the shorter fade.
        const double join_fade = std::max(std::min(fade, durations.at(i)), frame);
        const double offset = std::max(elapsed - join_fade, 0.0);
        const QString label = QStringLiteral("[x%1]").arg(numbers::integer(i));
        lines << QStringLiteral("%1[%2:v]xfade=transition=fade:duration=%3:offset=%4%5")
                     .arg(current, numbers::integer(i), numbers::fixed(join_fade, 6), numbers::fixed(offset, 6), label);
        current = label;
        elapsed = offset + durations.at(i);
    }
    // Grows with every clip: past a length the command line cannot take, it goes through a file.
    const ComplexGraph graph(lines.join(QLatin1Char(';')));
    args << graph.args() << QStringLiteral("-map") << current;
    args << x264_tail(part, output);
    run.log(QStringLiteral("Merging %1 encoded files (%2)").arg(numbers::integer(clips.size()), brand));
    run_process(args, run.options(MERGE_TIMEOUT_SECONDS, output, span.from, span.to, elapsed));
    return elapsed;
}

// `silent` is the merge's temporary file; the result goes to the temporary name of `output`,
// which is checked against `expected`, the merge's own length.
void _add_audio(RunState& run, const QString& silent, const QString& audio_file, const QString& output, double expected)
{
    const double d = get_video_info(silent).duration;
    const QString graph = QStringLiteral("[1:a]aloop=loop=-1:size=2e+09,atrim=0:%1,volume=0.8,afade=t=in:st=0:d=5,"
                                         "afade=t=out:st=%2:d=5[audio]")
                              .arg(numbers::fixed(d, 6), numbers::fixed(std::max(0.0, d - 5.0), 6));
    run.log(QStringLiteral("Adding audio"));
    QStringList args =
        ffmpeg_args({QStringLiteral("-y"), QStringLiteral("-i"), native_path(silent), QStringLiteral("-i"),
                     native_path(audio_file), QStringLiteral("-filter_complex"), graph, QStringLiteral("-map"),
                     QStringLiteral("0:v:0"), QStringLiteral("-map"), QStringLiteral("[audio]"), QStringLiteral("-c:v"),
                     QStringLiteral("copy"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                     QStringLiteral("192k"), QStringLiteral("-shortest")});
    const QString part = run.outputs.begin(output);
    args << output_args(part, output);
    // The picture is copied: quick beside the merge, so it takes no share of the bar.
    run_process(args, run.options(CLIP_STEP_TIMEOUT_SECONDS, output, 100, 100, d));
    check_length(part, output, expected, run.log, &run.cancel);
    run.outputs.commit(output, Existing::Refuse);
}

// A finished video never goes over a file this run did not write (one of its own sources,
// a kept video): a taken name gives way to the next free "{stem} (n).mp4", and the log says so.
QString _free_output(const LogFn& log, const QString& wanted)
{
    const std::optional<QString> free = numbered_free_path(wanted);
    if (!free) {
        throw WorkflowError(QStringLiteral("No free output name for %1.").arg(native_path(wanted)));
    }
    if (*free != wanted) {
        log(QStringLiteral("%1 exists already: writing %2 instead.")
                .arg(QFileInfo(wanted).fileName(), QFileInfo(*free).fileName()));
    }
    return *free;
}

// Every brand's file name is one Windows can hold.
void _check_file_names(const QString& title, const QString& brand_mode)
{
    for (const QString& brand : _brands_of(brand_mode)) {
        const QString name = _safe_name(title) + _suffix_of(brand_mode, brand) + QStringLiteral(".mp4");
        if (is_reserved_file_name(name)) {
            throw WorkflowError(
                QStringLiteral("The title \"%1\" gives the file name \"%2\", which is reserved on Windows.")
                    .arg(title, name));
        }
    }
}

// The folder's mp4 clips in name order (case aside); a name that is no text is logged.
QFileInfoList _mp4_clips(const QDir& source, const LogFn& log)
{
    QFileInfoList found = source.entryInfoList(QDir::Files | QDir::Hidden, QDir::NoSort);
    found.erase(std::remove_if(found.begin(), found.end(),
                               [](const QFileInfo& info) {
                                   return !info.fileName().toLower().endsWith(QLatin1String(".mp4"));
                               }),
                found.end());
    std::sort(found.begin(), found.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const QString la = a.fileName().toLower();
        const QString lb = b.fileName().toLower();
        return la != lb ? la < lb : a.fileName() < b.fileName();
    });
    for (const QString& line : undecodable_name_lines(source.path(), [](const QString& name) {
             return name.toLower().endsWith(QLatin1String(".mp4"));
         })) {
        log(line);
    }
    if (found.isEmpty()) {
        throw WorkflowError(QStringLiteral("No mp4 files found in source folder."));
    }
    return found;
}

// What would make a tool run fail late is found before the first one, naming the clip. The
// probes go side by side, an ffprobe being about one core for a short while, mostly its own
// start; their checks go in list order, so the first clip that fails is the one named.
QList<VideoInfo> _probe_clips(const RunState& run, const QFileInfoList& found)
{
    if (run.fps < 1) {
        throw WorkflowError(QStringLiteral("FPS must be at least 1."));
    }
    const int count = int(found.size());
    // One element per probe, written only by that probe's thread.
    std::vector<VideoInfo> probed(static_cast<std::size_t>(count));
    QList<VideoInfo> infos;
    const RunSteps steps{
        .start = {},
        .run =
            [&](RunInFlight& each) {
                const QFileInfo& clip = found.at(each.index);
                probed[std::size_t(each.index)] =
                    naming_file(clip.fileName(), [&] { return get_video_info(clip.filePath(), each.cancel); });
            },
        .finish =
            [&](int index, const std::exception_ptr& error) {
                if (error) {
                    std::rethrow_exception(error);
                }
                const QFileInfo& clip = found.at(index);
                const VideoInfo& info = probed[std::size_t(index)];
                infos << info;
                if (info.width <= 0 || info.height <= 0) {
                    throw WorkflowError(QStringLiteral("%1 has no video stream.").arg(clip.fileName()));
                }
                if (run.truncate >= info.total_frames) {
                    throw WorkflowError(
                        QStringLiteral("Truncate (%1 frames) is not shorter than %2 (%3 frames).")
                            .arg(numbers::integer(run.truncate), clip.fileName(), numbers::integer(info.total_frames)));
                }
            },
    };
    run_in_flight(count, runs_at_once(count, PROBE_THREADS, 0), steps, run.cancel, run.log);
    return infos;
}

// The filters of every clip's encode: the cut start, the chosen frame filled and cropped, the rate.
QString _clip_filters(const RunState& run)
{
    QStringList filters;
    if (run.truncate > 0) {
        filters << QStringLiteral("trim=start_frame=%1").arg(numbers::integer(run.truncate))
                << QStringLiteral("setpts=PTS-STARTPTS");
    }
    filters << QStringLiteral("scale=%1:%2:force_original_aspect_ratio=increase")
                   .arg(numbers::integer(run.width), numbers::integer(run.height))
            << QStringLiteral("crop=%1:%2").arg(numbers::integer(run.width), numbers::integer(run.height))
            << QStringLiteral("fps=%1").arg(numbers::integer(run.fps));
    return filters.join(QLatin1Char(','));
}

// One clip's encode into the encoded folder.
struct Encode
{
    QString output;
    QStringList args;
    double seconds = 0.0; // what the encode writes: the clip from its first kept frame
    std::function<void(double)> meter;
};

Encode _plan_encode(RunState& run, RunInFlight& each, const QFileInfo& clip, const VideoInfo& info,
                    const QString& chain)
{
    const int count = run.clip_count;
    Encode encode;
    encode.output = QDir(run.encoded_dir).filePath(clip.fileName());
    each.log(QStringLiteral("Encoding %1").arg(clip.fileName()));
    encode.args = ffmpeg_args(
        {QStringLiteral("-y"), QStringLiteral("-i"), native_path(clip.filePath()), QStringLiteral("-vf"), chain});
    encode.args << x264_tail(run.outputs.begin(encode.output), encode.output);
    const double picture = info.video_duration > 0.0 ? info.video_duration : info.duration;
    encode.seconds = std::max(0.0, picture - double(run.truncate) / std::max(1.0, info.fps));
    const auto percent_after = [&](int done) { return int(numbers::truncate(double(done) / double(count) * 50.0)); };
    encode.meter = run.progress.run_meter({.file = clip.fileName(),
                                           .index = each.index + 1,
                                           .count = count,
                                           .from_percent = percent_after(each.index),
                                           .to_percent = percent_after(each.index + 1),
                                           .total = encode.seconds});
    return encode;
}

// Encodes the clips into the encoded folder; returns the encoded files in clip order. The
// clips are encoded side by side, each with the command line and the thread count it has
// alone, so the bytes are the same; the lines and the progress read as one at a time.
QStringList _encode_clips(RunState& run, const QFileInfoList& found, const QList<VideoInfo>& infos)
{
    const int count = run.clip_count;
    const QString chain = _clip_filters(run);
    QStringList encoded;
    QList<Encode> encodes(count);
    const RunSteps steps{
        .start =
            [&](RunInFlight& each) {
                encodes[each.index] = _plan_encode(run, each, found.at(each.index), infos.at(each.index), chain);
            },
        .run =
            [&](RunInFlight& each) {
                const Encode& encode = encodes.at(each.index);
                const RunOptions options{.log = each.log,
                                         .cancel = each.cancel,
                                         .timeout_seconds = CLIP_STEP_TIMEOUT_SECONDS,
                                         .media_seconds = encode.seconds,
                                         .on_fraction = [&each, meter = encode.meter](double fraction) {
                                             each.in_turn([meter, fraction] { meter(fraction); });
                                         }};
                naming_file(found.at(each.index).fileName(),
                            [&] { run_process(encodes.at(each.index).args, options); });
            },
        .finish =
            [&](int turn, const std::exception_ptr& error) {
                if (error) {
                    std::rethrow_exception(error);
                }
                const QString& output = encodes.at(turn).output;
                run.outputs.commit(output);
                encoded << output;
                const int index = turn + 1;
                const auto percent = numbers::truncate(double(index) / double(count) * 50.0);
                run.progress(int(percent),
                             QStringLiteral("Encoded %1/%2").arg(numbers::integer(index), numbers::integer(count)));
            },
    };
    // A size past what ffmpeg takes fails in the tool; it must not overflow here.
    const auto side = [](std::int64_t value) { return std::clamp<std::int64_t>(value, 0, 65536); };
    qint64 largest = side(run.width) * side(run.height);
    for (const VideoInfo& info : infos) {
        largest = std::max(largest, qint64(info.width) * qint64(info.height));
    }
    run_in_flight(count, runs_at_once(count, X264_CORES, largest * X264_BYTES_PER_PICTURE_ELEMENT), steps, run.cancel,
                  run.log);
    return encoded;
}

// One brand's video from the encoded clips, under a free name in the source folder; returns
// its path. The first brand's runs move the bar from the encodes' 50 to 100; a second one's
// find it there.
QString _merge_brand(RunState& run, const QString& brand, const QStringList& encoded, const QDir& source, bool first)
{
    const QString name = _safe_name(run.title) + _suffix_of(run.brand_mode, brand) + QStringLiteral(".mp4");
    QString final_path = _free_output(run.log, source.filePath(name));

    BrandSpan span{.from = first ? 50 : 100, .to = 100};
    const std::optional<QString> branded = _prepare_first_clip(run, brand, encoded.first(), span);
    QStringList merge_list;
    if (branded && run.intro_mode == QLatin1String("Duplicate first")) {
        merge_list << *branded << encoded;
    } else if (branded) {
        merge_list << *branded << encoded.mid(1);
    } else {
        merge_list = encoded;
    }

    if (!run.audio_path.isEmpty() && QFileInfo::exists(run.audio_path)) {
        // The silent merge never appears under a name of its own: it lives as a
        // temporary file only until the sound is laid under it.
        const QString silent_name = final_path.chopped(4) + QStringLiteral(".noaudio.mp4");
        const QString silent = run.outputs.scratch(silent_name);
        const double length = _merge_files(run, merge_list, silent, silent_name, brand, span);
        _add_audio(run, silent, run.audio_path, final_path, length);
        run.outputs.discard(silent);
    } else {
        const QString part = run.outputs.begin(final_path);
        const double length = _merge_files(run, merge_list, part, final_path, brand, span);
        check_length(part, final_path, length, run.log, &run.cancel);
        run.outputs.commit(final_path, Existing::Refuse);
    }
    return final_path;
}

} // namespace

QString run_pipeline(const Options& chosen, const CancelFlag& cancel, const LogFn& log_fn,
                     const ProgressFn& progress_fn, const QDate& today)
{
    const LogFn log = or_nothing(log_fn);
    const ProgressFn progress = or_nothing(progress_fn);

    const QString& source_folder = chosen.source_folder;
    if (source_folder.isEmpty() || !QFileInfo(source_folder).isDir()) {
        throw WorkflowError(QStringLiteral("Select a valid source folder."));
    }
    const QString title = chosen.title.trimmed();
    // Characters, not UTF-16 units.
    if (title.toUcs4().size() < 3) {
        throw WorkflowError(QStringLiteral("Title must be at least 3 characters."));
    }

    RunState run(cancel, log, progress);
    run.title = title;
    run.width = chosen.width;
    run.height = chosen.height;
    run.fps = chosen.fps;
    run.cross_x = std::max<std::int64_t>(0, chosen.cross_x);
    run.truncate = std::max<std::int64_t>(0, chosen.truncate);
    run.brand_mode = chosen.brand;
    _check_file_names(title, run.brand_mode);
    run.intro_mode = chosen.brand_intro_mode;
    run.audio_path = chosen.audio_path.trimmed();
    if (!run.audio_path.isEmpty()) {
        run.audio_path = QFileInfo(run.audio_path).absoluteFilePath();
    }

    // Absolute, so that no path on a tool's command line can be read as an option ("-x") or a
    // protocol.
    const QDir source(QFileInfo(source_folder).absoluteFilePath());
    const QFileInfoList found = _mp4_clips(source, log);
    run.clip_count = int(found.size());

    log(QStringLiteral("Source: %1").arg(native_path(source_folder)));
    log(QStringLiteral("Found %1 mp4 file(s).").arg(numbers::integer(run.clip_count)));
    const QList<VideoInfo> infos = _probe_clips(run, found);

    const QString folder_name = QStringLiteral("%1_%2_%3_%4")
                                    .arg(today.toString(QStringLiteral("yyyy-MM-dd")), numbers::integer(run.width),
                                         numbers::integer(run.height), numbers::integer(run.fps));
    const QString encoded_dir = source.filePath(folder_name);

    remove_leftovers(source.absolutePath(), log);

    // A Stop after the last tool run is still a Stop: what was made goes like any stopped run's.
    return run.outputs.run_guarded(cancel, [&]() -> QString {
        if (!QFileInfo(encoded_dir).isDir() && !QDir().mkpath(encoded_dir)) {
            throw Error(QStringLiteral("Could not create folder %1").arg(native_path(encoded_dir)));
        }
        run.encoded_dir = encoded_dir;
        run.outputs.track_folder(encoded_dir);

        const QStringList encoded = _encode_clips(run, found, infos);
        QStringList finished;
        for (const QString& brand : _brands_of(run.brand_mode)) {
            finished << native_path(_merge_brand(run, brand, encoded, source, finished.isEmpty()));
            progress(100, QStringLiteral("Merged %1").arg(brand));
        }
        return finished.join(QStringLiteral(", "));
    });
}


QString first_clip_graph(std::int64_t width, std::int64_t height, QSize logo_size, const QString& title,
                         const QString& font_path)
{
    const std::int64_t logo_w = numbers::truncate(double(std::min(width, height)) * 0.75);
    const std::int64_t logo_h = numbers::truncate(double(logo_w) * logo_size.height() / logo_size.width());
    const std::int64_t logo_x = numbers::truncate((double(width) - double(logo_w)) / 2.0);
    const std::int64_t logo_y = numbers::truncate(double(height) * 0.6 - double(logo_h) / 2.0);
    const std::int64_t title_y = numbers::truncate(double(height) * 0.2);
    const std::int64_t font_size = std::max<std::int64_t>(30, numbers::truncate(double(width) / 25.0));

    return QStringLiteral("[1:v]scale=%1:%2[logo];[0:v][logo]overlay=%3:%4:format=auto[v1];"
                          "[v1]drawtext=fontfile='%5':text='%6':fontcolor=#E8E0E0:fontsize=%7:"
                          "x=(w-text_w)/2:y=%8:shadowcolor=black:shadowx=3:shadowy=3[outv]")
        .arg(numbers::integer(logo_w), numbers::integer(logo_h), numbers::integer(logo_x), numbers::integer(logo_y),
             escaped_filter_value(font_path), escaped_title_text(title), numbers::integer(font_size),
             numbers::integer(title_y));
}

} // namespace kvs::encode_merge
