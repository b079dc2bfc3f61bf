// The preview stream against the real ffmpeg: every picture it answers with is the frame
// asked for, steps inside the cached stretch are answered at once, and the cache stays bounded.

#include "media/frame_stream.h"

#include "media/frame_index.h"

#include "support/fixtures.h"
#include "support/frames.h"

#include <QSignalSpy>
#include <QtTest>

using namespace kvs;

namespace {

const QSize AREA(200, 150);

} // namespace

class TestFrameStream : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void steps_and_jumps_show_the_frame_asked_for_data();
    void steps_and_jumps_show_the_frame_asked_for();
    void the_cache_stays_within_its_bytes();
    void a_frame_past_the_pictures_is_answered_empty();
};

void TestFrameStream::steps_and_jumps_show_the_frame_asked_for_data()
{
    QTest::addColumn<QString>("suffix");
    for (const char* suffix : {"mp4", "mkv", "ts"}) {
        QTest::newRow(suffix) << QString::fromLatin1(suffix);
    }
}

void TestFrameStream::steps_and_jumps_show_the_frame_asked_for()
{
    QFETCH(QString, suffix);
    // 300 frames, one keyframe every 10 s, B-frames.
    const QString clip = test::make_video(
        {.width = 160, .height = 120, .rate = "25", .seconds = 12.0, .suffix = suffix, .keyint = 250, .bframes = true});
    const FrameIndex index = read_frame_index(clip, 25.0);
    QCOMPARE(index.count(), 300);
    FrameStream stream;
    stream.set_area(AREA);
    stream.open(clip, {160, 120}, index);
    QCOMPARE(stream.picture_size(), AREA);
    const QList<QImage> pictures = test::decoded_pictures(clip, AREA);
    QCOMPARE(pictures.size(), 300);

    int shown = -1;
    QImage picture;
    connect(&stream, &FrameStream::frame_ready, this, [&](int frame, const QImage& image) {
        shown = frame;
        picture = image;
    });
    QSignalSpy failures(&stream, &FrameStream::failed);
    const auto show = [&](int frame) {
        stream.request(frame);
        QTRY_COMPARE_WITH_TIMEOUT(shown, frame, 30000);
        QCOMPARE(test::picture_number(pictures, picture), frame);
    };

    show(0);
    // Read ahead: the next steps are answered inside the call, without waiting.
    QTRY_VERIFY_WITH_TIMEOUT(stream.cached(40), 30000);
    for (int frame = 1; frame <= 40; ++frame) {
        shown = -1;
        stream.request(frame);
        QCOMPARE(shown, frame);
        QCOMPARE(test::picture_number(pictures, picture), frame);
    }
    // A jump into the middle of a stretch, then steps back across a keyframe.
    show(262);
    for (int frame = 261; frame >= 240; --frame) {
        show(frame);
    }
    show(125);
    show(299);
    QCOMPARE(failures.count(), 0);
}

void TestFrameStream::the_cache_stays_within_its_bytes()
{
    const QString clip = test::make_video({.width = 160, .height = 120, .rate = "25", .seconds = 12.0});
    FrameStream stream;
    // 1920x1440 pictures of 8 MB: the cache holds a few dozen.
    stream.set_area({1920, 1440});
    stream.open(clip, {160, 120}, read_frame_index(clip, 25.0));
    QVERIFY(qsizetype(stream.window_frames()) * 1920 * 1440 * 3 <= FrameStream::CACHE_BYTES);
    int shown = -1;
    connect(&stream, &FrameStream::frame_ready, this, [&](int frame, const QImage&) { shown = frame; });
    for (int frame = 0; frame < 120; frame += 3) {
        stream.request(frame);
        QTRY_COMPARE_WITH_TIMEOUT(shown, frame, 30000);
        QVERIFY(stream.cache_bytes() <= FrameStream::CACHE_BYTES);
    }
}

void TestFrameStream::a_frame_past_the_pictures_is_answered_empty()
{
    const QString clip = test::make_video({.rate = "25", .seconds = 1.0});
    FrameStream stream;
    stream.set_area(AREA);
    stream.open(clip, {64, 48}, read_frame_index(clip, 25.0));
    QSignalSpy answers(&stream, &FrameStream::frame_ready);
    stream.request(25);
    QCOMPARE(answers.count(), 1);
    QCOMPARE(answers.first().at(0).toInt(), 25);
    QVERIFY(answers.first().at(1).value<QImage>().isNull());
}

QTEST_GUILESS_MAIN(TestFrameStream)
#include "tst_frame_stream.moc"
