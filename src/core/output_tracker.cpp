#include "core/output_tracker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

namespace kvs {

OutputTracker::OutputTracker(LogFn log)
    : m_log(std::move(log))
{
}

void OutputTracker::track(const QString& path)
{
    if (!m_files.contains(path)) {
        m_files.append(path);
    }
}

void OutputTracker::track_folder(const QString& path)
{
    if (!m_folders.contains(path)) {
        m_folders.append(path);
    }
}

void OutputTracker::clean_up() const
{
    for (const QString& path : m_files) {
        const QFileInfo info(path);
        // A link or a folder of that name was never this run's output.
        if (info.isSymLink() || !info.isFile()) {
            continue;
        }
        QFile file(path);
        if (!file.remove() && m_log) {
            m_log(QStringLiteral("Could not delete %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
        }
    }
    for (auto it = m_folders.crbegin(); it != m_folders.crend(); ++it) {
        QDir().rmdir(*it); // only an empty folder goes
    }
}

} // namespace kvs
