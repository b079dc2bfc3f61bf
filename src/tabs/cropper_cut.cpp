#include "tabs/cropper_cut.h"

#include "core/errors.h"
#include "core/file_names.h"
#include "core/numbers.h"
#include "core/output_tracker.h"
#include "imaging/image_cut.h"

#include <QDir>
#include <QFileInfo>

#include <cstdint>

namespace kvs::cropper {

namespace {

struct NameParts
{
    QString folder;
    QString stem;
    QString ext; // with its dot; empty without one
};

NameParts _split(const QString& path)
{
    const QFileInfo info(path);
    const auto [stem, ext] = split_file_name(info.fileName());
    return {info.path(), stem, ext};
}

// "{stem}_{n}{ext}" beside the taken output, n from 2; bounded like every numbered name.
QString _next_available(const QString& path)
{
    const NameParts parts = _split(path);
    const std::optional<QString> free = first_free_path(2, [&](int n) {
        return QDir(parts.folder).filePath(parts.stem + QLatin1Char('_') + numbers::integer(n) + parts.ext);
    });
    if (!free) {
        throw WorkflowError(QStringLiteral("No free output name for %1.").arg(native_path(path)));
    }
    return *free;
}

void _check_suffix(const QString& suffix)
{
    // Both separators on every platform: the suffix must stay inside the file name.
    if (suffix.contains(u'/') || suffix.contains(u'\\')) {
        throw WorkflowError(QStringLiteral("The suffix \"%1\" contains a path separator.").arg(suffix));
    }
    // The file system ends a name at a NUL character: the output would land under a shorter,
    // perhaps existing, name that the check for a taken name never saw.
    if (suffix.contains(QChar(u'\0'))) {
        throw WorkflowError(QStringLiteral("The suffix contains a NUL character."));
    }
    // Windows' rules on every system, so a suffix that works here works there too.
    if (has_forbidden_name_character(suffix)) {
        throw WorkflowError(
            QStringLiteral("The suffix \"%1\" contains a character file names cannot hold on Windows (: * ? \" < > |).")
                .arg(suffix));
    }
}

} // namespace

std::optional<QString> crop_picture(const QString& source, const QRect& box, const QString& typed_suffix,
                                    const std::function<WhenTaken(const QString& file)>& when_taken, const LogFn& log)
{
    const QString suffix = typed_suffix.isEmpty() ? QLatin1String(DEFAULT_SUFFIX) : typed_suffix;
    _check_suffix(suffix);
    const NameParts parts = _split(source);
    const QString name = parts.stem + suffix + parts.ext;
    if (is_reserved_file_name(name)) {
        throw WorkflowError(QStringLiteral("The file name \"%1\" is reserved on Windows.").arg(name));
    }
    QString output = QDir(parts.folder).filePath(name);
    Existing existing = Existing::Refuse;
    if (path_taken(output)) {
        const WhenTaken answer = when_taken(QFileInfo(output).fileName());
        if (answer == WhenTaken::Cancel) {
            return std::nullopt;
        }
        if (answer == WhenTaken::ExtraCopy) {
            output = _next_available(output);
        } else {
            existing = Existing::Replace;
        }
    }
    remove_leftovers(parts.folder, log);
    // Written whole under a temporary name, then renamed; an existing file is replaced only
    // when the user chose to overwrite it, and only at that moment.
    OutputTracker written(log);
    const PictureNotes notes = cut_image(source, box, written.begin(output), output);
    written.commit(output, existing);
    // No writer here keeps ink separations: the log says why the colours moved.
    or_nothing(log)(QStringLiteral("Cropped %1 to %2%3")
                        .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(output),
                             notes.cmyk ? QStringLiteral(" (CMYK source written as RGB)") : QString()));
    return output;
}

} // namespace kvs::cropper
