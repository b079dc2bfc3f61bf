// The bar of a video workflow as its page moves it: step values as the workflow reports them,
// and between them the share of each tool run written so far, never back. Real runs on tiny
// clips, each measured against the length it writes.

#include "core/config.h"
#include "core/resources.h"
#include "core/run_tracker.h"
#include "tabs/duplicate_speed_up_pipeline.h"
#include "tabs/encode_brand_pipeline.h"
#include "tabs/encode_merge_pipeline.h"

#include "support/files.h"
#include "support/fixtures.h"

#include <QDate>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

using namespace kvs;

// Calls the pipelines directly, without a page or window, and plays the page's part itself through
// the two callbacks of a ProgressFn.
class TestRunProgress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bar_moves_inside_each_run_data()
    {
        QTest::addColumn<QString>("workflow");
        // Holds only what the workflow reports through the percent callback; values that come from
        // a run's status lines are not listed.
        QTest::addColumn<QList<int>>("steps");  // the step values, in order
        QTest::addColumn<QStringList>("files"); // what the line under the bar names, in order

        // All three runs carry the same file name, so they can be told apart only by their run
        // number.
        QTest::newRow("Encode Brand") << "encode_brand" << QList<int>{25, 50, 100}
                                      << QStringList{"clip.mp4", "clip.mp4", "clip.mp4"};
        QTest::newRow("Encode Merge") << "encode_merge" << QList<int>{25, 50, 100}
                                      << QStringList{"a.mp4", "b.mp4", "Camera_day.mp4"};
        // The crops and the final clip have no step value of their own.
        QTest::newRow("Duplicate Speed Up")
            << "duplicate_speed_up" << QList<int>{22, 45, 67, 90} << QStringList{"001_a.mp4",
                                                                                 "002_b.mp4",
                                                                                 "001_a.mp4",
                                                                                 "002_b.mp4",
                                                                                 "003_crop_first_001_a.mp4",
                                                                                 "004_crop_last_002_b.mp4",
                                                                                 "001_a.mp4"};
    }

    // Runs one workflow to its end while the callbacks record what it reports, then checks four
    // things: the step values, the order of the runs, how far each run got, and that the bar never
    // fell.
    void bar_moves_inside_each_run()
    {
        QFETCH(QString, workflow);
        QFETCH(QList<int>, steps);
        QFETCH(QStringList, files);

        const QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString made = test::make_video({.seconds = 2.0});
        // All three workflows start from this copy; Encode Brand renames it and the other two add
        // a b.mp4 beside it.
        test::copy_fixture(made, dir.path(), QStringLiteral("a.mp4"));

        // The bar as the page sets it, and the files in the order their runs began.
        QList<int> bar{0};
        // Kept apart from `bar`, which mixes step values with those worked out from status lines
        // and so can't be compared with a fixed list.
        QList<int> reached;
        QStringList named;
        // 0 means that no run has been seen. The first run's number must differ from it, or
        // `shares` would still be empty when its last entry is read below.
        quint64 last_run = 0;
        QList<double> shares; // the furthest each run got, by its status lines
        const ProgressFn progress(
            [&](int percent, const QString&) {
                reached << percent;
                bar << percent;
            },
            [&](const RunProgress& run) {
                // A change of number, not of file name, marks a new run: clip.mp4 three times in a
                // row gives three entries. `named` and `shares` grow together, so they stay the
                // same length.
                if (run.run != last_run) {
                    named << run.file;
                    shares << 0.0;
                    last_run = run.run;
                }
                shares.last() = std::max(shares.last(), run.fraction());
                // The value depends on where the bar stands now, so the last entry is passed in.
                // No value means that the bar stays put, and nothing is recorded.
                if (const std::optional<int> value = RunTracker::bar_value(run, bar.last())) {
                    bar << *value;
                }
            });
        // Never set, so each workflow runs to its end.
        const CancelFlag cancel{false};
        const LogFn log = [](const QString&) {};
        SettingsSection section;
        if (workflow == QLatin1String("encode_brand")) {
            QDir(ResourceLocator().overlays_dir()).removeRecursively();
            QVERIFY(QDir().mkpath(ResourceLocator().overlays_dir()));
            QImage logo(40, 10, QImage::Format_ARGB32);
            logo.fill(Qt::red);
            QVERIFY(logo.save(test::overlay_path(QStringLiteral("Acme_overlogo.png"))));
            // The file line is expected to read clip.mp4, so the source must carry that name
            // before its path goes into the settings.
            QVERIFY(QFile::rename(QDir(dir.path()).filePath(QStringLiteral("a.mp4")),
                                  QDir(dir.path()).filePath(QStringLiteral("clip.mp4"))));
            section.set_text(QStringLiteral("video_path"), QDir(dir.path()).filePath(QStringLiteral("clip.mp4")));
            section.set_text(QStringLiteral("brand"), QStringLiteral("Acme"));
            section.set_boolean(QStringLiteral("include_logo"), true);
            section.set_boolean(QStringLiteral("include_watermark"), false);
            section.set_boolean(QStringLiteral("is_3d"), false);
            encode_brand::run_pipeline(encode_brand::read_options(section), cancel, log, progress);
        } else if (workflow == QLatin1String("encode_merge")) {
            test::copy_fixture(made, dir.path(), QStringLiteral("b.mp4"));
            section.set_text(QStringLiteral("source_folder"), dir.path());
            // The title becomes the name of the merged file, Camera_day.mp4, which the row expects
            // as the last run's file.
            section.set_text(QStringLiteral("title"), QStringLiteral("Camera day"));
            section.set_integer(QStringLiteral("width"), 64);
            section.set_integer(QStringLiteral("height"), 48);
            section.set_integer(QStringLiteral("fps"), 25);
            // A fade of 5 frames at 25 fps lasts 0.2 s, so two clips of 2 s merge into 2 + 2 - 0.2
            // = 3.8 s. The merge has to be measured against that, not against 4 s.
            section.set_integer(QStringLiteral("cross_x"), 5);
            section.set_integer(QStringLiteral("truncate"), 0);
            section.set_text(QStringLiteral("brand"), QStringLiteral("None"));
            encode_merge::run_pipeline(encode_merge::read_options(section), cancel, log, progress,
                                       QDate::currentDate());
        } else {
            test::copy_fixture(made, dir.path(), QStringLiteral("b.mp4"));
            section.set_text(QStringLiteral("folder_path"), dir.path());
            // One duplicate of each of the two clips makes four runs with a step value. They are
            // expected at the quarters of 90 with the fraction dropped: 22.5 gives 22, then 45,
            // 67.5 gives 67, then 90.
            section.set_integer(QStringLiteral("duplicates"), 1);
            section.set_integer(QStringLiteral("speed_up"), 12);
            section.set_integer(QStringLiteral("final"), 1);
            section.set_integer(QStringLiteral("final_speed"), 70);
            // The crop values sit in a section of their own, with each side set to 0.
            SettingsSection crop;
            for (const char* side : {"top", "bottom", "left", "right"}) {
                crop.set_integer(QString::fromLatin1(side), 0);
            }
            section.set_child(QStringLiteral("crop"), crop);
            duplicate_speed_up::run_pipeline(duplicate_speed_up::read_options(section), cancel, log, progress);
        }

        // The whole list is compared, so a missing, extra or repeated step value fails as well as
        // a wrong one.
        QCOMPARE(reached, steps);
        QCOMPARE(named, files);
        // Each run measured against the length it writes: its last status line is near the end.
        for (const double share : std::as_const(shares)) {
            // A wrong expected length shows here: a 2 s output measured against 4 s would end near
            // 0.5. The comparison of `named` above has already proved that there is one share for
            // each expected run.
            QVERIFY2(share > 0.9, qPrintable(QString::number(share)));
        }
        // Neighbours may be equal but not fall. Step values are in the list too, so a run that
        // pushed the bar to 30 before a step of 25 would fail with "25 after 30".
        for (qsizetype i = 1; i < bar.size(); ++i) {
            QVERIFY2(bar.at(i) >= bar.at(i - 1),
                     qPrintable(QStringLiteral("%1 after %2").arg(bar.at(i)).arg(bar.at(i - 1))));
        }
    }
};

// No widgets are used, and filling and saving a QImage needs no GUI application, so the core
// application is enough.
QTEST_GUILESS_MAIN(TestRunProgress)
#include "tst_run_progress.moc"
