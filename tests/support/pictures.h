#pragma once

// Picture files as tests make and read them.

#include <QByteArray>
#include <QImage>
#include <QString>

namespace kvs::test {

// PNG's chunk checksum (CRC-32 of ISO 3309).
quint32 png_crc32(const QByteArray& bytes);

// The file through Qt's own reader, its format judged from the content: what another
// program would see.
QImage qt_read(const QString& path);

} // namespace kvs::test
