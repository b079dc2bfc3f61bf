/*
 * Opens the file if needed, writes, then syncs; the first failing step throws, so a normal return
 * means every step succeeded.
 */
#include "core/durable_append.h"

#include "core/errors.h"
#include "platform/platform.h"

#include <QDir>

#include <cerrno>
#include <cstring>

namespace kvs {

DurableAppend::DurableAppend(const QString& path)
    : m_file(path)
{
}

void DurableAppend::append(const QByteArray& bytes)
{
    const auto failed = [this](const QString& reason) {
        return Error(QStringLiteral("Could not write %1: %2").arg(QDir::toNativeSeparators(path()), reason));
    };
    // Unbuffered: every write reaches the system at once, so the sync below covers it.
    if (!m_file.isOpen() && !m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        throw failed(m_file.errorString());
    }
    // A short write fails like -1, and bytes already written stay in the file.
    if (m_file.write(bytes) != bytes.size()) {
        throw failed(m_file.errorString());
    }
    if (!platform::sync_to_disk(m_file.handle())) {
        // errno is read before `failed` formats the path, so that work cannot overwrite it.
        throw failed(QString::fromLocal8Bit(std::strerror(errno)));
    }
}

} // namespace kvs
