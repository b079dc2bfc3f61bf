#pragma once

// A text file that grows by appended records, each on the disk before the caller takes the
// step it records (a rename, a tool run): whatever ends the process, no step is ever
// without its record. Appending keeps the cost of n records at O(n).

#include <QByteArray>
#include <QFile>
#include <QString>

namespace kvs {

class DurableAppend
{
public:
    // Nothing is opened yet; the first append creates the file when it is missing.
    explicit DurableAppend(const QString& path);

    // Writes `bytes` at the end of the file and forces them to the disk. Raises kvs::Error
    // naming the file when any part of that fails.
    void append(const QByteArray& bytes);

    QString path() const { return m_file.fileName(); }
    // Closes the file (a later append opens it again), so it can be replaced or deleted.
    void close() { m_file.close(); }

private:
    QFile m_file;
};

} // namespace kvs
