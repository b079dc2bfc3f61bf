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
#include <utility>

namespace kvs::encode_brand {

namespace {

const QString INTRO_TEMP = QStringLiteral("intro_temp.mp4");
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

QString run_pipeline(const Options& options, const CancelFlag& cancel, const LogFn& log_fn,
                     const ProgressFn& progress_fn)
{
    const LogFn log = or_nothing(log_fn);
    const ProgressFn progress = or_nothing(progress_fn);

    const QString& video_path = options.video_path;
    if (!probeable_path(video_path)) {
        throw WorkflowError(QStringLiteral("Select a valid video."));
    }
    // Absolute, so no file name can read as an option or a protocol to ffmpeg.
    const QString video = QFileInfo(video_path).absoluteFilePath();
    const QString branded_dir = QDir(QFileInfo(video).absolutePath()).filePath(QStringLiteral("Branded"));
    const QString intro_temp = QDir(branded_dir).filePath(INTRO_TEMP);
    const QString intro_with_logo = QDir(branded_dir).filePath(INTRO_WITH_LOGO);
    const QString output = QDir(branded_dir).filePath(QFileInfo(video).completeBaseName() + QStringLiteral(".mp4"));
    // A run would overwrite, and a stopped one delete, its own source.
    for (const QString& written : {intro_temp, intro_with_logo, output}) {
        if (_same_file(video, written)) {
            throw WorkflowError(QStringLiteral("Select a valid video."));
        }
    }

    const VideoInfo info = get_video_info(video);
    if (info.width <= 0 || info.height <= 0) {
        throw WorkflowError(QStringLiteral("%1 has no video stream.").arg(QFileInfo(video).fileName()));
    }
    // Sizes are the displayed ones (a phone's portrait clip is taller than wide), rounded up to
    // even where the encoder needs it.
    const int width = _even_up(info.width);
    const int height = _even_up(info.height);
    const bool resized = width != info.width || height != info.height;
    // Square pixels after the stretch, so the intro and the video join (concat wants one shape).
    const QString resize =
        QStringLiteral("scale=%1:%2,setsar=1").arg(numbers::integer(width), numbers::integer(height));

    const QString& brand = options.brand;
    const bool include_logo = options.include_logo;
    bool include_watermark = options.include_watermark;
    const bool is_3d = options.is_3d;

    const QString overlays = ResourceLocator().overlays_dir();
    const brand_kits::BrandFiles files = brand_kits::fallback_brand_files(overlays, brand);
    if (include_logo && !files.logo) {
        throw WorkflowError(
            QStringLiteral("No logo found for %1 in %2. Add it from Settings.").arg(brand, native_path(overlays)));
    }
    if (include_watermark && !files.watermark) {
        log(QStringLiteral("WARN: no watermark found for %1; continuing without watermark.").arg(brand));
        include_watermark = false;
    }
    // Read before any tool run, so a broken kit ends the job before anything is written.
    const QSize logo_size = include_logo ? _kit_picture_size(*files.logo) : QSize();
    const QSize mark_size = include_watermark ? _kit_picture_size(*files.watermark) : QSize();
    log(resized ? QStringLiteral("Frame size: %1x%2 (%3x%4 rounded up to even)")
                      .arg(numbers::integer(width), numbers::integer(height), numbers::integer(info.width),
                           numbers::integer(info.height))
                : QStringLiteral("Frame size: %1x%2").arg(numbers::integer(width), numbers::integer(height)));

    remove_leftovers(QFileInfo(video).absolutePath(), log);
    OutputTracker outputs(log);
    // A Stop after the last tool run is still a Stop: the outputs go, and no result is shown.
    return outputs.run_guarded(cancel, [&]() -> QString {
        if (!QFileInfo(branded_dir).isDir()) {
            if (!QDir().mkpath(branded_dir)) {
                throw Error(QStringLiteral("Could not create folder %1").arg(native_path(branded_dir)));
            }
            outputs.track_folder(branded_dir);
        }

        const QString name = QFileInfo(video).fileName();
        // The bar moves inside each tool run, from the share of its length the run has written.
        const auto run_options = [&](int timeout, int from, int to, double seconds) {
            return RunOptions{.log = log,
                              .cancel = &cancel,
                              .timeout_seconds = timeout,
                              .media_seconds = seconds,
                              .on_fraction = progress.run_meter(
                                  {.file = name, .from_percent = from, .to_percent = to, .total = seconds})};
        };
        const double picture = info.video_duration > 0.0 ? info.video_duration : info.duration;
        const bool sound_short =
            info.has_audio && sound_falls_short(info.sound_duration, info.video_duration, info.fps);
        QString base;
        QStringList args = ffmpeg_args({QStringLiteral("-y")});
        int sound_input = 0;
        bool sound_mixed = false;
        double intro_seconds = 0.0;
        if (include_logo) {
            log(QStringLiteral("Extracting intro"));
            QStringList extract = ffmpeg_args({QStringLiteral("-y"), QStringLiteral("-i"), native_path(video),
                                               QStringLiteral("-t"), numbers::fixed(INTRO_SECONDS, 1)});
            if (resized) {
                extract << QStringLiteral("-vf") << resize;
            }
            extract << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
                    << QStringLiteral("fast") << QStringLiteral("-crf") << QStringLiteral("23")
                    << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p") << QStringLiteral("-an");
            // Only ever a temporary file: it goes however the run ends.
            const QString intro_part = outputs.scratch(intro_temp);
            extract << output_args(intro_part, intro_temp);
            const double intro_length = std::min(INTRO_SECONDS, picture);
            run_process(extract, run_options(INTRO_STEP_TIMEOUT_SECONDS, 0, 25, intro_length));
            progress(25, QStringLiteral("Intro extracted"));

            const OverlayGraph logo = _logo_filter(width, height, *files.logo, logo_size, is_3d);
            log(QStringLiteral("Adding intro logo"));
            QStringList overlay = ffmpeg_args({QStringLiteral("-y"), QStringLiteral("-i"), native_path(intro_part)});
            overlay << _input_args(logo.inputs);
            overlay << QStringLiteral("-filter_complex") << logo.graph << QStringLiteral("-map")
                    << QStringLiteral("[outv]") << QStringLiteral("-c:v") << QStringLiteral("libx264")
                    << QStringLiteral("-preset") << QStringLiteral("medium") << QStringLiteral("-crf")
                    << QStringLiteral("18") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p")
                    << QStringLiteral("-an") << output_args(outputs.begin(intro_with_logo), intro_with_logo);
            run_process(overlay, run_options(INTRO_STEP_TIMEOUT_SECONDS, 25, 50, intro_length));
            outputs.commit(intro_with_logo);
            outputs.discard(intro_part);
            progress(50, QStringLiteral("Logo added"));
            intro_seconds = get_video_info(intro_with_logo).duration;

            args << QStringLiteral("-i") << native_path(intro_with_logo) << QStringLiteral("-i") << native_path(video);
            sound_input = 1;
            // The video joins the intro at the intro's (even) size.
            const QString joined = resized ? QStringLiteral("[vs]") : QStringLiteral("[1:v]");
            const QString sized = resized ? QStringLiteral("[1:v]%1[vs];").arg(resize) : QString();
            if (info.has_audio) {
                // The intro replays the video's first seconds, so it gets their sound, and the
                // video's whole sound follows it in step with its picture. first_pts=0 keeps
                // the offset of a sound that starts after the picture.
                const QString d = numbers::fixed(intro_seconds, 6);
                // concat fills a segment's short sound with silence, but not the last one's.
                const QString tail = sound_short ? QStringLiteral("[cat];[cat]apad[outa]") : QStringLiteral("[outa]");
                base = sized
                    + QStringLiteral("[1:a:0]aresample=async=1:first_pts=0,asplit=2[as0][as1];[as0]atrim=end=%1[a0];"
                                     "[0:v][a0]%2[as1]concat=n=2:v=1:a=1[base]%3")
                          .arg(d, joined, tail);
                sound_mixed = true;
            } else {
                base = sized + QStringLiteral("[0:v]%1concat=n=2:v=1:a=0[base]").arg(joined);
            }
        } else {
            base = resized ? QStringLiteral("[0:v]%1[base]").arg(resize) : QStringLiteral("[0:v]null[base]");
            args << QStringLiteral("-i") << native_path(video);
        }

        QString graph = base;
        QString label = QStringLiteral("[base]");
        if (include_watermark) {
            const int first_index = include_logo ? 2 : 1;
            const OverlayGraph mark = _watermark_filter(width, height, *files.watermark, mark_size, first_index, is_3d);
            args << _input_args(mark.inputs);
            graph += QLatin1Char(';') + mark.graph;
            label = QStringLiteral("[outv]");
        }

        args << QStringLiteral("-filter_complex") << graph << QStringLiteral("-map") << label;
        if (sound_mixed) {
            if (sound_short) {
                log(QStringLiteral("Sound: ends %1 s before the picture; silence fills the rest")
                        .arg(numbers::fixed(info.video_duration - info.sound_duration, 3)));
            }
            args << QStringLiteral("-map") << QStringLiteral("[outa]") << QStringLiteral("-c:a")
                 << QStringLiteral("aac") << QStringLiteral("-b:a") << QStringLiteral("192k");
        } else if (sound_short) {
            args << QStringLiteral("-map") << QStringLiteral("%1:a?").arg(numbers::integer(sound_input))
                 << padded_sound_args(info.audio_codecs, info.video_duration - info.sound_duration, log);
        } else if (info.has_audio) {
            args << QStringLiteral("-map") << QStringLiteral("%1:a?").arg(numbers::integer(sound_input))
                 << sound_copy_args(info.audio_codecs, output, log);
        } else {
            args << QStringLiteral("-an");
        }
        args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
             << QStringLiteral("fast") << QStringLiteral("-crf") << QStringLiteral("23") << QStringLiteral("-pix_fmt")
             << QStringLiteral("yuv420p") << QStringLiteral("-movflags") << QStringLiteral("+faststart");
        // A sound that outlasts the picture would run on over its last frame; a padded one never ends.
        if (info.has_audio && (info.duration > info.video_duration || sound_short)) {
            args << picture_length_args(intro_seconds + info.video_duration);
        }
        const QString part = outputs.begin(output);
        args << output_args(part, output);

        log(QStringLiteral("Concatenating and watermarking"));
        // The picture sets the length: a longer sound is cut to it, a shorter one padded to it.
        const double expected = intro_seconds + picture;
        run_process(args, run_options(BRAND_TIMEOUT_SECONDS, include_logo ? 50 : 0, 100, expected));
        check_length(part, output, expected, log, &cancel);
        outputs.commit(output);
        progress(100, QStringLiteral("Brand complete"));
        return native_path(output);
    });
}

} // namespace kvs::encode_brand
