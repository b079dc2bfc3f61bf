#pragma once

// The Duplicate Speed Up workflow: a folder of clips numbered in name order (the renaming
// recorded in "_rename_mapping.txt"), a cropped copy of the first and of the last clip, duplicate
// passes at rising speeds and a few re-timed final clips, all written into the same folder.
// Revert takes the renaming back and deletes what the runs added. The only workflow that
// renames the user's own files: every rename it makes is in the mapping file before it happens.

#include "core/job_types.h"
#include "tabs/duplicate_speed_up_options.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kvs::duplicate_speed_up {

inline constexpr const char* MAPPING_FILE_NAME = "_rename_mapping.txt";
// Beside the mapping: the name of every clip a run of this folder began, one a line, each
// written before its tool run starts. Revert deletes only these. A numbered folder without
// it was numbered before runs kept one; there Revert goes by the form of the names.
inline constexpr const char* CREATED_FILE_NAME = "_created_clips.txt";

// One line of the mapping file: a clip's file name before and after its numbering.
struct Rename
{
    QString former;
    QString renamed;

    friend bool operator==(const Rename&, const Rename&) = default;
};

// The mapping file's text: "{former}|{renamed}" and the platform's line end, per pair.
QString mapping_text(const QList<Rename>& renames);

// The mapping as Revert reads it: one pair per new name, the former name of the last line
// that names it, in the order in which the new names first appear. Lines without "|" are
// skipped; lines end at any line break.
QList<Rename> read_mapping(const QString& text);

// The workflow, with a copy of the "duplicate_speed_up" section taken at Duplicate. Returns
// "Duplicate Speed Up complete.".
QString run_pipeline(const Options& options, const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress);

// Revert over `folder` (the picker's text): returns the line to log, "Revert complete." or
// "No mapping file found."; `log` gets the lines before it. A clip whose former name is taken
// keeps its number (logged, naming both); the others are renamed back, and then kvs::Error
// gives the count, the mapping keeping only those pairs for a later Revert. A delete or
// rename that fails raises kvs::Error; what was done stays done, and the mapping file stays
// unless every rename back succeeded.
QString revert_folder(const QString& folder, const LogFn& log = {});

} // namespace kvs::duplicate_speed_up
