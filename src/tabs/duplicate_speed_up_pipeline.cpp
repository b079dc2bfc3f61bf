#include "tabs/duplicate_speed_up_pipeline.h"

#include "core/errors.h"
#include "core/file_names.h"
#include "core/numbers.h"
#include "core/output_tracker.h"
#include "media/probe.h"
#include "media/runner.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace kvs::duplicate_speed_up {

namespace {

constexpr int TOOL_TIMEOUT_SECONDS = 1800;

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

QString _native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString _mapping_path(const QDir& folder)
{
    return folder.filePath(QString::fromLatin1(MAPPING_FILE_NAME));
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

// The mapping replaces the old one whole or not at all (temporary file renamed over it).
void _write_mapping(const QDir& folder, const QList<Rename>& renames)
{
    const QString path = _mapping_path(folder);
    QSaveFile file(path);
    const QByteArray bytes = mapping_text(renames).toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw Error(QStringLiteral("Could not write the rename mapping %1: %2").arg(_native(path), file.errorString()));
    }
}

void _remove_mapping(const QDir& folder)
{
    QFile file(_mapping_path(folder));
    if (file.exists() && !file.remove()) {
        throw Error(QStringLiteral("Could not delete the rename mapping %1: %2")
                        .arg(_native(file.fileName()), file.errorString()));
    }
}

// Renames the clips to "{NNN}_{name}". Each pair is in the mapping file before its rename
// happens, so whatever stops the renaming, Revert finds every file that got a new name (a
// pair whose rename never happened names no file, and Revert passes it by). When a rename
// fails, the mapping is cut back to the renames done; that failure is the one reported.
QStringList _number_clips(const QDir& folder, const QStringList& names)
{
    QList<Rename> done;
    QStringList numbered;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const Rename next{names.at(i), _number(std::int64_t(i) + 1) + QLatin1Char('_') + names.at(i)};
        _write_mapping(folder, QList<Rename>(done) << next);
        QString reason;
        if (!_rename_no_replace(folder.filePath(next.former), folder.filePath(next.renamed), reason)) {
            try {
                if (done.isEmpty()) {
                    _remove_mapping(folder);
                } else {
                    _write_mapping(folder, done);
                }
            } catch (const Error&) {
                // The extra pair names a file that does not exist or is not ours: Revert skips
                // it or refuses to overwrite, so the rename's error is still the one to give.
            }
            throw Error(QStringLiteral("Could not rename %1 to %2: %3")
                            .arg(_native(folder.filePath(next.former)), next.renamed, reason));
        }
        done << next;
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

QStringList _tool_args(const QString& input, const QString& filter, const QString& output)
{
    return ffmpeg_args({QStringLiteral("-y"), QStringLiteral("-i"), _native(input), QStringLiteral("-vf"), filter,
                        QStringLiteral("-an"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                        QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-crf"),
                        QStringLiteral("18"), _native(output)});
}

RunOptions _options(const CancelFlag& cancel, const LogFn& log)
{
    return {.log = log, .cancel = &cancel, .timeout_seconds = TOOL_TIMEOUT_SECONDS};
}

void _crop_video(const QString& input, const QString& output, const CropMargins& crop, double fps,
                 const CancelFlag& cancel, const LogFn& log)
{
    const double top = double(crop.top) / 100.0;
    const double bottom = double(crop.bottom) / 100.0;
    const double left = double(crop.left) / 100.0;
    const double right = double(crop.right) / 100.0;
    const double width_factor = std::max(0.1, 1.0 - left - right);
    const double height_factor = std::max(0.1, 1.0 - top - bottom);
    const QString filter = QStringLiteral("crop=iw*%1:ih*%2:iw*%3:ih*%4,fps=%5")
                               .arg(numbers::fixed(width_factor, 6), numbers::fixed(height_factor, 6),
                                    numbers::fixed(left, 6), numbers::fixed(top, 6), numbers::fixed(fps, 6));
    log(QStringLiteral("Cropping %1").arg(QFileInfo(input).fileName()));
    run_process(_tool_args(input, filter, output), _options(cancel, log));
}

void _speed(const QString& input, const QString& output, double multiplier, double fps, const CancelFlag& cancel,
            const LogFn& log)
{
    const QString filter =
        QStringLiteral("setpts=PTS/%1,fps=%2").arg(numbers::fixed(multiplier, 6), numbers::fixed(fps, 6));
    log(QStringLiteral("Speed %1 x%2").arg(QFileInfo(input).fileName(), numbers::fixed(multiplier, 3)));
    run_process(_tool_args(input, filter, output), _options(cancel, log));
}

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

QString run_pipeline(const SettingsSection& section, const CancelFlag& cancel, const LogFn& log_fn,
                     const ProgressFn& progress_fn)
{
    const LogFn log = or_nothing(log_fn);
    const ProgressFn progress = or_nothing(progress_fn);

    const QString folder_text = section.text(QStringLiteral("folder_path"));
    // Absolute, so no path on the tool's command line can be read as an option.
    const QDir folder(QFileInfo(folder_text).absoluteFilePath());
    QStringList listed;
    if (!folder_text.isEmpty() && QFileInfo(folder.path()).isDir()) {
        listed = _mp4_names(folder);
    }
    if (listed.isEmpty()) {
        throw WorkflowError(QStringLiteral("No mp4 files found."));
    }
    _sort_by_lower_name(listed);

    const SettingsSection defaults = default_section(QStringLiteral("duplicate_speed_up"));
    const auto stored = [&](const char* key) {
        const QString name = QString::fromLatin1(key);
        return section.integer(name, defaults.integer(name, 0));
    };
    const std::int64_t duplicates = stored("duplicates");
    const std::int64_t speed_up = stored("speed_up");
    const std::int64_t final_value = stored("final");
    const std::int64_t final_speed = stored("final_speed");
    const SettingsSection crop_section = section.child(QStringLiteral("crop"));
    const CropMargins crop{crop_section.integer(QStringLiteral("top"), 0),
                           crop_section.integer(QStringLiteral("bottom"), 0),
                           crop_section.integer(QStringLiteral("left"), 0),
                           crop_section.integer(QStringLiteral("right"), 0)};

    const bool numbered_before = QFileInfo::exists(_mapping_path(folder));
    if (!numbered_before) {
        _check_recordable(listed);
    }
    const double fps = get_video_info(folder.filePath(listed.first())).fps;

    QStringList numbered;
    if (!numbered_before) {
        numbered = _number_clips(folder, listed);
    } else {
        for (const QString& name : listed) {
            if (_is_numbered_name(name)) {
                numbered << name;
            }
        }
    }

    OutputTracker outputs(log);
    // A Stop that lands after the last tool run still takes this run's clips away.
    return outputs.run_guarded(cancel, [&]() -> QString {
        QStringList series = numbered;
        const auto make_crop = [&](const QString& source, const QString& kind) {
            const QString name = _number(std::int64_t(series.size()) + 1) + kind + source;
            const QString output = folder.filePath(name);
            outputs.track(output);
            _crop_video(folder.filePath(source), output, crop, fps, cancel, log);
            series << name;
        };
        if (!numbered.isEmpty()) {
            make_crop(numbered.first(), QStringLiteral("_crop_first_"));
            make_crop(numbered.last(), QStringLiteral("_crop_last_"));
        }

        const auto make_speed = [&](const QString& source, const QString& kind, double multiplier) {
            const QString name = _number(std::int64_t(_mp4_names(folder).size()) + 1) + kind + source;
            const QString output = folder.filePath(name);
            outputs.track(output);
            _speed(folder.filePath(source), output, multiplier, fps, cancel, log);
        };

        const std::int64_t length = std::int64_t(series.size());
        // Saturated: an absurd pass count must not overflow the arithmetic.
        const std::int64_t passes =
            length > 0 ? std::min(duplicates, std::numeric_limits<std::int64_t>::max() / length) : 0;
        const std::int64_t total = std::max<std::int64_t>(1, passes * length);
        std::int64_t done = 0;
        for (std::int64_t pass = 1; pass <= passes; ++pass) {
            const double multiplier = 1.0 + double(speed_up) * double(pass) / 100.0;
            const QString kind = QStringLiteral("_dup%1_").arg(numbers::integer(pass));
            for (const QString& clip : series) {
                make_speed(clip, kind, multiplier);
                ++done;
                const std::int64_t percent = numbers::truncate(double(done) / double(total) * 90.0);
                progress(int(percent),
                         QStringLiteral("Duplicate %1/%2").arg(numbers::integer(done), numbers::integer(total)));
            }
        }

        const double final_multiplier = double(std::max<std::int64_t>(1, final_speed)) / 100.0;
        const qsizetype finals = _final_count(final_value, series.size());
        for (qsizetype i = 0; i < finals; ++i) {
            make_speed(series.at(i), QStringLiteral("_final_"), final_multiplier);
        }
        return QStringLiteral("Duplicate Speed Up complete.");
    });
}

QString revert_folder(const QString& folder_text)
{
    const QString no_mapping = QStringLiteral("No mapping file found.");
    if (folder_text.isEmpty()) {
        return no_mapping;
    }
    const QDir folder(QFileInfo(folder_text).absoluteFilePath());
    const QString mapping_path = _mapping_path(folder);
    if (!QFileInfo::exists(mapping_path)) {
        return no_mapping;
    }

    QFile mapping_file(mapping_path);
    if (!mapping_file.open(QIODevice::ReadOnly)) {
        throw Error(QStringLiteral("Could not read the rename mapping %1: %2")
                        .arg(_native(mapping_path), mapping_file.errorString()));
    }
    const QByteArray bytes = mapping_file.readAll();
    mapping_file.close();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    // A damaged table would rename nothing back and then be deleted: keep it for the user.
    if (decoder.hasError()) {
        throw Error(QStringLiteral("The rename mapping %1 is not UTF-8 text.").arg(_native(mapping_path)));
    }
    const QList<Rename> table = read_mapping(text);
    for (const Rename& pair : table) {
        if (!_is_plain_name(pair.former) || !_is_plain_name(pair.renamed)) {
            throw Error(QStringLiteral("The rename mapping %1 holds a line that is not two file names: %2|%3")
                            .arg(_native(mapping_path), pair.former, pair.renamed));
        }
    }
    QStringList new_names;
    for (const Rename& pair : table) {
        new_names << pair.renamed;
    }

    // The exact name, letter case included, decides whether a clip is one of the numbered ones.
    for (const QString& name : _mp4_names(folder)) {
        if (_is_written_clip_name(name) && !new_names.contains(name)) {
            QFile clip(folder.filePath(name));
            if (!clip.remove()) {
                throw Error(
                    QStringLiteral("Could not delete %1: %2").arg(_native(clip.fileName()), clip.errorString()));
            }
        }
    }

    for (const Rename& pair : table) {
        const QString current = folder.filePath(pair.renamed);
        if (!QFileInfo(current).isFile()) {
            continue;
        }
        // Never over a file that is there now (a new user clip of the former name).
        QString reason;
        if (!_rename_no_replace(current, folder.filePath(pair.former), reason)) {
            throw Error(
                QStringLiteral("Could not rename %1 back to %2: %3").arg(_native(current), pair.former, reason));
        }
    }

    if (!QFile::remove(mapping_path)) {
        throw Error(QStringLiteral("Could not delete the rename mapping %1").arg(_native(mapping_path)));
    }
    return QStringLiteral("Revert complete.");
}

} // namespace kvs::duplicate_speed_up
