/*
 * Starts the command-line program as a child process and hands back its exit status and both
 * output streams. run_cli() gets the program from cli_executable(), which copies it once and keeps
 * the path. event_names() rests on events(), so output that events() rejects gives no names
 * either.
 */
#include "cli_process.h"
#include "support/build_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>

namespace kvs::test {

QList<QJsonObject> CliResult::events() const
{
    QList<QJsonObject> list;
    for (const QByteArray& line : out.split('\n')) {
        // Output that ends in a newline splits into one more, empty piece: "{}\n" gives "{}" and
        // "".
        if (line.isEmpty()) {
            continue;
        }
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (!document.isObject()) {
            return {};
        }
        list.append(document.object());
    }
    return list;
}

QStringList CliResult::event_names() const
{
    QStringList names;
    for (const QJsonObject& event : events()) {
        // An object without this key adds an empty string, so names and events keep the same
        // positions.
        names << event.value(QStringLiteral("event")).toString();
    }
    return names;
}

QString cli_executable()
{
    static const QString path = [] {
        // Beside the test's own executable: that folder is the test's alone.
        const QString copy =
            QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("korvessa-cli"));
        // QFile::copy() does not overwrite, so the copy left by an earlier run has to go first.
        QFile::remove(copy);
        return QFile::copy(cli_build(), copy) ? copy : QString();
    }();
    return path;
}

CliResult run_cli(const QStringList& arguments, const QString& folder, const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!folder.isEmpty()) {
        process.setWorkingDirectory(folder);
    }
    process.start(cli_executable(), arguments);
    CliResult result;
    // Five minutes. The wait is also false when the program could not be started; either way the
    // code stays -1.
    if (!process.waitForFinished(300'000)) {
        process.kill();
        process.waitForFinished();
        result.err = process.errorString().toUtf8();
        return result;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit) {
        result.code = process.exitCode();
    }
    return result;
}

} // namespace kvs::test
