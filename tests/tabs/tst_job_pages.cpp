// Every job page through one run as a user meets it: Process locks the window and turns into
// Stop; the run ends by itself or by Stop at a fixed point; either way the window unlocks and
// the page says how it ended.

#include "tabs/duplicate_speed_up.h"
#include "tabs/encode_brand.h"
#include "tabs/encode_merge.h"
#include "tabs/image_effect.h"
#include "tabs/interpolate.h"

#include "media/async_probe.h"
#include "ui/widgets.h"

#include "support/controls.h"
#include "support/files.h"
#include "support/fixtures.h"
#include "support/stopping_page.h"
#include "support/window_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QStringList>
#include <QTest>

#include <functional>
#include <memory>

using namespace kvs;

namespace {

// The stop text decides the type of page a row runs on. An empty `stop_at` makes the plain page,
// so the run ends by itself; any other text makes the StoppingPage around the same page type,
// which gets that text first and the settings store after it.
template <typename Page>
QWidget* _page(SettingsStore& store, const QString& stop_at)
{
    if (stop_at.isEmpty()) {
        return new Page(store);
    }
    return new test::StoppingPage<Page>(stop_at, store);
}

// Saves a small half-transparent picture as a stand-alone input. QVERIFY returns from this helper
// only, so after a failed save the test is marked as failed while the calling `enter` function may
// still go on.
void _overlay(const QString& name)
{
    // The format needs an alpha channel, since the fill has alpha 128; RGB32, as used in
    // _picture(), would lose it.
    QImage picture(40, 10, QImage::Format_ARGB32);
    picture.fill(QColor(255, 255, 255, 128));
    QVERIFY(picture.save(test::overlay_path(name)));
}

void _picture(const QString& path)
{
    QImage picture(24, 16, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QVERIFY(picture.save(path));
}

// Looks a line edit up by object name, so the names in the table below must match those the pages
// give their fields.
QLineEdit* _field(QWidget* page, const QString& name)
{
    return test::child<QLineEdit>(page, name);
}

// One page: how to make it, what a user enters before Process, and what it says.
struct Page
{
    // Used twice: as the id of the tab in the window and as the first part of the data row's name.
    const char* tab_id;
    std::function<QWidget*(SettingsStore&, const QString&)> make;
    // Prepares the inputs in `folder` and enters them into the page.
    std::function<void(QWidget* page, const QString& folder)> enter;
    // Compared before the click and again after the end, so a page must return to exactly this
    // text. Surrounding blanks are trimmed first.
    QString idle_text;
    QString start_line; // the log's first line; empty: the page logs nothing on start
    QString stop_at;    // the log line or progress text at which Stop is pressed
    QString stop_line;
    QString finished_status; // "{folder}" stands for the inputs' folder
    bool logs_end;           // the finished status goes to the log too
    QString output;          // a file a finished run wrote, in the inputs' folder
    QStringList stop_leaves; // the inputs' folder after a Stop: what the page keeps of the run
    // An object name, looked up as a plain QWidget, so it may name a control that is not a line
    // edit.
    QString locked_field;    // a control of the page locked while the job runs
};

// The entries are filled by position, in the order of the members of Page, so a new member has to
// be added to each entry at the same place. The table is built before main() makes the
// application; that is why it holds only texts and functions, and clips and pictures are made when
// `enter` runs.
const std::vector<Page> PAGES{
    {"encode_merge",
     _page<EncodeMergeTab>,
     [](QWidget* page, const QString& folder) {
         test::copy_fixture(test::make_video({.rate = QStringLiteral("24")}), folder, QStringLiteral("a.mp4"));
         test::copy_fixture(test::make_video({.rate = QStringLiteral("24")}), folder, QStringLiteral("b.mp4"));
         test::child<PathPicker>(page, QStringLiteral("source"))->edit()->setText(folder);
         // The space matters: the output is expected as Tab_Run.mp4, with an underscore in its
         // place.
         _field(page, QStringLiteral("title"))->setText(QStringLiteral("Tab Run"));
         _field(page, QStringLiteral("width"))->setText(QStringLiteral("64"));
         _field(page, QStringLiteral("height"))->setText(QStringLiteral("48"));
     },
     QStringLiteral("Process"),
     QStringLiteral("Encode Merge started."),
     QStringLiteral("Encoding b.mp4"),
     QStringLiteral("Stop requested. Cancelling current ffmpeg step and cleaning generated files..."),
     QStringLiteral("Complete: {folder}/Tab_Run.mp4"),
     true,
     QStringLiteral("Tab_Run.mp4"),
     {"a.mp4", "b.mp4"},
     QStringLiteral("title")},
    {"duplicate_speed_up",
     _page<DuplicateSpeedUpTab>,
     [](QWidget* page, const QString& folder) {
         // The clip goes in as a.mp4, but a run stopped at the first crop leaves it as 001_a.mp4
         // beside two text files. The expected leaves therefore don't list the name used here.
         test::copy_fixture(test::make_video({.seconds = 0.4}), folder, QStringLiteral("a.mp4"));
         test::child<PathPicker>(page, QStringLiteral("folder_picker"))->setText(folder);
         _field(page, QStringLiteral("duplicates_field"))->setText(QStringLiteral("1"));
         _field(page, QStringLiteral("final_field"))->setText(QStringLiteral("1"));
     },
     QStringLiteral("Duplicate"),
     QString(),
     QStringLiteral("Cropping 001_a.mp4"),
     QStringLiteral("Stop requested."),
     QStringLiteral("Duplicate Speed Up complete."),
     false,
     QStringLiteral("002_crop_first_001_a.mp4"),
     {"001_a.mp4", "_created_clips.txt", "_rename_mapping.txt"},
     QStringLiteral("final_field")},
    {"interpolate",
     _page<InterpolateTab>,
     [](QWidget* page, const QString& folder) {
         const QString clip =
             test::copy_fixture(test::make_video({.width = 48, .height = 32, .rate = QStringLiteral("25")}), folder,
                                QStringLiteral("a.mp4"));
         test::child<PathPicker>(page, QStringLiteral("path_picker"))->setText(clip);
         // The probe answers asynchronously. This wait runs the event loop until it is no longer
         // pending, for 20 s at most, so the rate below is entered after the probe has ended.
         QTRY_VERIFY_WITH_TIMEOUT(!test::child<AsyncProbe>(page, QStringLiteral("probe"))->pending(), 20000);
         // The rate shows up in the expected output folder: 25 here gives 100_25fps. Changing it
         // means changing `output` and `stop_leaves` too.
         _field(page, QStringLiteral("fps_edit"))->setText(QStringLiteral("25"));
     },
     QStringLiteral("Process"),
     QStringLiteral("Interpolate started. Controls are locked until the job finishes or Stop is pressed."),
     QStringLiteral("Processing a.mp4 -> a.mp4"),
     QStringLiteral("Stop requested."),
     QStringLiteral("Interpolate complete."),
     true,
     QStringLiteral("100_25fps/a.mp4"),
     {"100_25fps", "a.mp4"},
     QStringLiteral("speed_edit")},
    {"image_effect",
     _page<ImageEffectTab>,
     [](QWidget* page, const QString& folder) {
         // Two pictures are needed for both endings: Stop comes once a.png is processed, while
         // b.png is still to do, and a finished run is checked by its b.png.
         _picture(QDir(folder).filePath(QStringLiteral("a.png")));
         _picture(QDir(folder).filePath(QStringLiteral("b.png")));
         test::child<PathPicker>(page, QStringLiteral("folder"))->setText(folder);
     },
     QStringLiteral("Process"),
     QString(),
     QStringLiteral("Processed a.png"),
     QStringLiteral("Stop requested."),
     QStringLiteral("PROCESS COMPLETE"),
     false,
     QStringLiteral("Effect applied/b.png"),
     {"a.png", "b.png"},
     QStringLiteral("saturation_edit")},
    {"encode_brand",
     _page<EncodeBrandTab>,
     [](QWidget* page, const QString& folder) {
         // The page is already open when these pictures are saved. They go outside `folder`, so
         // they don't appear in the listing compared with `stop_leaves`.
         _overlay(QStringLiteral("Dorvane_overlogo.png"));
         _overlay(QStringLiteral("Dorvane_watermark.png"));
         const QString clip = test::copy_fixture(test::make_video({.audio = true}), folder, QStringLiteral("clip.mp4"));
         test::child<PathPicker>(page, QStringLiteral("video"))->setText(clip);
     },
     QStringLiteral("Process Video"),
     QString(),
     QStringLiteral("Adding intro logo"),
     QStringLiteral("Stop requested."),
     QStringLiteral("Complete: {folder}/Branded/clip.mp4"),
     false,
     QStringLiteral("Branded/clip.mp4"),
     {"clip.mp4"},
     QStringLiteral("is_3d")},
};

} // namespace

class TestJobPages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() before each data row and cleanup() after it, even when the row failed,
    // so no row sees the overlays of the one before.
    void init();
    void cleanup();
    void process_locks_and_the_end_unlocks_data();
    void process_locks_and_the_end_unlocks();

private:
    // A member, so that the window lives until cleanup() and is destroyed there at a fixed point.
    std::unique_ptr<test::WindowFixture> m_fixture;
};

void TestJobPages::init()
{
    QDir(ResourceLocator().overlays_dir()).removeRecursively();
    QVERIFY(QDir().mkpath(ResourceLocator().overlays_dir()));
}

void TestJobPages::cleanup()
{
    // The window goes first, so no page is left when its overlays folder is removed. Resetting is
    // harmless when the row failed before it made a window.
    m_fixture.reset();
    QDir(ResourceLocator().overlays_dir()).removeRecursively();
}

void TestJobPages::process_locks_and_the_end_unlocks_data()
{
    // The column holds an index into PAGES, so a row carries a number and not a copy of the whole
    // entry.
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("stopped");
    for (int i = 0; i < int(PAGES.size()); ++i) {
        QTest::addRow("%s, finished", PAGES.at(i).tab_id) << i << false;
        QTest::addRow("%s, stopped", PAGES.at(i).tab_id) << i << true;
    }
}

void TestJobPages::process_locks_and_the_end_unlocks()
{
    QFETCH(int, page);
    QFETCH(bool, stopped);
    const Page& row = PAGES.at(page);
    const QString stop_at = stopped ? row.stop_at : QString();
    // The factory captures by value because the fixture outlives this function's locals: it is
    // destroyed only in cleanup().
    m_fixture = std::make_unique<test::WindowFixture>(std::vector<TabSpec>{
        {row.tab_id, "Page", [make = row.make, stop_at](SettingsStore& store) { return make(store, stop_at); }, "merge",
         "The page."}});
    m_fixture->open_shown();
    auto* tab = m_fixture->window->findChild<JobTab*>();
    QVERIFY(tab);
    // A folder of its own inside the fixture's directory, holding just what `enter` puts there, so
    // the listing after a Stop can be compared exactly.
    const QString folder = m_fixture->dir.filePath(QStringLiteral("inputs"));
    QVERIFY(QDir().mkpath(folder));
    row.enter(tab, folder);
    QWidget* locked = tab->findChild<QWidget*>(row.locked_field);
    QVERIFY(locked);
    QPushButton* tab_button = m_fixture->buttons().front();
    QCOMPARE(tab->process_button->text().trimmed(), row.idle_text);

    QTest::mouseClick(tab->process_button, Qt::LeftButton);
    // These checks follow the click without waiting, so the page must have locked itself by the
    // time the click returns. The button itself stays enabled, since it is now the way to stop the
    // run.
    QCOMPARE(tab->process_button->text().trimmed(), QStringLiteral("Stop"));
    QVERIFY(tab->process_button->isEnabled());
    QVERIFY(!locked->isEnabled());
    QVERIFY(!tab_button->isEnabled());
    if (!row.start_line.isEmpty()) {
        QCOMPARE(tab->status_label->text(), QStringLiteral("Processing..."));
        QCOMPARE(tab->log_panel->toPlainText().section(QLatin1Char('\n'), 0, 0), row.start_line);
    }

    // The entry is const and replace() changes its string in place, so it works on a copy. Only
    // the folder gets native separators; the rest of the text is compared as written in the table.
    const QString finished =
        QString(row.finished_status).replace(QStringLiteral("{folder}"), QDir::toNativeSeparators(folder));
    // The wait runs the event loop, which lets the job report back. Nothing here presses Stop: in
    // a stopped row the page made by _page() does it, and the status must then read Failed.
    QTRY_COMPARE_WITH_TIMEOUT(tab->status_label->text(), stopped ? QStringLiteral("Failed") : finished, 60000);
    // The status may change before the lock is lifted, so the unlock gets its own short wait; the
    // checks after it need none.
    QTRY_VERIFY_WITH_TIMEOUT(locked->isEnabled(), 5000);
    QVERIFY(tab_button->isEnabled());
    QCOMPARE(tab->process_button->text().trimmed(), row.idle_text);
    const QString text = tab->log_panel->toPlainText();
    const QString output = QDir(folder).filePath(row.output);
    if (stopped) {
        // A missing line gives -1 and a line at the very start gives 0. Both fail, as a run has to
        // log something before it is stopped.
        const qsizetype stop_line = text.indexOf(row.stop_line);
        QVERIFY2(stop_line > 0, qPrintable(text));
        // The search starts at the stop line, so a cancel message logged earlier doesn't count.
        QVERIFY(text.indexOf(QStringLiteral("ERROR: Process cancelled."), stop_line) > stop_line);
        // The folder holds what the page's own rule keeps of a stopped run.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), row.stop_leaves);
    } else {
        QCOMPARE(tab->progress_bar->value(), 100);
        QVERIFY2(!text.contains(QStringLiteral("ERROR")), qPrintable(text));
        // Works both ways: a page with `logs_end` false must not end its log with the status. The
        // newline in front makes sure that the status is a whole last line, not the tail of a
        // longer one.
        QCOMPARE(text.endsWith(QLatin1Char('\n') + finished), row.logs_end);
        // The size of a missing file is 0, so this catches an absent output as well as an empty
        // one.
        QVERIFY2(QFileInfo(output).size() > 0, qPrintable(output));
    }
}

// The pages are widgets, so the test needs the full application object this macro makes.
QTEST_MAIN(TestJobPages)
#include "tst_job_pages.moc"
