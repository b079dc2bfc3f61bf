// The frame list read from ffprobe's packet pass: display order, keyframes, the times a seek
// asks for, and where a stream copy can stop.

#include "media/frame_index.h"

#include "support/fixtures.h"

#include <QtTest>

#include <vector>

using namespace kvs;

namespace {

// 25 fps, three B-frames: stored I0 P4 B2 B1 B3 P8 B6 B5 B7.
const QString REORDERED = QStringLiteral("format,\"mov,mp4,m4a,3gp,3g2,mj2\",0.000000\n"
                                         "packet,0.000000,-0.080000,K_\n"
                                         "packet,0.160000,-0.040000,__\n"
                                         "packet,0.080000,0.000000,__\n"
                                         "packet,0.040000,0.040000,__\n"
                                         "packet,0.120000,0.080000,__\n"
                                         "packet,0.320000,0.120000,__\n"
                                         "packet,0.240000,0.160000,__\n"
                                         "packet,0.200000,0.200000,__\n"
                                         "packet,0.280000,0.240000,__\n");

} // namespace

// Most tests here feed hand-written packet lines to the parser, so the times are exact and no
// ffprobe is needed; only the last one reads a real clip.
class TestFrameIndex : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void packet_lists_data();
    void packet_lists();
    void copy_stops_where_no_frame_is_missing_data();
    void copy_stops_where_no_frame_is_missing();
    void clock_texts_data();
    void clock_texts();
    void a_real_clip_is_read_in_one_pass();
};

void TestFrameIndex::packet_lists_data()
{
    QTest::addColumn<QString>("csv");
    QTest::addColumn<double>("fps");
    QTest::addColumn<std::vector<double>>("times");
    QTest::addColumn<std::vector<int>>("keyframes");
    // True when frame / fps can serve as the seek time of the whole list; otherwise the expected
    // seeks lie 1 ms before each frame, but not below 0.
    QTest::addColumn<bool>("nominal");
    QTest::addColumn<int>("hidden");
    QTest::addColumn<std::vector<double>>("seeks"); // of every frame
    QTest::newRow("B-frames in display order, times as frame / fps")
        << REORDERED << 25.0 << std::vector<double>{0, 0.04, 0.08, 0.12, 0.16, 0.2, 0.24, 0.28, 0.32}
        << std::vector<int>{0} << true << 0 << std::vector<double>{0, 0.04, 0.08, 0.12, 0.16, 0.2, 0.24, 0.28, 0.32};
    // The first time is 1.423 - 1.4 = 0.023. Frame / fps still works for seeking: 0.04 lies after
    // frame 0 at 0.023 and not after frame 1 at 0.063.
    QTest::newRow("times count from the file's start")
        << QStringLiteral("format,mpegts,1.400000\npacket,1.423000,1.383000,K_,side_data,\n"
                          "packet,1.463000,1.423000,__,side_data,\npacket,1.503000,1.463000,K_,side_data,\n")
        << 25.0 << std::vector<double>{0.023, 0.063, 0.103} << std::vector<int>{0, 2} << true << 0
        << std::vector<double>{0, 0.04, 0.08};
    // Frame 1 / 25 is 0.04, which is exactly where frame 0 is shown, so a seek there would hit the
    // wrong frame. The time is 0.08 - 0.001 = 0.079 instead, while frame 0 stays at 0.
    QTest::newRow("frame / fps on the frame before: just before each frame")
        << QStringLiteral("format,mpegts,1.400000\npacket,1.440000,1.400000,K_\npacket,1.480000,1.440000,__\n") << 25.0
        << std::vector<double>{0.04, 0.08} << std::vector<int>{0} << false << 0 << std::vector<double>{0, 0.079};
    // The format name itself holds a comma here, so the start time has to be found as the last
    // field. Frame 1 / 30 is about 0.0333, already past the frame at 0.033.
    QTest::newRow("variable rate: just before each frame")
        << QStringLiteral("format,matroska,webm,0.000000\npacket,0.000000,N/A,K_\npacket,0.033000,N/A,__\n"
                          "packet,0.133000,N/A,__\npacket,0.150000,N/A,K_\n")
        << 30.0 << std::vector<double>{0, 0.033, 0.133, 0.15} << std::vector<int>{0, 3} << false << 0
        << std::vector<double>{0, 0.032, 0.132, 0.149};
    QTest::newRow("a packet without a presentation time is shown when decoded")
        << QStringLiteral("format,avi,0.000000\npacket,N/A,0.000000,K_\npacket,N/A,0.040000,__\n") << 25.0
        << std::vector<double>{0, 0.04} << std::vector<int>{0} << true << 0 << std::vector<double>{0, 0.04};
    // The packet flagged D is left out of times and keyframes and only counted as hidden, so frame
    // 0 is the second packet.
    QTest::newRow("packets the container hides are no frames")
        << QStringLiteral("format,mov,0.000000\npacket,-0.080000,-0.080000,K_D\npacket,0.000000,-0.040000,K_\n"
                          "packet,0.040000,0.000000,__\n")
        << 25.0 << std::vector<double>{0, 0.04} << std::vector<int>{0} << true << 1 << std::vector<double>{0, 0.04};
}

void TestFrameIndex::packet_lists()
{
    QFETCH(QString, csv);
    QFETCH(double, fps);
    QFETCH(std::vector<double>, times);
    QFETCH(std::vector<int>, keyframes);
    QFETCH(bool, nominal);
    QFETCH(int, hidden);
    QFETCH(std::vector<double>, seeks);
    const FrameIndex index = parse_frame_index(csv, fps);
    // Must come before the loop, which indexes the expected lists by frame; a failed QCOMPARE
    // leaves the function.
    QCOMPARE(index.count(), int(times.size()));
    for (int frame = 0; frame < index.count(); ++frame) {
        // Subtracting the start time leaves rounding errors in doubles, so the times are compared
        // with a tolerance.
        QVERIFY2(std::abs(index.times[size_t(frame)] - times[size_t(frame)]) < 1e-9,
                 qPrintable(QString::number(frame)));
        QVERIFY2(std::abs(index.seek_time(frame) - seeks[size_t(frame)]) < 1e-9,
                 qPrintable(QStringLiteral("%1: %2").arg(frame).arg(index.seek_time(frame), 0, 'f', 6)));
        // The way back: the time of a frame must lead to that same frame.
        QCOMPARE(index.frame_at(index.frame_time(frame)), frame);
    }
    QCOMPARE(index.keyframes(), keyframes);
    QCOMPARE(index.nominal_times, nominal);
    QCOMPARE(index.hidden, hidden);
}

// The end is exclusive, and the packets are counted in stored order. A copy may stop only where
// the packets taken so far show an unbroken run of frames.
void TestFrameIndex::copy_stops_where_no_frame_is_missing_data()
{
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("packets");
    QTest::addColumn<int>("copied_end");
    QTest::newRow("up to a reference frame") << 5 << 5 << 5;
    // Frames 0 to 2 lie in the first four packets, I0 P4 B2 B1, but those also show frame 4
    // without frame 3. Taking B3 as well closes the gap: five packets, end 5.
    QTest::newRow("before a B-frame: on to the reference after it") << 3 << 5 << 5;
    QTest::newRow("a B-frame needs the reference shown after it") << 2 << 5 << 5;
    // Frame 5 is the eighth packet, and P8 comes before it. Frame 7 would be missing there, so the
    // copy runs on to the ninth packet.
    QTest::newRow("past the second reference") << 6 << 9 << 9;
    QTest::newRow("the whole clip") << 9 << 9 << 9;
}

void TestFrameIndex::copy_stops_where_no_frame_is_missing()
{
    QFETCH(int, end);
    QFETCH(int, packets);
    QFETCH(int, copied_end);
    const CopyEnd stop = copy_end(parse_frame_index(REORDERED, 25.0), 0, end);
    QCOMPARE(stop.packets, packets);
    QCOMPARE(stop.end, copied_end);
}

void TestFrameIndex::clock_texts_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "00:00.000";
    QTest::newRow("seconds") << 3.0 << "00:03.000";
    QTest::newRow("minutes") << 61.5 << "01:01.500";
    // 3725.25 s is 1 h, 2 min and 5.25 s. The hour appears only when there is one, and without a
    // leading zero.
    QTest::newRow("an hour on") << 3725.25 << "1:02:05.250";
}

void TestFrameIndex::clock_texts()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(clock_text(seconds), text);
}

void TestFrameIndex::a_real_clip_is_read_in_one_pass()
{
    // 4 s at 25 fps make 100 frames, and a keyframe interval of 50 puts keyframes at 0 and 50.
    const QString clip = test::make_video({.rate = "25", .seconds = 4.0, .keyint = 50, .bframes = true});
    const FrameIndex index = read_frame_index(clip, 25.0);
    QCOMPARE(index.count(), 100);
    QCOMPARE(index.keyframes(), (std::vector<int>{0, 50}));
    QVERIFY(index.nominal_times);
    // Proves that the clip really holds B-frames; without them stored and shown order would be the
    // same and the count and keyframes would say little about sorting.
    QVERIFY(index.reordered());
    QCOMPARE(index.seek_time(50), 2.0);
}

QTEST_GUILESS_MAIN(TestFrameIndex)
#include "tst_frame_index.moc"
