#include "tabs/duplicate_speed_up_pipeline.h"

#include "core/durable_append.h"
#include "core/errors.h"
#include "core/file_names.h"
#include "core/numbers.h"
#include "core/output_tracker.h"
#include "core/whole_file.h"
#include "media/filter_graph.h"
#include "media/probe.h"
#include "media/runner.h"
#include "media/runs_in_flight.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace kvs::duplicate_speed_up {

namespace {

constexpr int TOOL_TIMEOUT_SECONDS = 1800;
// Clips set up at once: an absurd pass count is made in turns, never listed whole.
constexpr std::int64_t RUNS_PER_BATCH = 256;

// Every character at which the mapping's reader ends a line. A name holding one of them (or
// "|") could not be read back, so such a name is never renamed.
const QString LINE_BREAKS = QStringLiteral("\n\r\v\f\x1c\x1d\x1e\u0085\u2028\u2029");

struct CropMargins
{
    std::int64_t top = 0;
    std::int64_t bottom = 0;
    std::int64_t left = 0;
    std::int64_t right = 0;
};

QString _mapping_path(const QDir& folder)
{
    return folder.filePath(QString::fromLatin1(MAPPING_FILE_NAME));
}

QString _created_path(const QDir& folder)
{
    return folder.filePath(QString::fromLatin1(CREATED_FILE_NAME));
}

QByteArray _line(const QString& text)
{
    return (text + QString::fromLatin1(platform::line_end())).toUtf8();
}

// "mp4 files" ignore letter case on every platform, so a clip.MP4 belongs to the series.
bool _is_mp4_name(const QString& name)
{
    return name.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive);
}

// Ordered by lower-cased name in code-point order (not UTF-16 units); equal lower-cased
// names by their exact name, so the order never depends on the directory listing.
void _sort_by_lower_name(QStringList& names)
{
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const QList<uint> la = a.toLower().toUcs4();
        const QList<uint> lb = b.toLower().toUcs4();
        if (la != lb) {
            return std::lexicographical_compare(la.begin(), la.end(), lb.begin(), lb.end());
        }
        const QList<uint> ea = a.toUcs4();
        const QList<uint> eb = b.toUcs4();
        return std::lexicographical_compare(ea.begin(), ea.end(), eb.begin(), eb.end());
    });
}

// The folder's mp4 files by name: regular files only (a folder called x.mp4 is none).
QStringList _mp4_names(const QDir& folder)
{
    QStringList names;
    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Hidden, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        if (entry.isFile() && _is_mp4_name(entry.fileName())) {
            names << entry.fileName();
        }
    }
    return names;
}

// "[0-9][0-9][0-9]_*.mp4": exactly three ASCII digits, an underscore, anything.
bool _is_numbered_name(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9]{3}_.*\\z"),
                                            QRegularExpression::DotMatchesEverythingOption);
    return _is_mp4_name(name) && pattern.match(name).hasMatch();
}

// The forms of the clips a run writes: crop, duplicate and final clips.
bool _is_written_clip_name(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral(
                                                "\\A[0-9]{3,}_(crop_first_|crop_last_|dup[0-9]+_|final_).*\\z"),
                                            QRegularExpression::DotMatchesEverythingOption);
    return _is_mp4_name(name) && pattern.match(name).hasMatch();
}

// NNN: at least three digits, zero-filled.
QString _number(std::int64_t value)
{
    return numbers::integer(value).rightJustified(3, QLatin1Char('0'));
}

// A rename that never replaces anything at the target, a dangling link included: QFile::rename
// refuses an existing file or folder, but after a refused native rename it would copy through
// such a link to wherever it points.
bool _rename_no_replace(const QString& from, const QString& to, QString& reason)
{
    if (path_taken(to)) {
        reason = QStringLiteral("Destination file exists");
        return false;
    }
    QFile file(from);
    if (!file.rename(to)) {
        reason = file.errorString();
        return false;
    }
    return true;
}

// A record file replaced whole or not at all (temporary file renamed over it).
void _write_whole(const QString& path, const QByteArray& bytes)
{
    if (const std::optional<QString> reason = replace_file(path, bytes)) {
        throw Error(QStringLiteral("Could not write %1: %2").arg(native_path(path), *reason));
    }
}

void _remove_record(const QString& path)
{
    QFile file(path);
    if (file.exists() && !file.remove()) {
        throw Error(QStringLiteral("Could not delete %1: %2").arg(native_path(path), file.errorString()));
    }
}

// Renames the clips to "{NNN}_{name}". Every pair is appended to the mapping file, and on
// the disk, before the first rename happens (one write and one sync for the whole series),
// so whatever stops the renaming, Revert finds every file that got a new name (a pair whose
// rename never happened names no file, and Revert passes it by). When a rename fails, the
// mapping is cut back to the renames done; that failure is the one reported. The empty
// record of created clips comes first: it marks a folder whose runs keep one.
QStringList _number_clips(const QDir& folder, const QStringList& names)
{
    const QString mapping_path = _mapping_path(folder);
    const QString created_path = _created_path(folder);
    QList<Rename> pairs;
    for (qsizetype i = 0; i < names.size(); ++i) {
        pairs << Rename{names.at(i), _number(std::int64_t(i) + 1) + QLatin1Char('_') + names.at(i)};
    }
    // Leaves the mapping holding exactly the renames done, or no mapping when there were none.
    const auto cut_back = [&](const QList<Rename>& done) {
        try {
            if (done.isEmpty()) {
                _remove_record(mapping_path);
                _remove_record(created_path);
            } else {
                _write_whole(mapping_path, mapping_text(done).toUtf8());
            }
        } catch (const Error&) {
            // The extra pairs name files that do not exist or are not ours: Revert passes them
            // by or skips them, so the first error is still the one to give.
        }
    };

    _write_whole(created_path, QByteArray());
    {
        DurableAppend mapping(mapping_path);
        try {
            mapping.append(mapping_text(pairs).toUtf8());
        } catch (const Error&) {
            mapping.close();
            cut_back({});
            throw;
        }
    }
    QStringList numbered;
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        const Rename& next = pairs.at(i);
        QString reason;
        if (!_rename_no_replace(folder.filePath(next.former), folder.filePath(next.renamed), reason)) {
            cut_back(pairs.mid(0, i));
            throw Error(QStringLiteral("Could not rename %1 to %2: %3")
                            .arg(native_path(folder.filePath(next.former)), next.renamed, reason));
        }
        numbered << next.renamed;
    }
    return numbered;
}

// A name the mapping cannot hold is refused before anything is renamed.
void _check_recordable(const QStringList& names)
{
    for (const QString& name : names) {
        const bool has_break = std::any_of(name.begin(), name.end(), [](QChar c) { return LINE_BREAKS.contains(c); });
        if (has_break || name.contains(QLatin1Char('|'))) {
            throw WorkflowError(QStringLiteral("Cannot number \"%1\": a file name with \"|\" or a line break cannot be "
                                               "recorded in %2. Rename the file and run again.")
                                    .arg(name, QString::fromLatin1(MAPPING_FILE_NAME)));
        }
    }
}

// The clips' names go into the record of created clips, one a line: a series clip with a
// line break in its name is refused before anything is made.
void _check_line_breaks(const QStringList& names)
{
    for (const QString& name : names) {
        if (std::any_of(name.begin(), name.end(), [](QChar c) { return LINE_BREAKS.contains(c); })) {
            throw WorkflowError(QStringLiteral("Cannot make clips from \"%1\": a file name with a line break cannot be "
                                               "recorded in %2. Rename the file and run again.")
                                    .arg(name, QString::fromLatin1(CREATED_FILE_NAME)));
        }
    }
}

// "{NNN}{rest}" for the first number from `number` on whose name nothing in the folder holds:
// a run never writes over a file, a clip the user kept included.
QString _free_clip_name(const QDir& folder, std::int64_t number, const QString& rest, const QSet<QString>& claimed)
{
    for (;; ++number) {
        QString name = _number(number) + rest;
        if (!claimed.contains(name) && !path_taken(folder.filePath(name))) {
            return name;
        }
    }
}

// The command line of one clip: `input` through `filter` into `part`, the temporary name of
// `output`.
QStringList _clip_args(const QString& input, const QString& filter, const QString& part, const QString& output)
{
    QStringList args =
        ffmpeg_args({QStringLiteral("-y"), QStringLiteral("-i"), native_path(input), QStringLiteral("-vf"), filter,
                     QStringLiteral("-an"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                     QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-crf"),
                     QStringLiteral("18"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")});
    args << output_args(part, output);
    return args;
}

// libx264 writes 4:2:0 pictures of even sizes only, and ffmpeg's conversion to it drops the last
// column or row of an odd one. Up to even instead, as the other workflows round, in square pixels.
const QString EVEN_UP = QStringLiteral("scale=trunc((iw+1)/2)*2:trunc((ih+1)/2)*2,setsar=1");

// Whether the pixel format halves the colour both ways (4:2:0), so ffmpeg's crop keeps the sizes even.
bool _halves_both_ways(const QString& pixel_format)
{
    return pixel_format.contains(QLatin1String("420")) || pixel_format.startsWith(QLatin1String("nv12"))
        || pixel_format.startsWith(QLatin1String("nv21")) || pixel_format.startsWith(QLatin1String("p01"));
}

bool _odd(const VideoInfo& info)
{
    return info.width % 2 != 0 || info.height % 2 != 0;
}

QString _even_up(const QString& filter, bool even_up)
{
    return even_up ? filter + QLatin1Char(',') + EVEN_UP : filter;
}

QString _crop_filter(const CropMargins& crop, double fps)
{
    const double top = double(crop.top) / 100.0;
    const double bottom = double(crop.bottom) / 100.0;
    const double left = double(crop.left) / 100.0;
    const double right = double(crop.right) / 100.0;
    const double width_factor = std::max(0.1, 1.0 - left - right);
    const double height_factor = std::max(0.1, 1.0 - top - bottom);
    return QStringLiteral("crop=iw*%1:ih*%2:iw*%3:ih*%4,fps=%5")
        .arg(numbers::fixed(width_factor, 6), numbers::fixed(height_factor, 6), numbers::fixed(left, 6),
             numbers::fixed(top, 6), numbers::fixed(fps, 6));
}

QString _speed_filter(double multiplier, double fps)
{
    return QStringLiteral("setpts=PTS/%1,fps=%2").arg(numbers::fixed(multiplier, 6), numbers::fixed(fps, 6));
}

// One clip to make: the names and the line are settled in list order, the tool run may go
// beside others.
struct ClipRun
{
    QString line;
    QString input;
    QString filter;
    QString output;
    QString part;
    // Where the bar stands inside the step: the clip's place, the step values around its run
    // and the length it writes (0: not known, so the bar waits for the step).
    RunProgress where{};
    std::function<void(double)> meter{};
};

// Python-style slice end: the first `final` clips, or all but the last -`final` when negative.
qsizetype _final_count(std::int64_t final_value, qsizetype length)
{
    if (final_value >= 0) {
        return qsizetype(std::min<std::int64_t>(final_value, length));
    }
    return qsizetype(std::max<std::int64_t>(0, std::int64_t(length) + final_value));
}

// A name from the mapping file stands for an entry of the folder itself: no separators, no
// "." or "..", so an edited mapping can never move or delete anything elsewhere.
bool _is_plain_name(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) && QDir::fromNativeSeparators(name) == name;
}

// A record file as text. The last line of a record that was being appended when the process
// ended may stop inside a character: such an unfinished line is left out; anything else that
// is not UTF-8 is refused (a damaged table would rename nothing back and then be deleted).
QString _read_record(const QString& path, const QString& what)
{
    QFile file(path);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (file.error() != QFileDevice::NoError) {
        throw Error(QStringLiteral("Could not read the %1 %2: %3").arg(what, native_path(path), file.errorString()));
    }
    const auto decode = [](const QByteArray& data) -> std::optional<QString> {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder(data);
        if (decoder.hasError()) {
            return std::nullopt;
        }
        return text;
    };
    if (std::optional<QString> text = decode(bytes)) {
        return *text;
    }
    const qsizetype last_end = std::max(bytes.lastIndexOf('\n'), bytes.lastIndexOf('\r'));
    if (std::optional<QString> text = decode(bytes.left(last_end + 1))) {
        return *text;
    }
    throw Error(QStringLiteral("The %1 %2 is not UTF-8 text.").arg(what, native_path(path)));
}

QStringList _split_lines(const QString& text)
{
    QStringList lines;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!LINE_BREAKS.contains(c)) {
            current += c;
            continue;
        }
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) {
            ++i;
        }
        lines << current;
        current.clear();
    }
    if (!current.isEmpty()) {
        lines << current;
    }
    return lines;
}

// The lines of a record that we alone append: one without its line end was being written
// when the process ended, before the step it records began.
QStringList _complete_lines(const QString& text)
{
    QStringList lines = _split_lines(text);
    if (!text.isEmpty() && !LINE_BREAKS.contains(text.back())) {
        lines.removeLast();
    }
    return lines;
}

} // namespace

QString mapping_text(const QList<Rename>& renames)
{
    const QString line_end = QString::fromLatin1(platform::line_end());
    QString text;
    for (const Rename& rename : renames) {
        text += rename.former + QLatin1Char('|') + rename.renamed + line_end;
    }
    return text;
}

QList<Rename> read_mapping(const QString& text)
{
    QList<Rename> table;
    QHash<QString, qsizetype> position;
    for (const QString& line : _split_lines(text)) {
        const qsizetype bar = line.indexOf(QLatin1Char('|'));
        if (bar < 0) {
            continue;
        }
        const Rename pair{line.left(bar), line.mid(bar + 1)};
        const auto found = position.constFind(pair.renamed);
        if (found != position.constEnd()) {
            table[*found].former = pair.former;
        } else {
            position.insert(pair.renamed, table.size());
            table << pair;
        }
    }
    return table;
}

namespace {

// The folder's mp4 clips, in name order (case aside); a name that is no text is logged.
QStringList _listed_clips(const QString& folder_text, const QDir& folder, const LogFn& log)
{
    QStringList listed;
    if (!folder_text.isEmpty() && QFileInfo(folder.path()).isDir()) {
        for (const QString& line : undecodable_name_lines(folder.path(), &_is_mp4_name)) {
            log(line);
        }
        listed = _mp4_names(folder);
    }
    if (listed.isEmpty()) {
        throw WorkflowError(QStringLiteral("No mp4 files found."));
    }
    _sort_by_lower_name(listed);
    return listed;
}

// The numbered series a run works on, checked and probed before anything is renamed or made.
struct Series
{
    QStringList numbered;
    QList<VideoInfo> infos; // of the numbered clips, in their order
    VideoInfo first;        // of the first listed clip
    // A folder numbered before runs kept a record of their clips goes on without one, so its
    // Revert keeps going by the names' form.
    bool recording = true;
};

Series _numbered_series(const QDir& folder, const QStringList& listed, const CancelFlag& cancel)
{
    Series series;
    const bool numbered_before = QFileInfo::exists(_mapping_path(folder));
    series.recording = !numbered_before || QFileInfo::exists(_created_path(folder));
    if (!numbered_before) {
        _check_recordable(listed);
    } else {
        for (const QString& name : listed) {
            if (_is_numbered_name(name)) {
                series.numbered << name;
            }
        }
        if (series.recording) {
            _check_line_breaks(series.numbered);
        }
    }
    // A clip without a picture ends the run naming it.
    for (const QString& clip : numbered_before ? series.numbered : listed) {
        const VideoInfo info = naming_file(clip, [&] { return get_video_info(folder.filePath(clip), &cancel); });
        if (info.width <= 0 || info.height <= 0) {
            throw WorkflowError(QStringLiteral("%1 has no video stream.").arg(clip));
        }
        series.infos << info;
    }
    series.first = get_video_info(folder.filePath(listed.first()));
    if (!numbered_before) {
        series.numbered = _number_clips(folder, listed);
    }
    return series;
}

// Makes the clips of one run in the folder: their free names, their record and the tool runs.
class ClipMaker
{
public:
    ClipMaker(const QDir& folder, const VideoInfo& first, bool recording, const CancelFlag& cancel, const LogFn& log,
              const ProgressFn& progress)
        : m_folder(folder)
        , m_cancel(cancel)
        , m_log(log)
        , m_progress(progress)
        , m_outputs(log)
        , m_clip_bytes(qint64(std::clamp(first.width, 0, 65536)) * qint64(std::clamp(first.height, 0, 65536))
                       * X264_BYTES_PER_PICTURE_ELEMENT)
    {
        if (recording) {
            m_created.emplace(_created_path(folder));
        }
    }

    OutputTracker& outputs() { return m_outputs; }

    // The free name from `number` on, in the record before the tool starts. Clips are named
    // before the ones ahead of them are in place: a name handed out is taken.
    QString begin_clip(std::int64_t number, const QString& rest)
    {
        QString name = _free_clip_name(m_folder, number, rest, m_claimed);
        m_claimed.insert(name);
        if (m_created) {
            m_created->append(_line(name));
        }
        return name;
    }

    // Makes `count` clips side by side, each with the command line it has alone: `plan(k)` names
    // clip k on this thread in list order, `made(k, clip)` follows each once it is in place.
    void make_clips(std::int64_t count, const std::function<ClipRun(std::int64_t)>& plan,
                    const std::function<void(std::int64_t, const ClipRun&)>& made)
    {
        for (std::int64_t first_run = 0; first_run < count; first_run += RUNS_PER_BATCH) {
            const int size = int(std::min<std::int64_t>(RUNS_PER_BATCH, count - first_run));
            std::vector<ClipRun> runs(std::size_t(size), ClipRun{});
            const RunSteps steps{
                .start =
                    [&](RunInFlight& each) {
                        ClipRun& clip = runs[std::size_t(each.index)];
                        clip = plan(first_run + each.index);
                        each.log(clip.line);
                        clip.part = m_outputs.begin(clip.output);
                        clip.meter = m_progress.run_meter(clip.where);
                    },
                .run = [&](RunInFlight& each) { _run_clip(each, runs[std::size_t(each.index)]); },
                .finish =
                    [&](int turn, const std::exception_ptr& error) {
                        if (error) {
                            std::rethrow_exception(error);
                        }
                        const ClipRun& clip = runs[std::size_t(turn)];
                        m_outputs.commit(clip.output, Existing::Refuse);
                        made(first_run + turn, clip);
                    },
            };
            run_in_flight(size, runs_at_once(size, X264_CORES, m_clip_bytes), steps, m_cancel, m_log);
        }
    }

    // The length of a clip in the folder, probed once: only the bar needs it, so a clip the
    // probe cannot read leaves its bar to the step values.
    double length_of(const QString& name)
    {
        if (!m_lengths.contains(name)) {
            double seconds = 0.0;
            try {
                seconds = get_video_info(m_folder.filePath(name), &m_cancel).duration;
            } catch (const CancelledError&) {
                throw;
            } catch (const MediaError&) {
            }
            m_lengths.insert(name, seconds);
        }
        return m_lengths.value(name);
    }

private:
    static void _run_clip(RunInFlight& each, const ClipRun& clip)
    {
        run_process(_clip_args(clip.input, clip.filter, clip.part, clip.output),
                    {.log = each.log,
                     .cancel = each.cancel,
                     .timeout_seconds = TOOL_TIMEOUT_SECONDS,
                     .media_seconds = clip.where.total,
                     .on_fraction = [&each, meter = clip.meter](double fraction) {
                         each.in_turn([meter, fraction] { meter(fraction); });
                     }});
    }

    const QDir& m_folder;
    const CancelFlag& m_cancel;
    const LogFn& m_log;
    const ProgressFn& m_progress;
    OutputTracker m_outputs;
    std::optional<DurableAppend> m_created;
    QSet<QString> m_claimed;
    qint64 m_clip_bytes;
    QHash<QString, double> m_lengths;
};

// The numbered clips as they are: an odd size, or a format whose crop can give one, is
// rounded up to even in every clip made from them. The crop clips are even already.
class ClipShapes
{
public:
    ClipShapes(const Series& series, const LogFn& log)
    {
        for (qsizetype i = 0; i < series.numbered.size(); ++i) {
            const QString& clip = series.numbered.at(i);
            const VideoInfo& info = series.infos.at(i);
            if (_odd(info)) {
                log(QStringLiteral("%1 is %2x%3: its clips are rounded up to %4x%5")
                        .arg(clip, numbers::integer(info.width), numbers::integer(info.height),
                             numbers::integer(info.width + info.width % 2),
                             numbers::integer(info.height + info.height % 2)));
            }
            m_shapes.insert(clip, info);
        }
    }
    bool odd(const QString& clip) const
    {
        const auto found = m_shapes.constFind(clip);
        return found != m_shapes.constEnd() && _odd(*found);
    }
    bool crop_may_be_odd(const QString& clip) const
    {
        const auto found = m_shapes.constFind(clip);
        return found != m_shapes.constEnd() && (_odd(*found) || !_halves_both_ways(found->pixel_format));
    }

private:
    QHash<QString, VideoInfo> m_shapes;
};

// The cropped copies of the first and last numbered clips, added to `series`.
void _make_crop_clips(ClipMaker& maker, const ClipShapes& shapes, const QDir& folder, const QStringList& numbered,
                      const QString& filter, QStringList& series)
{
    const QStringList sources{numbered.first(), numbered.last()};
    const QStringList kinds{QStringLiteral("_crop_first_"), QStringLiteral("_crop_last_")};
    const std::int64_t before = std::int64_t(series.size());
    maker.make_clips(
        2,
        [&](std::int64_t k) {
            const QString& source = sources.at(k);
            const QString name = maker.begin_clip(before + k + 1, kinds.at(k) + source);
            // No step value of their own: the bar waits at 0, the line under it moves.
            return ClipRun{
                .line = QStringLiteral("Cropping %1").arg(source),
                .input = folder.filePath(source),
                .filter = _even_up(filter, shapes.crop_may_be_odd(source)),
                .output = folder.filePath(name),
                .part = QString(),
                .where = {.file = source, .index = int(k + 1), .count = 2, .total = maker.length_of(source)}};
        },
        [&](std::int64_t, const ClipRun& clip) { series << QFileInfo(clip.output).fileName(); });
}

// The speed-up runs over a series: every pass of duplicates, then the final clips.
struct SpeedPlan
{
    SpeedPlan(const Options& options, qsizetype series_length)
        : length(std::int64_t(series_length))
    {
        // Saturated: an absurd pass count must not overflow the arithmetic.
        const std::int64_t passes =
            length > 0 ? std::min(options.duplicates, std::numeric_limits<std::int64_t>::max() / length) : 0;
        duplicate_runs = std::max<std::int64_t>(0, passes) * length;
        total = std::max<std::int64_t>(1, duplicate_runs);
        final_multiplier = double(std::max<std::int64_t>(1, options.final_speed)) / 100.0;
        finals = std::int64_t(_final_count(options.final_clips, series_length));
        runs = duplicate_runs > std::numeric_limits<std::int64_t>::max() - finals
            ? std::numeric_limits<std::int64_t>::max()
            : duplicate_runs + finals;
        final_base = duplicate_runs > 0 ? 90 : 0;
    }

    // A duplicate runs between its step values; the final clips share what is left above
    // them, which only the end of the job fills.
    int percent_after(std::int64_t done) const
    {
        if (done <= duplicate_runs && duplicate_runs > 0) {
            return int(numbers::truncate(double(done) / double(total) * 90.0));
        }
        return final_base
            + int(numbers::truncate(double(done - duplicate_runs) / double(finals + 1) * double(100 - final_base)));
    }

    std::int64_t length;
    std::int64_t duplicate_runs = 0;
    std::int64_t total = 1;
    double final_multiplier = 1.0;
    std::int64_t finals = 0;
    std::int64_t runs = 0;
    int final_base = 0;
};

void _make_speed_clips(ClipMaker& maker, const ClipShapes& shapes, const QDir& folder, const QStringList& series,
                       const Options& options, double fps, const ProgressFn& progress)
{
    const SpeedPlan plan(options, series.size());
    const std::int64_t duplicate_runs = plan.duplicate_runs;
    // Every clip made adds one mp4 to the folder, and each clip's number starts past them.
    const std::int64_t before = std::int64_t(_mp4_names(folder).size());
    maker.make_clips(
        plan.runs,
        [&](std::int64_t k) {
            double multiplier = plan.final_multiplier;
            QString kind = QStringLiteral("_final_");
            QString source;
            if (k < duplicate_runs) {
                const std::int64_t pass = k / plan.length + 1;
                multiplier = 1.0 + double(options.speed_up) * double(pass) / 100.0;
                kind = QStringLiteral("_dup%1_").arg(numbers::integer(pass));
                source = series.at(qsizetype(k % plan.length));
            } else {
                source = series.at(qsizetype(k - duplicate_runs));
            }
            const QString name = maker.begin_clip(before + k + 1, kind + source);
            const bool duplicate = k < duplicate_runs;
            return ClipRun{.line = QStringLiteral("Speed %1 x%2").arg(source, numbers::fixed(multiplier, 3)),
                           .input = folder.filePath(source),
                           .filter = _even_up(_speed_filter(multiplier, fps), shapes.odd(source)),
                           .output = folder.filePath(name),
                           .part = QString(),
                           .where = {.file = source,
                                     .index = int(std::min<std::int64_t>(std::numeric_limits<int>::max(),
                                                                         duplicate ? k + 1 : k - duplicate_runs + 1)),
                                     .count = int(std::min<std::int64_t>(std::numeric_limits<int>::max(),
                                                                         duplicate ? duplicate_runs : plan.finals)),
                                     .from_percent = plan.percent_after(k),
                                     .to_percent = plan.percent_after(k + 1),
                                     .total = maker.length_of(source) / multiplier}};
        },
        [&](std::int64_t k, const ClipRun&) {
            if (k < duplicate_runs) {
                const std::int64_t done = k + 1;
                const std::int64_t percent = numbers::truncate(double(done) / double(plan.total) * 90.0);
                progress(int(percent),
                         QStringLiteral("Duplicate %1/%2").arg(numbers::integer(done), numbers::integer(plan.total)));
            }
        });
}

} // namespace

QString run_pipeline(const Options& options, const CancelFlag& cancel, const LogFn& log_fn,
                     const ProgressFn& progress_fn)
{
    const LogFn log = or_nothing(log_fn);
    const ProgressFn progress = or_nothing(progress_fn);

    const QString& folder_text = options.folder_path;
    // Absolute, so no path on the tool's command line can be read as an option.
    const QDir folder(QFileInfo(folder_text).absoluteFilePath());
    const QStringList listed = _listed_clips(folder_text, folder, log);
    const CropMargins crop{options.crop_top, options.crop_bottom, options.crop_left, options.crop_right};

    remove_leftovers(folder.path(), log);
    const Series numbered = _numbered_series(folder, listed, cancel);
    const double fps = numbered.first.fps;

    ClipMaker maker(folder, numbered.first, numbered.recording, cancel, log, progress);
    // A Stop that lands after the last tool run still takes this run's clips away.
    return maker.outputs().run_guarded(cancel, [&]() -> QString {
        QStringList series = numbered.numbered;
        const ClipShapes shapes(numbered, log);
        if (!numbered.numbered.isEmpty()) {
            _make_crop_clips(maker, shapes, folder, numbered.numbered, _crop_filter(crop, fps), series);
        }
        _make_speed_clips(maker, shapes, folder, series, options, fps, progress);
        progress.report_written(folder.absolutePath());
        return QStringLiteral("Duplicate Speed Up complete.");
    });
}

namespace {

// The rename mapping, each of its names one of the folder's own.
QList<Rename> _checked_mapping(const QString& mapping_path)
{
    QList<Rename> table = read_mapping(_read_record(mapping_path, QStringLiteral("rename mapping")));
    for (const Rename& pair : table) {
        if (!_is_plain_name(pair.former) || !_is_plain_name(pair.renamed)) {
            throw Error(QStringLiteral("The rename mapping %1 holds a line that is not two file names: %2|%3")
                            .arg(native_path(mapping_path), pair.former, pair.renamed));
        }
    }
    return table;
}

// The clips runs made, which a Revert deletes: those in the record of created clips, or,
// without one, those whose names have the form runs give them.
QStringList _made_clips(const QDir& folder, const QList<Rename>& table, bool recorded, const LogFn& log)
{
    QStringList new_names;
    for (const Rename& pair : table) {
        new_names << pair.renamed;
    }
    QStringList doomed;
    if (recorded) {
        const QString created_path = _created_path(folder);
        // Only what a run began: a clip of the user's is never taken for one by its name.
        for (const QString& name :
             _complete_lines(_read_record(created_path, QStringLiteral("record of created clips")))) {
            if (!_is_plain_name(name)) {
                throw Error(QStringLiteral("The record of created clips %1 holds a line that is not a file name: %2")
                                .arg(native_path(created_path), name));
            }
            // Runs write mp4 clips only: the record never reaches the mapping or itself.
            if (_is_mp4_name(name) && !new_names.contains(name) && QFileInfo(folder.filePath(name)).isFile()
                && !doomed.contains(name)) {
                doomed << name;
            }
        }
    } else {
        log(QStringLiteral("No %1 in this folder: deleting the clips whose names have the form runs give them.")
                .arg(QString::fromLatin1(CREATED_FILE_NAME)));
        // The exact name, letter case included, decides whether a clip is one of the numbered ones.
        for (const QString& name : _mp4_names(folder)) {
            if (_is_written_clip_name(name) && !new_names.contains(name)) {
                doomed << name;
            }
        }
    }
    return doomed;
}

// Renames the clips back; returns the pairs left undone. Each pair is checked as its turn
// comes, after the renames before it: a former name that is taken (a new clip of the user's)
// keeps that pair out, and the others go on.
QList<Rename> _rename_back(const QDir& folder, const QList<Rename>& table, const LogFn& log)
{
    QList<Rename> skipped;
    for (const Rename& pair : table) {
        const QString current = folder.filePath(pair.renamed);
        if (!QFileInfo(current).isFile()) {
            continue;
        }
        const QString former = folder.filePath(pair.former);
        if (path_taken(former)) {
            log(QStringLiteral("Skipped %1: %2 exists already.").arg(pair.renamed, pair.former));
            skipped << pair;
            continue;
        }
        QString reason;
        if (!_rename_no_replace(current, former, reason)) {
            throw Error(
                QStringLiteral("Could not rename %1 back to %2: %3").arg(native_path(current), pair.former, reason));
        }
    }
    return skipped;
}

} // namespace

QString revert_folder(const QString& folder_text, const LogFn& log_fn)
{
    const LogFn log = or_nothing(log_fn);
    QString no_mapping = QStringLiteral("No mapping file found.");
    if (folder_text.isEmpty()) {
        return no_mapping;
    }
    const QDir folder(QFileInfo(folder_text).absoluteFilePath());
    const QString mapping_path = _mapping_path(folder);
    if (!QFileInfo::exists(mapping_path)) {
        return no_mapping;
    }

    const QList<Rename> table = _checked_mapping(mapping_path);
    const QString created_path = _created_path(folder);
    const bool recorded = QFileInfo::exists(created_path);
    for (const QString& name : _made_clips(folder, table, recorded, log)) {
        QFile clip(folder.filePath(name));
        if (!clip.remove()) {
            throw Error(
                QStringLiteral("Could not delete %1: %2").arg(native_path(clip.fileName()), clip.errorString()));
        }
    }

    const QList<Rename> skipped = _rename_back(folder, table, log);
    if (!skipped.isEmpty()) {
        // What is left to undo, for a Revert once the names are free.
        _write_whole(mapping_path, mapping_text(skipped).toUtf8());
        if (recorded) {
            _write_whole(created_path, QByteArray());
        }
        throw Error(QStringLiteral("Revert skipped %1 clip(s) whose former name is taken; %2 keeps them for another "
                                   "Revert.")
                        .arg(numbers::integer(skipped.size()), QString::fromLatin1(MAPPING_FILE_NAME)));
    }
    _remove_record(mapping_path);
    _remove_record(created_path);
    return QStringLiteral("Revert complete.");
}

} // namespace kvs::duplicate_speed_up
