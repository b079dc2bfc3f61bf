/*
 * Splits and checks file names, and finds paths that nothing occupies yet. Both public numbering
 * functions go through one helper, which returns a free path unchanged and otherwise counts upward
 * with first_free_path, testing each candidate with path_taken. Nothing is created or reserved
 * here, so an answer describes the disk only at the moment of the look.
 */
#include "core/file_names.h"

#include "core/numbers.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>

namespace kvs {

std::pair<QString, QString> split_file_name(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // No dot gives -1 and a leading dot 0, so one test covers both. Otherwise the suffix keeps its
    // dot: "clip.tar.gz" splits into "clip.tar" and ".gz", and stem plus suffix is again the whole
    // name.
    if (dot <= 0 || dot == name.size() - 1) {
        return {name, QString()};
    }
    return {name.left(dot), name.mid(dot)};
}

bool has_forbidden_name_character(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || QStringLiteral(":*?\"<>|").contains(c)) {
            return true;
        }
    }
    return false;
}

bool is_reserved_file_name(const QString& name)
{
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' '))) {
        return true;
    }
    // Windows matches the part before the first dot, trailing spaces dropped; the digit forms
    // include the superscripts ¹ ² ³.
    const QString device = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList plain = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                      QStringLiteral("NUL")};
    if (plain.contains(device)) {
        return true;
    }
    // The length must be exactly four, so "COM" and "COM10" pass as ordinary names, as does
    // "COM0".
    if (device.size() == 4 && (device.startsWith(QLatin1String("COM")) || device.startsWith(QLatin1String("LPT")))) {
        const QChar digit = device.at(3);
        return (digit >= QLatin1Char('1') && digit <= QLatin1Char('9')) || digit == QChar(0x00B9)
            || digit == QChar(0x00B2) || digit == QChar(0x00B3);
    }
    return false;
}

bool path_taken(const QString& path)
{
    const QFileInfo info(path);
    // exists() follows a link to its target, so a link whose target is gone shows up only in the
    // second test.
    return info.exists() || info.isSymLink();
}

std::optional<QString> first_free_path(int first, const std::function<QString(int index)>& candidate)
{
    for (int index = first; index <= MAX_NAME_INDEX; ++index) {
        QString path = candidate(index);
        if (!path_taken(path)) {
            return path;
        }
    }
    return std::nullopt;
}

namespace {

std::optional<QString> _numbered_free(const QString& path, bool keep_suffix)
{
    if (!path_taken(path)) {
        return path;
    }
    const QFileInfo info(path);
    const QDir folder = info.dir();
    // A folder "v1.2" becomes "v1.2 (1)", where a file of that name would become "v1 (1).2".
    const auto [stem, suffix] = keep_suffix ? split_file_name(info.fileName()) : std::pair{info.fileName(), QString()};
    return first_free_path(1, [&, &stem = stem, &suffix = suffix](int index) {
        // The three texts go in with one arg() call, so a "%2" inside the stem is not taken for a
        // placeholder.
        return folder.filePath(QStringLiteral("%1 (%2)%3").arg(stem, numbers::integer(index), suffix));
    });
}

} // namespace

std::optional<QString> numbered_free_path(const QString& path)
{
    return _numbered_free(path, true);
}

std::optional<QString> numbered_free_folder(const QString& path)
{
    return _numbered_free(path, false);
}

QStringList undecodable_name_lines(const QString& folder, const std::function<bool(const QString& name)>& wanted)
{
    QStringList lines;
    for (const QString& name : platform::undecodable_file_names(folder)) {
        if (wanted(name)) {
            lines << QStringLiteral("Skipped \"%1\": its name is not valid UTF-8.").arg(name);
        }
    }
    return lines;
}

} // namespace kvs
