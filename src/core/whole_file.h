#pragma once

// A file replaced whole or not at all: the bytes go to a temporary file beside it, which is
// renamed over it once everything is written, so a reader (or a crash) meets the old file or
// the new one, never half of one. The temporary name is the file's own name with a random
// ending, so no listing that goes by endings takes it.

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <functional>
#include <optional>

namespace kvs {

// `write` fills the open temporary file and returns false when a write failed (the reason is
// then the device's errorString) or raises. The reason when anything failed, the old file
// untouched; nothing on success.
std::optional<QString> replace_file(const QString& path, const std::function<bool(QFileDevice& file)>& write);

// The same for bytes already in memory.
std::optional<QString> replace_file(const QString& path, const QByteArray& bytes);

} // namespace kvs
