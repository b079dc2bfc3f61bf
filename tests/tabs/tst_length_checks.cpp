// Each video workflow probes what it wrote against the length it meant to write: a stand-in
// ffmpeg runs the real one but cuts the outputs whose names match a pattern to 0.3 s, and ends
// well, as a tool can that met a full disk or a filter that dropped its input.

#include "core/config.h"
#include "core/paths.h"
#include "core/resources.h"
#include "tabs/encode_brand_pipeline.h"
#include "tabs/encode_merge_pipeline.h"

#include "support/files.h"
#include "support/fixtures.h"
#include "support/workflow.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

using namespace kvs;

namespace {

// Cuts an output whose name matches `pattern` (a shell pattern) to 0.3 s.
void _write_stand_in(const QString& pattern)
{
    QDir().mkpath(BIN_DIR);
    test::write_file(FFMPEG_PATH,
                     QStringLiteral("#!/bin/bash\n"
                                    "last=\"${@: -1}\"\n"
                                    "case \"$last\" in\n"
                                    "  %1) exec ffmpeg \"${@:1:$#-1}\" -t 0.3 \"$last\" ;;\n"
                                    "  *) exec ffmpeg \"$@\" ;;\n"
                                    "esac\n")
                         .arg(pattern)
                         .toUtf8());
    QFile(FFMPEG_PATH).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

class TestLengthChecks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void short_output_is_a_warning_data()
    {
        QTest::addColumn<QString>("workflow");
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("cut");      // the outputs the stand-in cuts short
        QTest::addColumn<QString>("output");   // the output named by the warning, in the test folder
        QTest::addColumn<QString>("expected"); // "" when no warning is due

        const auto row = [](const char* name, const char* workflow, const char* variant, const char* cut,
                            const char* output, const char* expected) {
            QTest::newRow(name) << QString::fromUtf8(workflow) << QString::fromUtf8(variant) << QString::fromUtf8(cut)
                                << QString::fromUtf8(output) << QString::fromUtf8(expected);
        };
        // A 2 s clip; the intro is its first 4 s at most.
        row("Encode Brand: the video alone", "encode_brand", "no intro", "*Branded/clip.mp4*", "Branded/clip.mp4",
            "2.00");
        row("Encode Brand: intro and video", "encode_brand", "intro", "*Branded/clip.mp4*", "Branded/clip.mp4", "4.00");
        // A short intro makes a short whole: it is measured, not assumed.
        row("Encode Brand: a short intro is no fault", "encode_brand", "intro", "*intro*", "", "");
        // Two 2 s clips joined by a 0.2 s fade.
        row("Encode Merge: the merge", "encode_merge", "silent", "*/Camera_day.mp4*", "Camera_day.mp4", "3.80");
        row("Encode Merge: the sound laid under the merge", "encode_merge", "sound", "*/Camera_day.mp4*",
            "Camera_day.mp4", "3.80");
        // The merge is measured from the clips as encoded.
        row("Encode Merge: a short clip is no fault", "encode_merge", "silent", "*/b.mp4*", "", "");
    }

    void short_output_is_a_warning()
    {
        QFETCH(QString, workflow);
        QFETCH(QString, variant);
        QFETCH(QString, cut);
        QFETCH(QString, output);
        QFETCH(QString, expected);

        const QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QDir(ResourceLocator().overlays_dir()).removeRecursively();
        QVERIFY(QDir().mkpath(ResourceLocator().overlays_dir()));
        QImage logo(40, 10, QImage::Format_ARGB32);
        logo.fill(QColor(255, 40, 40, 160));
        QVERIFY(logo.save(test::overlay_path(QStringLiteral("Acme_overlogo.png"))));
        const QString made = test::make_video({.seconds = 2.0, .audio = true});
        const QString clip = test::copy_fixture(made, dir.path(), QStringLiteral("clip.mp4"));
        _write_stand_in(cut);
        const auto remove_tool = qScopeGuard([] { QFile::remove(FFMPEG_PATH); });

        test::WorkflowOutcome outcome;
        if (workflow == QLatin1String("encode_brand")) {
            SettingsSection section;
            section.set_text(QStringLiteral("video_path"), clip);
            section.set_text(QStringLiteral("brand"), QStringLiteral("Acme"));
            section.set_boolean(QStringLiteral("include_logo"), variant == QLatin1String("intro"));
            section.set_boolean(QStringLiteral("include_watermark"), false);
            section.set_boolean(QStringLiteral("is_3d"), false);
            outcome = test::run_workflow([&](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
                return QVariant(encode_brand::run_pipeline(encode_brand::read_options(section), cancel, log, progress));
            });
        } else {
            QVERIFY(QFile::rename(clip, QDir(dir.path()).filePath(QStringLiteral("a.mp4"))));
            test::copy_fixture(made, dir.path(), QStringLiteral("b.mp4"));
            SettingsSection section;
            section.set_text(QStringLiteral("source_folder"), dir.path());
            section.set_text(QStringLiteral("audio_path"),
                             variant == QLatin1String("sound") ? test::make_audio(1.0) : QString());
            section.set_text(QStringLiteral("title"), QStringLiteral("Camera day"));
            section.set_integer(QStringLiteral("width"), 64);
            section.set_integer(QStringLiteral("height"), 48);
            section.set_integer(QStringLiteral("fps"), 25);
            section.set_integer(QStringLiteral("cross_x"), 5);
            section.set_integer(QStringLiteral("truncate"), 0);
            section.set_text(QStringLiteral("brand"), QStringLiteral("None"));
            outcome = test::run_workflow([&](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
                return QVariant(encode_merge::run_pipeline(encode_merge::read_options(section), cancel, log, progress,
                                                           QDate::currentDate()));
            });
        }
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        const QStringList warnings = outcome.log.filter(QStringLiteral("WARNING: "));
        if (expected.isEmpty()) {
            QCOMPARE(warnings, QStringList());
            return;
        }
        const QString named = QDir::toNativeSeparators(QDir(dir.path()).filePath(output));
        QCOMPARE(warnings.size(), 1);
        // What was written: about 0.3 s, more where a copied picture ends on its next keyframe.
        const QRegularExpression line(QStringLiteral("^WARNING: %1: %2 s expected, 0\\.\\d\\d s written$")
                                          .arg(QRegularExpression::escape(named), expected));
        QVERIFY2(line.match(warnings.first()).hasMatch(), qPrintable(warnings.first()));
    }
};

QTEST_GUILESS_MAIN(TestLengthChecks)
#include "tst_length_checks.moc"
