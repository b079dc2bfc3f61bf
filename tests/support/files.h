#pragma once

// Files and processes as a test looks at them from outside.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace kvs::test {

// The whole file, or empty when it cannot be read.
QByteArray read_bytes(const QString& path);
// The whole file as UTF-8 text, or empty when it cannot be read.
QString read_text(const QString& path);

// Writes the file anew, failing the test unless it opens and takes every byte.
void write_file(const QString& path, const QByteArray& bytes);
// Writes the file anew, failing the test only when it does not open: for a file that has to
// exist, whose bytes nothing reads back.
void make_file(const QString& path, const QByteArray& bytes = QByteArray());

// Every file and folder below `root` (links not followed), relative to it and sorted.
QStringList tree(const QString& root);

// `name` in the overlays folder of this program's "KVS resources", where brand kits live.
QString overlay_path(const QString& name);

// Copies the built korvessa executable into `folder`, which then holds a fresh install (no
// "KVS resources" until it starts). Returns the copy's path, or empty when copying failed.
QString install_copy(const QString& folder);

// The test's environment with the offscreen platform, for a child korvessa.
QProcessEnvironment offscreen_environment();

// Whether the process exists and has not ended (a zombie, ended but not yet collected by
// its parent, counts as ended).
bool process_alive(qint64 pid);

} // namespace kvs::test
