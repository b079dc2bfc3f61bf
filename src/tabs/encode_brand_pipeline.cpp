#include "tabs/encode_brand_pipeline.h"

#include "core/errors.h"
#include "core/file_names.h"
#include "core/numbers.h"
#include "core/output_tracker.h"
#include "core/resources.h"
#include "media/filter_graph.h"
#include "media/length_check.h"
#include "media/probe.h"
#include "media/runner.h"
#include "tabs/brand_kits.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <utility>

namespace kvs::encode_brand {

namespace {

// The intro's first step, named after the video: runs on other videos of the folder (other
// processes too) write theirs into the same "Branded" at the same time.
const QString INTRO_TEMP = QStringLiteral("intro_temp_%1.mp4");
// How much of the video's start the intro replays.
constexpr double INTRO_SECONDS = 4.0;
// Time-outs of one tool run: each intro step, and the final encode of the whole video.
constexpr int INTRO_STEP_TIMEOUT_SECONDS = 600;
constexpr int BRAND_TIMEOUT_SECONDS = 1800;
const QString INTRO_WITH_LOGO = QStringLiteral("00_intro_with_logo.mp4");
const QString WATERMARK_FILTER =
    QStringLiteral("format=rgba,scale=%1:%2,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='0.2*alpha(X,Y)'");

// A kit picture's size; one that cannot be read ends the run naming the file.
QSize _kit_picture_size(const QString& picture)
{
    try {
        return brand_kits::picture_size(picture);
    } catch (const Error& error) {
        throw WorkflowError(QStringLiteral("%1: %2").arg(native_path(picture), error.message()));
    }
}

OverlayGraph _logo_filter(int width, int height, const QString& logo, QSize logo_size, bool is_3d)
{
    return logo_graph(width, height, logo_size, native_path(logo), is_3d);
}

OverlayGraph _watermark_filter(int width, int height, const QString& watermark, QSize mark_size, int first_index,
                               bool is_3d)
{
    return watermark_graph(width, height, mark_size, native_path(watermark), first_index, is_3d);
}

// libx264 writes 4:2:0 pictures of even sizes only.
int _even_up(int size)
{
    return size % 2 == 0 ? size : size + 1;
}

QStringList _input_args(const QStringList& inputs)
{
    QStringList args;
    for (const QString& input : inputs) {
        args << QStringLiteral("-i") << input;
    }
    return args;
}

bool _same_file(const QString& a, const QString& b)
{
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

// The files one run reads and writes, checked: a run would overwrite, and a stopped one
// delete, its own source.
struct BrandPaths
{
    QString video;
    QString branded_dir;
    QString intro_temp;
    QString intro_with_logo;
    // What its temporary file is named from: every video's run writes that one name.
    QString intro_with_logo_name;
    QString output;
};

BrandPaths _brand_paths(const QString& video_path)
{
    if (!probeable_path(video_path)) {
        throw WorkflowError(QStringLiteral("Select a valid video."));
    }
    BrandPaths paths;
    // Absolute, so no file name can read as an option or a protocol to ffmpeg.
    paths.video = QFileInfo(video_path).absoluteFilePath();
    paths.branded_dir = QDir(QFileInfo(paths.video).absolutePath()).filePath(QStringLiteral("Branded"));
    paths.intro_temp = QDir(paths.branded_dir).filePath(INTRO_TEMP.arg(QFileInfo(paths.video).completeBaseName()));
    paths.intro_with_logo = QDir(paths.branded_dir).filePath(INTRO_WITH_LOGO);
    paths.intro_with_logo_name = paths.intro_with_logo + QLatin1Char('.') + QFileInfo(paths.video).completeBaseName();
    paths.output = QDir(paths.branded_dir).filePath(QFileInfo(paths.video).completeBaseName() + QStringLiteral(".mp4"));
    for (const QString& written : {paths.intro_temp, paths.intro_with_logo, paths.output}) {
        if (_same_file(paths.video, written)) {
            throw WorkflowError(QStringLiteral("Select a valid video."));
        }
    }
    return paths;
}

// The frame the output has: the displayed size (a phone's portrait clip is taller than wide),
// rounded up to even where the encoder needs it.
struct BrandFrame
{
    int width = 0;
    int height = 0;
    bool resized = false;
    // Square pixels after the stretch, so the intro and the video join (concat wants one shape).
    QString resize;
};

BrandFrame _brand_frame(const VideoInfo& info, const QString& video)
{
    if (info.width <= 0 || info.height <= 0) {
        throw WorkflowError(QStringLiteral("%1 has no video stream.").arg(QFileInfo(video).fileName()));
    }
    BrandFrame frame;
    frame.width = _even_up(info.width);
    frame.height = _even_up(info.height);
    frame.resized = frame.width != info.width || frame.height != info.height;
    frame.resize =
        QStringLiteral("scale=%1:%2,setsar=1").arg(numbers::integer(frame.width), numbers::integer(frame.height));
    return frame;
}

// The kit pictures the run lays over the video, and their sizes.
struct BrandKit
{
    bool include_logo = false;
    bool include_watermark = false;
    bool is_3d = false;
    brand_kits::BrandFiles files;
    QSize logo_size;
    QSize mark_size;
};

BrandKit _brand_kit(const Options& options, const brand_kits::BrandFiles& files, const LogFn& log)
{
    BrandKit kit;
    kit.include_logo = options.include_logo;
    kit.include_watermark = options.include_watermark;
    kit.is_3d = options.is_3d;
    const QString& brand = options.brand;
    const QString overlays = ResourceLocator().overlays_dir();
    kit.files = files;
    if (kit.include_logo && !kit.files.logo) {
        throw WorkflowError(
            QStringLiteral("No logo found for %1 in %2. Add it from Settings.").arg(brand, native_path(overlays)));
    }
    if (kit.include_watermark && !kit.files.watermark) {
        log(QStringLiteral("WARN: no watermark found for %1; continuing without watermark.").arg(brand));
        kit.include_watermark = false;
    }
    // Read before any tool run, so a broken kit ends the job before anything is written.
    kit.logo_size = kit.include_logo ? _kit_picture_size(*kit.files.logo) : QSize();
    kit.mark_size = kit.include_watermark ? _kit_picture_size(*kit.files.watermark) : QSize();
    return kit;
}

// One run's checked inputs and its place to report.
struct BrandRun
{
    BrandPaths paths;
    VideoInfo info;
    BrandFrame frame;
    BrandKit kit;
    const CancelFlag& cancel;
    LogFn log;
    ProgressFn progress;
    OutputTracker& outputs;

    // The bar moves inside each tool run, from the share of its length the run has written.
    RunOptions run_options(int timeout, int from, int to, double seconds) const
    {
        return RunOptions{
            .log = log,
            .cancel = &cancel,
            .timeout_seconds = timeout,
            .media_seconds = seconds,
            .on_fraction = progress.run_meter(
                {.file = QFileInfo(paths.video).fileName(), .from_percent = from, .to_percent = to, .total = seconds})};
    }
    // The length of the video's picture (the whole file's where the picture's is not known).
    double picture_seconds() const { return info.video_duration > 0.0 ? info.video_duration : info.duration; }
};

// The final encode's inputs and the start of its graph, labelled [base].
struct BrandBase
{
    QStringList args;
    QString graph;
    int sound_input = 0;
    bool sound_mixed = false;
    double intro_seconds = 0.0;
    // The intro's temporary file, which the final encode reads: INTRO_WITH_LOGO is shared by
    // every run in the folder, so another run may replace it meanwhile.
    QString intro_file;
};

// The video's first seconds with the logo over them, under INTRO_WITH_LOGO's temporary name
// (renamed with the output); returns that file and its length.
std::pair<QString, double> _make_intro(const BrandRun& run)
{
    const BrandPaths& paths = run.paths;
    run.log(QStringLiteral("Extracting intro"));
    QStringList extract = ffmpeg_args({QStringLiteral("-y"), QStringLiteral("-i"), native_path(paths.video),
                                       QStringLiteral("-t"), numbers::fixed(INTRO_SECONDS, 1)});
    if (run.frame.resized) {
        extract << QStringLiteral("-vf") << run.frame.resize;
    }
    extract << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
            << QStringLiteral("fast") << QStringLiteral("-crf") << QStringLiteral("23") << QStringLiteral("-pix_fmt")
            << QStringLiteral("yuv420p") << QStringLiteral("-an");
    // Only ever a temporary file: it goes however the run ends.
    const QString intro_part = run.outputs.scratch(paths.intro_temp);
    extract << output_args(intro_part, paths.intro_temp);
    const double intro_length = std::min(INTRO_SECONDS, run.picture_seconds());
    run_process(extract, run.run_options(INTRO_STEP_TIMEOUT_SECONDS, 0, 25, intro_length));
    run.progress(25, QStringLiteral("Intro extracted"));

    const OverlayGraph logo =
        _logo_filter(run.frame.width, run.frame.height, *run.kit.files.logo, run.kit.logo_size, run.kit.is_3d);
    run.log(QStringLiteral("Adding intro logo"));
    QStringList overlay = ffmpeg_args({QStringLiteral("-y"), QStringLiteral("-i"), native_path(intro_part)});
    overlay << _input_args(logo.inputs);
    overlay << QStringLiteral("-filter_complex") << logo.graph << QStringLiteral("-map") << QStringLiteral("[outv]")
            << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
            << QStringLiteral("medium") << QStringLiteral("-crf") << QStringLiteral("18") << QStringLiteral("-pix_fmt")
            << QStringLiteral("yuv420p") << QStringLiteral("-an");
    const QString with_logo = run.outputs.begin(paths.intro_with_logo, paths.intro_with_logo_name);
    overlay << output_args(with_logo, paths.intro_with_logo);
    run_process(overlay, run.run_options(INTRO_STEP_TIMEOUT_SECONDS, 25, 50, intro_length));
    run.outputs.discard(intro_part);
    run.progress(50, QStringLiteral("Logo added"));
    return {with_logo, get_video_info(with_logo).duration};
}

// The intro, then the whole video, joined into [base].
BrandBase _intro_base(const BrandRun& run, bool sound_short)
{
    BrandBase base;
    base.args = ffmpeg_args({QStringLiteral("-y")});
    std::tie(base.intro_file, base.intro_seconds) = _make_intro(run);
    base.args << QStringLiteral("-i") << native_path(base.intro_file) << QStringLiteral("-i")
              << native_path(run.paths.video);
    base.sound_input = 1;
    // The video joins the intro at the intro's (even) size.
    const bool resized = run.frame.resized;
    const QString joined = resized ? QStringLiteral("[vs]") : QStringLiteral("[1:v]");
    const QString sized = resized ? QStringLiteral("[1:v]%1[vs];").arg(run.frame.resize) : QString();
    if (run.info.has_audio) {
        // The intro replays the video's first seconds, so it gets their sound, and the
        // video's whole sound follows it in step with its picture. first_pts=0 keeps
        // the offset of a sound that starts after the picture.
        const QString d = numbers::fixed(base.intro_seconds, 6);
        // concat fills a segment's short sound with silence, but not the last one's.
        const QString tail = sound_short ? QStringLiteral("[cat];[cat]apad[outa]") : QStringLiteral("[outa]");
        base.graph = sized
            + QStringLiteral("[1:a:0]aresample=async=1:first_pts=0,asplit=2[as0][as1];[as0]atrim=end=%1[a0];"
                             "[0:v][a0]%2[as1]concat=n=2:v=1:a=1[base]%3")
                  .arg(d, joined, tail);
        base.sound_mixed = true;
    } else {
        base.graph = sized + QStringLiteral("[0:v]%1concat=n=2:v=1:a=0[base]").arg(joined);
    }
    return base;
}

// The video alone as [base].
BrandBase _video_base(const BrandRun& run)
{
    BrandBase base;
    base.args = ffmpeg_args({QStringLiteral("-y")});
    base.graph =
        run.frame.resized ? QStringLiteral("[0:v]%1[base]").arg(run.frame.resize) : QStringLiteral("[0:v]null[base]");
    base.args << QStringLiteral("-i") << native_path(run.paths.video);
    return base;
}

// How the final encode maps and writes the sound.
QStringList _sound_args(const BrandRun& run, const BrandBase& base, bool sound_short)
{
    const VideoInfo& info = run.info;
    QStringList args;
    if (base.sound_mixed) {
        if (sound_short) {
            run.log(QStringLiteral("Sound: ends %1 s before the picture; silence fills the rest")
                        .arg(numbers::fixed(info.video_duration - info.sound_duration, 3)));
        }
        args << QStringLiteral("-map") << QStringLiteral("[outa]") << QStringLiteral("-c:a") << QStringLiteral("aac")
             << QStringLiteral("-b:a") << QStringLiteral("192k");
    } else if (sound_short) {
        args << QStringLiteral("-map") << QStringLiteral("%1:a?").arg(numbers::integer(base.sound_input))
             << padded_sound_args(info.audio_codecs, info.video_duration - info.sound_duration, run.log);
    } else if (info.has_audio) {
        args << QStringLiteral("-map") << QStringLiteral("%1:a?").arg(numbers::integer(base.sound_input))
             << sound_copy_args(info.audio_codecs, run.paths.output, run.log);
    } else {
        args << QStringLiteral("-an");
    }
    return args;
}

// The tool runs, in the Branded folder: the intro (with a logo), then the whole video with
// the watermark over it.
QString _brand_video(const BrandRun& run)
{
    const BrandPaths& paths = run.paths;
    const VideoInfo& info = run.info;
    const BrandKit& kit = run.kit;
    if (!QFileInfo(paths.branded_dir).isDir()) {
        if (!QDir().mkpath(paths.branded_dir)) {
            throw Error(QStringLiteral("Could not create folder %1").arg(native_path(paths.branded_dir)));
        }
        run.outputs.track_folder(paths.branded_dir);
    }

    const bool sound_short = info.has_audio && sound_falls_short(info.sound_duration, info.video_duration, info.fps);
    const BrandBase base = kit.include_logo ? _intro_base(run, sound_short) : _video_base(run);
    QStringList args = base.args;
    QString graph = base.graph;
    QString label = QStringLiteral("[base]");
    if (kit.include_watermark) {
        const int first_index = kit.include_logo ? 2 : 1;
        const OverlayGraph mark = _watermark_filter(run.frame.width, run.frame.height, *kit.files.watermark,
                                                    kit.mark_size, first_index, kit.is_3d);
        args << _input_args(mark.inputs);
        graph += QLatin1Char(';') + mark.graph;
        label = QStringLiteral("[outv]");
    }

    args << QStringLiteral("-filter_complex") << graph << QStringLiteral("-map") << label;
    args << _sound_args(run, base, sound_short);
    args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset") << QStringLiteral("fast")
         << QStringLiteral("-crf") << QStringLiteral("23") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p")
         << QStringLiteral("-movflags") << QStringLiteral("+faststart");
    // A sound that outlasts the picture would run on over its last frame; a padded one never ends.
    if (info.has_audio && (info.duration > info.video_duration || sound_short)) {
        args << picture_length_args(base.intro_seconds + info.video_duration);
    }
    const QString part = run.outputs.begin(paths.output);
    args << output_args(part, paths.output);

    run.log(QStringLiteral("Concatenating and watermarking"));
    // The picture sets the length: a longer sound is cut to it, a shorter one padded to it.
    const double expected = base.intro_seconds + run.picture_seconds();
    run_process(args, run.run_options(BRAND_TIMEOUT_SECONDS, kit.include_logo ? 50 : 0, 100, expected));
    check_length(part, paths.output, expected, run.log, &run.cancel);
    if (!base.intro_file.isEmpty()) {
        run.outputs.commit(paths.intro_with_logo);
    }
    run.outputs.commit(paths.output);
    run.progress(100, QStringLiteral("Brand complete"));
    return native_path(paths.output);
}

} // namespace

OverlayGraph logo_graph(int width, int height, QSize logo_size, const QString& logo, bool is_3d)
{
    const std::int64_t lw = logo_size.width();
    const std::int64_t lh = logo_size.height();
    if (!is_3d) {
        const std::int64_t logo_w = numbers::truncate(width * 0.75);
        const std::int64_t logo_h = logo_w * lh / lw;
        const std::int64_t x = (width - logo_w) / 2;
        const std::int64_t y = (height - logo_h) / 2;
        return {QStringLiteral("[1:v]scale=%1:%2[logo];[0:v][logo]overlay=%3:%4:format=auto[outv]")
                    .arg(numbers::integer(logo_w), numbers::integer(logo_h), numbers::integer(x), numbers::integer(y)),
                {logo}};
    }
    const std::int64_t half = width / 2;
    const std::int64_t logo_w = numbers::truncate(double(half) * 0.75);
    const std::int64_t logo_h = logo_w * lh / lw;
    const std::int64_t y = (height - logo_h) / 2;
    const std::int64_t x1 = (half - logo_w) / 2;
    const std::int64_t x2 = half + (half - logo_w) / 2;
    return {QStringLiteral("[1:v]scale=%1:%2[l1];[2:v]scale=%1:%2[l2];[0:v][l1]overlay=%3:%4:format=auto[tmp];"
                           "[tmp][l2]overlay=%5:%4:format=auto[outv]")
                .arg(numbers::integer(logo_w), numbers::integer(logo_h), numbers::integer(x1), numbers::integer(y),
                     numbers::integer(x2)),
            {logo, logo}};
}

OverlayGraph watermark_graph(int width, int height, QSize mark_size, const QString& watermark, int first_index,
                             bool is_3d)
{
    const std::int64_t ww = mark_size.width();
    const std::int64_t wh = mark_size.height();
    const std::int64_t half = width / 2;
    const std::int64_t span = is_3d ? half : width;
    const std::int64_t mark_w = std::min(ww, numbers::truncate(double(span) * 0.15));
    const std::int64_t mark_h = mark_w * wh / ww;
    const std::int64_t y = height - mark_h - 10;
    const QString filter = WATERMARK_FILTER.arg(numbers::integer(mark_w), numbers::integer(mark_h));
    if (!is_3d) {
        const std::int64_t x = width - mark_w - 10;
        return {QStringLiteral("[%1:v]%2[wm];[base][wm]overlay=%3:%4[outv]")
                    .arg(numbers::integer(first_index), filter, numbers::integer(x), numbers::integer(y)),
                {watermark}};
    }
    const std::int64_t x1 = half - mark_w - 10;
    const std::int64_t x2 = width - mark_w - 10;
    return {QStringLiteral("[%1:v]%2[w1];[%3:v]%2[w2];[base][w1]overlay=%4:%5[tmpwm];[tmpwm][w2]overlay=%6:%5[outv]")
                .arg(numbers::integer(first_index), filter, numbers::integer(first_index + 1), numbers::integer(x1),
                     numbers::integer(y), numbers::integer(x2)),
            {watermark, watermark}};
}

QString run_pipeline(const Options& options, const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress)
{
    return run_pipeline(options, brand_kits::fallback_brand_files(ResourceLocator().overlays_dir(), options.brand),
                        cancel, log, progress);
}

QString run_pipeline(const Options& options, const brand_kits::BrandFiles& files, const CancelFlag& cancel,
                     const LogFn& log_fn, const ProgressFn& progress_fn)
{
    const LogFn log = or_nothing(log_fn);
    const ProgressFn progress = or_nothing(progress_fn);

    const BrandPaths paths = _brand_paths(options.video_path);
    const VideoInfo info = get_video_info(paths.video);
    const BrandFrame frame = _brand_frame(info, paths.video);
    const BrandKit kit = _brand_kit(options, files, log);
    log(frame.resized
            ? QStringLiteral("Frame size: %1x%2 (%3x%4 rounded up to even)")
                  .arg(numbers::integer(frame.width), numbers::integer(frame.height), numbers::integer(info.width),
                       numbers::integer(info.height))
            : QStringLiteral("Frame size: %1x%2").arg(numbers::integer(frame.width), numbers::integer(frame.height)));

    remove_leftovers(QFileInfo(paths.video).absolutePath(), log);
    OutputTracker outputs(log);
    const BrandRun run{.paths = paths,
                       .info = info,
                       .frame = frame,
                       .kit = kit,
                       .cancel = cancel,
                       .log = log,
                       .progress = progress,
                       .outputs = outputs};
    // A Stop after the last tool run is still a Stop: the outputs go, and no result is shown.
    return outputs.run_guarded(cancel, [&]() -> QString { return _brand_video(run); });
}

} // namespace kvs::encode_brand
