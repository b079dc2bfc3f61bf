#pragma once

// What one run of a workflow has written, so that a stopped run can take back exactly that:
// every file it began (tracked just before the tool run that writes it starts, since "-y"
// truncates at once) and the folders it made, and nothing older.

#include "core/job_types.h"

#include <QString>
#include <QStringList>

namespace kvs {

class OutputTracker
{
public:
    // `log` receives one line per file that could not be deleted; may be empty.
    explicit OutputTracker(LogFn log = {});

    // A file this run is about to write (each path once, in order).
    void track(const QString& path);
    // A folder this run made; removed at clean-up only once it is empty.
    void track_folder(const QString& path);

    // Deletes the tracked files (regular files only; one already gone is fine), then the
    // tracked folders that are empty, innermost last made first. A delete that fails is
    // logged and the rest goes on.
    void clean_up() const;

    // Runs `body`. When the run was stopped (the flag is set as it ends, by an error or
    // normally: a Stop after the last tool run is still a Stop), cleans up and raises the
    // cancellation error in place of the result; any other error passes unchanged.
    template <typename Body>
    auto run_guarded(const CancelFlag& cancel, Body&& body) const -> decltype(body())
    {
        try {
            auto result = body();
            throw_if_cancelled(cancel);
            return result;
        } catch (...) {
            if (cancel.load()) {
                clean_up();
            }
            throw;
        }
    }

private:
    LogFn m_log;
    QStringList m_files;
    QStringList m_folders;
};

} // namespace kvs
