/*
 * Runs image_effect::run_batch on real pictures in a temporary folder and checks what comes out:
 * the result or error text, the log and progress lines, and the files in the "Effect applied"
 * folder. A test picks an in-flight limit where it matters, writes its source pictures and then
 * goes through _run, which hands the batch to test::run_workflow and returns the recorded outcome.
 * The limit is set through a free function and not held by the test object, so it outlives a test
 * and cleanup sets it back.
 */
#include "tabs/image_effect_pipeline.h"

#include "core/errors.h"
#include "support/workflow.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace kvs;

namespace {

// The helper is void because QVERIFY2 returns without a value. A failed save is recorded and
// leaves only this helper; the calling test goes on.
void make_picture(const QString& path, QSize size = QSize(48, 32))
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            image.setPixelColor(x, y, QColor((x * 255) / size.width(), (y * 255) / size.height(), (x * y) % 256));
        }
    }
    // QImage picks the format from the file extension, so one helper writes all the source formats
    // used here.
    QVERIFY2(image.save(path), qPrintable(path));
}

// A file that cannot be opened gives an empty array, so two unreadable files would compare as
// equal. A caller that compares outputs has to rule out the empty value first.
QByteArray hash_of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

using Run = test::WorkflowOutcome;

} // namespace

// The batch with one picture in flight and with four: what a user or a test sees is the same.
class TestImageEffectPipeline : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void reports_in_list_order_data();
    void reports_in_list_order();
    void stop_takes_back_every_output_of_the_run_data();
    void stop_takes_back_every_output_of_the_run();
    void failing_picture_costs_only_itself_data();
    void failing_picture_costs_only_itself();
    void outputs_equal_one_at_a_time();
    void output_folder_leading_back_is_refused_data();
    void output_folder_leading_back_is_refused();

private:
    Run _run(const EffectValues& values, const std::function<bool(const QString&)>& stop_at = {});
    // Built afresh at each call, so entryList reads the folder from disk and not from a listing
    // cached by an earlier QDir.
    QDir _out() const { return QDir(QDir(m_pictures).filePath(QStringLiteral("Effect applied"))); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_pictures;
};

void TestImageEffectPipeline::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_pictures = m_dir->filePath(QStringLiteral("pictures"));
    QVERIFY(QDir().mkpath(m_pictures));
}

void TestImageEffectPipeline::cleanup()
{
    // Runs after a failed test too, so a limit of 1 or 4 never leaks into a test that sets none.
    image_effect::set_in_flight_limit(0);
    m_dir.reset();
}

Run TestImageEffectPipeline::_run(const EffectValues& values, const std::function<bool(const QString&)>& stop_at)
{
    image_effect::Options options;
    // Assigning through the base part copies the effect values alone and leaves the other options
    // at their defaults.
    static_cast<EffectValues&>(options) = values;
    options.folder_path = m_pictures;
    // Log lines ("Processed a.png") never read like progress texts ("Processed 1/5").
    return test::run_workflow(
        [&](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
            return QVariant(image_effect::run_batch(options, cancel, log, progress));
        },
        stop_at);
}

void TestImageEffectPipeline::reports_in_list_order_data()
{
    QTest::addColumn<int>("in_flight");
    QTest::newRow("one in flight") << 1;
    QTest::newRow("four in flight") << 4;
}

void TestImageEffectPipeline::reports_in_list_order()
{
    QFETCH(int, in_flight);
    image_effect::set_in_flight_limit(in_flight);
    // The first picture is the largest, so with several in flight it ends last.
    make_picture(QDir(m_pictures).filePath(QStringLiteral("a.png")), QSize(900, 700));
    make_picture(QDir(m_pictures).filePath(QStringLiteral("b.jpg")));
    make_picture(QDir(m_pictures).filePath(QStringLiteral("c.bmp")));

    const Run run = _run({.saturation = -100.0, .bloom = 30.0});
    QCOMPARE(run.error, QString());
    QCOMPARE(run.result, QStringLiteral("PROCESS COMPLETE"));
    // Percents are cut, not rounded: two of three is 66.67 and is reported as 66.
    QCOMPARE(run.percents(), (QList<int>{33, 66, 100}));
    QCOMPARE(run.progress_texts(), (QStringList{"Processed 1/3", "Processed 2/3", "Processed 3/3"}));
    QCOMPARE(run.log, (QStringList{"Processed a.png", "Processed b.jpg", "Processed c.bmp"}));
    for (const char* name : {"a.png", "b.jpg", "c.bmp"}) {
        QVERIFY(_out().exists(QString::fromLatin1(name)));
    }
    // The line under the bar: the picture waited for, its place, and the pictures done so far.
    QStringList reports;
    for (const RunProgress& report : run.runs) {
        QCOMPARE(report.run, run.runs.first().run);
        reports << QStringLiteral("%1 %2/%3 %4 %5-%6")
                       .arg(report.file)
                       .arg(report.index)
                       .arg(report.count)
                       .arg(report.done)
                       .arg(report.from_percent)
                       .arg(report.to_percent);
    }
    // While a picture is waited for, done is one less than its index. The closing report has an
    // empty file name and done equal to the count.
    QCOMPARE(reports, (QStringList{"a.png 1/3 0 0-100", "b.jpg 2/3 1 0-100", "c.bmp 3/3 2 0-100", " 3/3 3 0-100"}));
}

void TestImageEffectPipeline::stop_takes_back_every_output_of_the_run_data()
{
    QTest::addColumn<int>("in_flight");
    QTest::addColumn<QString>("stop_at");
    // Names of empty files put into the output folder before the run.
    QTest::addColumn<QStringList>("before");
    // Names expected there after the Stop, in sorted order. An empty list means that the folder
    // itself must be gone as well.
    QTest::addColumn<QStringList>("after");
    QTest::newRow("second of five, one in flight") << 1 << "Processed 2/5" << QStringList{} << QStringList{};
    QTest::newRow("second of five, four in flight") << 4 << "Processed 2/5" << QStringList{} << QStringList{};
    // Outputs of an earlier run (empty files here) come back as they were, whether this run
    // had not reached them, was writing them or had already replaced them.
    QTest::newRow("older output not reached stays")
        << 1 << "Processed 3/5" << QStringList{"e.png", "notes.txt"} << QStringList{"e.png", "notes.txt"};
    QTest::newRow("older output being written in flight stays")
        << 4 << "Processed 3/5" << QStringList{"e.png", "notes.txt"} << QStringList{"e.png", "notes.txt"};
    QTest::newRow("older output already replaced is put back")
        << 1 << "Processed 2/5" << QStringList{"a.png", "notes.txt"} << QStringList{"a.png", "notes.txt"};
}

void TestImageEffectPipeline::stop_takes_back_every_output_of_the_run()
{
    QFETCH(int, in_flight);
    QFETCH(QString, stop_at);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    image_effect::set_in_flight_limit(in_flight);
    for (const char* name : {"a.png", "b.png", "c.png", "d.png", "e.png"}) {
        make_picture(QDir(m_pictures).filePath(QString::fromLatin1(name)));
    }
    for (const QString& name : std::as_const(before)) {
        // mkpath also succeeds on an existing folder, so it can stand in the loop. With no older
        // files the folder is not made here, and the run has to create it.
        QVERIFY(QDir().mkpath(_out().path()));
        QFile file(_out().filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    const Run run = _run({.noise = 10.0}, [&](const QString& text) { return text == stop_at; });
    QCOMPARE(run.error, QStringLiteral("Process cancelled."));
    // No picture may be reported after the Stop, even if others in flight were already finished.
    QCOMPARE(run.progress_texts().last(), stop_at);
    // The picture that was reported when Stop came is the last one logged.
    QCOMPARE(run.log.size(), int(run.progress_texts().size()));
    if (after.isEmpty()) {
        QVERIFY(!_out().exists());
    } else {
        // Hidden files are listed too, so a working file with a leading dot left behind by the run
        // would fail the comparison.
        QStringList left = _out().entryList(QDir::Files | QDir::Hidden);
        left.sort();
        QCOMPARE(left, after);
        for (const QString& name : std::as_const(after)) {
            // Size 0 tells the older empty file from a picture that the run wrote under the same
            // name.
            QCOMPARE(QFileInfo(_out().filePath(name)).size(), 0);
        }
    }
}

void TestImageEffectPipeline::failing_picture_costs_only_itself_data()
{
    // QFETCH finds values by column name, so the rows can be shared as long as the column stays
    // "in_flight".
    reports_in_list_order_data();
}

void TestImageEffectPipeline::failing_picture_costs_only_itself()
{
    QFETCH(int, in_flight);
    image_effect::set_in_flight_limit(in_flight);
    for (const char* name : {"a.png", "b.png", "d.png", "e.png"}) {
        make_picture(QDir(m_pictures).filePath(QString::fromLatin1(name)));
    }
    QFile broken(QDir(m_pictures).filePath(QStringLiteral("c.png")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    // The extension gets the file into the batch; its content then fails to decode.
    broken.write("not a picture at all");
    broken.close();

    const Run run = _run({});
    // The bad picture is reported in its turn and costs only itself; the run ends failed.
    QCOMPARE(run.error, QStringLiteral("4 written, 1 failed\n  c.png"));
    QCOMPARE(run.log.size(), 5);
    QCOMPARE(run.log.mid(0, 2), (QStringList{"Processed a.png", "Processed b.png"}));
    // The prefix is 14 characters long, so a longer line means that a reason follows it.
    QVERIFY2(run.log.at(2).startsWith(QStringLiteral("ERROR: c.png: ")) && run.log.at(2).size() > 14,
             qPrintable(run.log.at(2)));
    QCOMPARE(run.log.mid(3), (QStringList{"Processed d.png", "Processed e.png"}));
    // The failed picture counts as a step like the others: five pictures, 20 percent each.
    QCOMPARE(run.percents(), (QList<int>{20, 40, 60, 80, 100}));
    QStringList left = _out().entryList(QDir::Files);
    left.sort();
    QCOMPARE(left, (QStringList{"a.png", "b.png", "d.png", "e.png"}));
}

void TestImageEffectPipeline::outputs_equal_one_at_a_time()
{
    const QStringList names{"a.png", "b.jpg", "c.tif", "d.bmp", "e.jpeg", "f.png"};
    for (int i = 0; i < names.size(); ++i) {
        // Six different sizes, from 300x200 up to 500x250, so a result that lands under the wrong
        // name changes that file's hash.
        make_picture(QDir(m_pictures).filePath(names.at(i)), QSize(300 + 40 * i, 200 + 10 * i));
    }
    const EffectValues values{.saturation = 30.0, .contrast = 20.0, .brightness = 10.0, .bloom = 100.0};
    image_effect::set_in_flight_limit(1);
    QCOMPARE(_run(values).result, QStringLiteral("PROCESS COMPLETE"));
    QList<QByteArray> one_at_a_time;
    // The hashes are taken now because the second run writes to the same paths and replaces these
    // files.
    for (const QString& name : names) {
        one_at_a_time << hash_of(_out().filePath(name));
    }

    image_effect::set_in_flight_limit(4);
    QCOMPARE(_run(values).result, QStringLiteral("PROCESS COMPLETE"));
    for (int i = 0; i < names.size(); ++i) {
        QVERIFY(!one_at_a_time.at(i).isEmpty());
        // Equal byte for byte, the lossy JPEG files included, so the effects and the encoding may
        // not depend on how many pictures run together.
        QVERIFY2(hash_of(_out().filePath(names.at(i))) == one_at_a_time.at(i), qPrintable(names.at(i)));
    }
}

void TestImageEffectPipeline::output_folder_leading_back_is_refused_data()
{
    QTest::addColumn<QString>("target"); // where "Effect applied" leads, from inside the source folder
    QTest::newRow("link to the folder itself") << ".";
    // A marker, not a path: Qt Test calls the data function before init, so the temporary folder
    // is not known yet. The test puts the real path in its place.
    QTest::newRow("link by the folder's full path") << "FULL";
    QTest::newRow("link through the parent") << "../pictures";
}

void TestImageEffectPipeline::output_folder_leading_back_is_refused()
{
    QFETCH(QString, target);
    const QStringList names{"a.png", "b.png"};
    QMap<QString, QByteArray> before;
    for (const QString& name : names) {
        make_picture(QDir(m_pictures).filePath(name));
        before.insert(name, hash_of(QDir(m_pictures).filePath(name)));
    }
    // A relative target is resolved from the folder that holds the link, which is the source
    // folder: "." is that folder, and "../pictures" goes up and back into it.
    QVERIFY(QFile::link(target == QLatin1String("FULL") ? m_pictures : target, _out().path()));

    // Full desaturation would change these coloured pictures, so a source overwritten through the
    // link would show in its hash.
    const Run run = _run({.saturation = -100.0});
    QCOMPARE(run.error,
             QStringLiteral("The output folder %1 leads to the source folder itself.")
                 .arg(QDir::toNativeSeparators(_out().path())));
    for (const QString& name : names) {
        QCOMPARE(hash_of(QDir(m_pictures).filePath(name)), before.value(name));
    }
}

// A QCoreApplication is enough, since QImage needs no GUI application.
QTEST_GUILESS_MAIN(TestImageEffectPipeline)
#include "tst_image_effect_pipeline.moc"
