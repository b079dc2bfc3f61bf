#include "cli/workflows.h"

#include "cli/field_command.h"

#include "core/numbers.h"
#include "core/resources.h"
#include "imaging/image_effects.h"
#include "imaging/image_io.h"
#include "media/probe.h"
#include "tabs/brand_kits.h"
#include "tabs/cropper_cut.h"
#include "tabs/duplicate_speed_up_pipeline.h"
#include "tabs/encode_brand_pipeline.h"
#include "tabs/encode_merge_pipeline.h"
#include "tabs/image_effect_pipeline.h"
#include "tabs/interpolate_pipeline.h"
#include "tabs/trim_clip_cut.h"
#include "tabs/trim_clip_options.h"

#include <QDir>
#include <QFileInfo>
#include <QRect>

#include <algorithm>
#include <limits>

#include <utility>

namespace kvs::cli {

namespace {

[[noreturn]] void _no_paths(const QString& what)
{
    throw UsageError(QStringLiteral("give %1").arg(what));
}

// A workflow whose job takes its settings section as it is.
class SectionCommand : public Command
{
public:
    using Prepare = std::function<std::vector<Job>(const SettingsSection& section, const Request& request)>;

    SectionCommand(std::vector<OptionEntry> extras, Prepare prepare)
        : m_extras(std::move(extras))
        , m_prepare(std::move(prepare))
    {
    }

    std::vector<OptionEntry> options() override { return m_extras; }
    void start(const SettingsSection& section) override { m_section = section; }
    std::vector<Job> prepare(const Request& request) override { return m_prepare(m_section, request); }

private:
    std::vector<OptionEntry> m_extras;
    Prepare m_prepare;
    SettingsSection m_section;
};

// --- interpolate ---------------------------------------------------------------------------

std::vector<Job> _interpolate(const interpolate::Options& given, const Request& request)
{
    if (request.paths.isEmpty()) {
        _no_paths(QStringLiteral("a video or a folder of videos"));
    }
    std::vector<Job> jobs;
    for (const QString& path : request.paths) {
        interpolate::Options options = given;
        options.mode = QFileInfo(path).isDir() ? QStringLiteral("Folder") : QStringLiteral("File");
        options.path = path;
        jobs.push_back([options](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
            return interpolate::run_pipeline(options, cancel, log, progress);
        });
    }
    return jobs;
}

// --- effects -------------------------------------------------------------------------------

std::vector<Job> _effects(const image_effect::Options& given, const Request& request)
{
    if (request.paths.isEmpty()) {
        _no_paths(QStringLiteral("a folder of pictures"));
    }
    std::vector<Job> jobs;
    for (const QString& path : request.paths) {
        if (!QFileInfo(path).isDir()) {
            throw UsageError(QStringLiteral("'%1' is no folder: effects work on every picture of a folder").arg(path));
        }
        image_effect::Options options = given;
        options.folder_path = path;
        jobs.push_back([options](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
            return image_effect::run_batch(options, cancel, log, progress);
        });
    }
    return jobs;
}

// --- crop ----------------------------------------------------------------------------------

const QStringList OVERWRITE_MODES{QStringLiteral("Ask"), QStringLiteral("Overwrite"), QStringLiteral("Extra copy")};

std::vector<OptionEntry> _crop_options()
{
    return {
        {QStringLiteral("rect"),
         QStringLiteral("X,Y,W,H"),
         QStringLiteral("The crop rectangle in picture pixels: left, top, width, height. The same rectangle serves "
                        "every picture; only what a picture holds of it is cut"),
         QStringLiteral("the saved rectangle, else each whole picture"),
         QStringLiteral("width and height above 0"),
         {}},
        {QStringLiteral("suffix"),
         QStringLiteral("TEXT"),
         QStringLiteral("Suffix added to cropped image filenames"),
         QLatin1String(cropper::DEFAULT_SUFFIX),
         QString(),
         {}},
        {QStringLiteral("overwrite-mode"),
         OVERWRITE_MODES.join(u'|'),
         QStringLiteral("Choose how to handle cropped output when a file already exists. Without anyone to ask, "
                        "Ask makes an extra copy"),
         QStringLiteral("Ask"),
         OVERWRITE_MODES.join(QStringLiteral(", ")),
         {}},
    };
}

std::optional<QRect> _rect(const Request& request, const SettingsSection& section)
{
    if (!request.given(QStringLiteral("rect"))) {
        const std::optional<QList<std::int64_t>> saved = section.integer_list(QStringLiteral("crop_rect"));
        if (saved && saved->size() == 4) {
            return QRect(int(saved->at(0)), int(saved->at(1)), int(saved->at(2)), int(saved->at(3)));
        }
        return std::nullopt;
    }
    const QStringList parts = request.value(QStringLiteral("rect")).split(u',');
    if (parts.size() != 4) {
        throw UsageError(QStringLiteral("--rect: '%1' is not X,Y,W,H").arg(request.value(QStringLiteral("rect"))));
    }
    constexpr std::int64_t LIMIT = 1'000'000'000;
    const QString name = QStringLiteral("rect");
    const std::int64_t x = integer_value(name, parts.at(0), -LIMIT, LIMIT);
    const std::int64_t y = integer_value(name, parts.at(1), -LIMIT, LIMIT);
    const std::int64_t width = integer_value(name, parts.at(2), 1, LIMIT);
    const std::int64_t height = integer_value(name, parts.at(3), 1, LIMIT);
    return QRect(int(x), int(y), int(width), int(height));
}

std::vector<Job> _crop(const SettingsSection& section, const Request& request)
{
    if (request.paths.isEmpty()) {
        _no_paths(QStringLiteral("pictures, or folders of pictures"));
    }
    const std::optional<QRect> rect = _rect(request, section);
    const QString suffix = request.given(QStringLiteral("suffix")) ? request.value(QStringLiteral("suffix"))
                                                                   : section.text(QStringLiteral("suffix"));
    const QString mode = request.given(QStringLiteral("overwrite-mode"))
        ? choice_value(QStringLiteral("overwrite-mode"), request.value(QStringLiteral("overwrite-mode")),
                       OVERWRITE_MODES)
        : section.text(QStringLiteral("overwrite_mode"), QStringLiteral("Ask"));
    const cropper::WhenTaken when =
        mode == QLatin1String("Overwrite") ? cropper::WhenTaken::Overwrite : cropper::WhenTaken::ExtraCopy;
    QStringList pictures;
    for (const QString& path : request.paths) {
        pictures << (QFileInfo(path).isDir() ? list_images(path) : QStringList{path});
    }
    std::vector<Job> jobs;
    for (const QString& picture : pictures) {
        jobs.push_back([picture, rect, suffix, when](const CancelFlag& cancel, const LogFn& log, const ProgressFn&) {
            throw_if_cancelled(cancel);
            // Only what the picture holds is cut: nothing made up around it.
            const QRect whole(QPoint(0, 0), read_image(picture).size());
            const QRect box = rect ? rect->intersected(whole) : whole;
            const std::optional<QString> output = cropper::crop_picture(
                picture, box, suffix, [when](const QString&) { return when; }, log);
            return QStringLiteral("Image cropped: %1").arg(QFileInfo(output.value_or(QString())).fileName());
        });
    }
    return jobs;
}

// --- merge -------------------------------------------------------------------------------

std::vector<Job> _merge(const SettingsSection& given, const Request& request)
{
    if (request.paths.isEmpty()) {
        _no_paths(QStringLiteral("a folder of clips"));
    }
    std::vector<Job> jobs;
    for (const QString& path : request.paths) {
        encode_merge::Options options = encode_merge::read_options(given);
        options.source_folder = path;
        jobs.push_back([options](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
            return QStringLiteral("Complete: %1").arg(encode_merge::run_pipeline(options, cancel, log, progress));
        });
    }
    return jobs;
}

// --- brand -------------------------------------------------------------------------------

std::vector<Job> _brand(const encode_brand::Options& given, const Request& request)
{
    if (request.paths.isEmpty()) {
        _no_paths(QStringLiteral("a video"));
    }
    choice_value(QStringLiteral("kit"), given.brand, brand_kits::brand_names(ResourceLocator().overlays_dir()));
    std::vector<Job> jobs;
    for (const QString& path : request.paths) {
        encode_brand::Options options = given;
        options.video_path = path;
        jobs.push_back([options](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
            return QStringLiteral("Complete: %1").arg(encode_brand::run_pipeline(options, cancel, log, progress));
        });
    }
    return jobs;
}

// --- duplicate-speed-up --------------------------------------------------------------------

std::vector<OptionEntry> _duplicate_options()
{
    return {{QStringLiteral("revert"),
             QString(),
             QStringLiteral("Rename the clips back and delete the clips the runs added, instead of a run"),
             QStringLiteral("false"),
             QString(),
             {}}};
}

std::vector<Job> _duplicate(const duplicate_speed_up::Options& given, const Request& request)
{
    if (request.paths.isEmpty()) {
        _no_paths(QStringLiteral("a folder of clips"));
    }
    const bool revert = request.value(QStringLiteral("revert")) == QLatin1String("true");
    std::vector<Job> jobs;
    for (const QString& path : request.paths) {
        duplicate_speed_up::Options options = given;
        options.folder_path = path;
        jobs.push_back([options, revert](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
            if (revert) {
                throw_if_cancelled(cancel);
                return duplicate_speed_up::revert_folder(options.folder_path, log);
            }
            return duplicate_speed_up::run_pipeline(options, cancel, log, progress);
        });
    }
    return jobs;
}

// --- trim ----------------------------------------------------------------------------------

std::vector<OptionEntry> _trim_options()
{
    const QString frames = QStringLiteral("0 to the last frame");
    const OptionFields<trim_clip::Options>& fields = trim_clip::option_fields();
    return {
        {QStringLiteral("start-frame"),
         QStringLiteral("FRAME"),
         field_of(fields, &trim_clip::Options::trim_start_frame).help,
         QStringLiteral("0"),
         frames,
         {}},
        {QStringLiteral("end-frame"),
         QStringLiteral("FRAME"),
         field_of(fields, &trim_clip::Options::trim_end_frame).help,
         QStringLiteral("the last frame"),
         frames,
         {}},
        {QStringLiteral("start"),
         QStringLiteral("SECONDS"),
         QStringLiteral("The start handle as a time: the frame shown at it"),
         QStringLiteral("0"),
         QString(),
         {}},
        {QStringLiteral("end"),
         QStringLiteral("SECONDS"),
         QStringLiteral("The end handle as a time: the frame shown at it"),
         QStringLiteral("the last frame"),
         QString(),
         {}},
        {QStringLiteral("exact"),
         QString(),
         QStringLiteral("Cut exactly at the handles, re-encoding where a lossless cut cannot start or end there"),
         QStringLiteral("false"),
         QString(),
         {}},
    };
}

// A handle: its frame, its time, or where the page puts it at first.
struct Handle
{
    std::optional<std::int64_t> frame;
    std::optional<double> seconds;

    int at(const FrameIndex& index, int fallback) const
    {
        if (frame) {
            return int(*frame);
        }
        return seconds ? index.frame_at(*seconds) : fallback;
    }
};

Handle _handle(const Request& request, const QString& frame_name, const QString& time_name)
{
    if (request.given(frame_name) && request.given(time_name)) {
        throw UsageError(QStringLiteral("give --%1 or --%2, not both").arg(frame_name, time_name));
    }
    Handle handle;
    if (request.given(frame_name)) {
        handle.frame = integer_value(frame_name, request.value(frame_name), 0, std::numeric_limits<int>::max());
    }
    if (request.given(time_name)) {
        handle.seconds = number_value(time_name, request.value(time_name), 0.0);
    }
    return handle;
}

std::vector<Job> _trim(const trim_clip::Options& options, const Request& request)
{
    if (request.paths.isEmpty()) {
        _no_paths(QStringLiteral("a video"));
    }
    const Handle start = _handle(request, QStringLiteral("start-frame"), QStringLiteral("start"));
    const Handle end = _handle(request, QStringLiteral("end-frame"), QStringLiteral("end"));
    trim_clip::Options cut = options;
    if (request.given(QStringLiteral("exact"))) {
        cut.exact_cut = request.value(QStringLiteral("exact")) == QLatin1String("true");
    }
    std::vector<Job> jobs;
    for (const QString& path : request.paths) {
        jobs.push_back([path, start, end, cut](const CancelFlag& cancel, const LogFn& log, const ProgressFn&) {
            trim_clip::Options trim_options = cut;
            // Absolute, so the tools never read a name as an option ("-x.mp4") or a protocol.
            const QString video = QFileInfo(path).absoluteFilePath();
            trim_options.video_path = video;
            const VideoInfo info = get_video_info(video, &cancel);
            const FrameIndex index = read_frame_index(video, info.fps, &cancel, trim_clip::INDEX_TIMEOUT_SECONDS);
            // The page's slider: its handles from 0 to the last frame.
            const qint64 count = index.count() > 0 ? index.count() : info.total_frames;
            const int last = int(std::clamp<qint64>(count - 1, 1, std::numeric_limits<int>::max()));
            const int first_frame = start.at(index, 0);
            const int end_frame = end.at(index, last);
            for (const auto& [name, frame] : {std::pair{QStringLiteral("start-frame"), first_frame},
                                              std::pair{QStringLiteral("end-frame"), end_frame}}) {
                if (frame > last) {
                    throw UsageError(
                        QStringLiteral("--%1: %2 is past the last frame, %3 of %4")
                            .arg(name, numbers::integer(frame), numbers::integer(last), QFileInfo(video).fileName()));
                }
            }
            trim_options.trim_start_frame = first_frame;
            trim_options.trim_end_frame = end_frame;
            const trim_clip::Trim trim = trim_clip::plan_trim(trim_options, index, info.fps);
            for (const QString& note : trim.notes) {
                log(note);
            }
            return trim_clip::run_trim(trim, index, info.audio_codecs, cancel, log);
        });
    }
    return jobs;
}

// --- import-kit ----------------------------------------------------------------------------

std::vector<OptionEntry> _import_options()
{
    return {
        {QStringLiteral("name"),
         QStringLiteral("TEXT"),
         QStringLiteral("Brand name for the new logo/watermark pair. Letters, numbers, '_' and '-' are kept"),
         QString(),
         QString(),
         {}},
        {QStringLiteral("logo"),
         QStringLiteral("FILE"),
         QStringLiteral("Transparent PNG logo used by Encode Brand intro overlays"),
         QString(),
         QString(),
         {}},
        {QStringLiteral("watermark"),
         QStringLiteral("FILE"),
         QStringLiteral("Transparent PNG watermark used by Encode Brand"),
         QString(),
         QString(),
         {}},
        {QStringLiteral("replace"),
         QString(),
         QStringLiteral("Replace a kit picture of that name that exists"),
         QStringLiteral("false"),
         QString(),
         {}},
    };
}

std::vector<Job> _import_kit(const SettingsSection& section, const Request& request)
{
    if (!request.paths.isEmpty()) {
        throw UsageError(QStringLiteral("import-kit takes no paths: give --name, --logo and --watermark"));
    }
    const auto value = [&](const QString& name, const QString& key) {
        return request.given(name) ? request.value(name) : section.text(key);
    };
    const QString name = value(QStringLiteral("name"), QStringLiteral("brand_name"));
    const QString logo = value(QStringLiteral("logo"), QStringLiteral("logo_path"));
    const QString watermark = value(QStringLiteral("watermark"), QStringLiteral("watermark_path"));
    if (brand_kits::safe_brand_name(name).isEmpty()) {
        throw UsageError(QStringLiteral("--name: give a brand name"));
    }
    if (logo.isEmpty() && watermark.isEmpty()) {
        throw UsageError(QStringLiteral("give --logo, --watermark or both"));
    }
    const bool replace = request.value(QStringLiteral("replace")) == QLatin1String("true");
    return {[name, logo, watermark, replace](const CancelFlag&, const LogFn& log, const ProgressFn&) {
        // A path the page would not take is said, not passed over in silence.
        for (const QString& path : {logo, watermark}) {
            if (!path.isEmpty() && !brand_kits::valid_png(path)) {
                throw WorkflowError(QStringLiteral("Not a PNG file: %1").arg(QDir::toNativeSeparators(path)));
            }
        }
        const auto absolute = [](const QString& path) {
            return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
        };
        const std::optional<QString> brand = brand_kits::import_kit(
            ResourceLocator().overlays_dir(), name, absolute(logo), absolute(watermark),
            [replace](const QString&) { return replace; }, log);
        if (!brand) {
            throw WorkflowError(QStringLiteral("No kit picture was imported."));
        }
        return QStringLiteral("Brand created: %1").arg(*brand);
    }};
}

} // namespace

const std::vector<Workflow>& workflows()
{
    static const std::vector<Workflow> table = {
        {QStringLiteral("merge"), QStringLiteral("encode_merge"),
         QStringLiteral("Encode a folder of clips to one size and rate, brand and title the first, join them with "
                        "cross-fades under a looped music track. Its values come from --settings."),
         QStringLiteral("FOLDER..."), QStringLiteral("Folders of clips, each merged in turn."),
         [] { return std::make_unique<SectionCommand>(std::vector<OptionEntry>{}, &_merge); }},
        {QStringLiteral("interpolate"), interpolate::SECTION,
         QStringLiteral("Retime, re-frame-rate and resize a video or every video of a folder."),
         QStringLiteral("VIDEO|FOLDER..."), QStringLiteral("Videos, or folders of videos, each run in turn."),
         [] {
             return std::make_unique<FieldCommand<interpolate::Options>>(&interpolate::option_fields,
                                                                         &interpolate::read_job_options,
                                                                         QStringList{QStringLiteral("mode"),
                                                                                     QStringLiteral("path")},
                                                                         std::vector<OptionEntry>{}, &_interpolate);
         }},
        {QStringLiteral("effects"), image_effect::SECTION,
         QStringLiteral("Apply saturation, noise, contrast, brightness and bloom to every picture of a folder, into "
                        "\"Effect applied\" inside it."),
         QStringLiteral("FOLDER..."), QStringLiteral("Folders of pictures, each run in turn."),
         [] {
             return std::make_unique<FieldCommand<image_effect::Options>>(&image_effect::option_fields,
                                                                          &image_effect::read_options,
                                                                          QStringList{QStringLiteral("folder_path")},
                                                                          std::vector<OptionEntry>{}, &_effects);
         }},
        {QStringLiteral("crop"), QStringLiteral("cropper"),
         QStringLiteral("Cut one rectangle out of pictures, each written beside its source with a suffix."),
         QStringLiteral("PICTURE|FOLDER..."), QStringLiteral("Pictures, or folders of pictures, each cropped in turn."),
         [] { return std::make_unique<SectionCommand>(_crop_options(), &_crop); }},
        {QStringLiteral("duplicate-speed-up"), duplicate_speed_up::SECTION,
         QStringLiteral("Number a clip series and append duplicate passes at rising speeds, in its folder; "
                        "--revert takes it back."),
         QStringLiteral("FOLDER..."), QStringLiteral("Folders of clips, each run in turn."),
         [] {
             return std::make_unique<FieldCommand<duplicate_speed_up::Options>>(
                 &duplicate_speed_up::option_fields, &duplicate_speed_up::read_options,
                 QStringList{QStringLiteral("folder_path")}, _duplicate_options(), &_duplicate);
         }},
        {QStringLiteral("brand"), encode_brand::SECTION,
         QStringLiteral("Put a kit's logo intro and translucent watermark on videos, into \"Branded\" beside each."),
         QStringLiteral("VIDEO..."), QStringLiteral("Videos, each branded in turn."),
         [] {
             return std::make_unique<FieldCommand<encode_brand::Options>>(&encode_brand::option_fields,
                                                                          &encode_brand::read_options,
                                                                          QStringList{QStringLiteral("video_path")},
                                                                          std::vector<OptionEntry>{}, &_brand);
         }},
        {QStringLiteral("trim"), trim_clip::SECTION,
         QStringLiteral("Cut the frames between two handles of a video into a new clip beside it."),
         QStringLiteral("VIDEO..."), QStringLiteral("Videos, each cut with the same handles in turn."),
         [] {
             return std::make_unique<FieldCommand<trim_clip::Options>>(
                 &trim_clip::option_fields, &trim_clip::read_options,
                 QStringList{field_of(trim_clip::option_fields(), &trim_clip::Options::video_path).key},
                 _trim_options(), &_trim);
         }},
        {QStringLiteral("import-kit"), QStringLiteral("settings"),
         QStringLiteral("Create a brand kit from a logo and a watermark PNG, in the kit folder."), QString(),
         QStringLiteral("None."), [] { return std::make_unique<SectionCommand>(_import_options(), &_import_kit); }},
    };
    return table;
}

} // namespace kvs::cli
