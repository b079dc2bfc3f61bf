// Another process with a run going: begins an output in the folder given, writes its temporary
// file, says "ready" on standard output and waits to be killed.

#include "core/output_tracker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fputs("usage: kvs_part_holder FINAL_PATH\n", stderr);
        return 2;
    }
    kvs::OutputTracker run;
    QFile part(run.begin(QDir(args.at(1)).absolutePath()));
    if (!part.open(QIODevice::WriteOnly) || part.write("in flight") < 0) {
        return 1;
    }
    part.close();
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (;;) {
        QThread::sleep(60);
    }
}
