/*
 * Puts a script at FFPROBE_PATH on construction and removes it on destruction, so two objects must
 * not overlap. The script's loop leaves its last argument in `last`, the file that hung_pid is
 * asked about.
 */
#include "support/stand_in_probe.h"
#include "support/files.h"

#include "core/paths.h"

#include <QDir>
#include <QFile>

namespace kvs::test {

StandInProbe::StandInProbe()
{
    QDir().mkpath(BIN_DIR);
    QFile::remove(FFPROBE_PATH);
    // `exec`, so the id written is the process the probe has to stop.
    write_file(FFPROBE_PATH,
               "#!/bin/sh\n"
               "for last; do :; done\n"
               "case \"$last\" in\n"
               "*hang*) echo $$ > \"$last.pid\"; exec sleep 100000 ;;\n"
               "esac\n"
               "exec ffprobe \"$@\"\n");
    // Without the owner's execute bit the script could not be started.
    QFile(FFPROBE_PATH).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

StandInProbe::~StandInProbe()
{
    QFile::remove(FFPROBE_PATH);
}

qint64 StandInProbe::hung_pid(const QString& file)
{
    // Text that is not a number, empty text included, converts to 0.
    return read_text(file + QStringLiteral(".pid")).trimmed().toLongLong();
}

} // namespace kvs::test
