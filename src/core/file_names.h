#pragma once

// The output-naming rules the pages share: a file name's stem and suffix, what counts as a
// taken path, and the numbered free name beside a taken one; and a path as it is shown and as
// the standard library takes it.

#include "core/job_types.h"

#include <QDir>
#include <QString>

#include <filesystem>

#include <functional>
#include <optional>
#include <utility>

namespace kvs {

// A path as the user reads it and as tools take it: the system's own separators.
inline QString native_path(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// A path for std::filesystem, without a trip through the local 8-bit encoding.
inline std::filesystem::path fs_path(const QString& path)
{
    return std::filesystem::path(path.toStdU16String());
}

// Highest index of a numbered name, "{stem} (9999){suffix}".
inline constexpr int MAX_NAME_INDEX = 9999;

// A name's suffix starts at its last dot, unless that dot is its first or last character
// (".mp4" and "a." have none). QFileInfo's suffix() and completeBaseName() disagree with
// that in both cases.
std::pair<QString, QString> split_file_name(const QString& name);

// Whether the text holds a character Windows refuses in a file name (: * ? " < > |, or a
// control character). Checked on every system, so a name works on both.
bool has_forbidden_name_character(const QString& text);

// Whether Windows cannot create the file name as such: a device name (CON, PRN, AUX, NUL,
// COM1 to COM9, LPT1 to LPT9, in any case, also with an extension: "con.png" opens the
// console), or a name ending in a dot or a space, which Windows strips.
bool is_reserved_file_name(const QString& name);

// Anything at the path, a dangling link included: a tool writing through it would land
// somewhere else.
bool path_taken(const QString& path);

// The first `candidate(index)`, for index from `first` up to MAX_NAME_INDEX, under which
// nothing exists; nothing when every one is taken.
std::optional<QString> first_free_path(int first, const std::function<QString(int index)>& candidate);

// The path itself if free, else "{stem} ({index}){suffix}" in the same folder for the first
// free index up to MAX_NAME_INDEX; nothing when every one is taken.
std::optional<QString> numbered_free_path(const QString& path);

// The same for a folder, whose whole name takes the index: "{name} ({index})".
std::optional<QString> numbered_free_folder(const QString& path);

// The lines for the files of `folder` that no listing can use because their names are not
// text (bytes that are not UTF-8), as far as `wanted` takes them by their escaped name:
// "Skipped "clip\xff.mp4": its name is not valid UTF-8." The rest of the folder works as ever.
QStringList undecodable_name_lines(const QString& folder, const std::function<bool(const QString& name)>& wanted);

} // namespace kvs
