#include "core/file_names.h"

#include "core/numbers.h"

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

std::optional<QString> numbered_free_path(const QString& path)
{
    if (!path_taken(path)) {
        return path;
    }
    const QFileInfo info(path);
    const QDir folder = info.dir();
    const auto [stem, suffix] = split_file_name(info.fileName());
    for (int index = 1; index <= MAX_NAME_INDEX; ++index) {
        const QString candidate =
            folder.filePath(QStringLiteral("%1 (%2)%3").arg(stem, numbers::integer(index), suffix));
        if (!path_taken(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

} // namespace kvs
