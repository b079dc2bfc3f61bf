// A folder holding a file whose name is not UTF-8 (Linux keeps names as bytes): every page and
// workflow that lists the folder skips that file with one line naming it, bytes escaped, and
// goes on with the rest.

#include "core/config.h"
#include "tabs/cropper.h"
#include "tabs/duplicate_speed_up_pipeline.h"
#include "tabs/encode_merge_pipeline.h"
#include "tabs/image_effect.h"
#include "tabs/image_effect_pipeline.h"
#include "tabs/interpolate_pipeline.h"
#include "ui/widgets.h"

#include "support/controls.h"
#include "support/fixtures.h"
#include "support/workflow.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

using namespace kvs;

namespace {

// A file named by raw bytes, which no QString can name.
bool _write_raw_named(const QString& folder, const QByteArray& name, const QByteArray& bytes)
{
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool whole = ::write(fd, bytes.constData(), std::size_t(bytes.size())) == bytes.size();
    ::close(fd);
    return whole;
}

bool _raw_named_exists(const QString& folder, const QByteArray& name)
{
    return ::access((QFile::encodeName(folder) + '/' + name).constData(), F_OK) == 0;
}

SettingsSection _section(const QString& key, const QString& value)
{
    SettingsSection section;
    section.set_text(key, value);
    return section;
}

} // namespace

class TestUndecodableNames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void skipped_with_one_line_data();
    void skipped_with_one_line();
};

void TestUndecodableNames::skipped_with_one_line_data()
{
    // `gone_on` is a line showing the rest of the folder was taken up.
    QTest::addColumn<QString>("workflow");
    QTest::addColumn<QString>("gone_on");
    QTest::newRow("Encode Merge") << "encode_merge"
                                  << "Found 2 mp4 file(s).";
    QTest::newRow("Interpolate, Folder mode") << "interpolate"
                                              << "Found 2 video file(s) to process.";
    QTest::newRow("Duplicate Speed Up") << "duplicate_speed_up"
                                        << "Cropping 001_a.mp4";
    QTest::newRow("Image Effect Process") << "image_effect"
                                          << "Processed 2/2";
    QTest::newRow("Image Effect page") << "image_effect page"
                                       << "a.png (1/2)";
    QTest::newRow("Cropper page") << "cropper page"
                                  << "a.png (1/2)";
}

void TestUndecodableNames::skipped_with_one_line()
{
    QFETCH(QString, workflow);
    QFETCH(QString, gone_on);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path();
    const bool pictures = workflow.startsWith(QLatin1String("image_effect")) || workflow.startsWith("cropper");
    const QByteArray odd = pictures ? QByteArray("c\xff\xfe.png") : QByteArray("c\xff\xfe.mp4");
    // Qt cannot name the file, so QTemporaryDir could not remove it.
    const auto remove_odd = qScopeGuard([&] { ::unlink((QFile::encodeName(folder) + '/' + odd).constData()); });
    const QString line = QStringLiteral("Skipped \"c\\xff\\xfe.%1\": its name is not valid UTF-8.")
                             .arg(pictures ? QStringLiteral("png") : QStringLiteral("mp4"));
    if (pictures) {
        QImage picture(8, 6, QImage::Format_RGB32);
        picture.fill(qRgb(40, 90, 160));
        QVERIFY(picture.save(folder + "/a.png") && picture.save(folder + "/b.png"));
        QFile png(folder + "/a.png");
        QVERIFY(png.open(QIODevice::ReadOnly));
        QVERIFY(_write_raw_named(folder, odd, png.readAll()));
    } else {
        const QString video = test::make_video({.width = 32, .height = 18});
        test::copy_fixture(video, folder, "a.mp4");
        test::copy_fixture(video, folder, "b.mp4");
        QFile clip(video);
        QVERIFY(clip.open(QIODevice::ReadOnly));
        QVERIFY(_write_raw_named(folder, odd, clip.readAll()));
    }

    QStringList lines;
    if (workflow.endsWith(QLatin1String(" page"))) {
        QTemporaryDir settings_dir;
        SettingsStore store(settings_dir.filePath("settings.json"));
        const QString section = workflow.section(' ', 0, 0);
        store.write_section(section, _section("folder_path", folder));
        std::unique_ptr<QWidget> page;
        if (section == QLatin1String("cropper")) {
            page = std::make_unique<CropperTab>(store);
            lines = test::child<QLabel>(page.get(), "status_label")->text().split('\n');
        } else {
            auto* effect = new ImageEffectTab(store);
            page.reset(effect);
            lines = effect->log_panel->toPlainText().split('\n');
            lines << effect->status_label->text();
        }
    } else {
        JobFn run;
        if (workflow == QLatin1String("encode_merge")) {
            run = [&](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) -> QVariant {
                SettingsSection section = _section("source_folder", folder);
                section.set_text("title", "Odd names");
                return encode_merge::run_pipeline(encode_merge::read_options(section), cancel, log, progress);
            };
        } else if (workflow == QLatin1String("interpolate")) {
            run = [&](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) -> QVariant {
                return interpolate::run_pipeline(interpolate::Options{.mode = "Folder", .path = folder}, cancel, log,
                                                 progress);
            };
        } else if (workflow == QLatin1String("duplicate_speed_up")) {
            run = [&](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) -> QVariant {
                return duplicate_speed_up::run_pipeline(duplicate_speed_up::read_options(
                                                            _section("folder_path", folder)),
                                                        cancel, log, progress);
            };
        } else {
            run = [&](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) -> QVariant {
                image_effect::Options options;
                options.folder_path = folder;
                return image_effect::run_batch(options, cancel, log, progress);
            };
        }
        const test::WorkflowOutcome outcome = test::run_workflow(run, gone_on);
        lines = outcome.log + outcome.progress_texts();
        QVERIFY2(outcome.error.isEmpty() || outcome.error == QLatin1String("Process cancelled."),
                 qPrintable(outcome.error + "\n" + outcome.log.join('\n')));
    }
    QCOMPARE(lines.count(line), 1);
    QVERIFY2(lines.contains(gone_on), qPrintable(lines.join('\n')));
    // The file itself is left alone.
    QVERIFY(_raw_named_exists(folder, odd));
}

QTEST_MAIN(TestUndecodableNames)
#include "tst_undecodable_names.moc"
