/*
 * Checks how a raw stack trace is cut down to what a user gets to read. A table feeds single
 * frames to `own_frame_line`, which either shortens a frame of the program's own code or leaves it
 * out, and a last test passes a whole trace through `short_trace` to check which frames stay and
 * in what order.
 */
#include "core/errors.h"

#include <QStringList>
#include <QTest>

using namespace kvs;

class TestErrors : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void frame_as_the_user_reads_it_data();
    void frame_as_the_user_reads_it();
    void short_trace_keeps_the_innermost_own_frames();
};

void TestErrors::frame_as_the_user_reads_it_data()
{
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("shown"); // empty: left out

    QTest::newRow("own function, parameters left out")
        << "  at kvs::encode_merge::run_pipeline(kvs::SettingsSection const&, std::atomic<bool> const&, "
           "std::function<void (QString const&)> const&, kvs::ProgressFn const&) (encode_merge_pipeline.cpp:241)"
        << "  at kvs::encode_merge::run_pipeline (encode_merge_pipeline.cpp:241)";
    // Parentheses go at every level, in `start()` and inside the lambda's braces as well as at the
    // end, along with the trailing `const`.
    QTest::newRow("own lambda") << "  at kvs::TabJob::start()::{lambda()#1}::operator()() const (jobs.cpp:77)"
                                << "  at kvs::TabJob::start::{lambda#1}::operator() (jobs.cpp:77)";
    // `decltype(auto)` has parentheses before the function's name, so cutting at the first one
    // would lose the name. Template arguments stay, with their own parameter lists removed.
    QTest::newRow("own template, return type in front")
        << "  at decltype(auto) kvs::naming_file<kvs::X::run()::{lambda()#2}>(QString const&, "
           "kvs::X::run()::{lambda()#2}&&) (errors.h:64)"
        << "  at kvs::naming_file<kvs::X::run::{lambda#2}> (errors.h:64)";
    QTest::newRow("own function, ABI tag and split copy")
        << "  at kvs::ffprobe_json[abi:cxx11](QString const&) [clone .cold] (probe.cpp:135)"
        << "  at kvs::ffprobe_json (probe.cpp:135)";
    // These parentheses belong to the name and must survive, while the parameter list after them
    // goes.
    QTest::newRow("own file-local helper") << "  at kvs::(anonymous namespace)::_probe(QString const&) (probe.cpp:130)"
                                           << "  at kvs::(anonymous namespace)::_probe (probe.cpp:130)";
    // `kvs::` occurs only inside the template arguments here; the function itself is in `std`, so
    // finding the prefix somewhere in the line is not enough to keep it.
    QTest::newRow("std::function dropped")
        << "  at std::_Function_handler<QVariant (std::atomic<bool> const&), kvs::EncodeMergeTab::make_job_fn()::"
           "{lambda()#1}>::_M_invoke(std::_Any_data const&) (std_function.h:290)"
        << QString();
    QTest::newRow("QThread dropped") << "  at QThread::run()+0x1d (libQt6Core.so.6)" << QString();
    QTest::newRow("Qt's thread start dropped")
        << "  at QThreadPrivate::start(void*) (qthread_unix.cpp:348)" << QString();
    QTest::newRow("system frame dropped") << "  at start_thread+0x2f3 (libc.so.6)" << QString();
    // In the right namespace, but with an offset and a module where the file and line should be.
    QTest::newRow("own frame without a source line dropped")
        << "  at kvs::run_process(QStringList const&)+0x4c (korvessa)" << QString();
    QTest::newRow("unknown address dropped") << "  at ?? (0x7f3a12345678)" << QString();
    QTest::newRow("mangled name dropped") << "  at _ZN3kvs11run_processEv+0x4c (korvessa)" << QString();
}

void TestErrors::frame_as_the_user_reads_it()
{
    QFETCH(QString, frame);
    QFETCH(QString, shown);
    // A frame left out comes back without a value and is turned into an empty string, which equals
    // the empty `shown` of its row.
    QCOMPARE(own_frame_line(frame).value_or(QString()), shown);
}

void TestErrors::short_trace_keeps_the_innermost_own_frames()
{
    // Innermost frame first. It is a foreign one, so the trace must skip it and still begin with
    // step1.
    QStringList chain{"  at QThread::run()+0x1d (libQt6Core.so.6)"};
    for (int depth = 1; depth <= 12; ++depth) {
        // `arg` fills both markers, so depth 3 gives `step3` at `steps.cpp:3`. A foreign frame
        // follows each own one.
        chain << QStringLiteral("  at kvs::step%1(int) (steps.cpp:%1)").arg(depth)
              << "  at std::function<void ()>::operator()() const (std_function.h:591)";
    }
    // Of twelve own frames the first eight remain in order, and 9 to 12 are cut. The foreign
    // frames between them use up none of the eight places; otherwise the result would stop near
    // step4.
    QCOMPARE(short_trace(chain.join('\n')),
             QStringList({"  at kvs::step1 (steps.cpp:1)", "  at kvs::step2 (steps.cpp:2)",
                          "  at kvs::step3 (steps.cpp:3)", "  at kvs::step4 (steps.cpp:4)",
                          "  at kvs::step5 (steps.cpp:5)", "  at kvs::step6 (steps.cpp:6)",
                          "  at kvs::step7 (steps.cpp:7)", "  at kvs::step8 (steps.cpp:8)"})
                 .join('\n'));
}

QTEST_GUILESS_MAIN(TestErrors)
#include "tst_errors.moc"
