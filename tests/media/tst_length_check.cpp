/*
 * Checks when a written file's length differs enough from the expected one to earn a warning, and
 * how that warning reads. Each row fills a VideoInfo by hand, so no file is needed.
 */
#include "media/length_check.h"

#include <QtTest>

using namespace kvs;

class TestLengthCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void warning_beyond_two_frames_and_a_tenth_data()
    {
        QTest::addColumn<double>("written");
        QTest::addColumn<double>("fps");
        QTest::addColumn<double>("expected");
        QTest::addColumn<QString>("warning"); // empty: none
        QTest::newRow("exact") << 10.0 << 25.0 << 10.0 << "";
        // Two frames at 25 fps and a tenth: 0.18 s either way.
        QTest::newRow("just inside, short") << 9.83 << 25.0 << 10.0 << "";
        QTest::newRow("just inside, long") << 10.17 << 25.0 << 10.0 << "";
        QTest::newRow("cut short") << 3.2 << 25.0 << 10.0 << "WARNING: /out/clip.mp4: 10.00 s expected, 3.20 s written";
        // Here the 0.25 s excess is above the 0.18 s allowed at 25 fps.
        QTest::newRow("longer") << 10.25 << 25.0 << 10.0 << "WARNING: /out/clip.mp4: 10.00 s expected, 10.25 s written";
        // Two frames at 5 fps take 0.4 s, so with the tenth 0.5 s is allowed; a difference of just
        // that much still passes.
        QTest::newRow("a low rate allows more") << 9.5 << 5.0 << 10.0 << "";
        QTest::newRow("nothing written") << 0.0 << 25.0 << 1.25
                                         << "WARNING: /out/clip.mp4: 1.25 s expected, 0.00 s written";
    }

    void warning_beyond_two_frames_and_a_tenth()
    {
        QFETCH(double, written);
        QFETCH(double, fps);
        QFETCH(double, expected);
        QFETCH(QString, warning);
        VideoInfo info;
        info.path = QStringLiteral("/out/clip.mp4");
        info.duration = written;
        info.fps = fps;
        // No warning becomes an empty string, which is how the rows state it.
        QCOMPARE(length_warning(info, expected).value_or(QString()), warning);
    }
};

QTEST_GUILESS_MAIN(TestLengthCheck)
#include "tst_length_check.moc"
