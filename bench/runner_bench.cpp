// How much processor time the runner spends draining a busy child, as a share of the
// child's own. The child writes 100,000 ffmpeg-like status lines to standard error and
// 200 MiB to standard output, interleaved in 100 rounds.
//
//   runner_bench <path of kvs_fake_tool> [rounds [MiB of standard output]]
//
// The runner's time is this process's (getrusage RUSAGE_SELF) over the run_process call;
// the child's is RUSAGE_CHILDREN, counted once the child has been reaped.

#include "media/runner.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

double _seconds(const timeval& tv)
{
    return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
}

double _cpu(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return _seconds(usage.ru_utime) + _seconds(usage.ru_stime);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <kvs_fake_tool> [rounds]\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
    const int megabytes = argc > 3 ? std::atoi(argv[3]) : 200;

    QStringList args{QString::fromLocal8Bit(argv[1])};
    for (int i = 0; i < rounds; ++i) {
        args << QStringLiteral("--status-lines") << QString::number(100000 / rounds) << QStringLiteral("--stdout-mb")
             << QString::number(megabytes / rounds);
    }

    long long logged = 0;
    const kvs::LogFn log = [&logged](const QString&) { ++logged; };

    const double self_before = _cpu(RUSAGE_SELF);
    const double child_before = _cpu(RUSAGE_CHILDREN);
    QElapsedTimer wall;
    wall.start();
    const kvs::RunResult result = kvs::run_process(args, {.log = log});
    const double wall_s = double(wall.elapsed()) / 1000.0;
    const double self_s = _cpu(RUSAGE_SELF) - self_before;
    const double child_s = _cpu(RUSAGE_CHILDREN) - child_before;

    std::printf("stdout %lld MiB, stderr %lld lines, %lld logged\n",
                static_cast<long long>(result.stdout_text.size() >> 20),
                static_cast<long long>(result.stderr_text.count(QLatin1Char('\n'))), logged);
    std::printf("wall %.3f s, runner cpu %.3f s, child cpu %.3f s, runner/child %.1f %%\n", wall_s, self_s, child_s,
                child_s > 0 ? 100.0 * self_s / child_s : 0.0);
    return 0;
}
