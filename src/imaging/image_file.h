#pragma once

// What the picture writers share: the suffix table that picks a format, and the replace
// through a temporary file beside the target, so a failed write never leaves half a file.

#include <QByteArray>
#include <QSaveFile>
#include <QString>

#include <gif_lib.h>

namespace kvs::image_file {

// Qt's format name of the writer that the file name's suffix names ("jpeg", "png", "tiff",
// "bmp", "gif"); empty when the suffix names none.
QByteArray writer_format(const QString& path);

// Creates the missing folders of `path` and opens `file` (on `path`) for writing. Raises
// ImageError.
void open_for_replace(QSaveFile& file, const QString& path);

// Renames the finished temporary file over `path`. Raises ImageError.
void commit(QSaveFile& file, const QString& path);

[[noreturn]] void raise_write(const QString& path, const QString& text);

// giflib's output function for a GifFileType whose UserData is the QSaveFile.
int gif_output(GifFileType* gif, const GifByteType* data, int length);

} // namespace kvs::image_file
