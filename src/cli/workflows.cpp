/*
 * Builds the table of workflows and the jobs each one runs. A row's factory makes a FieldCommand
 * from an options struct's field table, its reader, the keys filled from paths, extra options and
 * a prepare function. That function checks what it can before the first job starts and throws
 * UsageError, then returns jobs: one per path, picture or batch of pictures, or a single one for a
 * kit import. Jobs run after it has returned, so they capture copies, never references to the
 * request. What only a video can tell, such as its frame count, is checked inside the job.
 */
#include "cli/workflows.h"

#include "cli/field_command.h"

#include "core/numbers.h"
#include "core/resources.h"
#include "imaging/image_effects.h"
#include "imaging/image_io.h"
#include "media/probe.h"
#include "tabs/brand_kits_options.h"
#include "tabs/cropper_cut.h"
#include "tabs/cropper_options.h"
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

// --- interpolate ---------------------------------------------------------------------------

std::vector<Job> _interpolate(const interpolate::Options& given, const Request& request)
{
    if (request.paths.isEmpty()) {
        _no_paths(QStringLiteral("a video or a folder of videos"));
    }
    std::vector<Job> jobs;
    for (const QString& path : request.paths) {
        // Each job gets its own copy of the options, with the two fields that are not options here
        // set from the path: an existing folder runs as "Folder", anything else, a missing path
        // included, as "File".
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
        _no_paths(QStringLiteral("pictures, or folders of pictures"));
    }
    // Pictures of one folder go as one batch of that folder, into its "Effect applied", as the
    // page would write them; a folder goes whole.
    QList<std::pair<QString, QStringList>> batches;
    for (const QString& path : request.paths) {
        const QFileInfo info(path);
        if (info.isDir()) {
            // The empty list marks a whole folder. A folder given twice becomes two batches, as
            // folders are not compared with earlier ones.
            batches.append({path, {}});
            continue;
        }
        // Thrown while preparing, so one bad path stops the command before the jobs of the good
        // ones exist.
        if (!info.isFile()) {
            throw UsageError(QStringLiteral("'%1' is no picture and no folder").arg(path));
        }
        if (!is_picture_name(info.fileName())) {
            throw UsageError(QStringLiteral("'%1' is not a picture name effects take").arg(path));
        }
        // Absolute, so a picture named relative to the current folder meets one given by its full
        // path in the same batch.
        const QString folder = info.absolutePath();
        // Batches of whole folders are passed over. For "/p" and then "/p/a.png" a name added to
        // the first batch would narrow it from the whole folder to one picture; instead the
        // picture gets a batch of its own.
        const auto it = std::find_if(batches.begin(), batches.end(), [&](const auto& batch) {
            return !batch.second.isEmpty() && batch.first == folder;
        });
        // /p/a.png, /q/b.png, /p/c.png and /p/a.png again give two batches, /p with a.png and
        // c.png and /q with b.png: order follows first mention and a repeated name is dropped.
        if (it == batches.end()) {
            batches.append({folder, {info.fileName()}});
        } else if (!it->second.contains(info.fileName())) {
            it->second << info.fileName();
        }
    }
    std::vector<Job> jobs;
    for (const auto& [folder, pictures] : std::as_const(batches)) {
        image_effect::Options options = given;
        options.folder_path = folder;
        jobs.push_back(
            [options, only = pictures](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
                return image_effect::run_batch(options, cancel, log, progress, only);
            });
    }
    return jobs;
}

// --- crop ----------------------------------------------------------------------------------

std::vector<Job> _crop(const cropper::Options& options, const Request& request)
{
    if (request.paths.isEmpty()) {
        _no_paths(QStringLiteral("pictures, or folders of pictures"));
    }
    const std::optional<QRect> rect = options.crop_rect;
    // Checked once for all pictures, before any is read. No rectangle at all is allowed and means
    // the whole picture.
    if (rect && (rect->width() < 1 || rect->height() < 1)) {
        throw UsageError(QStringLiteral("--rect: the width and height must be at least 1"));
    }
    const QString suffix = options.suffix;
    const QString mode = options.overwrite_mode;
    QStringList pictures;
    for (const QString& path : request.paths) {
        // Folders are spread out into their pictures, so each picture is a job of its own and a
        // folder where list_images finds none adds no job. Other paths are taken as they are and
        // first read in the job.
        pictures << (QFileInfo(path).isDir() ? list_images(path) : QStringList{path});
    }
    std::vector<Job> jobs;
    for (const QString& picture : pictures) {
        jobs.push_back([picture, rect, suffix, mode](const CancelFlag& cancel, const LogFn& log, const ProgressFn&) {
            // The flag is looked at once, before the picture is read; crop_picture does not get
            // it, so a cut that has begun is not stopped by it.
            throw_if_cancelled(cancel);
            // Only what the picture holds is cut: nothing made up around it.
            const QRect whole(QPoint(0, 0), read_image(picture).size());
            // A picture of 100 by 80 with the rectangle 90,70,50,50 is cut to 90,70,10,10. The
            // size comes from reading this picture, since the same rectangle serves pictures of
            // different sizes.
            const QRect box = rect ? rect->intersected(whole) : whole;
            QString taken;
            const auto when_taken = [&](const QString& file) {
                taken = file;
                if (mode == cropper::MODE_OVERWRITE) {
                    return cropper::WhenTaken::Overwrite;
                }
                if (mode == cropper::MODE_EXTRA_COPY) {
                    return cropper::WhenTaken::ExtraCopy;
                }
                // Ask, with nobody to answer: the question's own default, which keeps the file.
                return cropper::WhenTaken::Cancel;
            };
            const std::optional<QString> output = cropper::crop_picture(picture, box, suffix, when_taken, log);
            QString line = output ? QStringLiteral("Image cropped: %1").arg(QFileInfo(*output).fileName())
                                  : QStringLiteral("%1 exists and is kept; %2 is not cropped. Nobody is there to ask: "
                                                   "--overwrite-mode Overwrite or \"Extra copy\" says what to do.")
                                        .arg(taken, QFileInfo(picture).fileName());
            // Logged and returned alike; in text mode Reporter::done() does not print a message
            // equal to the last log line again.
            log(line);
            return line;
        });
    }
    return jobs;
}

// --- merge -------------------------------------------------------------------------------

std::vector<Job> _merge(const encode_merge::Options& given, const Request& request)
{
    if (request.paths.isEmpty()) {
        _no_paths(QStringLiteral("a folder of clips"));
    }
    std::vector<Job> jobs;
    for (const QString& path : request.paths) {
        encode_merge::Options options = given;
        options.source_folder = path;
        jobs.push_back([options](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
            return QStringLiteral("Complete: %1").arg(encode_merge::run_pipeline(options, cancel, log, progress));
        });
    }
    return jobs;
}

// --- brand -------------------------------------------------------------------------------

std::vector<OptionEntry> _brand_options()
{
    // Neither has an apply function: _brand reads both texts from the request, because they are
    // only valid together. The default shown is wording for the help, not a value that is used.
    return {
        {QStringLiteral("logo"),
         QStringLiteral("FILE"),
         QStringLiteral("Instead of --kit: a transparent PNG logo for the centered first-video overlay; give "
                        "--watermark with it"),
         QStringLiteral("the kit's"),
         QString(),
         {}},
        {QStringLiteral("watermark"),
         QStringLiteral("FILE"),
         QStringLiteral("Instead of --kit: a transparent PNG watermark for the bottom-right overlay; give --logo "
                        "with it"),
         QStringLiteral("the kit's"),
         QString(),
         {}},
    };
}

// A picture given for a kit, taken as an import takes one: a PNG by its name and by its
// content, decoded whole, or refused with the reader's reason.
QString _kit_picture(const QString& option, const QString& label, const QString& path)
{
    if (!brand_kits::valid_png(path)) {
        throw UsageError(QStringLiteral("--%1: Select a valid PNG %2: %3 is none").arg(option, label, path));
    }
    const QString refusal = brand_kits::picture_refusal(path, label);
    if (!refusal.isEmpty()) {
        throw UsageError(QStringLiteral("--%1: %2").arg(option, refusal));
    }
    return QFileInfo(path).absoluteFilePath();
}

std::vector<Job> _brand(const encode_brand::Options& given, const Request& request)
{
    if (request.paths.isEmpty()) {
        _no_paths(QStringLiteral("a video"));
    }
    const QString logo_option = QStringLiteral("logo");
    const QString mark_option = QStringLiteral("watermark");
    std::optional<brand_kits::BrandFiles> files;
    // The pair and the kit exclude each other, and the pair is complete or refused: --logo alone
    // fails, --logo with --kit fails, --logo with --watermark fills `files`, and neither of them
    // leaves `files` empty and the kit in force.
    if (request.given(logo_option) || request.given(mark_option)) {
        if (request.given(QStringLiteral("kit"))) {
            throw UsageError(QStringLiteral("give --kit, or --logo and --watermark, not both"));
        }
        if (!request.given(logo_option) || !request.given(mark_option)) {
            throw UsageError(QStringLiteral("--logo and --watermark go together: give both"));
        }
        files =
            brand_kits::BrandFiles{_kit_picture(logo_option, QStringLiteral("logo"), request.value(logo_option)),
                                   _kit_picture(mark_option, QStringLiteral("watermark"), request.value(mark_option))};
    } else {
        // Called for its refusal; the value returned is not needed. The check covers the kit name
        // whether it was typed or came from the settings or defaults, as given.brand holds
        // whichever applies.
        choice_value(QStringLiteral("kit"), given.brand, brand_kits::brand_names(ResourceLocator().overlays_dir()));
    }
    std::vector<Job> jobs;
    for (const QString& path : request.paths) {
        encode_brand::Options options = given;
        options.video_path = path;
        jobs.push_back([options, files](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
            const QString branded = files ? encode_brand::run_pipeline(options, *files, cancel, log, progress)
                                          : encode_brand::run_pipeline(options, cancel, log, progress);
            return QStringLiteral("Complete: %1").arg(branded);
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
    // A switch arrives as text, so only "true" reverts; --no-revert, which gives "false", runs the
    // pipeline.
    const bool revert = request.value(QStringLiteral("revert")) == QLatin1String("true");
    std::vector<Job> jobs;
    for (const QString& path : request.paths) {
        duplicate_speed_up::Options options = given;
        options.folder_path = path;
        jobs.push_back([options, revert](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
            if (revert) {
                // revert_folder gets no cancel flag, so this is the last point in the job at which
                // a cancel still stops the renaming.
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
    // Help for the two frame handles comes from the page's own fields, found by member pointer, so
    // the wording stays in one place.
    const OptionFields<trim_clip::Options>& fields = trim_clip::option_fields();
    // All five lack an apply function; _handle and _trim read their texts from the request. An
    // option here takes the place of a table field of the same name, which FieldCommand::options()
    // then leaves out.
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

    // Resolves the handle against one video. A typed frame is used as it is, a time goes through
    // that video's index, and with neither the fallback stands: frame 120 stays 120 throughout,
    // while 2.0 seconds may be a different frame in another video.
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
    // Refused before either text is read, so a pair such as --start-frame 10 --start 0.4 gets this
    // message even if one of them is also malformed.
    if (request.given(frame_name) && request.given(time_name)) {
        throw UsageError(QStringLiteral("give --%1 or --%2, not both").arg(frame_name, time_name));
    }
    Handle handle;
    if (request.given(frame_name)) {
        // The real last frame is not known yet, so the upper bound is only what an int holds,
        // which Handle::at() casts to; the job compares with the video.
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
    // Only when typed: otherwise the value already in the options stays, and --no-exact can clear
    // one that is set there.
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
            // Each video is probed and indexed in its own job, as frame rate, frame count and the
            // frame at a given time differ between videos.
            const VideoInfo info = get_video_info(video, &cancel);
            const FrameIndex index = read_frame_index(video, info.fps, &cancel, trim_clip::INDEX_TIMEOUT_SECONDS);
            // The page's slider: its handles from 0 to the last frame.
            const qint64 count = index.count() > 0 ? index.count() : info.total_frames;
            // The count comes from the index, or from the probe when the index is empty. 300
            // frames give 299; the lower limit of 1 keeps the two default handles apart for a
            // count of 1 or 0, and the upper one keeps the cast within an int.
            const int last = int(std::clamp<qint64>(count - 1, 1, std::numeric_limits<int>::max()));
            const int first_frame = start.at(index, 0);
            const int end_frame = end.at(index, last);
            for (const auto& [name, frame] : {std::pair{QStringLiteral("start-frame"), first_frame},
                                              std::pair{QStringLiteral("end-frame"), end_frame}}) {
                // Refused rather than clamped: with 300 frames, 299 passes and 300 does not. The
                // check sits in the job because the count is known only now, so earlier videos may
                // already be cut. A frame below 0 cannot come from --start-frame or --end-frame,
                // as _handle refuses it.
                if (frame > last) {
                    throw UsageError(
                        QStringLiteral("--%1: %2 is past the last frame, %3 of %4")
                            .arg(name, numbers::integer(frame), numbers::integer(last), QFileInfo(video).fileName()));
                }
            }
            trim_options.trim_start_frame = first_frame;
            trim_options.trim_end_frame = end_frame;
            const trim_clip::Trim trim = trim_clip::plan_trim(trim_options, index, info.fps);
            // The notes of the plan are logged before the cut starts, so they stand in the log
            // ahead of what run_trim writes.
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
        {QStringLiteral("replace"),
         QString(),
         QStringLiteral("Replace a kit picture of that name that exists; without it, the picture there is kept"),
         QStringLiteral("false"),
         QString(),
         {}},
    };
}

std::vector<Job> _import_kit(const brand_kits::Options& options, const Request& request)
{
    // Unlike the other workflows this one works on no path, so one given by mistake is refused and
    // not ignored.
    if (!request.paths.isEmpty()) {
        throw UsageError(QStringLiteral("import-kit takes no paths: give --name, --logo and --watermark"));
    }
    const QString name = options.brand_name;
    const QString logo = options.logo_path;
    const QString watermark = options.watermark_path;
    // Tested on what safe_brand_name makes of it, so a name that it turns into nothing is refused;
    // the job still gets the name as given.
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
            // An empty path means the picture was not given and is skipped. Both paths are looked
            // at before import_kit is called, so a bad watermark is reported before the logo is
            // imported.
            if (!path.isEmpty() && !brand_kits::valid_png(path)) {
                throw WorkflowError(QStringLiteral("Not a PNG file: %1").arg(QDir::toNativeSeparators(path)));
            }
        }
        const auto absolute = [](const QString& path) {
            // An empty path is passed on empty, so a picture not given still reaches import_kit as
            // not given.
            return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
        };
        // Nobody is there to answer the page's question, so a taken name is replaced only as
        // --replace says, and what was kept is said.
        const std::optional<QString> brand = brand_kits::import_kit(
            ResourceLocator().overlays_dir(), name, absolute(logo), absolute(watermark),
            [replace](const QString&) { return replace; }, log);
        // No result is turned into an error, so a job that imported nothing fails and does not
        // return a success line.
        if (!brand) {
            throw WorkflowError(QStringLiteral("No kit picture was imported."));
        }
        return QStringLiteral("Brand created: %1").arg(*brand);
    }};
}

} // namespace

// NOLINTNEXTLINE(readability-function-size): the table of workflows, one row each.
const std::vector<Workflow>& workflows()
{
    // Built on the first call and shared from then on, so the reference stays valid for later
    // callers. Each row holds the name, settings section, summary, path usage, path help and
    // factory, in that order. The factory makes a new command for each call, since a command keeps
    // the options it has read.
    static const std::vector<Workflow> table = {
        {QStringLiteral("merge"), encode_merge::SECTION,
         QStringLiteral("Encode a folder of clips to one size and rate, brand and title the first, join them with "
                        "cross-fades under a looped music track."),
         QStringLiteral("FOLDER..."), QStringLiteral("Folders of clips, each merged in turn."),
         [] {
             // source_folder is named here so that it is not offered as an option: _merge sets it
             // from each path.
             return std::make_unique<FieldCommand<encode_merge::Options>>(&encode_merge::option_fields,
                                                                          &encode_merge::read_options,
                                                                          QStringList{QStringLiteral("source_folder")},
                                                                          std::vector<OptionEntry>{}, &_merge);
         }},
        {QStringLiteral("interpolate"), interpolate::SECTION,
         QStringLiteral("Retime, re-frame-rate and resize a video or every video of a folder."),
         QStringLiteral("VIDEO|FOLDER..."), QStringLiteral("Videos, or folders of videos, each run in turn."),
         [] {
             // Both fields that _interpolate fills from a path are kept out of the options. The
             // reader here is read_job_options, not a read_options as in the other rows.
             return std::make_unique<FieldCommand<interpolate::Options>>(&interpolate::option_fields,
                                                                         &interpolate::read_job_options,
                                                                         QStringList{QStringLiteral("mode"),
                                                                                     QStringLiteral("path")},
                                                                         std::vector<OptionEntry>{}, &_interpolate);
         }},
        {QStringLiteral("effects"), image_effect::SECTION,
         QStringLiteral("Apply saturation, noise, contrast, brightness and bloom to pictures, or to every picture "
                        "of a folder, into \"Effect applied\" in the picture's folder."),
         QStringLiteral("PICTURE|FOLDER..."),
         QStringLiteral("Pictures, or folders of pictures; the pictures of one folder go as one batch."),
         [] {
             return std::make_unique<FieldCommand<image_effect::Options>>(&image_effect::option_fields,
                                                                          &image_effect::read_options,
                                                                          QStringList{QStringLiteral("folder_path")},
                                                                          std::vector<OptionEntry>{}, &_effects);
         }},
        {QStringLiteral("crop"), QStringLiteral("cropper"),
         QStringLiteral("Cut one rectangle out of pictures, each written beside its source with a suffix."),
         QStringLiteral("PICTURE|FOLDER..."), QStringLiteral("Pictures, or folders of pictures, each cropped in turn."),
         [] {
             // Held in a variable because the notes must be added before the command is handed
             // out: FieldCommand::options() joins them to the help when it builds the list.
             auto command =
                 std::make_unique<FieldCommand<cropper::Options>>(&cropper::option_fields, &cropper::read_options,
                                                                  QStringList{QStringLiteral("folder_path")},
                                                                  std::vector<OptionEntry>{}, &_crop);
             // Notes are looked up by option name, so "overwrite-mode" must match the field's
             // name, not its key; a note under another name is not shown.
             command->add_note(QStringLiteral("rect"),
                               QStringLiteral("The same rectangle serves every picture; only what a picture holds "
                                              "of it is cut. None: each whole picture"));
             command->add_note(QStringLiteral("overwrite-mode"),
                               QStringLiteral("Nobody is there to ask: with Ask, an existing output is kept and its "
                                              "picture not cropped"));
             return command;
         }},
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
             // --kit stays a field of the table, while --logo and --watermark are added, so _brand
             // has to settle which of them counts.
             return std::make_unique<FieldCommand<encode_brand::Options>>(&encode_brand::option_fields,
                                                                          &encode_brand::read_options,
                                                                          QStringList{QStringLiteral("video_path")},
                                                                          _brand_options(), &_brand);
         }},
        {QStringLiteral("trim"), trim_clip::SECTION,
         QStringLiteral("Cut the frames between two handles of a video into a new clip beside it."),
         QStringLiteral("VIDEO..."), QStringLiteral("Videos, each cut with the same handles in turn."),
         [] {
             // The key is taken from the field itself and not spelled out, so it follows a change
             // in the field table.
             return std::make_unique<FieldCommand<trim_clip::Options>>(
                 &trim_clip::option_fields, &trim_clip::read_options,
                 QStringList{field_of(trim_clip::option_fields(), &trim_clip::Options::video_path).key},
                 _trim_options(), &_trim);
         }},
        {QStringLiteral("import-kit"), brand_kits::SECTION,
         QStringLiteral("Create a brand kit from a logo and a watermark PNG, in the kit folder."), QString(),
         QStringLiteral("None."),
         [] {
             return std::make_unique<FieldCommand<brand_kits::Options>>(&brand_kits::option_fields,
                                                                        &brand_kits::read_options, QStringList{},
                                                                        _import_options(), &_import_kit);
         }},
    };
    return table;
}

} // namespace kvs::cli
