// The Duplicate Speed Up workflow on the real ffmpeg over tiny clips, and Revert over folders
// laid out by hand.

#include "core/config.h"
#include "core/errors.h"
#include "core/numbers.h"
#include "media/probe.h"
#include "media/runs_in_flight.h"
#include "platform/platform.h"
#include "tabs/duplicate_speed_up_pipeline.h"

#include "support/files.h"
#include "support/fixtures.h"
#include "support/workflow.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <functional>

using namespace kvs;
using namespace kvs::duplicate_speed_up;

namespace {

// Revert's two inputs. The mapping holds one "former name|new name" line per renamed clip, the
// record one file name per clip a run began. The leading underscore sorts them after the numbered
// clips and before lower-case names, which the ordered name lists below rely on.
const QString MAPPING = QStringLiteral("_rename_mapping.txt");
const QString CREATED = QStringLiteral("_created_clips.txt");
// One frame at 25 frames per second, 0.04 s, the rate the filters below ask for. Durations are
// compared with a tolerance of two of these.
constexpr double FRAME = 1.0 / 25.0;

// Adds a parsed view of the tool runs to the shared outcome and has no fields of its own, so
// filling the base part fills the whole object.
struct Outcome : test::WorkflowOutcome
{
    // The argument lists of the tool runs (no argument holds a blank in these tests).
    QList<QStringList> runs() const
    {
        // Index 0 is the program, so the option at args[1] is the first after it. A blank inside a
        // path would shift the later indices, which is why folder and clip names used with real
        // runs have none.
        QList<QStringList> list;
        for (const QString& line : running_lines()) {
            // "Running: " is nine characters long; what follows is the command line.
            list << line.mid(9).split(QLatin1Char(' '));
        }
        return list;
    }
};

// Runs the pipeline; `stop_when` sees every log line and progress text and may ask for a Stop.
Outcome _run(const SettingsSection& section, const std::function<bool(const QString&)>& stop_when = {})
{
    Outcome outcome;
    // The helper returns the base type, so the result is assigned to the base part of the outcome.
    // The derived part adds just a method, so nothing is left unset.
    static_cast<test::WorkflowOutcome&>(outcome) = test::run_workflow(
        [&](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
            return QVariant(run_pipeline(read_options(section), cancel, log, progress));
        },
        stop_when);
    return outcome;
}

SettingsSection _section(const QString& folder, int duplicates = 3, int final_clips = 2)
{
    SettingsSection section;
    section.set_text(QStringLiteral("folder_path"), folder);
    section.set_integer(QStringLiteral("duplicates"), duplicates);
    section.set_integer(QStringLiteral("speed_up"), 12);
    section.set_integer(QStringLiteral("final"), final_clips);
    section.set_integer(QStringLiteral("final_speed"), 70);
    // The crop percentages live in a child section, which is filled first and then attached under
    // its key.
    SettingsSection crop;
    crop.set_integer(QStringLiteral("top"), 24);
    crop.set_integer(QStringLiteral("bottom"), 0);
    crop.set_integer(QStringLiteral("left"), 12);
    crop.set_integer(QStringLiteral("right"), 12);
    section.set_child(QStringLiteral("crop"), crop);
    return section;
}

// Puts a generated video into the folder under the wanted name. Tests give clips different lengths
// where a mix-up of two files must show in their bytes.
void _clip(const QString& folder, const QString& name, double seconds = 1.0, bool audio = false)
{
    test::copy_fixture(test::make_video({.seconds = seconds, .audio = audio}), folder, name);
}

// The exact bytes of a mapping or record file: UTF-8, with the platform's line end after every
// line, the last one included. Rows that need a missing or foreign line end write their bytes by
// hand instead.
QByteArray _lines(const QStringList& lines)
{
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += line.toUtf8() + platform::line_end();
    }
    return bytes;
}

// Every entry of the folder: "name" for a file with a hash of its bytes, "name/" for a folder.
QStringList _entries(const QString& folder)
{
    QStringList list;
    // Hidden and System entries are listed too, so leftovers of any kind show up. On Unix, System
    // is also what makes QDir list broken links, which the dangling-link row needs in its before
    // and after lists.
    const QFileInfoList infos =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& info : infos) {
        if (info.isDir()) {
            list << info.fileName() + QLatin1Char('/');
        } else {
            // Comparing two such lists catches a changed file as well as a renamed, added or lost
            // one. Twelve hex digits are enough to tell the test files apart and keep a failure
            // message readable.
            const QByteArray hash =
                QCryptographicHash::hash(test::read_bytes(info.filePath()), QCryptographicHash::Sha1).toHex();
            list << info.fileName() + QLatin1Char(' ') + QString::fromLatin1(hash.left(12));
        }
    }
    return list;
}

// Names alone, without hashes or folder marks, for tests where the exact set of entries matters
// but the encoded bytes are not known beforehand.
QStringList _names(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// The arguments come in the order of the crop filter: width factor, height factor, left offset,
// top offset. They are passed as text, so the six decimals the pipeline prints are part of what is
// compared.
QString _crop_filter(const char* width, const char* height, const char* left, const char* top)
{
    return QStringLiteral("crop=iw*%1:ih*%2:iw*%3:ih*%4,fps=25.000000")
        .arg(QLatin1String(width), QLatin1String(height), QLatin1String(left), QLatin1String(top));
}

// Dividing the timestamps by the multiplier shortens a clip for values above 1 and lengthens it
// below: one second becomes about 0.893 s at 1.12 and about 1.429 s at 0.7.
QString _speed_filter(const char* multiplier)
{
    return QStringLiteral("setpts=PTS/%1,fps=25.000000").arg(QLatin1String(multiplier));
}

double _duration(const QString& path)
{
    return get_video_info(path).duration;
}

} // namespace

// QtTest runs a slot ending in _data first and then the slot of the same name once per row. init()
// and cleanup() surround every row, so no row sees files another one left.
class TestDuplicateSpeedUpPipeline : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void first_run_numbers_crops_and_duplicates();
    void second_run_renames_nothing();
    void settings_shape_the_run_data();
    void settings_shape_the_run();
    void nothing_to_number_data();
    void nothing_to_number();
    void unrecordable_names_are_refused_data();
    void unrecordable_names_are_refused();
    void refused_rename_leaves_a_mapping_revert_can_use_data();
    void refused_rename_leaves_a_mapping_revert_can_use();
    void stop_during_pass_two_takes_only_this_runs_clips();
    void stop_after_the_last_tool_run_is_no_success();
    void revert_data();
    void revert();
    void revert_refuses_data();
    void revert_refuses();
    void revert_skips_a_clip_whose_former_name_is_taken();
    void later_runs_never_write_over_a_kept_clip_data();
    void later_runs_never_write_over_a_kept_clip();
    void side_by_side_matches_one_at_a_time_data();
    void side_by_side_matches_one_at_a_time();

private:
    // Owns the temporary directory and with it everything a test writes, including files placed
    // beside the clip folder on purpose.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The clip folder, one level below the temporary directory. The level between lets tests check
    // that nothing is read, moved or written outside the folder through "../" or a link.
    QString m_folder;
};

void TestDuplicateSpeedUpPipeline::init()
{
    // A fresh directory for each test row. A failed check here makes QtTest skip the row's body,
    // so the tests can take the folder for granted.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_folder = m_dir->filePath(QStringLiteral("series"));
    QVERIFY(QDir().mkpath(m_folder));
}

void TestDuplicateSpeedUpPipeline::cleanup()
{
    // Destroying the object deletes the directory with its contents before the next row builds its
    // own.
    m_dir.reset();
}

// Follows a whole run over three clips: rename to 001 to 003, two crops (004, 005), three passes
// over the five clips now in the series (006 to 020), then two final clips (021, 022). That makes
// 2 + 15 + 2 = 19 tool runs, checked by log line, command line, file name and finally the media
// itself.
void TestDuplicateSpeedUpPipeline::first_run_numbers_crops_and_duplicates()
{
    const QDir folder(m_folder);
    // This clip has sound, so the later check that no output has any would notice a missing "-an".
    // It is also the source of the clips whose durations are measured.
    _clip(m_folder, QStringLiteral("a.mp4"), 1.0, true);
    // The capital B must land between a and c: numbering goes by name without regard to letter
    // case, where a case-sensitive sort would put B first.
    _clip(m_folder, QStringLiteral("B.mp4"));
    // An upper-case extension counts as a clip and is kept as written, in the new name and in
    // every name derived from it.
    _clip(m_folder, QStringLiteral("c.MP4"));
    test::write_file(folder.filePath(QStringLiteral("notes.txt")), "kept");
    QVERIFY(folder.mkdir(QStringLiteral("sub.mp4"))); // a folder: never renamed, never counted

    const Outcome outcome = _run(_section(m_folder));
    QVERIFY2(outcome.error.isEmpty(),
             qPrintable(outcome.error + QLatin1Char('\n') + outcome.log.join(QLatin1Char('\n'))));
    QCOMPARE(outcome.result, QStringLiteral("Duplicate Speed Up complete."));

    // Compared as bytes, so the pair order, the separator, the line ends and the final line end
    // are all fixed.
    QCOMPARE(test::read_bytes(folder.filePath(MAPPING)),
             _lines({QStringLiteral("a.mp4|001_a.mp4"), QStringLiteral("B.mp4|002_B.mp4"),
                     QStringLiteral("c.MP4|003_c.MP4")}));

    // One expected tool run. The log line also supplies the input's name, as its second word, so
    // the input needs no field of its own.
    struct Step
    {
        const char* line;
        QString filter;
        const char* output;
    };
    const QString crop = _crop_filter("0.760000", "0.760000", "0.120000", "0.240000");
    // Every pass speeds up the same five clips, the three sources and the two crops. Duplicates
    // are not fed into the next pass, or pass 2 would have ten inputs. The finals go back to the
    // start of the series and take its first two clips.
    const Step expected[] = {
        {"Cropping 001_a.mp4", crop, "004_crop_first_001_a.mp4"},
        {"Cropping 003_c.MP4", crop, "005_crop_last_003_c.MP4"},
        {"Speed 001_a.mp4 x1.120", _speed_filter("1.120000"), "006_dup1_001_a.mp4"},
        {"Speed 002_B.mp4 x1.120", _speed_filter("1.120000"), "007_dup1_002_B.mp4"},
        {"Speed 003_c.MP4 x1.120", _speed_filter("1.120000"), "008_dup1_003_c.MP4"},
        {"Speed 004_crop_first_001_a.mp4 x1.120", _speed_filter("1.120000"), "009_dup1_004_crop_first_001_a.mp4"},
        {"Speed 005_crop_last_003_c.MP4 x1.120", _speed_filter("1.120000"), "010_dup1_005_crop_last_003_c.MP4"},
        {"Speed 001_a.mp4 x1.240", _speed_filter("1.240000"), "011_dup2_001_a.mp4"},
        {"Speed 002_B.mp4 x1.240", _speed_filter("1.240000"), "012_dup2_002_B.mp4"},
        {"Speed 003_c.MP4 x1.240", _speed_filter("1.240000"), "013_dup2_003_c.MP4"},
        {"Speed 004_crop_first_001_a.mp4 x1.240", _speed_filter("1.240000"), "014_dup2_004_crop_first_001_a.mp4"},
        {"Speed 005_crop_last_003_c.MP4 x1.240", _speed_filter("1.240000"), "015_dup2_005_crop_last_003_c.MP4"},
        {"Speed 001_a.mp4 x1.360", _speed_filter("1.360000"), "016_dup3_001_a.mp4"},
        {"Speed 002_B.mp4 x1.360", _speed_filter("1.360000"), "017_dup3_002_B.mp4"},
        {"Speed 003_c.MP4 x1.360", _speed_filter("1.360000"), "018_dup3_003_c.MP4"},
        {"Speed 004_crop_first_001_a.mp4 x1.360", _speed_filter("1.360000"), "019_dup3_004_crop_first_001_a.mp4"},
        {"Speed 005_crop_last_003_c.MP4 x1.360", _speed_filter("1.360000"), "020_dup3_005_crop_last_003_c.MP4"},
        {"Speed 001_a.mp4 x0.700", _speed_filter("0.700000"), "021_final_001_a.mp4"},
        {"Speed 002_B.mp4 x0.700", _speed_filter("0.700000"), "022_final_002_B.mp4"},
    };
    const QStringList steps = outcome.steps();
    const QList<QStringList> runs = outcome.runs();
    // Both sizes are checked before the loop, since it uses one index for the steps, the runs and
    // the expected table.
    QCOMPARE(steps.size(), qsizetype(std::size(expected)));
    QCOMPARE(runs.size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < runs.size(); ++i) {
        const Step& step = expected[i];
        QCOMPARE(steps.at(i), QString::fromUtf8(step.line));
        const QStringList& args = runs.at(i);
        QCOMPARE(args.mid(1, 2), (QStringList{QStringLiteral("-y"), QStringLiteral("-i")}));
        // The second word of "Speed 001_a.mp4 x1.120" is the clip's name, which must be the file
        // handed to "-i". This ties each log line to the command that follows it.
        QCOMPARE(QFileInfo(args.at(3)).fileName(), QString::fromUtf8(step.line).section(QLatin1Char(' '), 1, 1));
        QCOMPARE(args.at(5), step.filter);
        // Program, "-y", "-i" with the input, the filter option with its value, nine encoder
        // arguments, "-f mp4" and the output make 1 + 1 + 2 + 2 + 9 + 2 + 1 = 18. A fixed count
        // shows up any added option.
        QCOMPARE(args.size(), 18);
        QCOMPARE(args.mid(6, 9),
                 (QStringList{"-an", "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p"}));
        // Written under a temporary name, the container named, then renamed.
        QCOMPARE(args.mid(15, 2), (QStringList{"-f", "mp4"}));
        // The ".kvs-part" ending hides the container from ffmpeg, which picks it by extension,
        // hence the explicit "-f mp4" before it.
        QCOMPARE(args.at(17), QDir::toNativeSeparators(folder.filePath(QString::fromUtf8(step.output) + ".kvs-part")));
    }

    QList<QPair<int, QString>> progress;
    // The duplicates share the first 90 percent, so 15 of them advance by 90 / 15 = 6 each. Crops
    // and finals send no report, which the comparison of the whole list also proves.
    for (int done = 1; done <= 15; ++done) {
        progress.append({6 * done, QStringLiteral("Duplicate %1/15").arg(done)});
    }
    QCOMPARE(outcome.progress, progress);

    QStringList names{QStringLiteral("001_a.mp4"), QStringLiteral("002_B.mp4"), QStringLiteral("003_c.MP4")};
    QStringList created;
    // The record must list the clips in the order they were begun, which is the order of the
    // table.
    for (const Step& step : expected) {
        created << QString::fromUtf8(step.output);
    }
    QCOMPARE(test::read_bytes(folder.filePath(CREATED)), _lines(created));
    names << created << MAPPING << CREATED << QStringLiteral("notes.txt") << QStringLiteral("sub.mp4");
    names.sort();
    // The full listing, not just the expected files, so a leftover ".kvs-part" file or an
    // unexpected extra clip fails the test.
    QCOMPARE(_names(m_folder), names);
    QVERIFY(QFileInfo(folder.filePath(QStringLiteral("sub.mp4"))).isDir());

    // No sound anywhere, faster or slower as each multiplier says, crops at 76 % of 64x48.
    for (const Step& step : expected) {
        QVERIFY2(!get_video_info(folder.filePath(QString::fromUtf8(step.output))).has_audio, step.output);
    }
    const VideoInfo cropped = get_video_info(folder.filePath(QStringLiteral("004_crop_first_001_a.mp4")));
    // 0.76 of 64 is 48.64 and 0.76 of 48 is 36.48; the encoded picture comes out at the even sizes
    // 48 and 36, which yuv420p needs.
    QCOMPARE(cropped.width, 48);
    QCOMPARE(cropped.height, 36);
    // The source is measured rather than taken as one second, so its own rounding to whole frames
    // does not count against the outputs.
    const double source = _duration(folder.filePath(QStringLiteral("001_a.mp4")));
    const QList<QPair<QString, double>> timed{{QStringLiteral("006_dup1_001_a.mp4"), 1.12},
                                              {QStringLiteral("016_dup3_001_a.mp4"), 1.36},
                                              {QStringLiteral("021_final_001_a.mp4"), 0.7}};
    for (const auto& [name, multiplier] : timed) {
        const double duration = _duration(folder.filePath(name));
        // For a source of exactly 1 s and multiplier 1.12 the target is about 0.893 s, and
        // anything within 0.08 s passes. The output is resampled to 25 frames per second, so its
        // length can only move in frame steps.
        QVERIFY2(std::abs(duration - source / multiplier) <= 2 * FRAME,
                 qPrintable(name + QLatin1Char(' ') + numbers::fixed(duration, 3)));
    }
}

// A folder that has a mapping counts as numbered. A second run must neither rename its clips again
// nor rewrite the mapping, and must leave a clip without a number out of the series.
void TestDuplicateSpeedUpPipeline::second_run_renames_nothing()
{
    // The folder as the first run over a.mp4, B.mp4 and c.MP4 leaves it, plus a user's clip.
    const QStringList numbered{"001_a.mp4",
                               "002_B.mp4",
                               "003_c.MP4",
                               "004_crop_first_001_a.mp4",
                               "005_crop_last_003_c.MP4",
                               "006_dup1_001_a.mp4",
                               "007_dup1_002_B.mp4",
                               "008_dup1_003_c.MP4",
                               "009_dup1_004_crop_first_001_a.mp4",
                               "010_dup1_005_crop_last_003_c.MP4",
                               "011_dup2_001_a.mp4",
                               "012_dup2_002_B.mp4",
                               "013_dup2_003_c.MP4",
                               "014_dup2_004_crop_first_001_a.mp4",
                               "015_dup2_005_crop_last_003_c.MP4",
                               "016_dup3_001_a.mp4",
                               "017_dup3_002_B.mp4",
                               "018_dup3_003_c.MP4",
                               "019_dup3_004_crop_first_001_a.mp4",
                               "020_dup3_005_crop_last_003_c.MP4",
                               "021_final_001_a.mp4",
                               "022_final_002_B.mp4"};
    for (const QString& name : numbered) {
        _clip(m_folder, name, 0.2);
    }
    // A clip with no number, added after the first run. It sorts after the others, so it would
    // become the last clip to crop if the series took it in.
    _clip(m_folder, QStringLiteral("x.mp4"), 0.2);
    const QByteArray mapping = _lines(
        {QStringLiteral("a.mp4|001_a.mp4"), QStringLiteral("B.mp4|002_B.mp4"), QStringLiteral("c.MP4|003_c.MP4")});
    test::write_file(QDir(m_folder).filePath(MAPPING), mapping);
    const QStringList before = _entries(m_folder);

    // With no duplicates and no finals, the two crops are all that is left to run.
    const Outcome outcome = _run(_section(m_folder, 0, 0));
    QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
    // The last clip of the series is the one numbered 022, not x.mp4. Earlier outputs do count as
    // series clips here, so a crop of a final clip is expected.
    QCOMPARE(outcome.steps(), (QStringList{"Cropping 001_a.mp4", "Cropping 022_final_002_B.mp4"}));
    QCOMPARE(outcome.runs().size(), 2);
    // The 22 numbered clips give 023 as the next number; x.mp4 is not counted for the crops.
    QCOMPARE(QFileInfo(outcome.runs().at(0).last()).fileName(), QStringLiteral("023_crop_first_001_a.mp4.kvs-part"));
    QCOMPARE(QFileInfo(outcome.runs().at(1).last()).fileName(),
             QStringLiteral("024_crop_last_022_final_002_B.mp4.kvs-part"));
    QVERIFY(outcome.progress.isEmpty());

    QStringList after = _entries(m_folder);
    // The blank after the name is the separator _entries puts before the hash, so the match covers
    // the whole file name.
    const auto made = [](const QString& entry) {
        return entry.startsWith(QLatin1String("023_crop_first_001_a.mp4 "))
            || entry.startsWith(QLatin1String("024_crop_last_022_final_002_B.mp4 "));
    };
    QCOMPARE(after.removeIf(made), 2);
    // With the two crops taken out, everything else must be as before, byte for byte. This also
    // shows that no record file was started: the folder had a mapping but no record, and Revert,
    // on finding one, would delete just the clips it lists and leave the earlier run's.
    QCOMPARE(after, before);
    QCOMPARE(test::read_bytes(QDir(m_folder).filePath(MAPPING)), mapping);
}

void TestDuplicateSpeedUpPipeline::settings_shape_the_run_data()
{
    QTest::addColumn<int>("duplicates");
    QTest::addColumn<int>("final_clips");
    QTest::addColumn<int>("final_speed");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("right");
    // The step lines, filters and outputs of a row run in parallel: entry i of each describes tool
    // run i. The number of progress reports equals the number of duplicates.
    QTest::addColumn<QStringList>("steps");   // the workflow's lines
    QTest::addColumn<QStringList>("filters"); // "-vf" of each run
    QTest::addColumn<QStringList>("outputs");
    QTest::addColumn<int>("reports");

    const QString crop = _crop_filter("0.760000", "0.760000", "0.120000", "0.240000");
    QTest::newRow("no duplicates: crops and finals, no progress")
        << 0 << 2 << 70 << 12 << 12
        << QStringList{"Cropping 001_a.mp4", "Cropping 002_b.mp4", "Speed 001_a.mp4 x0.700", "Speed 002_b.mp4 x0.700"}
        << QStringList{crop, crop, _speed_filter("0.700000"), _speed_filter("0.700000")}
        << QStringList{"003_crop_first_001_a.mp4", "004_crop_last_002_b.mp4", "005_final_001_a.mp4",
                       "006_final_002_b.mp4"}
        << 0;
    // A negative count is taken off the end. Two sources and two crops make a series of four, so
    // -1 leaves the first three.
    QTest::newRow("final -1: all but the last series clip")
        << 0 << -1 << 70 << 12 << 12
        << QStringList{"Cropping 001_a.mp4", "Cropping 002_b.mp4", "Speed 001_a.mp4 x0.700", "Speed 002_b.mp4 x0.700",
                       "Speed 003_crop_first_001_a.mp4 x0.700"}
        << QStringList{crop, crop, _speed_filter("0.700000"), _speed_filter("0.700000"), _speed_filter("0.700000")}
        << QStringList{"003_crop_first_001_a.mp4", "004_crop_last_002_b.mp4", "005_final_001_a.mp4",
                       "006_final_002_b.mp4", "007_final_003_crop_first_001_a.mp4"}
        << 0;
    // Nine is more than the four clips in the series, so the count is capped rather than wrapping
    // round. Speed 100 is multiplier 1.000, and the clip is still run through the filter.
    QTest::newRow("final beyond the series: every clip once") << 0 << 9 << 100 << 12 << 12
                                                              << QStringList{"Cropping 001_a.mp4",
                                                                             "Cropping 002_b.mp4",
                                                                             "Speed 001_a.mp4 x1.000",
                                                                             "Speed 002_b.mp4 x1.000",
                                                                             "Speed 003_crop_first_001_a.mp4 x1.000",
                                                                             "Speed 004_crop_last_002_b.mp4 x1.000"}
                                                              << QStringList{crop,
                                                                             crop,
                                                                             _speed_filter("1.000000"),
                                                                             _speed_filter("1.000000"),
                                                                             _speed_filter("1.000000"),
                                                                             _speed_filter("1.000000")}
                                                              << QStringList{"003_crop_first_001_a.mp4",
                                                                             "004_crop_last_002_b.mp4",
                                                                             "005_final_001_a.mp4",
                                                                             "006_final_002_b.mp4",
                                                                             "007_final_003_crop_first_001_a.mp4",
                                                                             "008_final_004_crop_last_002_b.mp4"}
                                                              << 0;
    // A multiplier of 0 would make the filter divide the timestamps by zero; the lower bound of
    // 0.01 prevents that.
    QTest::newRow("FSpeed 0 gives multiplier 0.01")
        << 0 << 1 << 0 << 12 << 12 << QStringList{"Cropping 001_a.mp4", "Cropping 002_b.mp4", "Speed 001_a.mp4 x0.010"}
        << QStringList{crop, crop, _speed_filter("0.010000")}
        << QStringList{"003_crop_first_001_a.mp4", "004_crop_last_002_b.mp4", "005_final_001_a.mp4"} << 0;
    // The plain result would be 1 - 0.5 - 0.6 = -0.1, which is no width at all, so the factor
    // stops at 0.1. The left offset still follows its own setting, 0.5.
    const QString narrow = _crop_filter("0.100000", "0.760000", "0.500000", "0.240000");
    QTest::newRow("Left 50 Right 60: width factor at its floor")
        << 0 << 0 << 70 << 50 << 60 << QStringList{"Cropping 001_a.mp4", "Cropping 002_b.mp4"}
        << QStringList{narrow, narrow} << QStringList{"003_crop_first_001_a.mp4", "004_crop_last_002_b.mp4"} << 0;
    // Two sources and two crops are four mp4 files, so the first duplicate gets 005. One pass over
    // those four clips gives four reports.
    QTest::newRow("one pass: duplicates numbered from the folder count")
        << 1 << 0 << 70 << 12 << 12
        << QStringList{"Cropping 001_a.mp4",
                       "Cropping 002_b.mp4",
                       "Speed 001_a.mp4 x1.120",
                       "Speed 002_b.mp4 x1.120",
                       "Speed 003_crop_first_001_a.mp4 x1.120",
                       "Speed 004_crop_last_002_b.mp4 x1.120"}
        << QStringList{crop,
                       crop,
                       _speed_filter("1.120000"),
                       _speed_filter("1.120000"),
                       _speed_filter("1.120000"),
                       _speed_filter("1.120000")}
        << QStringList{"003_crop_first_001_a.mp4",
                       "004_crop_last_002_b.mp4",
                       "005_dup1_001_a.mp4",
                       "006_dup1_002_b.mp4",
                       "007_dup1_003_crop_first_001_a.mp4",
                       "008_dup1_004_crop_last_002_b.mp4"}
        << 4;
}

void TestDuplicateSpeedUpPipeline::settings_shape_the_run()
{
    QFETCH(int, duplicates);
    QFETCH(int, final_clips);
    QFETCH(int, final_speed);
    QFETCH(int, left);
    QFETCH(int, right);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, filters);
    QFETCH(QStringList, outputs);
    QFETCH(int, reports);

    _clip(m_folder, QStringLiteral("a.mp4"), 0.2);
    _clip(m_folder, QStringLiteral("b.mp4"), 0.2);
    // Rows vary the left and right crop but keep top 24 and bottom 0, so the height factor stays
    // 0.76 and the top offset 0.24 throughout.
    SettingsSection section = _section(m_folder, duplicates, final_clips);
    section.set_integer(QStringLiteral("final_speed"), final_speed);
    SettingsSection crop = section.child(QStringLiteral("crop"));
    crop.set_integer(QStringLiteral("left"), left);
    crop.set_integer(QStringLiteral("right"), right);
    // The changed crop settings are attached again, so that the section handed to the run carries
    // them.
    section.set_child(QStringLiteral("crop"), crop);

    const Outcome outcome = _run(section);
    QVERIFY2(outcome.error.isEmpty(),
             qPrintable(outcome.error + QLatin1Char('\n') + outcome.log.join(QLatin1Char('\n'))));
    QCOMPARE(outcome.steps(), steps);
    QStringList shown_filters;
    QStringList shown_outputs;
    for (const QStringList& args : outcome.runs()) {
        shown_filters << args.at(5);
        const QString written = args.last().chopped(qsizetype(std::strlen(".kvs-part")));
        shown_outputs << QFileInfo(written).fileName();
        // Both halves of the hand-over are checked: the clip exists under its final name, and the
        // temporary name is gone.
        QVERIFY2(QFileInfo(written).isFile(), qPrintable(written));
        QVERIFY(!QFileInfo::exists(args.last()));
    }
    QCOMPARE(shown_filters, filters);
    QCOMPARE(shown_outputs, outputs);
    QCOMPARE(outcome.progress.size(), reports);
    if (reports > 0) {
        // Both %1 markers take the same number, giving "Duplicate 4/4" for four reports. The last
        // one stands at 90 percent whatever the number of duplicates.
        QCOMPARE(outcome.progress.last(), (QPair<int, QString>{90, QStringLiteral("Duplicate %1/%1").arg(reports)}));
    }
}

void TestDuplicateSpeedUpPipeline::nothing_to_number_data()
{
    QTest::addColumn<QString>("folder"); // relative to the test folder; empty: no path at all
    // An empty path needs its own row because QDir reads one as the current directory, which must
    // not be taken for the clip folder.
    QTest::newRow("empty folder path") << "";
    QTest::newRow("missing folder") << "missing";
    // "series" is the name init() gives the clip folder, so this row points at the folder filled
    // by the test, the other two elsewhere.
    QTest::newRow("only a folder named like a clip, and other files") << "series";
}

void TestDuplicateSpeedUpPipeline::nothing_to_number()
{
    QFETCH(QString, folder);
    // A directory whose name ends in .mp4 must not pass for a clip. Together with the .mov file it
    // leaves the folder without anything to number.
    QVERIFY(QDir(m_folder).mkdir(QStringLiteral("x.mp4")));
    test::write_file(QDir(m_folder).filePath(QStringLiteral("notes.txt")), "text");
    test::write_file(QDir(m_folder).filePath(QStringLiteral("clip.mov")), "not mp4");
    const QStringList before = _entries(m_folder);

    const Outcome outcome = _run(_section(folder.isEmpty() ? QString() : m_dir->filePath(folder)));
    QCOMPARE(outcome.error, QStringLiteral("No mp4 files found."));
    // The refusal comes before the first log line, and the comparison below shows that no mapping
    // or record file was left behind either.
    QVERIFY(outcome.log.isEmpty());
    QCOMPARE(_entries(m_folder), before);
}

// A mapping line is split at the bar and ended by a line break. A clip name holding either could
// not be read back, so Revert would be unable to restore it; such a name has to be refused before
// any renaming starts.
void TestDuplicateSpeedUpPipeline::unrecordable_names_are_refused_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("bar") << "z|z.mp4";
    QTest::newRow("line feed") << "z\nz.mp4";
    QTest::newRow("carriage return") << "z\rz.mp4";
    QTest::newRow("line separator") << QStringLiteral("z\u2028z.mp4");
}

void TestDuplicateSpeedUpPipeline::unrecordable_names_are_refused()
{
    QFETCH(QString, name);
    // The name sorts last: nothing before it may be renamed either.
    _clip(m_folder, QStringLiteral("a.mp4"), 0.2);
    _clip(m_folder, name, 0.2);
    const QStringList before = _entries(m_folder);

    const Outcome outcome = _run(_section(m_folder));
    // The message must quote the exact name, control characters included, so the user can tell
    // which clip is meant.
    QVERIFY2(outcome.error.contains(QLatin1Char('"') + name + QLatin1Char('"')), qPrintable(outcome.error));
    QVERIFY(outcome.runs().isEmpty());
    QCOMPARE(_entries(m_folder), before);
}

// Renaming can fail halfway. The mapping must then hold exactly the pairs that were carried out:
// with 002_b.mp4 taken, a.mp4 is already 001_a.mp4 and is listed, while b.mp4 keeps its name and
// is not.
void TestDuplicateSpeedUpPipeline::refused_rename_leaves_a_mapping_revert_can_use_data()
{
    QTest::addColumn<QString>("taken");      // the entry that holds a new name
    QTest::addColumn<QString>("kind");       // "folder" or "dangling link"
    QTest::addColumn<QByteArray>("mapping"); // empty: no mapping file afterwards
    QTest::addColumn<QStringList>("renamed");

    QTest::newRow("second name taken by a folder")
        << "002_b.mp4"
        << "folder" << _lines({QStringLiteral("a.mp4|001_a.mp4")}) << QStringList{"001_a.mp4", "b.mp4"};
    // An existence check that follows links reports a dangling one as missing, and a Unix rename
    // would then replace the link. The row makes sure the link itself counts as taking the name.
    QTest::newRow("second name taken by a dangling link")
        << "002_b.mp4"
        << "dangling link" << _lines({QStringLiteral("a.mp4|001_a.mp4")}) << QStringList{"001_a.mp4", "b.mp4"};
    QTest::newRow("first name taken: nothing renamed, no mapping")
        << "001_a.mp4"
        << "folder" << QByteArray() << QStringList{"a.mp4", "b.mp4"};
}

void TestDuplicateSpeedUpPipeline::refused_rename_leaves_a_mapping_revert_can_use()
{
    QFETCH(QString, taken);
    QFETCH(QString, kind);
    QFETCH(QByteArray, mapping);
    QFETCH(QStringList, renamed);

    const QDir folder(m_folder);
    // The two clips differ in length, so their hashes differ and a restore under the wrong name
    // would show in the final comparison.
    _clip(m_folder, QStringLiteral("a.mp4"), 0.2);
    _clip(m_folder, QStringLiteral("b.mp4"), 0.4);
    // The link's target, which is never created by the test. If it exists after the run, something
    // was written through the link.
    const QString outside = m_dir->filePath(QStringLiteral("outside.mp4"));
    if (kind == QLatin1String("folder")) {
        QVERIFY(folder.mkdir(taken));
    } else {
        QVERIFY(QFile::link(outside, folder.filePath(taken)));
    }
    // Taken after the obstacle is in place, so the comparison at the end also covers the folder or
    // link that blocked the rename.
    const QStringList before = _entries(m_folder);

    const Outcome outcome = _run(_section(m_folder));
    QVERIFY2(outcome.error.startsWith(QStringLiteral("Could not rename ")), qPrintable(outcome.error));
    QVERIFY(outcome.error.contains(taken));
    QVERIFY(outcome.runs().isEmpty());
    QVERIFY(!QFileInfo::exists(outside));
    QCOMPARE(test::read_bytes(folder.filePath(MAPPING)), mapping);
    // A missing file and an empty one both read as no bytes in the line before, so whether the
    // mapping exists is checked separately.
    QCOMPARE(QFileInfo::exists(folder.filePath(MAPPING)), !mapping.isEmpty());
    for (const QString& name : renamed) {
        QVERIFY2(QFileInfo(folder.filePath(name)).isFile(), qPrintable(name));
    }

    // Revert restores what was renamed; the entry in the way stays as it was.
    const QString expected =
        mapping.isEmpty() ? QStringLiteral("No mapping file found.") : QStringLiteral("Revert complete.");
    // With nothing renamed there is no mapping and nothing to undo, which Revert reports by
    // returning a message rather than by an error.
    QCOMPARE(revert_folder(m_folder), expected);
    QCOMPARE(_entries(m_folder), before);
}

// A Stop must remove what this run made and keep what was there, even when the names look alike:
// 003_crop_first_001_a.mp4 belongs to the earlier run, and this run makes its own crop of the same
// clip as 004.
void TestDuplicateSpeedUpPipeline::stop_during_pass_two_takes_only_this_runs_clips()
{
    // A folder numbered by an earlier run, with one of that run's clips.
    const QDir folder(m_folder);
    _clip(m_folder, QStringLiteral("001_a.mp4"), 0.2);
    _clip(m_folder, QStringLiteral("002_b.mp4"), 0.2);
    _clip(m_folder, QStringLiteral("003_crop_first_001_a.mp4"), 0.4);
    const QByteArray mapping = _lines({QStringLiteral("a.mp4|001_a.mp4"), QStringLiteral("b.mp4|002_b.mp4")});
    test::write_file(folder.filePath(MAPPING), mapping);
    const QStringList before = _entries(m_folder);

    // Stop as the first tool run of pass 2 has begun its output, however many runs go at once
    // on this machine.
    bool in_pass_two = false;
    QString interrupted;
    const Outcome outcome = _run(_section(m_folder, 3, 2), [&](const QString& line) {
        // The step line of a pass-2 clip ends in its multiplier and comes before the command line
        // of its tool run. Setting the flag here makes the next "Running: " line the first one of
        // pass 2.
        if (line.endsWith(QLatin1String(" x1.240"))) {
            in_pass_two = true;
        }
        // The check for an empty path lets this branch act once, so commands shown after the Stop
        // cannot replace the remembered path.
        if (in_pass_two && interrupted.isEmpty() && line.startsWith(QLatin1String("Running: "))) {
            // The output is the last argument, and with no blanks in the paths it is the text
            // after the last blank.
            interrupted = line.section(QLatin1Char(' '), -1);
            // The test writes the partial file itself, so there is something to clean up whether
            // or not ffmpeg got as far as opening its output.
            test::write_file(interrupted, "partly written");
            return true;
        }
        return false;
    });
    QCOMPARE(outcome.error, QStringLiteral("Process cancelled."));
    QVERIFY(outcome.result.isEmpty());
    // The three clips present and two new crops make five mp4 files, and pass 1 adds 006 to 010,
    // so pass 2 begins at 011.
    QCOMPARE(QFileInfo(interrupted).fileName(), QStringLiteral("011_dup2_001_a.mp4.kvs-part"));
    // Two crops and five pass-1 clips were made, then taken back with the interrupted one.
    QCOMPARE(outcome.steps().filter(QStringLiteral(" x1.120")).size(), 5);
    // Two crops, five clips of pass 1 and the one interrupted run. No other command of pass 2 may
    // be shown, even if more were started beside it.
    QCOMPARE(outcome.runs().size(), 8);
    // The same entries with the same bytes: the earlier crop and the mapping are untouched, and
    // neither finished clips of this run nor temporary files remain.
    QCOMPARE(_entries(m_folder), before);
}

// The Stop arrives with the last progress text, when no tool run is left to interrupt. The
// pipeline must still look at the request before it reports success.
void TestDuplicateSpeedUpPipeline::stop_after_the_last_tool_run_is_no_success()
{
    _clip(m_folder, QStringLiteral("a.mp4"), 0.2);
    const Outcome outcome =
        _run(_section(m_folder, 1, 0), [](const QString& line) { return line == QLatin1String("Duplicate 3/3"); });
    QCOMPARE(outcome.error, QStringLiteral("Process cancelled."));
    QVERIFY(outcome.result.isEmpty());
    // The single clip is both first and last, so it is cropped twice. That makes a series of
    // three, and one pass over it brings the total to 2 + 3 = 5 runs.
    QCOMPARE(outcome.runs().size(), 5);
    // The renaming and its mapping stay; the run's clips do not.
    QCOMPARE(_names(m_folder), (QStringList{QStringLiteral("001_a.mp4"), CREATED, MAPPING}));
}

void TestDuplicateSpeedUpPipeline::revert_data()
{
    // Entries: "name" is a file holding its own name, "name/" a folder. Afterwards: "name"
    // for a file, "name<origin" for a file that holds the bytes of `origin`, "name/" a folder.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QByteArray>("mapping"); // empty: no mapping file
    // Null and empty differ here: QByteArray() means no record file, while QByteArray("") writes
    // an empty one. Revert treats the two cases differently, so a row must pick the right one.
    QTest::addColumn<QByteArray>("created"); // null: no record of created clips
    QTest::addColumn<bool>("no_folder_text");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("after");

    // A run's record: two clips still there, one gone, one being appended as the app ended.
    const QByteArray record = _lines({QStringLiteral("003_crop_first_001_a.mp4"), QStringLiteral("004_dup1_001_a.mp4"),
                                      QStringLiteral("005_dup1_002_b.mp4")});
    // Both names fit the form a run gives its clips, so deletion by form would take them. With a
    // record present, the form must not be consulted.
    const QStringList look_alikes{"2024_final_cut.mp4", "100_dup1_best take.mp4"};
    const QByteArray two = _lines({QStringLiteral("a.mp4|001_a.mp4"), QStringLiteral("b.mp4|002_b.mp4")});
    QTest::newRow("recorded clips go, look-alike names of the user's stay")
        << (QStringList{"001_a.mp4", "002_b.mp4", "003_crop_first_001_a.mp4", "004_dup1_001_a.mp4"} + look_alikes)
        << two << record << false << "Revert complete."
        << (QStringList{"a.mp4<001_a.mp4", "b.mp4<002_b.mp4"} + look_alikes);
    // A clip is written to the record before its tool starts, so a line lacking its end stands for
    // a clip that had not begun. The name on it belongs to a user's file here, which has to stay.
    QTest::newRow("a record line without its line end was never begun")
        << QStringList{"001_a.mp4", "003_crop_first_001_a.mp4", "2024_final_cut.mp4"}
        << _lines({QStringLiteral("a.mp4|001_a.mp4")}) << QByteArray("003_crop_first_001_a.mp4\n2024_final_cut.mp4")
        << false << "Revert complete." << QStringList{"a.mp4<001_a.mp4", "2024_final_cut.mp4"};
    // The byte c3 opens a two-byte UTF-8 character whose second byte is missing. At the very end
    // of a file this is an append cut short and is dropped; invalid bytes in a finished line make
    // Revert refuse the mapping, as revert_refuses() shows.
    QTest::newRow("appends cut inside a character by a kill")
        << QStringList{"001_a.mp4", "003_crop_first_001_a.mp4"} << QByteArray("a.mp4|001_a.mp4\nb\xc3")
        << QByteArray("003_crop_first_001_a.mp4\n004_\xc3") << false << "Revert complete."
        << QStringList{"a.mp4<001_a.mp4"};
    // A record line alone is not enough to delete a file: it must also name a clip. The mapping
    // and the record do disappear in the end, as they do after any complete Revert, while
    // notes.txt stays.
    QTest::newRow("record lines that name no clip are passed by")
        << QStringList{"001_a.mp4", "notes.txt"} << _lines({QStringLiteral("a.mp4|001_a.mp4")})
        << _lines({QStringLiteral("notes.txt"), MAPPING, CREATED}) << false << "Revert complete."
        << QStringList{"a.mp4<001_a.mp4", "notes.txt"};
    // An empty record is still a record, so the clip that fits the form is kept. Treating empty
    // like missing would delete it.
    QTest::newRow("an empty record: nothing was created")
        << QStringList{"001_a.mp4", "003_crop_first_001_a.mp4"} << _lines({QStringLiteral("a.mp4|001_a.mp4")})
        << QByteArray("") << false << "Revert complete." << QStringList{"a.mp4<001_a.mp4", "003_crop_first_001_a.mp4"};

    const QByteArray run_mapping = _lines(
        {QStringLiteral("a.mp4|001_a.mp4"), QStringLiteral("B.mp4|002_B.mp4"), QStringLiteral("c.MP4|003_c.MP4")});
    // Without a record the form decides: three or more ASCII digits, then crop_first, crop_last,
    // dup with a number, or final, in lower case, on an mp4 file with the extension in either
    // case. So 020_dup12_x.MP4 and 1000_final_z.mp4 go. Kept are a .mov, a folder, two digits,
    // "dupx", non-ASCII digits, "Final" and a name with no number.
    QTest::newRow("after runs, with a user's clip") << QStringList{"001_a.mp4",
                                                                   "002_B.mp4",
                                                                   "003_c.MP4",
                                                                   "004_crop_first_001_a.mp4",
                                                                   "005_crop_last_003_c.MP4",
                                                                   "006_dup1_001_a.mp4",
                                                                   "020_dup12_x.MP4",
                                                                   "021_final_001_a.mp4",
                                                                   "1000_final_z.mp4",
                                                                   "x.mp4",
                                                                   "notes.txt",
                                                                   "007_dup1_001_a.mov",
                                                                   "008_dup1_folder.mp4/",
                                                                   "12_final_x.mp4",
                                                                   "009_dupx_a.mp4",
                                                                   QStringLiteral("\u0660\u0661\u0662_final_a.mp4"),
                                                                   "011_Final_a.mp4",
                                                                   "dup1_a.mp4"}
                                                    << run_mapping << QByteArray() << false << "Revert complete."
                                                    << QStringList{"a.mp4<001_a.mp4",
                                                                   "B.mp4<002_B.mp4",
                                                                   "c.MP4<003_c.MP4",
                                                                   "x.mp4",
                                                                   "notes.txt",
                                                                   "007_dup1_001_a.mov",
                                                                   "008_dup1_folder.mp4/",
                                                                   "12_final_x.mp4",
                                                                   "009_dupx_a.mp4",
                                                                   QStringLiteral("\u0660\u0661\u0662_final_a.mp4"),
                                                                   "011_Final_a.mp4",
                                                                   "dup1_a.mp4"};
    // A name listed in the mapping is a renamed source, so it is restored even though it fits the
    // form. 001_crop_last_a.mp4 differs from the mapped name in one letter's case, is therefore
    // not in the mapping, and is deleted.
    QTest::newRow("sources named like written clips come back; new names compare with letter case")
        << QStringList{"001_crop_last_A.mp4", "001_crop_last_a.mp4", "002_dup1_x.mp4"}
        << _lines({QStringLiteral("crop_last_A.mp4|001_crop_last_A.mp4"), QStringLiteral("dup1_x.mp4|002_dup1_x.mp4")})
        << QByteArray() << false << "Revert complete."
        << QStringList{"crop_last_A.mp4<001_crop_last_A.mp4", "dup1_x.mp4<002_dup1_x.mp4"};
    // Unlike in the record, a last line without its end still counts in the mapping when it holds
    // a whole pair. Blank lines and lines without a bar are passed by.
    QTest::newRow("CR LF line ends, blank and bar-less lines, no last line end")
        << QStringList{"001_a.mp4", "002_b.mp4"} << QByteArray("a.mp4|001_a.mp4\r\n\r\nnot a pair\r\nb.mp4|002_b.mp4")
        << QByteArray() << false << "Revert complete." << QStringList{"a.mp4<001_a.mp4", "b.mp4<002_b.mp4"};
    // The new name is the key: 001_a.mp4 first maps to b.mp4, then to a.mp4, and the latter holds.
    // It keeps its first place in the order, so it moves away before 002_c.mp4 takes the name
    // 001_a.mp4. In the other order that name would still be taken.
    QTest::newRow("a later line wins; renames back in the order of first appearance")
        << QStringList{"001_a.mp4", "002_c.mp4"}
        << _lines({QStringLiteral("b.mp4|001_a.mp4"), QStringLiteral("001_a.mp4|002_c.mp4"),
                   QStringLiteral("a.mp4|001_a.mp4")})
        << QByteArray() << false << "Revert complete." << QStringList{"a.mp4<001_a.mp4", "001_a.mp4<002_c.mp4"};
    // One new name is a folder and another does not exist. Neither stops Revert nor counts as a
    // skipped clip.
    QTest::newRow("a new name that is no file is passed by")
        << QStringList{"001_a.mp4", "002_b.mp4/"}
        << _lines({QStringLiteral("a.mp4|001_a.mp4"), QStringLiteral("b.mp4|002_b.mp4"),
                   QStringLiteral("c.mp4|003_c.mp4")})
        << QByteArray() << false << "Revert complete." << QStringList{"a.mp4<001_a.mp4", "002_b.mp4/"};
    // Without a mapping Revert must not delete anything, not even a clip that fits the form.
    QTest::newRow("no mapping file") << QStringList{"001_a.mp4", "004_crop_first_001_a.mp4"} << QByteArray()
                                     << QByteArray() << false << "No mapping file found."
                                     << QStringList{"001_a.mp4", "004_crop_first_001_a.mp4"};
    // An empty path gives the same answer as a folder without a mapping, and the mapping that does
    // lie in the clip folder stays. That is why it appears among the entries expected afterwards.
    QTest::newRow("no folder text") << QStringList{"001_a.mp4", "004_crop_first_001_a.mp4"} << run_mapping
                                    << QByteArray() << true << "No mapping file found."
                                    << QStringList{"001_a.mp4", "004_crop_first_001_a.mp4", MAPPING + "<" + MAPPING};
}

void TestDuplicateSpeedUpPipeline::revert()
{
    QFETCH(QStringList, entries);
    QFETCH(QByteArray, mapping);
    QFETCH(QByteArray, created);
    QFETCH(bool, no_folder_text);
    QFETCH(QString, message);
    QFETCH(QStringList, after);

    const QDir folder(m_folder);
    // Tests for null, not for empty, so the row with an empty record really gets a file of zero
    // bytes.
    if (!created.isNull()) {
        test::write_file(folder.filePath(CREATED), created);
    }
    for (const QString& entry : entries) {
        if (entry.endsWith(QLatin1Char('/'))) {
            QVERIFY(folder.mkdir(entry.chopped(1)));
        } else {
            // Each file holds its own original name, so its bytes still tell where it came from
            // once Revert has renamed it.
            test::write_file(folder.filePath(entry), entry.toUtf8());
        }
    }
    if (!mapping.isEmpty()) {
        test::write_file(folder.filePath(MAPPING), mapping);
    }
    QHash<QString, QByteArray> contents;
    for (const QString& entry : entries) {
        contents.insert(entry, entry.toUtf8());
    }
    // Lets a row name the mapping itself as an origin, which the row without a folder path does.
    contents.insert(MAPPING, mapping);

    QStringList log;
    // Revert returns its message and reports what it does through the callback, so both are caught
    // in one call.
    QCOMPARE(revert_folder(no_folder_text ? QString() : m_folder, [&](const QString& line) { log << line; }), message);
    // Without a record, Revert goes by the names' form and says so.
    const bool by_form = created.isNull() && !mapping.isEmpty() && !no_folder_text;
    QCOMPARE(log,
             by_form ? QStringList{QStringLiteral("No _created_clips.txt in this folder: deleting the clips whose "
                                                  "names have the form runs give them.")}
                     : QStringList());

    QStringList expected;
    for (const QString& entry : after) {
        // "a.mp4<001_a.mp4" splits into the name to look for, a.mp4, and the file whose bytes it
        // must hold, 001_a.mp4. An entry without "<" is its own origin.
        const QString name = entry.section(QLatin1Char('<'), 0, 0);
        expected << name;
        if (!name.endsWith(QLatin1Char('/'))) {
            const QString origin = entry.contains(QLatin1Char('<')) ? entry.section(QLatin1Char('<'), 1) : name;
            QCOMPARE(test::read_bytes(folder.filePath(name)), contents.value(origin));
        } else {
            QVERIFY(QFileInfo(folder.filePath(name)).isDir());
        }
    }
    QStringList shown;
    for (const QString& name : _names(m_folder)) {
        shown << (QFileInfo(folder.filePath(name)).isDir() ? name + QLatin1Char('/') : name);
    }
    expected.sort();
    // The complete listing is compared, so rows that end in "Revert complete." also prove that the
    // mapping and the record are gone: neither is among their expected entries.
    QCOMPARE(shown, expected);
}

void TestDuplicateSpeedUpPipeline::revert_refuses_data()
{
    QTest::addColumn<QByteArray>("mapping");
    QTest::addColumn<bool>("user_file_a");
    // Separates two kinds of refusal. A bad mapping is rejected before anything is touched; a
    // taken name is met while renaming back, after the written clips were deleted.
    QTest::addColumn<bool>("clips_deleted"); // whether the written clip went before the error
    QTest::addColumn<QString>("message");    // the start of the error

    QTest::newRow("former name taken by a new user file")
        << _lines({QStringLiteral("a.mp4|001_a.mp4")}) << true << true << "Revert skipped 1 clip(s) ";
    // Names from the mapping are joined to the folder's path, so "../" would let a line move files
    // in the directory above. The whole mapping is refused for it, in the former name and in the
    // new one.
    QTest::newRow("former name leads out of the folder")
        << _lines({QStringLiteral("../a.mp4|001_a.mp4")}) << false << false << "The rename mapping ";
    QTest::newRow("new name leads out of the folder")
        << _lines({QStringLiteral("a.mp4|../001_a.mp4")}) << false << false << "The rename mapping ";
    // The byte ff cannot occur in UTF-8, and it stands in a finished line, so it cannot be taken
    // for an append cut short.
    QTest::newRow("not UTF-8") << QByteArray("a\xff.mp4|001_a.mp4\n") << false << false << "The rename mapping ";
}

void TestDuplicateSpeedUpPipeline::revert_refuses()
{
    QFETCH(QByteArray, mapping);
    QFETCH(bool, user_file_a);
    QFETCH(bool, clips_deleted);
    QFETCH(QString, message);

    const QDir folder(m_folder);
    test::write_file(folder.filePath(QStringLiteral("001_a.mp4")), "numbered");
    test::write_file(folder.filePath(QStringLiteral("002_crop_first_001_a.mp4")), "written");
    // The file that "../001_a.mp4" would reach. It has the same name as the numbered clip inside,
    // so only its contents and place tell the two apart.
    test::write_file(m_dir->filePath(QStringLiteral("001_a.mp4")), "outside");
    if (user_file_a) {
        test::write_file(folder.filePath(QStringLiteral("a.mp4")), "the user's");
    }
    test::write_file(folder.filePath(MAPPING), mapping);

    QString error;
    try {
        revert_folder(m_folder);
    } catch (const Error& e) {
        error = e.message();
    }
    // If Revert throws nothing, the text stays empty and this check fails, so no separate check
    // for the exception is needed.
    QVERIFY2(error.startsWith(message), qPrintable(error));
    // The mapping must survive every refusal unchanged, since it is the one place that holds the
    // former names.
    QCOMPARE(test::read_bytes(folder.filePath(MAPPING)), mapping);
    QCOMPARE(test::read_bytes(folder.filePath(QStringLiteral("001_a.mp4"))), QByteArray("numbered"));
    QCOMPARE(test::read_bytes(m_dir->filePath(QStringLiteral("001_a.mp4"))), QByteArray("outside"));
    QCOMPARE(QFileInfo::exists(folder.filePath(QStringLiteral("002_crop_first_001_a.mp4"))), !clips_deleted);
    // A missing file reads as no bytes, so one comparison covers both cases: the user's file kept
    // as it was, or no a.mp4 made at all.
    QCOMPARE(test::read_bytes(folder.filePath(QStringLiteral("a.mp4"))),
             user_file_a ? QByteArray("the user's") : QByteArray());
    // Where "../a.mp4" would have put the clip.
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("a.mp4"))));
}

// One taken name must not hold back the other clips. Revert restores what it can, cuts the mapping
// down to the pairs still open, and only then reports the error, so that the same call can be
// repeated later.
void TestDuplicateSpeedUpPipeline::revert_skips_a_clip_whose_former_name_is_taken()
{
    const QDir folder(m_folder);
    for (const char* name : {"001_a.mp4", "002_b.mp4", "003_c.mp4", "004_crop_first_001_a.mp4"}) {
        test::write_file(folder.filePath(QString::fromLatin1(name)), name);
    }
    // Holds different bytes from the clip 002_b.mp4, so the checks can tell whether the user's
    // file was replaced.
    test::write_file(folder.filePath(QStringLiteral("b.mp4")), "a new clip of the user's");
    test::write_file(folder.filePath(MAPPING),
                     _lines({QStringLiteral("a.mp4|001_a.mp4"), QStringLiteral("b.mp4|002_b.mp4"),
                             QStringLiteral("c.mp4|003_c.mp4")}));
    test::write_file(folder.filePath(CREATED), _lines({QStringLiteral("004_crop_first_001_a.mp4")}));

    QStringList log;
    QString error;
    try {
        revert_folder(m_folder, [&](const QString& line) { log << line; });
    } catch (const Error& e) {
        error = e.message();
    }
    QCOMPARE(error,
             QStringLiteral("Revert skipped 1 clip(s) whose former name is taken; _rename_mapping.txt keeps "
                            "them for another Revert."));
    QCOMPARE(log, QStringList{QStringLiteral("Skipped 002_b.mp4: b.mp4 exists already.")});
    // The other pairs came back; what is left to undo is all the mapping holds.
    QCOMPARE(_names(m_folder), (QStringList{"002_b.mp4", CREATED, MAPPING, "a.mp4", "b.mp4", "c.mp4"}));
    QCOMPARE(test::read_bytes(folder.filePath(QStringLiteral("a.mp4"))), QByteArray("001_a.mp4"));
    QCOMPARE(test::read_bytes(folder.filePath(QStringLiteral("b.mp4"))), QByteArray("a new clip of the user's"));
    QCOMPARE(test::read_bytes(folder.filePath(MAPPING)), _lines({QStringLiteral("b.mp4|002_b.mp4")}));

    // Once the name is free, a second Revert finishes.
    QVERIFY(QFile::rename(folder.filePath(QStringLiteral("b.mp4")), m_dir->filePath(QStringLiteral("b.mp4"))));
    QCOMPARE(revert_folder(m_folder), QStringLiteral("Revert complete."));
    QCOMPARE(_names(m_folder), (QStringList{"a.mp4", "b.mp4", "c.mp4"}));
    // The clip that comes back is the numbered one, not the user's file that held the name before.
    QCOMPARE(test::read_bytes(folder.filePath(QStringLiteral("b.mp4"))), QByteArray("002_b.mp4"));
}

void TestDuplicateSpeedUpPipeline::later_runs_never_write_over_a_kept_clip_data()
{
    QTest::addColumn<QString>("stop_at"); // empty: runs to the end
    QTest::newRow("to the end") << QString();
    QTest::newRow("stopped while duplicating") << QStringLiteral("Speed 001_a.mp4 x1.120");
}

// Clip numbers come from a count, so gaps left by deleted clips can lead to a name already in use.
// The run must then move on to another number instead of replacing the file.
void TestDuplicateSpeedUpPipeline::later_runs_never_write_over_a_kept_clip()
{
    QFETCH(QString, stop_at);
    // Numbered by an earlier run; of its clips the user kept one whose name the mp4 count
    // gives the first duplicate of this run.
    const QDir folder(m_folder);
    _clip(m_folder, QStringLiteral("001_a.mp4"), 0.2);
    _clip(m_folder, QStringLiteral("005_dup1_001_a.mp4"), 0.4);
    test::write_file(folder.filePath(MAPPING), _lines({QStringLiteral("a.mp4|001_a.mp4")}));
    test::write_file(folder.filePath(CREATED), _lines({QStringLiteral("005_dup1_001_a.mp4")}));
    const QString kept = folder.filePath(QStringLiteral("005_dup1_001_a.mp4"));
    // Read before the run, to compare the kept clip byte for byte however the run ends.
    const QByteArray kept_bytes = test::read_bytes(kept);

    // In the first row the text is empty and matches no line that has any content, so no Stop is
    // requested.
    const Outcome outcome = _run(_section(m_folder, 1, 0), [&](const QString& line) { return line == stop_at; });
    QVERIFY(test::read_bytes(kept) == kept_bytes);
    QStringList outputs;
    for (const QStringList& run : outcome.runs()) {
        // Written under a temporary name, renamed once whole.
        QVERIFY2(run.last().endsWith(QLatin1String(".kvs-part")), qPrintable(run.last()));
        outputs << QFileInfo(run.last()).fileName().chopped(qsizetype(std::strlen(".kvs-part")));
    }
    // The two clips give the crops 003 and 004. Four mp4 files then give the first duplicate 005,
    // which is taken, so it becomes 006. The second would be 006 anyway and keeps it, as its full
    // name is free: numbers may repeat, whole names may not.
    const QStringList made{"003_crop_first_001_a.mp4",
                           "004_crop_last_005_dup1_001_a.mp4",
                           "006_dup1_001_a.mp4",
                           "006_dup1_005_dup1_001_a.mp4",
                           "007_dup1_003_crop_first_001_a.mp4",
                           "008_dup1_004_crop_last_005_dup1_001_a.mp4"};
    // A stopped run shows just the first of these, so the list is cut to the number of commands
    // seen.
    QCOMPARE(outputs, made.mid(0, outputs.size()));
    // Every clip begun is in the record before its tool starts: those shown, and those a Stop
    // caught beside them, which leave no file.
    const QStringList recorded =
        QString::fromUtf8(test::read_bytes(folder.filePath(CREATED))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The record starts with the earlier run's line, so it is at least one longer than the
    // commands shown. It was added to, not written afresh.
    QVERIFY(recorded.size() > outputs.size());
    QCOMPARE(recorded, QStringList{QStringLiteral("005_dup1_001_a.mp4")} + made.mid(0, recorded.size() - 1));
    // The entries both rows share. After a Stop nothing else may be there, while the record goes
    // on listing clips that were taken back.
    QStringList names{"001_a.mp4", "005_dup1_001_a.mp4", CREATED, MAPPING};
    if (stop_at.isEmpty()) {
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QCOMPARE(outputs, made);
        names << made;
    } else {
        QCOMPARE(outcome.error, QStringLiteral("Process cancelled."));
        // Both crops; the stopped duplicate's command line shows when its tool had started
        // before the Stop was seen.
        QVERIFY2(outputs.size() == 2 || outputs.size() == 3, qPrintable(outputs.join(QLatin1Char(' '))));
    }
    names.sort();
    QCOMPARE(_names(m_folder), names);
}

void TestDuplicateSpeedUpPipeline::side_by_side_matches_one_at_a_time_data()
{
    QTest::addColumn<bool>("unreadable_clip");
    QTest::newRow("every clip made") << false;
    // Its duplicate fails while the runs after it may be going.
    QTest::newRow("a clip ffmpeg cannot read ends the run") << true;
}

// Runs the same work once with one tool at a time and once without that limit. What the user sees,
// the log, the progress, the error and the clips, must not depend on which tool run happened to
// end first.
void TestDuplicateSpeedUpPipeline::side_by_side_matches_one_at_a_time()
{
    QFETCH(bool, unreadable_clip);
    // Different lengths, so runs going side by side end out of order.
    const QString alone = m_dir->filePath(QStringLiteral("alone"));
    const QString together = m_dir->filePath(QStringLiteral("together"));
    for (const QString& folder : {alone, together}) {
        QVERIFY(QDir().mkpath(folder));
        _clip(folder, QStringLiteral("a.mp4"), 1.2);
        if (unreadable_clip) {
            // The broken clip is the middle one. The crops use the first and the last, so they
            // succeed, and the failure comes in the first pass of duplicates.
            test::write_file(QDir(folder).filePath(QStringLiteral("b.mp4")), "no video");
        } else {
            _clip(folder, QStringLiteral("b.mp4"), 0.4);
        }
        _clip(folder, QStringLiteral("c.mp4"), 0.8);
    }

    limit_runs_at_once(1);
    // The limit stays in force between calls, and a failed QCOMPARE returns from the function at
    // once. The guard lifts the limit on that path too, so later tests are not slowed down.
    const auto unlimited = qScopeGuard([] { limit_runs_at_once(0); });
    const Outcome one = _run(_section(alone, 2, 2));
    limit_runs_at_once(0);
    const Outcome many = _run(_section(together, 2, 2));

    QCOMPARE(one.error.isEmpty(), !unreadable_clip);
    // The lines as the user reads them, the folder's name aside; ffmpeg's status lines tell
    // its speed, and its messages where its objects lie in memory.
    const auto shown = [](const Outcome& outcome, const QString& folder) {
        static const QRegularExpression address(QStringLiteral(" @ 0x[0-9a-f]+"));
        QStringList lines;
        // Taken by value because the replacements below change the line.
        for (QString line : outcome.log + QStringList{outcome.error}) {
            if (!line.startsWith(QLatin1String("frame="))) {
                lines << line.replace(QDir::toNativeSeparators(folder), QStringLiteral("{folder}")).remove(address);
            }
        }
        return lines;
    };
    // Order counts here as well: the lines of runs going side by side must come out in the order
    // of the one-at-a-time run, not mixed as they arrive.
    QCOMPARE(shown(many, together), shown(one, alone));
    QCOMPARE(many.progress, one.progress);
    // The same clips, byte for byte, and nothing half-written. The record of created clips may
    // go on past a failed run with clips begun beside it, which left nothing.
    const QString alone_record = QString::fromUtf8(test::read_bytes(QDir(alone).filePath(CREATED)));
    const QString together_record = QString::fromUtf8(test::read_bytes(QDir(together).filePath(CREATED)));
    // The record may be longer but not different: clips are entered in the same order in both
    // modes.
    QVERIFY(together_record.startsWith(alone_record));
    if (!unreadable_clip) {
        QCOMPARE(together_record, alone_record);
    }
    // The names entered beyond the shorter record belong to runs begun beside the failed one. None
    // of them may have left a file.
    for (const QString& name : together_record.mid(alone_record.size()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QVERIFY2(!QFileInfo::exists(QDir(together).filePath(name)), qPrintable(name));
    }
    // Both records go before the folders are compared, as their lengths may differ after a failure
    // and they have been checked above.
    QFile::remove(QDir(alone).filePath(CREATED));
    QFile::remove(QDir(together).filePath(CREATED));
    QCOMPARE(_entries(together), _entries(alone));
}

QTEST_GUILESS_MAIN(TestDuplicateSpeedUpPipeline)
#include "tst_duplicate_speed_up_pipeline.moc"
