#include "core/output_tracker.h"

#include "core/errors.h"
#include "core/file_names.h"
#include "core/numbers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QSet>
#include <QSysInfo>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace kvs {

namespace {

// "{folder}/.kvs-run-{pid}.lock": held by a process while it has temporary files in that folder, so
// that another process's leftover sweep leaves them alone. Hidden, and no workflow lists ".lock".
const QString RUN_LOCK_PREFIX = QStringLiteral(".kvs-run-");
const QString RUN_LOCK_ENDING = QStringLiteral(".lock");

QString _run_lock_path(const QString& folder)
{
    return QDir(folder).filePath(RUN_LOCK_PREFIX + QString::number(QCoreApplication::applicationPid())
                                 + RUN_LOCK_ENDING);
}

// The folder a lock is kept for: one folder reached by two paths (a link) has one lock.
QString _lock_folder(const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QFileInfo(folder).absoluteFilePath() : canonical;
}

// One folder's lock, with how many temporary files of this process it covers.
struct FolderLock
{
    std::unique_ptr<QLockFile> lock;
    int files = 0;
};

// Every temporary file of a run still going in this process, so that closing the application
// can delete them without waiting for the run, and a leftover sweep never takes one.
struct Registry
{
    std::mutex mutex;
    QSet<QString> parts;
    QHash<QString, QString> kept;        // kept-aside copy -> final name
    std::map<QString, FolderLock> locks; // folder -> this process's lock there
    bool closing = false;
    std::function<void(const QString&)> committed;
};

Registry& _registry()
{
    static Registry registry;
    return registry;
}

// Takes the folder's lock before the first temporary file there exists, so a sweep that saw the
// file also sees the lock. A folder where it cannot be made goes without (the tool's own write
// fails there too). Called with the registry locked.
void _hold_folder(Registry& registry, const QString& file_path)
{
    const QString folder = _lock_folder(QFileInfo(file_path).absolutePath());
    FolderLock& held = registry.locks[folder];
    ++held.files;
    if (held.lock) {
        return;
    }
    auto lock = std::make_unique<QLockFile>(_run_lock_path(folder));
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0) && lock->error() == QLockFile::LockFailedError) {
        // Only a dead process of this pid can have left it (a pid reused after a restart).
        qint64 pid = 0;
        QString host;
        QString application;
        if (lock->getLockInfo(&pid, &host, &application) && pid == QCoreApplication::applicationPid()
            && host == QSysInfo::machineHostName()) {
            lock->removeStaleLockFile();
            lock->tryLock(0);
        }
    }
    held.lock = std::move(lock);
}

// Releases the folder's lock with its last temporary file. Called with the registry locked.
void _release_folder(Registry& registry, const QString& file_path)
{
    const auto it = registry.locks.find(_lock_folder(QFileInfo(file_path).absolutePath()));
    if (it != registry.locks.end() && --it->second.files <= 0) {
        registry.locks.erase(it); // unlocks, which deletes the file
    }
}

void _add_part(Registry& registry, const QString& part)
{
    if (!registry.parts.contains(part)) {
        _hold_folder(registry, part);
        registry.parts.insert(part);
    }
}

void _remove_part(Registry& registry, const QString& part)
{
    if (registry.parts.remove(part)) {
        _release_folder(registry, part);
    }
}

void _add_kept(Registry& registry, const QString& kept, const QString& final_path)
{
    if (!registry.kept.contains(kept)) {
        _hold_folder(registry, kept);
    }
    registry.kept.insert(kept, final_path);
}

void _remove_kept(Registry& registry, const QString& kept)
{
    if (registry.kept.remove(kept)) {
        _release_folder(registry, kept);
    }
}

// Whether another live process holds a run lock in `folder` (one on another host counts as
// live: its owner cannot be checked from here). A stale one goes. Called with the registry
// locked, so this process's own lock is not in flux.
bool _held_by_another_process(const Registry& registry, const QDir& folder)
{
    const QString own = registry.locks.count(_lock_folder(folder.absolutePath())) > 0
        ? _run_lock_path(folder.absolutePath())
        : QString();
    bool held = false;
    const QStringList names = folder.entryList({RUN_LOCK_PREFIX + QLatin1Char('*') + RUN_LOCK_ENDING},
                                               QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QString path = folder.absoluteFilePath(name);
        if (path == own) {
            continue;
        }
        QLockFile other(path);
        other.setStaleLockTime(0);
        if (other.tryLock(0)) {
            other.unlock(); // its owner is dead: the lock goes with its leftovers
        } else {
            held = true;
        }
    }
    return held;
}

bool _is_file(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
}

// Anything at the path, a dangling link included.
bool _taken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// "{path}{ending}", or "{path}.{n}{ending}" when that is taken on disk or by another run.
// Called with the registry locked.
QString _free_temporary_name(Registry& registry, const QString& path, const char* ending)
{
    const QString tail = QLatin1String(ending);
    QString name = path + tail;
    for (int n = 2; _taken(name) || registry.parts.contains(name) || registry.kept.contains(name); ++n) {
        name = path + QLatin1Char('.') + numbers::integer(n) + tail;
    }
    return name;
}

// Puts a kept-aside copy back under its final name, or deletes it when the final name holds a
// file again. The text of what failed, empty when it went well.
QString _settle_kept(const QString& kept, const QString& final_path, bool put_back)
{
    QFile file(kept);
    if (put_back) {
        if (_taken(final_path)) {
            return QStringLiteral("Could not put back %1: a file of that name exists; the earlier one is %2")
                .arg(native_path(final_path), native_path(kept));
        }
        if (!file.rename(final_path)) {
            return QStringLiteral("Could not put back %1: %2").arg(native_path(final_path), file.errorString());
        }
        return {};
    }
    if (!file.remove()) {
        return QStringLiteral("Could not delete %1: %2").arg(native_path(kept), file.errorString());
    }
    return {};
}

} // namespace

OutputTracker::OutputTracker(LogFn log)
    : m_log(std::move(log))
{
}

OutputTracker::~OutputTracker()
{
    _delete_temporary_files();
    Registry& registry = _registry();
    const std::lock_guard lock(registry.mutex);
    for (const auto& [kept, final_path] : std::as_const(m_kept)) {
        if (_is_file(kept)) {
            // The final name lost its file after all (a failed rename): the earlier one returns.
            const QString failure = _settle_kept(kept, final_path, !_taken(final_path));
            if (!failure.isEmpty()) {
                _log(failure);
            }
        }
        _remove_kept(registry, kept);
    }
}

void OutputTracker::_log(const QString& text) const
{
    if (m_log) {
        m_log(text);
    }
}

QString OutputTracker::begin(const QString& final_path, const QString& name_path)
{
    return _register(name_path.isEmpty() ? final_path : name_path, final_path);
}

QString OutputTracker::scratch(const QString& name_path)
{
    return _register(name_path, QString());
}

QString OutputTracker::_register(const QString& name_path, const QString& final_path)
{
    Registry& registry = _registry();
    const std::lock_guard lock(registry.mutex);
    QString part = _free_temporary_name(registry, name_path, PART_ENDING);
    _add_part(registry, part);
    m_parts.append({part, final_path});
    return part;
}

void OutputTracker::commit(const QString& final_path, Existing existing)
{
    QString part;
    for (const auto& [candidate, final_name] : std::as_const(m_parts)) {
        if (final_name == final_path) {
            part = candidate;
            break;
        }
    }
    if (part.isEmpty()) {
        throw Error(QStringLiteral("Nothing was written for %1").arg(native_path(final_path)));
    }

    Registry& registry = _registry();
    const std::lock_guard lock(registry.mutex);
    if (registry.closing) {
        throw Error(QStringLiteral("Application is closing."));
    }
    if (!_is_file(part)) {
        throw Error(QStringLiteral("Nothing was written for %1").arg(native_path(final_path)));
    }
    if (_taken(final_path)) {
        if (existing == Existing::Refuse || !_is_file(final_path)) {
            throw Error(QStringLiteral("Could not write %1: a file of that name exists").arg(native_path(final_path)));
        }
        const QString kept = _free_temporary_name(registry, final_path, KEPT_ENDING);
        QFile earlier(final_path);
        if (!earlier.rename(kept)) {
            throw Error(QStringLiteral("Could not replace %1: %2").arg(native_path(final_path), earlier.errorString()));
        }
        _add_kept(registry, kept, final_path);
        m_kept.append({kept, final_path});
    }
    QFile file(part);
    if (!file.rename(final_path)) {
        throw Error(QStringLiteral("Could not rename %1 to %2: %3")
                        .arg(native_path(part), QFileInfo(final_path).fileName(), file.errorString()));
    }
    _remove_part(registry, part);
    m_parts.removeIf([&](const auto& entry) { return entry.first == part; });
    if (!m_files.contains(final_path)) {
        m_files.append(final_path);
    }
    if (registry.committed) {
        registry.committed(final_path);
    }
}

void watch_commits(std::function<void(const QString& path)> committed)
{
    Registry& registry = _registry();
    const std::lock_guard lock(registry.mutex);
    registry.committed = std::move(committed);
}

void OutputTracker::discard(const QString& temporary_path)
{
    if (m_parts.removeIf([&](const auto& entry) { return entry.first == temporary_path; }) == 0) {
        return;
    }
    QFile file(temporary_path);
    if (_is_file(temporary_path) && !file.remove()) {
        _log(QStringLiteral("Could not delete %1: %2").arg(native_path(temporary_path), file.errorString()));
    }
    Registry& registry = _registry();
    const std::lock_guard lock(registry.mutex);
    _remove_part(registry, temporary_path);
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

void OutputTracker::_delete_temporary_files()
{
    const auto parts = m_parts;
    for (const auto& entry : parts) {
        discard(entry.first);
    }
}

void OutputTracker::clean_up()
{
    _delete_temporary_files();
    for (const QString& path : std::as_const(m_files)) {
        // A link or a folder of that name was never this run's output.
        if (!_is_file(path)) {
            continue;
        }
        QFile file(path);
        if (!file.remove()) {
            _log(QStringLiteral("Could not delete %1: %2").arg(native_path(path), file.errorString()));
        }
    }
    m_files.clear();
    {
        Registry& registry = _registry();
        const std::lock_guard lock(registry.mutex);
        for (const auto& [kept, final_path] : std::as_const(m_kept)) {
            if (_is_file(kept)) {
                const QString failure = _settle_kept(kept, final_path, true);
                if (!failure.isEmpty()) {
                    _log(failure);
                }
            }
            _remove_kept(registry, kept);
        }
        m_kept.clear();
    }
    for (auto it = m_folders.crbegin(); it != m_folders.crend(); ++it) {
        QDir().rmdir(*it); // only an empty folder goes
    }
}

void remove_leftovers(const QString& folder, const LogFn& log)
{
    const QDir top(folder);
    if (!top.exists()) {
        return;
    }
    QStringList folders{top.absolutePath()};
    for (const QString& sub : top.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks)) {
        folders << top.absoluteFilePath(sub);
    }
    const QStringList patterns{QLatin1Char('*') + QLatin1String(PART_ENDING),
                               QLatin1Char('*') + QLatin1String(KEPT_ENDING)};

    QStringList deleted;
    QStringList restored;
    QStringList failed;
    Registry& registry = _registry();
    const std::lock_guard lock(registry.mutex);
    for (const QString& path : std::as_const(folders)) {
        const QDir dir(path);
        // Listed before the locks are read: a process takes its lock before its first file
        // exists, so every file listed here of a live process has its lock seen below.
        const QStringList names = dir.entryList(patterns, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        if (_held_by_another_process(registry, dir) || names.isEmpty()) {
            continue;
        }
        for (const QString& name : names) {
            const QString file_path = dir.absoluteFilePath(name);
            if (registry.parts.contains(file_path) || registry.kept.contains(file_path) || !_is_file(file_path)) {
                continue;
            }
            if (name.endsWith(QLatin1String(KEPT_ENDING))) {
                // "{final}.kvs-kept" or "{final}.{n}.kvs-kept".
                QString final_path = file_path.chopped(qsizetype(sizeof(KEPT_ENDING) - 1));
                const qsizetype dot = final_path.lastIndexOf(QLatin1Char('.'));
                bool numbered = false;
                if (dot > 0) {
                    final_path.mid(dot + 1).toInt(&numbered);
                }
                if (numbered && !_taken(final_path)) {
                    final_path.truncate(dot);
                }
                if (!_taken(final_path)) {
                    const QString failure = _settle_kept(file_path, final_path, true);
                    (failure.isEmpty() ? restored : failed) << (failure.isEmpty() ? native_path(final_path) : failure);
                    continue;
                }
            }
            QFile file(file_path);
            if (file.remove()) {
                deleted << native_path(file_path);
            } else {
                failed << QStringLiteral("Could not delete %1: %2").arg(native_path(file_path), file.errorString());
            }
        }
    }
    if (deleted.isEmpty() && restored.isEmpty() && failed.isEmpty()) {
        return;
    }
    QStringList said;
    if (!deleted.isEmpty()) {
        said << QStringLiteral("deleted %1").arg(deleted.join(QStringLiteral(", ")));
    }
    if (!restored.isEmpty()) {
        said << QStringLiteral("put back %1").arg(restored.join(QStringLiteral(", ")));
    }
    said << failed;
    if (log) {
        log(QStringLiteral("Cleaned up after an earlier run that did not finish: %1")
                .arg(said.join(QStringLiteral("; "))));
    }
}

void discard_unfinished_outputs()
{
    Registry& registry = _registry();
    const std::lock_guard lock(registry.mutex);
    registry.closing = true;
    for (const QString& part : std::as_const(registry.parts)) {
        QFile::remove(part);
    }
    registry.parts.clear();
    for (auto it = registry.kept.cbegin(); it != registry.kept.cend(); ++it) {
        _settle_kept(it.key(), it.value(), !_taken(it.value()));
    }
    registry.kept.clear();
    registry.locks.clear();
}

} // namespace kvs
