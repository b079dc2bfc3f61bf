#pragma once

// A shell script standing in for ffprobe ("KVS resources/bin/ffprobe") for the life of the
// object. A file whose name contains "hang" holds it for good, its process id written to
// "{file}.pid" first; any other file goes to the system's ffprobe.

#include <QString>

namespace kvs::test {

class StandInProbe
{
public:
    StandInProbe();
    ~StandInProbe();
    StandInProbe(const StandInProbe&) = delete;
    StandInProbe& operator=(const StandInProbe&) = delete;

    // The id of the stand-in that hangs on `file`, once it has written it (0 before).
    static qint64 hung_pid(const QString& file);
};

} // namespace kvs::test
