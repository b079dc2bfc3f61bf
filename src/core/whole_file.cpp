#include "core/whole_file.h"

#include <QSaveFile>

namespace kvs {

std::optional<QString> replace_file(const QString& path, const std::function<bool(QFileDevice& file)>& write)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return file.errorString();
    }
    // Flushed before the commit, so a failure of the last buffered bytes gives its own reason.
    if (!write(file) || !file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit()) {
        return file.errorString();
    }
    return std::nullopt;
}

std::optional<QString> replace_file(const QString& path, const QByteArray& bytes)
{
    return replace_file(path, [&bytes](QFileDevice& file) { return file.write(bytes) == bytes.size(); });
}

} // namespace kvs
