/*
 * Checks that a filter graph reaches ffmpeg by the option that suits its length, and that ffmpeg
 * accepts it. The data function pairs a filter count with the option expected. The test chains
 * that many null filters, inspects the arguments and then runs ffmpeg with them.
 */
#include "media/filter_graph.h"
#include "media/runner.h"

#include "support/files.h"

#include <QFileInfo>
#include <QTest>

using namespace kvs;

class TestFilterGraph : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void complex_graph_reaches_ffmpeg_data();
    void complex_graph_reaches_ffmpeg();
};

void TestFilterGraph::complex_graph_reaches_ffmpeg_data()
{
    QTest::addColumn<int>("filters");
    QTest::addColumn<QString>("option");
    QTest::newRow("short graph on the command line") << 10 << "-filter_complex";
    // As a merge of a few hundred clips: longer than a Windows command line can hold whole.
    QTest::newRow("long graph through a file") << 8000 << "-filter_complex_script";
}

void TestFilterGraph::complex_graph_reaches_ffmpeg()
{
    QFETCH(int, filters);
    QFETCH(QString, option);
    QStringList chain;
    for (int i = 0; i < filters; ++i) {
        chain << "null";
    }
    // Ten filters make 57 characters; 8000 make 40007, above the 32767 a Windows command line can
    // hold.
    const QString text = "[0:v]" + chain.join(',') + "[v]";
    // Declared outside the block because the file must be gone once the graph is destroyed; in the
    // short case it stays empty and that check is skipped.
    QString script;
    {
        const ComplexGraph graph(text);
        QCOMPARE(graph.args().size(), 2);
        QCOMPARE(graph.args().first(), option);
        if (option == "-filter_complex") {
            QCOMPARE(graph.args().last(), text);
        } else {
            script = graph.args().last();
            QCOMPARE(test::read_text(script), text);
        }
        QStringList args = ffmpeg_args({"-v", "error", "-f", "lavfi", "-i", "color=c=black:s=16x16:d=0.2"});
        args << graph.args() << "-map"
             << "[v]"
             << "-f"
             << "null"
             << "-";
        QCOMPARE(run_process(args).exit_code, 0);
    }
    if (!script.isEmpty()) {
        QVERIFY(!QFileInfo::exists(script));
    }
}

QTEST_GUILESS_MAIN(TestFilterGraph)
#include "tst_filter_graph.moc"
