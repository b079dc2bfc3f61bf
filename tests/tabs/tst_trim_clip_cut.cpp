// Trim Clip's cut run directly: what it writes is checked, and a stream the output's
// container refuses is left out by name.

#include "tabs/trim_clip_cut.h"

#include "core/errors.h"
#include "media/frame_index.h"

#include "support/fixtures.h"
#include "support/frames.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace kvs;

class TestTrimClipCut : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void an_output_short_of_the_plan_is_an_error_naming_it();
    void a_stream_the_container_refuses_is_left_out();
};

void TestTrimClipCut::an_output_short_of_the_plan_is_an_error_naming_it()
{
    QTemporaryDir dir;
    const QString clip = test::make_video({.rate = "25", .seconds = 4.0, .keyint = 25});
    const FrameIndex index = read_frame_index(clip, 25.0);
    trim_clip::CutPlan plan = trim_clip::plan_cut(index, 25, 75, false);
    QCOMPARE(plan.packets, 50);
    plan.packets = 10; // ffmpeg told to stop early: the output holds less than announced
    const QString output = dir.filePath("short.mp4");
    QStringList lines;
    try {
        trim_clip::run_cut(
            clip, index, plan, output, {}, [&](const QString& line) { lines << line; }, 60);
        QFAIL("no error");
    } catch (const MediaError& error) {
        QCOMPARE(error_message(error),
                 QStringLiteral("The trimmed clip %1 holds 10 frames, not the 50 frames planned.").arg(output));
    }
    // Nothing is left under the output's name, nor under its temporary one.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestTrimClipCut::a_stream_the_container_refuses_is_left_out()
{
    QTemporaryDir dir;
    // Matroska's text subtitles have no place in MP4.
    const QString clip =
        test::make_video_with_many_streams({.rate = "25", .seconds = 4.0, .suffix = "mkv", .keyint = 25});
    const FrameIndex index = read_frame_index(clip, 25.0);
    const trim_clip::CutPlan plan = trim_clip::plan_cut(index, 25, 75, false);
    const QString output = dir.filePath("cut.mp4");
    QStringList lines;
    trim_clip::run_cut(
        clip, index, plan, output, {"aac", "aac"}, [&](const QString& line) { lines << line; }, 60);
    QVERIFY2(lines.contains("Left out stream #0:3 (subrip): the mp4 container cannot hold it."),
             qPrintable(lines.join('\n')));
    QCOMPARE(test::stream_types(output), (QStringList{"video", "audio", "audio"}));
    QCOMPARE(test::matched_frames(clip, output).size(), 50);
}

QTEST_GUILESS_MAIN(TestTrimClipCut)
#include "tst_trim_clip_cut.moc"
