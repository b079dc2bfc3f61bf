#pragma once

// Files and processes as a test looks at them from outside.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

namespace kvs::test {

// The whole file, or empty when it cannot be read.
QByteArray read_bytes(const QString& path);
// The whole file as UTF-8 text, or empty when it cannot be read.
QString read_text(const QString& path);

// Copies the built korvessa executable into `folder`, which then holds a fresh install (no
// "KVS resources" until it starts). Returns the copy's path, or empty when copying failed.
QString install_copy(const QString& folder);

// The test's environment with the offscreen platform, for a child korvessa.
QProcessEnvironment offscreen_environment();

// Whether the process exists and has not ended (a zombie, ended but not yet collected by
// its parent, counts as ended).
bool process_alive(qint64 pid);

} // namespace kvs::test
