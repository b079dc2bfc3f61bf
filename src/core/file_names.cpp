#include "core/file_names.h"

#include "core/numbers.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>

namespace kvs {

std::pair<QString, QString> split_file_name(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1) {
        return {name, QString()};
    }
    return {name.left(dot), name.mid(dot)};
}

bool path_taken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

namespace {

std::optional<QString> _numbered_free(const QString& path, bool keep_suffix)
{
    if (!path_taken(path)) {
        return path;
    }
    const QFileInfo info(path);
    const QDir folder = info.dir();
    const auto [stem, suffix] = keep_suffix ? split_file_name(info.fileName()) : std::pair{info.fileName(), QString()};
    for (int index = 1; index <= MAX_NAME_INDEX; ++index) {
        const QString candidate =
            folder.filePath(QStringLiteral("%1 (%2)%3").arg(stem, numbers::integer(index), suffix));
        if (!path_taken(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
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
