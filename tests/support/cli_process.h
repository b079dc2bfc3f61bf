#pragma once

// korvessa-cli run as a child, the way a script runs it.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace kvs::test {

struct CliResult
{
    int code = -1; // the exit status; -1 when it did not end by itself
    QByteArray out;
    QByteArray err;

    QString err_text() const { return QString::fromUtf8(err); }
    // Standard output read as one JSON object a line; an empty list when a line is not one.
    QList<QJsonObject> events() const;
    QStringList event_names() const;
};

// A copy of the built korvessa-cli beside the test's executable, so its "KVS resources" (logs,
// settings, kits) belong to this test alone. Made on the first call.
QString cli_executable();

// Runs korvessa-cli with `arguments` in `folder` (the current one when empty) and waits.
CliResult run_cli(const QStringList& arguments, const QString& folder = QString(),
                  const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

} // namespace kvs::test
