#pragma once

// What one run of a workflow has written, so that every output appears whole or not at all and
// a stopped run can take back exactly what it did:
// - a tool writes under a temporary name beside the final one ("clip.mp4.kvs-part", an ending
//   no workflow lists as input), renamed to the final name only once the tool succeeded;
// - an earlier file that the rename replaces is kept aside ("clip.mp4.kvs-kept") until the
//   run ends: a Stop puts it back, any other end deletes it;
// - the temporary files of a run that ends any other way than by its rename are deleted, and
//   those of a run the system never saw end (killed) by the next run in that folder.

#include "core/job_types.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

namespace kvs {

// The endings of the two kinds of temporary file.
inline constexpr char PART_ENDING[] = ".kvs-part";
inline constexpr char KEPT_ENDING[] = ".kvs-kept";

// What the rename to the final name does when a file of that name exists.
enum class Existing
{
    Replace, // the workflow's rule replaces it: kept aside, then replaced
    Refuse,  // the run fails and the temporary file goes
};

class OutputTracker
{
public:
    // `log` receives one line per file that could not be deleted or put back; may be empty.
    explicit OutputTracker(LogFn log = {});
    // Any end but a Stop (clean_up): deletes the temporary files still there and the
    // kept-aside copies.
    ~OutputTracker();

    OutputTracker(const OutputTracker&) = delete;
    OutputTracker& operator=(const OutputTracker&) = delete;

    // The temporary name a tool writes `final_path` under, in the same folder; commit()
    // renames it. Registered at once, so closing the application deletes it. `name_path`,
    // when given, is what the temporary name is made from: for a final name that runs in other
    // processes write too, so that their temporary files stay apart.
    QString begin(const QString& final_path, const QString& name_path = QString());
    // A temporary name for a file that only serves the run (an intermediate); never
    // renamed, deleted however the run ends.
    QString scratch(const QString& name_path);
    // Renames what begin(final_path) named to `final_path` once the tool has succeeded (and
    // its output passed the checks). Raises kvs::Error when it cannot, or when a file of that
    // name exists and `existing` is Refuse.
    void commit(const QString& final_path, Existing existing = Existing::Replace);
    // Deletes one temporary file now (begun or scratch); fine when it is already gone.
    void discard(const QString& temporary_path);

    // A file this run writes directly under its final name (each path once, in order).
    void track(const QString& path);
    // A folder this run made; removed at clean-up only once it is empty.
    void track_folder(const QString& path);

    // A Stop: deletes the temporary files, the files this run renamed into place or tracked
    // (regular files only; one already gone is fine), puts back what they replaced, then
    // removes the tracked folders that are empty, innermost last made first. A delete that
    // fails is logged and the rest goes on.
    void clean_up();

    // Runs `body`. When the run was stopped (the flag is set as it ends, by an error or
    // normally: a Stop after the last tool run is still a Stop), cleans up and raises the
    // cancellation error in place of the result; any other error passes unchanged.
    template <typename Body>
    auto run_guarded(const CancelFlag& cancel, Body&& body) -> decltype(body())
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
    QString _register(const QString& name_path, const QString& final_path);
    void _delete_temporary_files();
    void _log(const QString& text) const;

    LogFn m_log;
    QList<QPair<QString, QString>> m_parts; // (temporary file, final name or empty for scratch)
    QStringList m_files;                    // under a final name: renamed into place or tracked
    QStringList m_folders;                  // made by this run
    QList<QPair<QString, QString>> m_kept;  // (kept-aside copy, final name it came from)
};

// Deletes the temporary files that an earlier run left in `folder` and its direct
// sub-folders when it was killed, and puts back a kept-aside copy whose final name is
// missing (the kill fell between the two renames); files of a run still going in this
// process are left alone, and so is every such file of a folder where another live process
// holds its run lock (".kvs-run-{pid}.lock", held while it has temporary files there; one of
// another host counts as live). A dead process's lock goes with the sweep. Says what it did in
// one log line; silent when there was nothing.
void remove_leftovers(const QString& folder, const LogFn& log);

// Called (under the registry's lock, on the committing thread) with the final path of every
// output any run of this process puts in place, from now on; empty stops it.
void watch_commits(std::function<void(const QString& path)> committed);

// Closing the application: deletes the temporary files of every run still going and
// deletes their kept-aside copies, and releases the run locks, without waiting for the runs;
// a later commit() then fails. Thread-safe, idempotent.
void discard_unfinished_outputs();

} // namespace kvs
