// Each workflow from the command line writes exactly what its page's pipeline writes with the
// same values: the same files, byte for byte.

#include "core/config.h"
#include "core/settings_json.h"
#include "imaging/image_io.h"
#include "media/probe.h"
#include "support/cli_process.h"
#include "support/files.h"
#include "support/fixtures.h"
#include "support/sections.h"
#include "support/workflow.h"
#include "tabs/brand_kits.h"
#include "tabs/cropper_cut.h"
#include "tabs/duplicate_speed_up_pipeline.h"
#include "tabs/encode_brand_pipeline.h"
#include "tabs/encode_merge_pipeline.h"
#include "tabs/image_effect_pipeline.h"
#include "tabs/interpolate_pipeline.h"
#include "tabs/trim_clip_cut.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QVariantMap>
#include <QtTest>

using namespace kvs;
using namespace kvs::test;

// Checks the command line against the pages by doing the same work twice: once through the program
// as a child process in one temporary folder, once through the pipeline functions called in this
// process in a twin folder with the same inputs. The data tables pair a list of typed arguments
// with the setting values that the page would hold for them, so a row tests something only while
// the two say the same. Afterwards the helpers compare the two folders by file name and bytes and,
// in several tests, look for the pipeline's log lines in the program's standard error. Whatever
// lies in just one of the folders, such as the settings file written for the program, has to be
// removed before that comparison. The kit import differs: it compares the kit folder beside the
// program with a temporary one.
class TestCliWorkflows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void interpolate_data();
    void interpolate();
    void merge_data();
    void merge();
    void duplicate_speed_up();
    void brand_data();
    void brand();
    void effects_data();
    void effects();
    void trim_data();
    void trim();
    void crop_data();
    void crop();
    void import_kit();

private:
    // Path of a 0.6 second clip made once in initTestCase(). Tests work on copies of it, so its
    // bytes stay as made and can serve as the original that a revert has to give back.
    QString m_clip;
};

namespace {

// Every file below `root` with its bytes, by relative path.
QMap<QString, QByteArray> _contents(const QString& root)
{
    // A QMap keeps its keys sorted, so two folders give equal key lists whatever order tree()
    // walks them in.
    QMap<QString, QByteArray> files;
    for (const QString& entry : tree(root)) {
        const QString path = QDir(root).filePath(entry);
        // Entries that are no files are skipped: a folder counts only through the files in it, and
        // an empty folder on one side makes no difference.
        if (QFileInfo(path).isFile()) {
            files.insert(entry, read_bytes(path));
        }
    }
    return files;
}

// A failed check returns from this helper, by default not from the test that called it: the test
// is then marked as failed, but its next lines still run.
void _compare_trees(const QString& cli, const QString& page)
{
    const QMap<QString, QByteArray> written = _contents(cli);
    const QMap<QString, QByteArray> expected = _contents(page);
    // The names go first. Without this check a file that the command line did not write would read
    // as empty bytes in the loop below and equal an expected file that is empty, and a surplus
    // file would not be looked at.
    QCOMPARE(written.keys(), expected.keys());
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        // The message is the relative path, which tells which file differs without printing the
        // bytes of a video.
        QVERIFY2(written.value(it.key()) == it.value(), qPrintable(it.key()));
    }
}

// The workflow's own lines of the page's run (its paths moved to the command line's folder),
// in order, on standard error.
void _compare_lines(const QString& err, const QStringList& page_lines, const QString& page_root,
                    const QString& cli_root)
{
    // Where the next search starts. It moves past each line found, so the lines have to come in
    // the page's order, while other output may stand between them.
    qsizetype from = 0;
    for (QString line : page_lines) {
        // `line` is a copy, so the caller's list keeps the page's paths. Without the replacement a
        // line that names a file could not match, since the two temporary folders have different
        // names.
        line.replace(page_root, cli_root);
        // The added line end makes the match reach to the end of a line: "Processed a" is not
        // found in "Processed a.png". The start is left open, so text in front of the line does no
        // harm.
        const qsizetype at = err.indexOf(line + u'\n', from);
        QVERIFY2(at >= 0, qPrintable(line + QStringLiteral("\n--- not in ---\n") + err));
        from = at + line.size();
    }
}

// Starts from the section's defaults and lays `values` over them. A setting that a row leaves out
// therefore has its default on the page's side, just as an option that is not typed should have on
// the command line's side.
SettingsSection _section(const QString& name, const QVariantMap& values)
{
    SettingsSection section = default_section(name);
    for (auto it = values.begin(); it != values.end(); ++it) {
        // The keys are the settings' own names with underscores, as in speed_percent, not the
        // option spelling --speed-percent.
        store_value(section, it.key(), it.value());
    }
    return section;
}

// A settings file holding `values` in the section `name`.
QString _settings_file(const QString& folder, const QString& name, const QVariantMap& values)
{
    // The callers pass the command line's root as `folder`, so this file lands inside a tree that
    // is compared later; they delete it before they compare.
    const QString path = QDir(folder).filePath(QStringLiteral("settings.json"));
    Json document = Json::object();
    // The document has a single key, the section's name, and its value is built from the defaults
    // with `values` laid over them.
    document[name.toStdString()] = SettingsJson::of(_section(name, values));
    write_file(path, QByteArray::fromStdString(write_json(document, "\n")));
    return path;
}

} // namespace

// When a check fails here, Qt Test runs none of the test functions, so a program that cannot be
// found gives one failure instead of one for each row.
void TestCliWorkflows::initTestCase()
{
    QVERIFY(!cli_executable().isEmpty());
    m_clip = make_video({.seconds = 0.6});
}

// `arguments` is what is typed and `values` the same settings under the page's keys; change one
// and the other has to follow. `folder` chooses whether the whole folder or just a.mp4 is given.
void TestCliWorkflows::interpolate_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QVariantMap>("values");
    QTest::addColumn<bool>("folder");
    QTest::newRow("defaults, one video") << QStringList{} << QVariantMap{} << false;
    QTest::newRow("defaults, a folder") << QStringList{} << QVariantMap{} << true;
    QTest::newRow("options") << QStringList{QStringLiteral("--speed-percent"), QStringLiteral("80"),
                                            QStringLiteral("--fps"), QStringLiteral("24")}
                             << QVariantMap{{QStringLiteral("speed_percent"), 80.0}, {QStringLiteral("fps"), 24.0}}
                             << false;
    // The rate has a fraction, so reading --fps as a whole number would make the two sides differ.
    QTest::newRow("a size, fewer frames, a folder")
        << QStringList{QStringLiteral("--width"), QStringLiteral("32"),    QStringLiteral("--height"),
                       QStringLiteral("24"),      QStringLiteral("--fps"), QStringLiteral("12.5")}
        << QVariantMap{{QStringLiteral("width"), 32}, {QStringLiteral("height"), 24}, {QStringLiteral("fps"), 12.5}}
        << true;
    // No setting is typed here: the four values can reach the program only through the file. The
    // word in braces stands for its path, which is not known until interpolate() has made the
    // temporary folder.
    QTest::newRow("from a settings file") << QStringList{QStringLiteral("--settings"), QStringLiteral("{settings}")}
                                          << QVariantMap{{QStringLiteral("speed_percent"), 80.0},
                                                         {QStringLiteral("fps"), 24.0},
                                                         {QStringLiteral("width"), 32},
                                                         {QStringLiteral("height"), 24}}
                                          << false;
}

// Runs the command line first, then the page's pipeline with options built from the same `values`,
// and compares files and log lines.
void TestCliWorkflows::interpolate()
{
    QFETCH(QStringList, arguments);
    QFETCH(QVariantMap, values);
    QFETCH(bool, folder);
    QTemporaryDir cli_root;
    QTemporaryDir page_root;
    const QString cli_folder = QDir(cli_root.path()).filePath(QStringLiteral("clips"));
    const QString page_folder = QDir(page_root.path()).filePath(QStringLiteral("clips"));
    QVERIFY(QDir().mkpath(cli_folder) && QDir().mkpath(page_folder));
    // Both clips are there even when only a.mp4 is given. If the command line then worked on b.mp4
    // as well, its tree would hold an output that the page's does not.
    for (const QString& name : {QStringLiteral("a.mp4"), QStringLiteral("b.mp4")}) {
        copy_fixture(m_clip, cli_folder, name);
        copy_fixture(m_clip, page_folder, name);
    }
    const QString cli_path = folder ? cli_folder : QDir(cli_folder).filePath(QStringLiteral("a.mp4"));
    const QString page_path = folder ? page_folder : QDir(page_folder).filePath(QStringLiteral("a.mp4"));

    // _settings_file() runs before the replacement, whatever the arguments hold, so the file
    // exists in rows that do not use it too. That is why it is removed further down without a
    // condition.
    arguments.replaceInStrings(QStringLiteral("{settings}"),
                               _settings_file(cli_root.path(), QStringLiteral("interpolate"), values));
    // The order is workflow, options, path, and the last parameter is the working folder of the
    // run.
    const CliResult result =
        run_cli(QStringList{QStringLiteral("interpolate")} + arguments + QStringList{cli_path}, cli_root.path());
    // Checked before anything is compared: after a failed run the program's own error text says
    // more than a list of missing files.
    QVERIFY2(result.code == 0, result.err.constData());

    interpolate::Options options = interpolate::read_job_options(_section(interpolate::SECTION, values));
    // What to work on is not part of `values`, so mode and path are set by hand. On the command
    // line the given path alone has to lead to the same choice.
    options.mode = folder ? QStringLiteral("Folder") : QStringLiteral("File");
    options.path = page_path;
    // run_workflow() supplies the cancel flag and the two callbacks and hands back the error text
    // and the log lines. The pipeline's result is wrapped in a QVariant because the callback
    // returns one.
    const WorkflowOutcome page =
        run_workflow([&](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
            return QVariant(interpolate::run_pipeline(options, cancel, log, progress));
        });
    QVERIFY2(page.error.isEmpty(), qPrintable(page.error));
    // The settings file exists only in the command line's root. Left there, it would make the two
    // lists of names differ.
    QFile::remove(QDir(cli_root.path()).filePath(QStringLiteral("settings.json")));
    _compare_trees(cli_root.path(), page_root.path());
    _compare_lines(result.err_text(), page.steps(), page_root.path(), cli_root.path());
}

// The first row types every value. The second takes most of them from the file and the cross-fade
// and the music from options, so it also shows that file and options work together. Its music path
// is relative and has to be found from the working folder, which is the command line's root.
void TestCliWorkflows::merge_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QVariantMap>("values");
    QTest::newRow("a title, a small size, a short cross-fade")
        << QStringList{QStringLiteral("--title"), QStringLiteral("Summer"),   QStringLiteral("--width"),
                       QStringLiteral("64"),      QStringLiteral("--height"), QStringLiteral("48"),
                       QStringLiteral("--fps"),   QStringLiteral("12"),       QStringLiteral("--cross-x"),
                       QStringLiteral("3")}
        << QVariantMap{{QStringLiteral("title"), QStringLiteral("Summer")},
                       {QStringLiteral("width"), 64},
                       {QStringLiteral("height"), 48},
                       {QStringLiteral("fps"), 12},
                       {QStringLiteral("cross_x"), 3}};
    QTest::newRow("from a settings file, music, a cut start, no cross-fade")
        << QStringList{QStringLiteral("--settings"), QStringLiteral("{settings}"), QStringLiteral("--audio"),
                       QStringLiteral("music.m4a"),  QStringLiteral("--cross-x"),  QStringLiteral("0")}
        << QVariantMap{{QStringLiteral("title"), QStringLiteral("Winter")},
                       {QStringLiteral("width"), 48},
                       {QStringLiteral("height"), 64},
                       {QStringLiteral("fps"), 10},
                       {QStringLiteral("truncate"), 2},
                       {QStringLiteral("cross_x"), 0}};
}

// Works like interpolate(), with clips and music of its own. The music lies beside the clips
// folder, not in it, so it is no part of the folder given to be merged.
void TestCliWorkflows::merge()
{
    QFETCH(QStringList, arguments);
    QFETCH(QVariantMap, values);
    QTemporaryDir cli_root;
    QTemporaryDir page_root;
    const QString clip = make_video({.seconds = 1.0});
    const QString music = make_audio(1.0);
    // Both roots get the same clips and the same music, also in the row without music. The inputs
    // then match on both sides, and what still differs comes from the runs.
    for (const QString& root : {cli_root.path(), page_root.path()}) {
        const QString clips = QDir(root).filePath(QStringLiteral("clips"));
        QVERIFY(QDir().mkpath(clips));
        copy_fixture(clip, clips, QStringLiteral("a.mp4"));
        copy_fixture(clip, clips, QStringLiteral("b.mp4"));
        copy_fixture(music, root, QStringLiteral("music.m4a"));
    }
    // The settings file holds what the options leave as they are; the options win.
    QVariantMap stored = values;
    // Without this key the file holds the default cross-fade. In the row that reads the file, the
    // 0 used on the page's side can then come only from --cross-x.
    stored.remove(QStringLiteral("cross_x"));
    arguments.replaceInStrings(QStringLiteral("{settings}"),
                               _settings_file(cli_root.path(), encode_merge::SECTION, stored));
    const CliResult result = run_cli(QStringList{QStringLiteral("merge")} + arguments
                                         + QStringList{QDir(cli_root.path()).filePath(QStringLiteral("clips"))},
                                     cli_root.path());
    QVERIFY2(result.code == 0, result.err.constData());

    // The page's side takes the full `values`, cross_x included, because it has no options to lay
    // over a file.
    encode_merge::Options options = encode_merge::read_options(_section(encode_merge::SECTION, values));
    options.source_folder = QDir(page_root.path()).filePath(QStringLiteral("clips"));
    // The arguments themselves tell whether the row has music, so the table needs no column for
    // it. The page's side gets the full path of its own copy.
    if (arguments.contains(QStringLiteral("--audio"))) {
        options.audio_path = QDir(page_root.path()).filePath(QStringLiteral("music.m4a"));
    }
    const WorkflowOutcome page =
        run_workflow([&](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
            return QVariant(encode_merge::run_pipeline(options, cancel, log, progress));
        });
    QVERIFY2(page.error.isEmpty(), qPrintable(page.error));
    QFile::remove(QDir(cli_root.path()).filePath(QStringLiteral("settings.json")));
    _compare_trees(cli_root.path(), page_root.path());
    _compare_lines(result.err_text(), page.steps(), page_root.path(), cli_root.path());
}

// This workflow gets the root itself as its folder and works among the clips in it, so the
// comparison covers the clips as well as what is added. A second run with --revert then has to
// undo it.
void TestCliWorkflows::duplicate_speed_up()
{
    QTemporaryDir cli_root;
    QTemporaryDir page_root;
    for (const QString& root : {cli_root.path(), page_root.path()}) {
        copy_fixture(m_clip, root, QStringLiteral("b.mp4"));
        copy_fixture(m_clip, root, QStringLiteral("a.mp4"));
    }
    const CliResult result = run_cli({QStringLiteral("duplicate-speed-up"), QStringLiteral("--duplicates"),
                                      QStringLiteral("1"), QStringLiteral("--final"), QStringLiteral("1"),
                                      QStringLiteral("--crop-top"), QStringLiteral("10"), cli_root.path()});
    QVERIFY2(result.code == 0, result.err.constData());

    // The crop is missing here because _section() stores its keys directly in the section, while
    // the crop's top edge lies one level down.
    const QVariantMap values{{QStringLiteral("duplicates"), 1}, {QStringLiteral("final"), 1}};
    SettingsSection section = _section(duplicate_speed_up::SECTION, values);
    // The nested section is taken out, changed and put back with set_child(), so that
    // read_options() sees the 10 given as --crop-top.
    SettingsSection crop = section.child(QStringLiteral("crop"));
    crop.set_integer(QStringLiteral("top"), 10);
    section.set_child(QStringLiteral("crop"), crop);
    duplicate_speed_up::Options options = duplicate_speed_up::read_options(section);
    options.folder_path = page_root.path();
    const WorkflowOutcome page =
        run_workflow([&](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
            return QVariant(duplicate_speed_up::run_pipeline(options, cancel, log, progress));
        });
    QVERIFY2(page.error.isEmpty(), qPrintable(page.error));
    _compare_trees(cli_root.path(), page_root.path());

    // Revert takes the folder back to the two clips as they were.
    const CliResult reverted =
        run_cli({QStringLiteral("duplicate-speed-up"), QStringLiteral("--revert"), cli_root.path()});
    QVERIFY2(reverted.code == 0, reverted.err.constData());
    // The keys come sorted, so the expected names have to be written in that order. The check also
    // shows that the revert left no other file behind.
    QCOMPARE(_contents(cli_root.path()).keys(), (QStringList{QStringLiteral("a.mp4"), QStringLiteral("b.mp4")}));
    // The clip was copied from m_clip, so equal bytes mean that the original came back, not a new
    // encoding of it.
    QCOMPARE(read_bytes(QDir(cli_root.path()).filePath(QStringLiteral("a.mp4"))), read_bytes(m_clip));
}

// A yes/no setting is typed as a bare flag: --is-3d stands for true and --no-include-watermark for
// false. The words in braces are filled in by brand(), which makes the pictures.
void TestCliWorkflows::brand_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QVariantMap>("values");
    QTest::newRow("a kit") << QStringList{QStringLiteral("--kit"), QStringLiteral("Brandx")}
                           << QVariantMap{{QStringLiteral("brand"), QStringLiteral("Brandx")}};
    QTest::newRow("a kit, no watermark, 3D")
        << QStringList{QStringLiteral("--kit"), QStringLiteral("Brandx"), QStringLiteral("--no-include-watermark"),
                       QStringLiteral("--is-3d")}
        << QVariantMap{{QStringLiteral("brand"), QStringLiteral("Brandx")},
                       {QStringLiteral("include_watermark"), false},
                       {QStringLiteral("is_3d"), true}};
    // The kit's own pictures given as files: the same video as with the kit.
    QTest::newRow("a logo and a watermark file")
        << QStringList{QStringLiteral("--logo"), QStringLiteral("{logo}"), QStringLiteral("--watermark"),
                       QStringLiteral("{watermark}")}
        << QVariantMap{{QStringLiteral("brand"), QStringLiteral("Brandx")}};
}

// The kit has to be in place before either side runs, for the page's side finds it by its name in
// every row, even where the command line is given picture files.
void TestCliWorkflows::brand()
{
    QFETCH(QStringList, arguments);
    QFETCH(QVariantMap, values);
    // The command line's kits are this test's: it runs beside the test's executable.
    QVERIFY(QDir().mkpath(QFileInfo(overlay_path(QStringLiteral("x"))).path()));
    // QFile::copy() does not overwrite, so the pictures left by the row before, or by an earlier
    // run, have to go first or the copies below would fail.
    QFile::remove(overlay_path(QStringLiteral("Brandx_overlogo.png")));
    QFile::remove(overlay_path(QStringLiteral("Brandx_watermark.png")));
    const QString logo = make_png_still(40, 30);
    const QString watermark = make_png_still(20, 10);
    QVERIFY(QFile::copy(logo, overlay_path(QStringLiteral("Brandx_overlogo.png"))));
    QVERIFY(QFile::copy(watermark, overlay_path(QStringLiteral("Brandx_watermark.png"))));
    // The paths are those of the source pictures, not of the copies in the kit folder. Their bytes
    // are the same, so the video should be too.
    arguments.replaceInStrings(QStringLiteral("{logo}"), logo);
    arguments.replaceInStrings(QStringLiteral("{watermark}"), watermark);
    QTemporaryDir cli_root;
    QTemporaryDir page_root;
    const QString clip = make_video({.seconds = 0.6});
    const QString cli_video = copy_fixture(clip, cli_root.path(), QStringLiteral("clip.mp4"));
    const QString page_video = copy_fixture(clip, page_root.path(), QStringLiteral("clip.mp4"));
    // No settings file is written in this test, so nothing has to be removed before the trees are
    // compared.
    const CliResult result = run_cli(QStringList{QStringLiteral("brand")} + arguments + QStringList{cli_video});
    QVERIFY2(result.code == 0, result.err.constData());

    encode_brand::Options options = encode_brand::read_options(_section(encode_brand::SECTION, values));
    options.video_path = page_video;
    const WorkflowOutcome page =
        run_workflow([&](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
            return QVariant(encode_brand::run_pipeline(options, cancel, log, progress));
        });
    QVERIFY2(page.error.isEmpty(), qPrintable(page.error));
    // The kit's pictures lie outside both roots and take no part in this; the trees hold the clip
    // and what the runs wrote.
    _compare_trees(cli_root.path(), page_root.path());
    _compare_lines(result.err_text(), page.steps(), page_root.path(), cli_root.path());
}

void TestCliWorkflows::effects_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QVariantMap>("values");
    QTest::addColumn<QStringList>("pictures"); // given one by one; none: the folder
    // The value -20 begins like an option and still has to be read as the value of --contrast. The
    // noise is typed as 0 but is missing from the page's values below, so the rows also rely on 0
    // being the section's default.
    const QStringList five{QStringLiteral("--saturation"), QStringLiteral("30"),
                           QStringLiteral("--contrast"),   QStringLiteral("-20"),
                           QStringLiteral("--brightness"), QStringLiteral("10.5"),
                           QStringLiteral("--bloom"),      QStringLiteral("40"),
                           QStringLiteral("--noise"),      QStringLiteral("0")};
    const QVariantMap values{{QStringLiteral("saturation"), 30.0},
                             {QStringLiteral("contrast"), -20.0},
                             {QStringLiteral("brightness"), 10.5},
                             {QStringLiteral("bloom"), 40.0}};
    QTest::newRow("none: copies as the page writes them") << QStringList{} << QVariantMap{} << QStringList{};
    QTest::newRow("the five values") << five << values << QStringList{};
    QTest::newRow("one picture") << five << values << QStringList{QStringLiteral("b.png")};
    // The names are given out of order on purpose of the check in effects(), which sorts them
    // before it looks at the output folder.
    QTest::newRow("two pictures of one folder")
        << five << values << QStringList{QStringLiteral("c.png"), QStringLiteral("a.png")};
}

// The command line may be given single pictures, but the page's side works on the whole folder in
// each row. With a folder the trees have to match; with pictures only the outputs asked for are
// compared.
void TestCliWorkflows::effects()
{
    QFETCH(QStringList, arguments);
    QFETCH(QVariantMap, values);
    QFETCH(QStringList, pictures);
    QTemporaryDir cli_root;
    QTemporaryDir page_root;
    for (const QString& root : {cli_root.path(), page_root.path()}) {
        // The three pictures differ in size, so an output written under another picture's name
        // would not have the right bytes.
        copy_fixture(make_png_still(40, 30), root, QStringLiteral("a.png"));
        copy_fixture(make_png_still(24, 16), root, QStringLiteral("b.png"));
        copy_fixture(make_png_still(16, 24), root, QStringLiteral("c.png"));
    }
    // The folder itself is the default; a row that names pictures replaces it by their paths.
    QStringList paths{cli_root.path()};
    if (!pictures.isEmpty()) {
        paths.clear();
        for (const QString& name : pictures) {
            paths << QDir(cli_root.path()).filePath(name);
        }
    }
    const CliResult result = run_cli(QStringList{QStringLiteral("effects")} + arguments + paths, cli_root.path());
    QVERIFY2(result.code == 0, result.err.constData());

    image_effect::Options options = image_effect::read_options(_section(image_effect::SECTION, values));
    options.folder_path = page_root.path();
    const WorkflowOutcome page =
        run_workflow([&](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
            return QVariant(image_effect::run_batch(options, cancel, log, progress));
        });
    QVERIFY2(page.error.isEmpty(), qPrintable(page.error));
    if (pictures.isEmpty()) {
        _compare_trees(cli_root.path(), page_root.path());
        _compare_lines(result.err_text(), page.steps(), page_root.path(), cli_root.path());
        // The folder case ends here. The checks below are for single pictures, where the page's
        // tree holds more outputs than the command line's and the trees cannot be equal.
        return;
    }
    // Each picture given gets the page's output, under the page's name; the others are left alone.
    const QDir cli_out(QDir(cli_root.path()).filePath(QLatin1String(image_effect::OUTPUT_FOLDER_NAME)));
    const QDir page_out(QDir(page_root.path()).filePath(QLatin1String(image_effect::OUTPUT_FOLDER_NAME)));
    QStringList expected = pictures;
    // entryList() below returns the names sorted, so c.png, a.png has to become a.png, c.png
    // first.
    expected.sort();
    // The whole list is compared, so an output for a picture that was not given fails here. Hidden
    // files are listed too, which would show a temporary file with a leading dot.
    QCOMPARE(cli_out.entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    for (const QString& name : pictures) {
        QVERIFY2(read_bytes(cli_out.filePath(name)) == read_bytes(page_out.filePath(name)), qPrintable(name));
        QVERIFY2(result.err_text().contains(QStringLiteral("Processed ") + name + u'\n'), result.err.constData());
    }
    QVERIFY2(result.err_text().endsWith(QStringLiteral("PROCESS COMPLETE\n")), result.err.constData());
}

// `start` and `end` are frame numbers, the unit the page's plan takes, whichever way the arguments
// put them. The value -1 is replaced in trim() by the first or the last frame.
void TestCliWorkflows::trim_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("start"); // -1: where the page puts the handle at first
    QTest::addColumn<int>("end");
    QTest::addColumn<bool>("exact");
    QTest::newRow("the whole range") << QStringList{} << -1 << -1 << false;
    QTest::newRow("frames, lossless") << QStringList{QStringLiteral("--start-frame"), QStringLiteral("5"),
                                                     QStringLiteral("--end-frame"), QStringLiteral("15")}
                                      << 5 << 15 << false;
    // The same frames as in the row above, typed as times: at the clip's 25 frames a second, 0.2 s
    // is frame 5 and 0.6 s is frame 15.
    QTest::newRow("seconds") << QStringList{QStringLiteral("--start"), QStringLiteral("0.2"), QStringLiteral("--end"),
                                            QStringLiteral("0.6")}
                             << 5 << 15 << false;
    // Frames 3 and 17 are no multiples of the clip's keyint of 5, unlike the 5 and 15 of the
    // lossless rows, so the cut does not fall on that grid.
    QTest::newRow("exact") << QStringList{QStringLiteral("--start-frame"), QStringLiteral("3"),
                                          QStringLiteral("--end-frame"), QStringLiteral("17"),
                                          QStringLiteral("--exact")}
                           << 3 << 17 << true;
}

// There is no single pipeline call here. The page's side goes through the steps itself: probe the
// video, index its frames, plan the cut, then run it, each step using what the one before found.
void TestCliWorkflows::trim()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(bool, exact);
    QTemporaryDir cli_root;
    QTemporaryDir page_root;
    const QString clip = make_video({.keyint = 5});
    const QString cli_video = copy_fixture(clip, cli_root.path(), QStringLiteral("clip.mp4"));
    const QString page_video = copy_fixture(clip, page_root.path(), QStringLiteral("clip.mp4"));
    const CliResult result = run_cli(QStringList{QStringLiteral("trim")} + arguments + QStringList{cli_video});
    QVERIFY2(result.code == 0, result.err.constData());

    const VideoInfo info = get_video_info(page_video);
    const FrameIndex index = read_frame_index(page_video, info.fps);
    // Frames are numbered from 0, so a clip of 25 frames ends at 24.
    const int last = index.count() - 1;
    const trim_clip::Trim trim =
        trim_clip::plan_trim(page_video, index, info.fps, start < 0 ? 0 : start, end < 0 ? last : end, exact);
    CancelFlag cancel(false);
    // The notes made while planning come before the lines of the run, and the order matters
    // because _compare_lines() searches forward only.
    QStringList lines = trim.notes;
    trim_clip::run_trim(trim, index, info.audio_codecs, cancel, [&](const QString& line) { lines << line; });
    _compare_trees(cli_root.path(), page_root.path());
    QStringList steps;
    for (const QString& line : lines) {
        // Lines that show a started command or ffmpeg's frame counter are dropped; the rest has to
        // appear on the program's standard error.
        if (!line.startsWith(QStringLiteral("Running: ")) && !line.startsWith(QStringLiteral("frame="))) {
            steps << line;
        }
    }
    _compare_lines(result.err_text(), steps, page_root.path(), cli_root.path());
}

// Each row crops a.png and b.png, both 40 by 30. `said` is a piece of text that standard error has
// to contain, and `suffix` is left empty where the usual _cropped is meant.
void TestCliWorkflows::crop_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QRect>("rect"); // null: the whole picture
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("taken"); // a.png's output name holds a file already
    QTest::addColumn<int>("answer"); // what the page's question would have been answered, a cropper::WhenTaken
    QTest::addColumn<QString>("said");
    // The answers travel through the table as plain ints and are turned back into the enum in
    // crop().
    const int overwrite = int(cropper::WhenTaken::Overwrite);
    const int extra_copy = int(cropper::WhenTaken::ExtraCopy);
    const int cancel = int(cropper::WhenTaken::Cancel);
    QTest::newRow("nothing saved: the whole picture")
        << QStringList{} << QRect() << QString() << false << cancel << QStringLiteral("Image cropped: a_cropped.png\n");
    QTest::newRow("a rectangle inside") << QStringList{QStringLiteral("--rect"), QStringLiteral("5,4,20,10")}
                                        << QRect(5, 4, 20, 10) << QString() << false << cancel
                                        << QStringLiteral("Image cropped: b_cropped.png\n");
    // Of the 50 by 50 asked for at 30,20 the picture holds only 10 by 10. The row names no
    // message, so it is judged by the files alone.
    QTest::newRow("a rectangle past the edge, only what the picture holds")
        << QStringList{QStringLiteral("--rect"), QStringLiteral("30,20,50,50")} << QRect(30, 20, 50, 50) << QString()
        << false << cancel << QString();
    QTest::newRow("a suffix, an existing output overwritten")
        << QStringList{QStringLiteral("--suffix"), QStringLiteral("_c"), QStringLiteral("--overwrite-mode"),
                       QStringLiteral("Overwrite")}
        << QRect() << QStringLiteral("_c") << true << overwrite << QStringLiteral("Image cropped: a_c.png\n");
    QTest::newRow("an existing output, an extra copy")
        << QStringList{QStringLiteral("--overwrite-mode"), QStringLiteral("Extra copy")} << QRect() << QString() << true
        << extra_copy << QStringLiteral("Image cropped: a_cropped_2.png\n");
    // The mode is not typed, so the default applies, and a child process has nobody to put the
    // question to. Keeping the file is no failure: crop() expects exit code 0 here as well.
    QTest::newRow("Ask, with nobody to ask: the existing output kept")
        << QStringList{} << QRect() << QString() << true << cancel
        << QStringLiteral("a_cropped.png exists and is kept; a.png is not cropped.");
}

// The page's side calls crop_picture() once for each picture, with a callback that gives the row's
// answer in place of the question.
void TestCliWorkflows::crop()
{
    QFETCH(QStringList, arguments);
    QFETCH(QRect, rect);
    QFETCH(QString, suffix);
    QFETCH(bool, taken);
    QFETCH(int, answer);
    QFETCH(QString, said);
    QTemporaryDir cli_root;
    QTemporaryDir page_root;
    const QString still = make_png_still(40, 30);
    for (const QString& root : {cli_root.path(), page_root.path()}) {
        copy_fixture(still, root, QStringLiteral("a.png"));
        copy_fixture(still, root, QStringLiteral("b.png"));
        if (taken) {
            // Puts a file at the very name a.png's output would get, for example a_c.png for the
            // suffix _c. Both roots get it, and the name for b.png stays free, so one run meets
            // both cases.
            write_file(QDir(root).filePath(QStringLiteral("a")
                                           + (suffix.isEmpty() ? QStringLiteral("_cropped") : suffix)
                                           + QStringLiteral(".png")),
                       "taken");
        }
    }
    const CliResult result = run_cli(QStringList{QStringLiteral("crop")} + arguments
                                         + QStringList{QDir(cli_root.path()).filePath(QStringLiteral("a.png")),
                                                       QDir(cli_root.path()).filePath(QStringLiteral("b.png"))},
                                     cli_root.path());
    QVERIFY2(result.code == 0, result.err.constData());
    QVERIFY2(result.err_text().contains(said), result.err.constData());

    for (const QString& name : {QStringLiteral("a.png"), QStringLiteral("b.png")}) {
        const QString source = QDir(page_root.path()).filePath(name);
        const QRect whole(QPoint(0, 0), read_image(source).size());
        // A null rectangle means the whole picture. Any other is cut to the picture's bounds:
        // 30,20,50,50 on a picture of 40 by 30 becomes 30,20,10,10.
        const QRect box = rect.isNull() ? whole : rect.intersected(whole);
        const auto when = [answer](const QString&) { return cropper::WhenTaken(answer); };
        cropper::crop_picture(source, box, suffix, when, {});
    }
    // Where a name was taken, this also settles the fate of the old file, because its bytes are
    // compared like those of the outputs.
    _compare_trees(cli_root.path(), page_root.path());
}

// Imports a kit through the command line, compares it with the page's import, then imports again
// over the existing kit, first without and then with --replace.
void TestCliWorkflows::import_kit()
{
    QTemporaryDir sources;
    const QString logo = copy_fixture(make_png_still(40, 30), sources.path(), QStringLiteral("logo.png"));
    const QString mark = copy_fixture(make_png_still(20, 10), sources.path(), QStringLiteral("mark.png"));
    // The kits of the command line lie beside its executable, outside any temporary folder, so
    // they outlast the test.
    const QString kits = QFileInfo(cli_executable()).dir().filePath(QStringLiteral("KVS resources/assets/overlays"));
    for (const QString& name : {QStringLiteral("Acme_overlogo.png"), QStringLiteral("Acme_watermark.png")}) {
        // Pictures left by an earlier run would be kept, not replaced, and the first import below
        // would not write its own.
        QFile::remove(QDir(kits).filePath(name));
    }
    // The name is typed with a blank and an exclamation mark. Both have to be dropped: the kit is
    // called Acme in the message and in the file names.
    const CliResult result = run_cli({QStringLiteral("import-kit"), QStringLiteral("--name"), QStringLiteral("Ac me!"),
                                      QStringLiteral("--logo"), logo, QStringLiteral("--watermark"), mark});
    QVERIFY2(result.code == 0, result.err.constData());
    QVERIFY2(result.err_text().endsWith(QStringLiteral("Brand created: Acme\n")), result.err.constData());

    // An empty folder for the page's import, so that it cannot meet the files the command line has
    // just written.
    QTemporaryDir page_kits;
    QCOMPARE(brand_kits::import_kit(page_kits.path(), QStringLiteral("Ac me!"), logo, mark, {}, {}),
             std::optional<QString>(QStringLiteral("Acme")));
    for (const QString& name : {QStringLiteral("Acme_overlogo.png"), QStringLiteral("Acme_watermark.png")}) {
        QVERIFY2(read_bytes(QDir(kits).filePath(name)) == read_bytes(QDir(page_kits.path()).filePath(name)),
                 qPrintable(name));
    }
    // A second import keeps what is there unless told to replace it.
    const CliResult again = run_cli({QStringLiteral("import-kit"), QStringLiteral("--name"), QStringLiteral("Acme"),
                                     QStringLiteral("--logo"), mark});
    // Nothing was imported, and the exit code says so even though keeping the old file is what was
    // asked for.
    QCOMPARE(again.code, 1);
    QVERIFY2(again.err_text().contains(QStringLiteral("Skipped existing Acme_overlogo.png.")), again.err.constData());
    // The second import offered the watermark's picture as the logo. As the two pictures differ,
    // the bytes tell which of them is in place.
    QCOMPARE(read_bytes(QDir(kits).filePath(QStringLiteral("Acme_overlogo.png"))), read_bytes(logo));
    QCOMPARE(run_cli({QStringLiteral("import-kit"), QStringLiteral("--name"), QStringLiteral("Acme"),
                      QStringLiteral("--logo"), mark, QStringLiteral("--replace")})
                 .code,
             0);
    // With --replace the same import succeeds, and the logo now has the bytes of the other
    // picture.
    QCOMPARE(read_bytes(QDir(kits).filePath(QStringLiteral("Acme_overlogo.png"))), read_bytes(mark));
}

// Starts the tests with a QCoreApplication, so they need no display. The include after it is
// needed because the Q_OBJECT class stands in a .cpp file.
QTEST_GUILESS_MAIN(TestCliWorkflows)
#include "tst_cli_workflows.moc"
