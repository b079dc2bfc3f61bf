// The Trim Clip page driven through its widgets and keys, in an active main window of its
// own, against the real ffmpeg on tiny clips.

#include "app/application.h"
#include "app/main_window.h"
#include "core/config.h"
#include "core/crash_capture.h"
#include "core/logging_setup.h"
#include "core/paths.h"
#include "core/private_temp.h"
#include "core/resources.h"
#include "media/probe.h"
#include "tabs/trim_clip.h"
#include "ui/trim_range_slider.h"
#include "ui/widgets.h"

#include "support/controls.h"
#include "support/files.h"
#include "support/fixtures.h"
#include "support/frames.h"
#include "support/stand_in_probe.h"
#include "support/window_fixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <spdlog/logger.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#ifdef Q_OS_LINUX
#include <sched.h>
#endif

using namespace kvs;

namespace {

// Keeps this process, and the tools it starts, on two of its cores while it lives: an
// encoder's thread count, and with it how far it reads ahead, follows the cores it may use.
class TwoCores
{
public:
    // Narrows the process to two of the cores it may already use, in three steps: read the present
    // mask, build a smaller one from it, set that on each thread. Outside Linux the body is empty,
    // and the object changes nothing.
    TwoCores()
    {
#ifdef Q_OS_LINUX
        CPU_ZERO(&m_before);
        // With the mask unreadable, or two cores or fewer allowed already, there is nothing to
        // narrow. m_set then stays false, and the destructor leaves the affinity alone.
        if (sched_getaffinity(0, sizeof(m_before), &m_before) != 0 || CPU_COUNT(&m_before) <= 2) {
            return;
        }
        cpu_set_t two;
        CPU_ZERO(&two);
        // Takes the first two cores out of the present mask, not cores 0 and 1: a process held to
        // cores 4 to 7 gets 4 and 5. A mask made only of cores the process may not use would be
        // refused by the system.
        for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
            if (CPU_ISSET(cpu, &m_before)) {
                CPU_SET(cpu, &two);
                ++kept;
            }
        }
        m_set = _apply(two);
#endif
    }
    // Puts the first mask back on the threads that exist now. Those started in between inherited
    // the two-core mask from the thread that made them, so the list of threads is read again here
    // and not kept from the constructor.
    ~TwoCores()
    {
#ifdef Q_OS_LINUX
        if (m_set) {
            _apply(m_before);
        }
#endif
    }
    // A copy would put the old mask back when it went away, while the first object still counted
    // on two cores.
    TwoCores(const TwoCores&) = delete;
    TwoCores& operator=(const TwoCores&) = delete;

private:
#ifdef Q_OS_LINUX
    // Every thread of the process: the one that starts the tool may be any of them.
    static bool _apply(const cpu_set_t& cpus)
    {
        // The affinity call works on one thread, so the process has to be walked: /proc/self/task
        // holds one folder per thread, named by its id. A process started later inherits the mask
        // of the thread that starts it.
        for (const QString& task :
             QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            // The id comes from the folder's name. A thread may have ended since the listing was
            // made; the call for its id then fails, and the loop goes on with the next one.
            sched_setaffinity(task.toInt(), sizeof(cpus), &cpus);
        }
        return true;
    }
    // The mask as the constructor found it, read for the calling thread. The destructor gives it
    // to the whole process.
    cpu_set_t m_before;
    // True once the two-core mask has been applied, which is the sign that m_before has to be put
    // back.
    bool m_set = false;
#endif
};

// The settings section the tests read back and, for a stored video, fill in before the window
// opens. It has to be the one the page itself uses, or the checks would look at an empty section.
const QString SECTION = QStringLiteral("trim_clip");

// Lies in the folder that initTestCase hands to install_exception_logging. The file is shared by
// the whole run, so init() removes it, and finding it later means that the present test caused it.
QString _crash_log()
{
    return LOG_DIR + "/latest-crash.log";
}

// A "Running: " line as the runner writes it.
QString _running(const QStringList& args)
{
    // Joins the arguments with spaces and puts double quotes around those that hold a space, so
    // "/a b/clip.mp4" is quoted and "-ss" is not. The tests compare this whole line with the log,
    // which makes the order of the arguments part of the check.
    QStringList shown;
    for (const QString& arg : args) {
        shown << (arg.contains(' ') ? '"' + arg + '"' : arg);
    }
    return "Running: " + shown.join(' ');
}

// For paths compared with the log or the settings, where the page writes them with the platform's
// separators. On Linux the path comes back as it was.
QString _native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// 10 s at 30 fps are 300 pictures, so the frames run from 0 to 299. The tests built on this clip
// and its keyed variants count on that last number.
const test::VideoSpec TEN_SECONDS_30{.rate = "30", .seconds = 10.0};
// Keyframes at 0, 100 and 200.
const test::VideoSpec TEN_SECONDS_30_KEYED{.rate = "30", .seconds = 10.0, .keyint = 100};
// Keyframes at 0, 30, 60 ...
const test::VideoSpec TEN_SECONDS_30_KEYED_30{.rate = "30", .seconds = 10.0, .keyint = 30};
// 2 s at 29.97 fps come to 59.94 frames; the clip holds 60 pictures, 0 to 59.
const test::VideoSpec TWO_SECONDS_2997{.rate = "29.97", .seconds = 2.0};
// 0.04 s at 25 fps is exactly one picture, the shortest clip the slider has to deal with.
const test::VideoSpec ONE_FRAME{.rate = "25", .seconds = 0.04};
// A camera's clip: PCM sound in a MOV, here under an .mp4 name.
const test::VideoSpec CAMERA_PCM{
    .rate = "30", .seconds = 3.0, .audio = true, .suffix = "mov", .audio_codec = "pcm_s16le", .keyint = 30};

} // namespace

// Lets a VideoSpec be a column of a test table, which carries its values through Qt's meta-type
// system. The macro has to stand outside the namespaces, hence the full name.
Q_DECLARE_METATYPE(kvs::test::VideoSpec)

class TestTrimClipTab : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test finds these three by name. It runs initTestCase once before the tests, and init and
    // cleanup around each test function, or around each row where the function has a table. So no
    // row sees the window, folder or settings of another.
    void initTestCase();
    void init();
    void cleanup();

    void builds_empty_and_saves_nothing();
    // A slot ending in _data fills the table for the slot of the same name without the ending,
    // which then runs once per row. The two names have to be changed together.
    void loading_shows_the_whole_range_data();
    void loading_shows_the_whole_range();
    void tool_command_lines_data();
    void tool_command_lines();
    void outputs_never_overwrite_data();
    void outputs_never_overwrite();
    void no_free_output_name_refuses();
    void frame_moves_data();
    void frame_moves();
    void path_field_keeps_its_editing_keys();
    void typing_then_enter_loads_twice();
    void leaving_the_field_after_a_load_keeps_the_range();
    void failed_load_keeps_the_previous_video_data();
    void failed_load_keeps_the_previous_video();
    void stored_video_that_fails_starts_empty_data();
    void stored_video_that_fails_starts_empty();
    void stored_video_whose_probe_hangs();
    void frame_past_the_last_picture();
    void cuts_hold_the_announced_frames_data();
    void cuts_hold_the_announced_frames();
    void cuts_keep_every_stream_data();
    void cuts_keep_every_stream();
    void cut_status_says_what_a_lossless_cut_holds_data();
    void cut_status_says_what_a_lossless_cut_holds();
    void exact_cut_is_remembered_once_changed();
    void variable_rate_steps_through_every_picture();
    void preview_refits_when_the_page_is_resized();
    void export_writes_the_chosen_frame_data();
    void export_writes_the_chosen_frame();
    void page_answers_while_a_run_holds_data();
    void page_answers_while_a_run_holds();

private:
    void _make_window();
    QString _clip(const test::VideoSpec& video_shape, const QString& name = QStringLiteral("clip.mp4"));
    void _load(const QString& path);
    template <class T>
    T* _child(const char* name) const
    {
        // Finds a widget by its object name in the present fixture's window, so _make_window() has
        // to have run. Renaming a widget in the page breaks the tests through these strings.
        return test::child<T>(m_fixture->window.get(), QString::fromLatin1(name));
    }
    TrimClipTab* _tab() const { return m_fixture->window->findChild<TrimClipTab*>(); }
    // Clicks a button and waits for the cut or export it starts to end.
    void _press(const char* button)
    {
        // The wait ends as soon as the page is not working, so a click that starts nothing, as
        // with no video loaded, goes straight through. It also ends on a failed run: callers have
        // to check the log for how the run went.
        QTest::mouseClick(_child<QPushButton>(button), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!_tab()->working(), 60000);
    }
    TrimRangeSlider* _slider() const { return _child<TrimRangeSlider>("trim_slider"); }
    QLineEdit* _edit() const { return _child<PathPicker>("video_picker")->edit(); }
    // An empty log gives a list of one empty string, not an empty list, because that is what
    // splitting an empty text yields. Tests that count lines either wait for text first or compare
    // with an earlier count.
    QStringList _lines() const { return _child<LogPanel>("log_panel")->toPlainText().split('\n'); }
    QString _frames() const { return _child<QLabel>("frame_label")->text(); }
    // Which of `pictures` the preview shows (-1 for none of them).
    int _shown(const QList<QImage>& pictures) const
    {
        // A preview without a picture, as when the label shows a text, has a null pixmap. It is
        // answered with -1 here, before any comparing is tried.
        const QPixmap shown = _child<QLabel>("preview_label")->pixmap();
        return shown.isNull() ? -1 : test::picture_number(pictures, shown.toImage());
    }
    // Every frame of `video` as the preview shows it now.
    QList<QImage> _pictures(const QString& video) const
    {
        // The pictures are decoded at the size of the pixmap on show, so that _shown() compares
        // like with like. The preview therefore has to hold a picture already, and the list is out
        // of date once the preview changes its size.
        return test::decoded_pictures(video, _child<QLabel>("preview_label")->pixmap().size());
    }
    // The last completion line: a trim adds one more line after its own.
    QString _completion() const
    {
        // Searches the whole log and takes the last match, so an earlier run in the same window
        // does not stand in for the present one. With no run completed it is empty, which is what
        // the test of a stopped run checks for.
        const QStringList lines = _lines();
        const QStringList done = lines.filter(QRegularExpression("^(Trim|Frame export) complete: "));
        return done.isEmpty() ? QString() : done.last();
    }
    SettingsSection _saved() const { return m_fixture->reread().section(SECTION); }

    // The frames the log announces for the last cut: first and count.
    std::pair<int, int> _announced() const;
    // Made anew by init() and dropped by cleanup(). The helpers above reach the window, its folder
    // and its settings through it and do not test it for null, so they work only inside a test.
    std::unique_ptr<test::WindowFixture> m_fixture;
};

void TestTrimClipTab::initTestCase()
{
    // Logging is set up first, as the argument of the call, and then the writing of crash logs to
    // LOG_DIR. The tests that expect a crash log depend on both.
    install_exception_logging(configure_logging(), LOG_DIR);
    // Made once up front, so no test's timing includes ffmpeg making fixtures.
    for (const test::VideoSpec& video_shape :
         {TEN_SECONDS_30, TEN_SECONDS_30_KEYED, TEN_SECONDS_30_KEYED_30, TWO_SECONDS_2997, ONE_FRAME}) {
        // Shapes not in this list, CAMERA_PCM among them, are made by the test that asks for them,
        // and that test's time includes the making.
        QVERIFY(QFileInfo::exists(test::make_video(video_shape)));
    }
}

void TestTrimClipTab::init()
{
    // A window with the Trim Clip page as its one tab. The lambda builds the page from the store
    // it is given, so the page reads and writes the settings in the fixture's own folder.
    m_fixture = std::make_unique<test::WindowFixture>(std::vector<TabSpec>{
        {"trim_clip", "Trim Clip", [](SettingsStore& store) -> QWidget* { return new TrimClipTab(store); }, "trim",
         "Trim a video."}});
    QVERIFY(m_fixture->dir.isValid());
    // The log outlives a single test. A file left by an earlier row would satisfy the rows that
    // wait for a crash and fail those that check there is none.
    QFile::remove(_crash_log());
}

void TestTrimClipTab::cleanup()
{
    // Takes the window and the page down now, before the next init() builds its own.
    m_fixture.reset();
}

// Call it after the clip, the taken names and any stored settings are in place: the page reads its
// stored video once the window is up. A check that fails in a helper such as this one by default
// returns from the helper alone, and the calling test goes on.
void TestTrimClipTab::_make_window()
{
    m_fixture->open_shown();
    m_fixture->window->activateWindow();
    // Keyboard focus needs an active window. Without this wait the hasFocus() checks could fail,
    // and keys could be sent before the page is ready for them.
    QVERIFY(QTest::qWaitForWindowActive(m_fixture->window.get()));
}

QString TestTrimClipTab::_clip(const test::VideoSpec& video_shape, const QString& name)
{
    // Gives the test a copy in its own folder. The page writes its outputs beside the clip, so
    // they land there as well and the shared fixture stays as it was made. The name is free of the
    // container: CAMERA_PCM is a MOV that gets the default .mp4 name.
    return test::copy_fixture(test::make_video(video_shape), m_fixture->dir.path(), name);
}

// Loads a video through the page and returns once the log reports it. The page then has its whole
// range selected and frame 0 current, so tests set their own range and frame after this call.
void TestTrimClipTab::_load(const QString& path)
{
    {
        // Not through the typing pause: its reload would reset what a test sets next.
        const QSignalBlocker quiet(_edit());
        _edit()->setText(path);
    }
    // Read off the GUI thread: done once the page says so.
    const auto loads = [this] { return _lines().filter(QRegularExpression("^Loaded ")).size(); };
    // Counted before the read starts: a "Loaded" line from an earlier load would otherwise end the
    // wait at once, with the old video still in place.
    const qsizetype before = loads();
    _tab()->load_video();
    QTRY_VERIFY2(loads() > before, qPrintable(_lines().join('\n')));
    // The log line says that a video was loaded, this that it was the one asked for. The page
    // keeps absolute paths, hence the conversion before the comparison.
    QCOMPARE(_tab()->info()->path, QFileInfo(path).absoluteFilePath());
}

void TestTrimClipTab::builds_empty_and_saves_nothing()
{
    _make_window();
    QCOMPARE(_frames(), QStringLiteral("Trim start: 0/0 | Trim end: 0/0 | Current: 0/0"));
    QCOMPARE(_child<QLabel>("preview_label")->text(), QStringLiteral("No preview"));
    QCOMPARE(_child<QLabel>("preview_label")->minimumHeight(), 420);
    QCOMPARE(_child<LogPanel>("log_panel")->toPlainText(), QString());
    QVERIFY(!_tab()->info());
    QCOMPARE(_tab()->timestamp(), 0.0);
    // Opening the page alone must not write a settings file; the first change, made by the click
    // below, does.
    QVERIFY(!QFileInfo::exists(m_fixture->settings_path()));

    // Without a video the buttons only move the slider, save and relabel.
    QTest::mouseClick(_child<QPushButton>("last_button"), Qt::LeftButton);
    // The slider's range without a video is 0 to 1, so ">>" goes to frame 1. The label said 0/0
    // until the slider moved and from here on shows the slider's real range.
    QCOMPARE(_frames(), QStringLiteral("Trim start: 0/1 | Trim end: 1/1 | Current: 1/1"));
    QCOMPARE(_saved().integer("current_frame", -1), 1);
    _press("trim_button");
    _press("export_button");
    QCOMPARE(_child<LogPanel>("log_panel")->toPlainText(), QString());
}

void TestTrimClipTab::loading_shows_the_whole_range_data()
{
    // The last frame is the number of pictures less one: 10 s at 30 fps make 300 and end on 299, 4
    // s at 25 fps make 100 and end on 99.
    QTest::addColumn<test::VideoSpec>("video_shape");
    QTest::addColumn<int>("last");
    QTest::addColumn<QString>("loaded");
    QTest::newRow("ten seconds at 30 fps") << TEN_SECONDS_30 << 299 << "Loaded clip.mp4: 64x48, 30.000 fps";
    QTest::newRow("29.97 fps") << TWO_SECONDS_2997 << 59 << "Loaded clip.mp4: 64x48, 29.970 fps";
    // One picture would give a range from 0 to 0, which leaves no room for a start before an end.
    // The slider therefore goes to 1, although there is no picture 1.
    QTest::newRow("a single frame spans 0 to 1") << ONE_FRAME << 1 << "Loaded clip.mp4: 64x48, 25.000 fps";
    // The container's length would count one frame more than there are pictures.
    QTest::newRow("mkv ends on its last picture")
        << test::VideoSpec{.rate = "25", .seconds = 4.0, .audio = true, .suffix = "mkv"} << 99
        << "Loaded clip.mkv: 64x48, 25.000 fps";
    QTest::newRow("ts ends on its last picture")
        << test::VideoSpec{.rate = "25", .seconds = 4.0, .audio = true, .suffix = "ts"} << 99
        << "Loaded clip.ts: 64x48, 25.000 fps";
}

void TestTrimClipTab::loading_shows_the_whole_range()
{
    QFETCH(test::VideoSpec, video_shape);
    QFETCH(int, last);
    QFETCH(QString, loaded);
    const QString clip = _clip(video_shape, "clip." + video_shape.suffix);
    _make_window();
    // A frame set before the load does not survive it.
    _slider()->setCurrentValue(1);
    _load(clip);

    const QString l = QString::number(last);
    QCOMPARE(_frames(), "Trim start: 0/" + l + " | Trim end: " + l + "/" + l + " | Current: 0/" + l);
    QCOMPARE(_child<QPushButton>("export_button")->text(), QStringLiteral("  Export frame 0"));
    QCOMPARE(_slider()->minimum(), 0);
    QCOMPARE(_slider()->maximum(), last);
    QCOMPARE(_lines().last(), loaded);
    const SettingsSection saved = _saved();
    QCOMPARE(saved.text("video_path"), _native(clip));
    // The -1 is what a key that was not saved reads as. No frame has that number, so an unsaved
    // start cannot pass for a start at 0.
    QCOMPARE(saved.integer("trim_start_frame", -1), 0);
    QCOMPARE(saved.integer("trim_end_frame", -1), last);
    QCOMPARE(saved.integer("current_frame", -1), 0);
    // The picture comes some time after the "Loaded" line, so it has to be waited for.
    QTRY_VERIFY(!_child<QLabel>("preview_label")->pixmap().isNull());
    // The preview comes down a pipe: no picture file anywhere another user could meet it.
    QVERIFY(!QFileInfo::exists(QDir::temp().filePath("kvth_trim_preview.jpg")));
    QVERIFY(!QFileInfo::exists(QDir(private_temp_dir()).filePath("kvth_trim_preview.jpg")));
    // The last frame is a picture too.
    QTest::mouseClick(_child<QPushButton>("last_button"), Qt::LeftButton);
    // Leaves out the single-frame clip: its last slider value is 1 and its picture count 1, and 1
    // + 1 is not 1, since slider value 1 has no picture to show. For 300 pictures 299 + 1 matches,
    // and the last one is checked.
    if (last + 1 == _tab()->frames().count()) {
        QTRY_VERIFY(!_child<QLabel>("preview_label")->pixmap().isNull());
        QVERIFY(_lines().filter("Preview failed").isEmpty());
    }
}

void TestTrimClipTab::tool_command_lines_data()
{
    QTest::addColumn<test::VideoSpec>("video_shape");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QList<int>>("frames");  // start, end, current
    QTest::addColumn<QStringList>("middle"); // the arguments between the input and the output
    QTest::addColumn<QString>("seek");
    QTest::addColumn<QString>("output");
    // Both times follow from the frame numbers: the start is 30 / 30 fps = 1 s, the length (60 -
    // 30) / 30 = 1 s. The filter counts packets from 0 and drops those from 30 on, so 30 frames
    // remain and frame 60 itself is not among them. The backslash keeps the comma from being read
    // as the separator between two filters.
    QTest::newRow("trim 30 to 60 at 30 fps, from a keyframe")
        << TEN_SECONDS_30_KEYED_30 << "trim" << QList<int>{30, 60, 45}
        << QStringList{"-map", "0", "-t", "1.000000", "-bsf:v", "noise=drop=gte(n\\,30)", "-c", "copy"} << "1.000000"
        << "clip_trimmed.mp4";
    // The keyframes are at 0, 100 and 200, so a copy meant to start at 30 has to start at 0. It
    // then runs to the same end: 60 / 30 = 2 s and 60 packets, not the 30 that were chosen.
    QTest::newRow("trim 30 to 60 at 30 fps, lossless from the keyframe before")
        << TEN_SECONDS_30_KEYED << "trim" << QList<int>{30, 60, 45}
        << QStringList{"-map", "0", "-t", "2.000000", "-bsf:v", "noise=drop=gte(n\\,60)", "-c", "copy"} << "0.000000"
        << "clip_trimmed.mp4";
    // The same cut as in the first row with the sound encoded. "-c copy" covers the streams as a
    // whole, and "-c:a aac" after it overrides it for the sound, because ffmpeg takes the last
    // option that matches a stream. The two must stay in this order.
    QTest::newRow("PCM sound cannot be copied into an .mp4: AAC")
        << CAMERA_PCM << "trim" << QList<int>{30, 60, 45}
        << QStringList{"-map", "0",    "-t",   "1.000000", "-bsf:v", "noise=drop=gte(n\\,30)",
                       "-c",   "copy", "-c:a", "aac",      "-b:a",   "192k"}
        << "1.000000"
        << "clip_trimmed.mp4";
    // 45 / 29.97 = 1.5015015 s, written with six decimals as 1.501502.
    QTest::newRow("export frame 45 at 29.97 fps")
        << TWO_SECONDS_2997 << "export" << QList<int>{0, 59, 45}
        << QStringList{"-vframes", "1", "-q:v", "4", "-update", "1"} << "1.501502"
        << "clip_export_frame.jpg";
    // An export takes the current frame wherever it is: frame 0 lies outside 100 to 200 and is not
    // moved into the range, so the seek is to 0.
    QTest::newRow("export of a current frame outside the range")
        << TEN_SECONDS_30 << "export" << QList<int>{100, 200, 0}
        << QStringList{"-vframes", "1", "-q:v", "4", "-update", "1"} << "0.000000"
        << "clip_export_frame.jpg";
}

void TestTrimClipTab::tool_command_lines()
{
    QFETCH(test::VideoSpec, video_shape);
    QFETCH(QString, action);
    QFETCH(QList<int>, frames);
    QFETCH(QStringList, middle);
    QFETCH(QString, seek);
    QFETCH(QString, output);
    const QString clip = _clip(video_shape);
    _make_window();
    _load(clip);
    _slider()->setValues(frames[0], frames[1]);
    // Set after the range, because setValues() can move the current frame too: after a load,
    // setValues(30, 60) leaves it on 30. The other way round, the frame the row asks for could be
    // lost. setCurrentValue() itself accepts a frame outside the range.
    _slider()->setCurrentValue(frames[2]);
    _press(action == "trim" ? "trim_button" : "export_button");

    const QString out = _native(m_fixture->dir.filePath(output));
    // Written under a temporary name in the output's container, renamed once whole.
    const QStringList args = QStringList{ResourceLocator().ffmpeg(), "-y", "-ss", seek, "-i", _native(clip)} + middle
        + QStringList{"-f", action == "trim" ? "mp4" : "image2", out + ".kvs-part"};
    const QStringList lines = _lines();
    // Looks for the complete command as one log line, so an argument added, dropped or moved in
    // the page shows up here.
    QVERIFY2(lines.contains(_running(args)), qPrintable(lines.join('\n')));
    QCOMPARE(_completion(), (action == "trim" ? "Trim complete: " : "Frame export complete: ") + out);
    QVERIFY(QFileInfo(out).size() > 0);
    // The temporary name must be gone: the finished file was renamed, not copied.
    QVERIFY(!QFileInfo::exists(out + ".kvs-part"));
    if (action == "trim") {
        QCOMPARE(get_video_info(out).audio_codecs, video_shape.audio ? QStringList{"aac"} : QStringList());
        // The note has to appear for the PCM clip and must not appear for the others. Comparing
        // with the audio flag works because CAMERA_PCM is the one clip with sound in this table; a
        // row whose sound can be copied would need a column of its own.
        QCOMPARE(lines.contains("Sound: pcm_s16le cannot be copied into MP4; encoding it to AAC 192k"),
                 video_shape.audio);
    }
}

void TestTrimClipTab::outputs_never_overwrite_data()
{
    QTest::addColumn<QString>("video");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("output");
    // The first free number is taken, in brackets before the suffix: with the plain name in use it
    // is (1), with that one in use as well it is (2).
    QTest::newRow("trimmed name taken") << "clip.mp4"
                                        << "trim" << QStringList{"clip_trimmed.mp4"} << "clip_trimmed (1).mp4";
    QTest::newRow("trimmed name and its first number taken")
        << "clip.mp4"
        << "trim" << QStringList{"clip_trimmed.mp4", "clip_trimmed (1).mp4"} << "clip_trimmed (2).mp4";
    QTest::newRow("exported name taken") << "clip.mp4"
                                         << "export" << QStringList{"clip_export_frame.jpg"}
                                         << "clip_export_frame (1).jpg";
    // Only the last suffix comes off the clip's name, so "take.2.mp4" gives the stem "take.2". In
    // the next two rows the dot starts or ends the name, which leaves no suffix to remove, and the
    // whole name is the stem.
    QTest::newRow("inner dots stay in the stem") << "take.2.mp4"
                                                 << "export" << QStringList{} << "take.2_export_frame.jpg";
    QTest::newRow("a leading dot is no suffix") << ".mp4"
                                                << "export" << QStringList{} << ".mp4_export_frame.jpg";
    QTest::newRow("a trailing dot is no suffix") << "clip."
                                                 << "export" << QStringList{} << "clip._export_frame.jpg";
    // ffmpeg's image output reads %d in a file name as a place for a number. The name has to come
    // out letter for letter, which the "-update 1" of the export command sees to.
    QTest::newRow("a percent sign is no pattern") << "clip%d.mp4"
                                                  << "export" << QStringList{} << "clip%d_export_frame.jpg";
}

void TestTrimClipTab::outputs_never_overwrite()
{
    QFETCH(QString, video);
    QFETCH(QString, action);
    QFETCH(QStringList, taken);
    QFETCH(QString, output);
    for (const QString& name : taken) {
        // The files that take the names are empty, so a size of 0 after the run shows that nothing
        // was written into them.
        test::make_file(m_fixture->dir.filePath(name));
    }
    const QString clip = _clip(TEN_SECONDS_30, video);
    _make_window();
    _load(clip);
    _press(action == "trim" ? "trim_button" : "export_button");

    const QString out = _native(m_fixture->dir.filePath(output));
    QCOMPARE(_completion(), (action == "trim" ? "Trim complete: " : "Frame export complete: ") + out);
    QVERIFY(QFileInfo(out).size() > 0);
    for (const QString& name : taken) {
        QCOMPARE(QFileInfo(m_fixture->dir.filePath(name)).size(), 0);
    }
    // Hidden files are listed too, because the clip called ".mp4" is one on Unix and would be left
    // out of the count.
    const QStringList entries = QDir(m_fixture->dir.path()).entryList(QDir::Files | QDir::Hidden);
    // An exact count also catches leftovers such as a temporary file. With two names taken it has
    // to be 2 + 3 = 5.
    QCOMPARE(entries.size(), taken.size() + 3); // the clip, the settings file, the output
}

void TestTrimClipTab::no_free_output_name_refuses()
{
    const QString clip = _clip(TEN_SECONDS_30);
    test::make_file(m_fixture->dir.filePath("clip_export_frame.jpg"));
    // Takes the plain name and the numbers 1 to 9999, which are as many as the page tries. One
    // free number among them would be used, and the export would go ahead.
    for (int index = 1; index <= 9999; ++index) {
        test::make_file(m_fixture->dir.filePath(QStringLiteral("clip_export_frame (%1).jpg").arg(index)));
    }
    _make_window();
    _load(clip);
    _press("export_button");

    QCOMPARE(_lines().last(), QStringLiteral("No free output name for clip_export_frame.jpg."));
    // "-q:v 4" is part of the export's command line, so its absence from the log shows that the
    // export was not started.
    QVERIFY(!_lines().join('\n').contains("-q:v 4"));
    QCOMPARE(QFileInfo(m_fixture->dir.filePath("clip_export_frame.jpg")).size(), 0);
    QCOMPARE(QFileInfo(m_fixture->dir.filePath("clip_export_frame (9999).jpg")).size(), 0);
    // The search has to end at 9999 and not go on to five digits.
    QVERIFY(!QFileInfo::exists(m_fixture->dir.filePath("clip_export_frame (10000).jpg")));
}

void TestTrimClipTab::frame_moves_data()
{
    // The rows use the clip with keyframes at 0, 100 and 200; the Alt rows depend on those places.
    // Shift moves by ten frames and stops at the ends of the video: 5 - 10 gives 0, and 295 + 10
    // gives 299.
    QTest::addColumn<QString>("input");     // a button's object name, or "key:" and a key sequence
    QTest::addColumn<QList<int>>("before"); // start, end, current
    QTest::addColumn<QList<int>>("after");
    QTest::addColumn<QString>("line"); // the log line it adds, if any
    // A 300-frame video: 0 to 299.
    QTest::newRow("<< jumps to 0, outside the range")
        << "first_button" << QList<int>{100, 200, 150} << QList<int>{100, 200, 0} << "";
    QTest::newRow(">> jumps to the last")
        << "last_button" << QList<int>{100, 200, 150} << QList<int>{100, 200, 299} << "";
    QTest::newRow("> on the last frame keeps it")
        << "next_button" << QList<int>{0, 299, 299} << QList<int>{0, 299, 299} << "";
    QTest::newRow("< on frame 0 keeps it") << "previous_button" << QList<int>{0, 299, 0} << QList<int>{0, 299, 0} << "";
    QTest::newRow("> steps forward") << "next_button" << QList<int>{100, 200, 150} << QList<int>{100, 200, 151} << "";
    QTest::newRow("Left") << "key:Left" << QList<int>{100, 200, 150} << QList<int>{100, 200, 149} << "";
    QTest::newRow("Right") << "key:Right" << QList<int>{100, 200, 150} << QList<int>{100, 200, 151} << "";
    QTest::newRow("Right on the last frame") << "key:Right" << QList<int>{0, 299, 299} << QList<int>{0, 299, 299} << "";
    QTest::newRow("Shift+Left") << "key:Shift+Left" << QList<int>{100, 200, 150} << QList<int>{100, 200, 140} << "";
    QTest::newRow("Shift+Left clamps at 0") << "key:Shift+Left" << QList<int>{0, 200, 5} << QList<int>{0, 200, 0} << "";
    QTest::newRow("Shift+Right") << "key:Shift+Right" << QList<int>{100, 200, 150} << QList<int>{100, 200, 160} << "";
    QTest::newRow("Shift+Right clamps at the last")
        << "key:Shift+Right" << QList<int>{0, 299, 295} << QList<int>{0, 299, 299} << "";
    QTest::newRow("Home") << "key:Home" << QList<int>{100, 200, 150} << QList<int>{100, 200, 0} << "";
    QTest::newRow("End") << "key:End" << QList<int>{100, 200, 150} << QList<int>{100, 200, 299} << "";
    QTest::newRow("Alt+Right to the next keyframe")
        << "key:Alt+Right" << QList<int>{0, 299, 150} << QList<int>{0, 299, 200} << "";
    QTest::newRow("Alt+Right from a keyframe")
        << "key:Alt+Right" << QList<int>{0, 299, 100} << QList<int>{0, 299, 200} << "";
    // There is no keyframe after 250, as the last is at 200. The frame stays put and does not jump
    // to the end of the video.
    QTest::newRow("Alt+Right past the last keyframe stays")
        << "key:Alt+Right" << QList<int>{0, 299, 250} << QList<int>{0, 299, 250} << "";
    QTest::newRow("Alt+Left to the keyframe before")
        << "key:Alt+Left" << QList<int>{0, 299, 150} << QList<int>{0, 299, 100} << "";
    QTest::newRow("Alt+Left from a keyframe")
        << "key:Alt+Left" << QList<int>{0, 299, 100} << QList<int>{0, 299, 0} << "";
    QTest::newRow("Alt+Left on frame 0 stays")
        << "key:Alt+Left" << QList<int>{0, 299, 0} << QList<int>{0, 299, 0} << "";
    QTest::newRow("I marks the start") << "key:I" << QList<int>{100, 200, 150} << QList<int>{150, 200, 150} << "";
    QTest::newRow("O marks the end") << "key:O" << QList<int>{100, 200, 150} << QList<int>{100, 150, 150} << "";
    // The start has to be strictly before the end, so a current frame equal to the end is refused
    // as well. A refusal changes no frame and adds one line to the log.
    QTest::newRow("I on the end handle refuses") << "key:I" << QList<int>{100, 200, 200} << QList<int>{100, 200, 200}
                                                 << "Start handle must be before end handle.";
    QTest::newRow("I past the end refuses") << "key:I" << QList<int>{100, 200, 250} << QList<int>{100, 200, 250}
                                            << "Start handle must be before end handle.";
    QTest::newRow("O on the start handle refuses") << "key:O" << QList<int>{100, 200, 100} << QList<int>{100, 200, 100}
                                                   << "End handle must be after start handle.";
    QTest::newRow("O before the start refuses")
        << "key:O" << QList<int>{100, 200, 0} << QList<int>{100, 200, 0} << "End handle must be after start handle.";
}

void TestTrimClipTab::frame_moves()
{
    QFETCH(QString, input);
    QFETCH(QList<int>, before);
    QFETCH(QList<int>, after);
    QFETCH(QString, line);
    const QString clip = _clip(TEN_SECONDS_30_KEYED);
    _make_window();
    _load(clip);
    _slider()->setValues(before[0], before[1]);
    _slider()->setCurrentValue(before[2]);
    // Taken after the load and the setup, so that what is compared at the end is just what the key
    // or the button added.
    const QStringList lines_before = _lines();

    if (input.startsWith("key:")) {
        // The frame keys work for the page when it has the focus; the path field would keep them
        // for editing its text.
        _tab()->setFocus();
        QVERIFY(_tab()->hasFocus());
        // Skips the four characters of "key:", so "key:Alt+Right" is sent as Alt+Right.
        QTest::keySequence(_tab(), QKeySequence(input.mid(4)));
    } else {
        QTest::mouseClick(_child<QPushButton>(input.toLatin1().constData()), Qt::LeftButton);
    }

    TrimRangeSlider* slider = _slider();
    // The slider, the label, the export button and the saved settings are all compared with the
    // same three numbers. They are separate copies of one state, and a move that forgets to update
    // one of them fails here.
    QCOMPARE((QList<int>{slider->start_value(), slider->end_value(), slider->current_value()}), after);
    const QString c = QString::number(after[2]);
    QCOMPARE(_frames(),
             QStringLiteral("Trim start: %1/299 | Trim end: %2/299 | Current: %3/299")
                 .arg(after[0])
                 .arg(after[1])
                 .arg(after[2]));
    QCOMPARE(_child<QPushButton>("export_button")->text(), "  Export frame " + c);
    const SettingsSection saved = _saved();
    QCOMPARE((QList<int>{int(saved.integer("trim_start_frame", -1)), int(saved.integer("trim_end_frame", -1)),
                         int(saved.integer("current_frame", -1))}),
             after);
    // The lines past the earlier count are the new ones. A row without a line expects none, so a
    // move that logs something unasked fails too.
    QStringList added = _lines().mid(lines_before.size());
    QCOMPARE(added, line.isEmpty() ? QStringList{} : QStringList{line});
}

void TestTrimClipTab::path_field_keeps_its_editing_keys()
{
    const QString clip = _clip(TEN_SECONDS_30);
    _make_window();
    _load(clip);
    _slider()->setCurrentValue(150);
    QLineEdit* edit = _edit();
    edit->setFocus();
    edit->setCursorPosition(3);
    QTest::keyClick(edit, Qt::Key_Left);
    QTest::keyClick(edit, Qt::Key_Home);
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClick(edit, Qt::Key_I);
    QCOMPARE(edit->text(), clip + "i");
    QCOMPARE(_slider()->current_value(), 150);
    QCOMPARE(_slider()->start_value(), 0);
}

void TestTrimClipTab::typing_then_enter_loads_twice()
{
    const QString clip = _clip(TEN_SECONDS_30);
    _make_window();
    const auto loads = [this] { return int(_lines().filter("Loaded clip.mp4").size()); };
    QLineEdit* edit = _edit();
    edit->setFocus();
    QTest::keyClicks(edit, clip);
    QPushButton* trim = _child<QPushButton>("trim_button");
    // The button is usable before Enter, which makes its being disabled afterwards the work of
    // Enter.
    QVERIFY(trim->isEnabled());
    QTest::keyClick(edit, Qt::Key_Return);
    // Enter starts reading at once (the cut waits for it); the typing pause reads the path
    // once more, and an answer that a newer read overtakes is dropped.
    QVERIFY(!trim->isEnabled());
    // Waits for a loaded video and for the button to come back, as a later read may still be
    // running when the first line appears.
    QTRY_VERIFY(loads() >= 1 && trim->isEnabled());
    // One or two lines are both right: Enter and the typing pause each start a read, and the first
    // adds no line if the second overtakes it.
    QVERIFY(loads() <= 2);
    QCOMPARE(_tab()->info()->path, clip);
}

void TestTrimClipTab::leaving_the_field_after_a_load_keeps_the_range()
{
    const QString clip = _clip(TEN_SECONDS_30_KEYED_30);
    _make_window();
    const auto loads = [this] { return int(_lines().filter("Loaded clip.mp4").size()); };
    QLineEdit* edit = _edit();
    edit->setFocus();
    QTest::keyClicks(edit, clip);
    QTRY_COMPARE(loads(), 1); // the typing pause

    // The slider takes no focus: the field still has it when a button is clicked.
    _slider()->setValues(30, 60);
    QVERIFY(edit->hasFocus());
    // The click takes the focus from the field, which ends the editing there. That must not load
    // the same path again, because a load resets the range to the whole video.
    _press("trim_button");
    QVERIFY(!edit->hasFocus());
    QCOMPARE(loads(), 1);
    // Frame 30 at 30 fps is 1 s and a keyframe, so the cut starts where it was set. With the range
    // reset by a second load it would start at 0.
    QVERIFY(_lines().filter("Running: ").first().contains(" -ss 1.000000 "));
    QCOMPARE(_completion(), "Trim complete: " + _native(m_fixture->dir.filePath("clip_trimmed.mp4")));

    // A click on the preview moves the focus to the page, whose keys then work.
    edit->setFocus();
    QTest::mouseClick(_child<QLabel>("preview_label"), Qt::LeftButton);
    QVERIFY(_tab()->hasFocus());
    QTest::keySequence(_tab(), QKeySequence(Qt::Key_Right));
    // setValues(30, 60) had brought the current frame to 30, so one step to the right gives 31.
    QCOMPARE(_slider()->current_value(), 31);
    QCOMPARE(_slider()->start_value(), 30);
    QCOMPARE(loads(), 1);
}

void TestTrimClipTab::failed_load_keeps_the_previous_video_data()
{
    QTest::addColumn<QString>("name");
    // True where the path gets as far as the probe, which then fails with an exit code and ends in
    // the crash log. False where the page turns the path down itself, with a line in its own log.
    QTest::addColumn<bool>("crash");
    QTest::newRow("nothing at the path") << "missing.mp4" << false;
    QTest::newRow("not a video") << "notes.mp4" << true;
    QTest::newRow("a folder") << "folder" << true;
    QTest::newRow("a named pipe, which would hold the probe and the window") << "pipe.mp4" << false;
}

void TestTrimClipTab::failed_load_keeps_the_previous_video()
{
    QFETCH(QString, name);
    QFETCH(bool, crash);
    const QString clip = _clip(TEN_SECONDS_30);
    test::make_file(m_fixture->dir.filePath("notes.mp4"), "not a video\n");
    QVERIFY(QDir(m_fixture->dir.path()).mkdir("folder"));
    // The pipe has no writer, so a program opening it to read would wait. It is made in each row,
    // along with the notes and the folder, and the row's name picks which one is tried.
    QCOMPARE(QProcess::execute("mkfifo", {m_fixture->dir.filePath("pipe.mp4")}), 0);
    _make_window();
    _load(clip);
    _slider()->setValues(30, 60);

    // Through the typing pause, as an event-loop handler.
    _edit()->setText(m_fixture->dir.filePath(name));
    // Each branch waits for its own sign that the load is over, since the read starts only after
    // the typing pause. The checks below it hold for both.
    if (crash) {
        QTRY_VERIFY(QFileInfo::exists(_crash_log()));
        QVERIFY(test::read_text(_crash_log()).startsWith("Unhandled exception from main thread\n\n"));
        QVERIFY(test::read_text(_crash_log()).contains("Command failed with exit code "));
    } else {
        QTRY_COMPARE(_lines().last(), QStringLiteral("Select a valid video."));
        QVERIFY(!QFileInfo::exists(_crash_log()));
    }
    QVERIFY(m_fixture->window->isVisible());
    QCOMPARE(_tab()->info()->path, clip);
    // The failed load must leave the range alone. The current frame is 30 because setValues(30,
    // 60) moved it there from 0.
    QCOMPARE(_frames(), QStringLiteral("Trim start: 30/299 | Trim end: 60/299 | Current: 30/299"));
    // The setting still names the clip that works, although the field shows the other path, so the
    // next start would open the clip.
    QCOMPARE(_saved().text("video_path"), _native(clip));
    // The page goes on working with the video it has.
    QTest::mouseClick(_child<QPushButton>("next_button"), Qt::LeftButton);
    QCOMPARE(_frames(), QStringLiteral("Trim start: 30/299 | Trim end: 60/299 | Current: 31/299"));
}

void TestTrimClipTab::stored_video_that_fails_starts_empty_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("crash");
    QTest::newRow("not a video") << "notes.mp4"
                                 << "Could not load notes.mp4: Command failed with exit code " << true;
    QTest::newRow("gone since") << "gone.mp4"
                                << "Select a valid video." << false;
    QTest::newRow("a named pipe, which would hold the start for good") << "pipe.mp4"
                                                                       << "Select a valid video." << false;
}

void TestTrimClipTab::stored_video_that_fails_starts_empty()
{
    QFETCH(QString, name);
    QFETCH(QString, line);
    QFETCH(bool, crash);
    test::make_file(m_fixture->dir.filePath("notes.mp4"), "not a video\n");
    QCOMPARE(QProcess::execute("mkfifo", {m_fixture->dir.filePath("pipe.mp4")}), 0);
    const QString stored = m_fixture->dir.filePath(name);
    {
        // Writes the settings file before the window exists, as an earlier session would have left
        // it. The inner block ends this store's life before the page opens its own on the same
        // file.
        SettingsStore store(m_fixture->settings_path());
        SettingsSection section = store.section(SECTION);
        section.set_text("video_path", stored);
        store.write_section(SECTION, section);
    }
    _make_window();
    QVERIFY(m_fixture->window->isVisible());
    // The stored video is read after the window shows.
    QTRY_VERIFY(!_child<LogPanel>("log_panel")->toPlainText().isEmpty());
    const QStringList lines = _lines();
    // Exactly one line: the failure is told once, and no "Loaded" line follows it.
    QCOMPARE(lines.size(), 1);
    // Compared by its beginning, because the message for a failed probe goes on with the exit code
    // and more.
    QVERIFY2(lines.first().startsWith(line), qPrintable(lines.first()));
    // One check serves both kinds of row: the header has to be there where a crash is expected and
    // must not be there otherwise.
    QCOMPARE(test::read_text(_crash_log()).startsWith("Unhandled exception from main thread\n\n"), crash);
    QVERIFY(!_tab()->info());
    // The path stays in the field and, as checked below, in the settings. A video that cannot be
    // read at one start is not forgotten for the next.
    QCOMPARE(_edit()->text(), stored);
    QCOMPARE(_frames(), QStringLiteral("Trim start: 0/0 | Trim end: 0/0 | Current: 0/0"));
    QCOMPARE(_child<QLabel>("preview_label")->text(), QStringLiteral("No preview"));
    QCOMPARE(_saved().text("video_path"), stored);
}

void TestTrimClipTab::stored_video_whose_probe_hangs()
{
    // Has to be in place before the window opens, as the page probes its stored video soon after,
    // and lives until the test ends.
    const test::StandInProbe stand_in;
    const QString stored = m_fixture->dir.filePath(QStringLiteral("hang.mp4"));
    // An ordinary file gets past the check that turns away missing paths and pipes, so the load
    // goes on to the probe.
    test::make_file(stored);
    {
        SettingsStore store(m_fixture->settings_path());
        SettingsSection section = store.section(SECTION);
        section.set_text("video_path", stored);
        store.write_section(SECTION, section);
    }
    _make_window();
    QVERIFY(m_fixture->window->isVisible());
    // Waits until the probe is known to hang. Ticks counted earlier could fall before it had even
    // started and would prove nothing.
    QTRY_VERIFY(test::StandInProbe::hung_pid(stored) != 0);

    // The GUI thread keeps serving its timers while ffprobe hangs.
    int ticks = 0;
    // A 20 ms timer runs in the GUI thread's event loop and stands still whenever that thread is
    // blocked. Three ticks while the probe hangs show that the wait for it takes place elsewhere.
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    ticker.start(20);
    QTRY_VERIFY(ticks >= 3);
    QVERIFY(!_tab()->info());

    // The page gives up on the probe after 15 s. The usual wait of these macros is shorter than
    // that, so 25 s are allowed here.
    QTRY_COMPARE_WITH_TIMEOUT(_lines().first(),
                              QStringLiteral("Could not load hang.mp4: ffprobe did not answer within 15 s for %1.")
                                  .arg(QDir::toNativeSeparators(stored)),
                              25000);
    // Giving up has to end the hung process too, or it would stay behind after the page has moved
    // on.
    QVERIFY(!test::process_alive(test::StandInProbe::hung_pid(stored)));
    QVERIFY(!_tab()->info());
    QCOMPARE(_frames(), QStringLiteral("Trim start: 0/0 | Trim end: 0/0 | Current: 0/0"));
}

void TestTrimClipTab::frame_past_the_last_picture()
{
    // One second of pictures, three of sound: the frames are the 25 pictures, not the length.
    const QString clip = test::copy_fixture(test::make_video_with_long_sound({.rate = "25", .seconds = 1.0}, 3.0),
                                            m_fixture->dir.path(), "clip.mp4");
    _make_window();
    _load(clip);
    // 1 s at 25 fps gives the pictures 0 to 24. Taken from the 3 s of sound, the length would
    // count 75 frames, and most of them would have no picture.
    QCOMPARE(_slider()->maximum(), 24);
    QLabel* preview = _child<QLabel>("preview_label");
    // Needed before _pictures(), which takes the size to decode at from the pixmap on show.
    QTRY_VERIFY(!preview->pixmap().isNull());

    // The last frame shows and exports its picture.
    const QList<QImage> pictures = _pictures(clip);
    QCOMPARE(pictures.size(), 25);
    QTRY_COMPARE(_shown(pictures), 0);
    QTest::mouseClick(_child<QPushButton>("last_button"), Qt::LeftButton);
    QTRY_COMPARE(_shown(pictures), 24);
    _press("export_button");
    QCOMPARE(_completion(), "Frame export complete: " + _native(m_fixture->dir.filePath("clip_export_frame.jpg")));
    QVERIFY(QFileInfo(m_fixture->dir.filePath("clip_export_frame.jpg")).size() > 0);
    QVERIFY(_lines().filter("Preview failed").isEmpty());
}

std::pair<int, int> TestTrimClipTab::_announced() const
{
    // A line such as "Starts at frame 100 (00:04.000), 50 frames, 2.000 s." gives the pair 100 and
    // 50. The anchors at both ends make the whole line match, so a change to its wording in the
    // page has to be made here too.
    static const QRegularExpression pattern("^Starts at frame (\\d+) \\([0-9:.]+\\), (\\d+) frames, [0-9.]+ s\\.$");
    // Stops at the first line that matches, which fits a window that has run a single cut, as in
    // the test that calls this. Without such a line the pair is -1 and -1, which no cut announces.
    for (const QString& line : _lines()) {
        const QRegularExpressionMatch match = pattern.match(line);
        if (match.hasMatch()) {
            return {match.captured(1).toInt(), match.captured(2).toInt()};
        }
    }
    return {-1, -1};
}

void TestTrimClipTab::cuts_hold_the_announced_frames_data()
{
    QTest::addColumn<test::VideoSpec>("video_shape");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<bool>("exact");
    QTest::addColumn<int>("keyframe"); // where a lossless cut starts
    // 12 s at 25 fps with sound: 300 frames.
    struct Spacing
    {
        const char* name;
        int keyint;
        bool bframes;
        QList<std::pair<int, int>> on;  // start on a keyframe, end
        QList<std::pair<int, int>> off; // start after one, end
        // The keyframe before each start in `off`, where a lossless cut has to begin. It has no
        // use where `off` is empty.
        int off_keyframe;
    };
    // Keyframes every 50 frames put the one before 125 at 100. With one every 250 frames, 250 is
    // itself a keyframe, and 40 has to go back to 0.
    const Spacing spacings[] = {
        {"every frame a keyframe", 1, false, {{30, 80}}, {}, 0},
        {"a keyframe every 2 s with B-frames", 50, true, {{100, 180}, {100, 150}}, {{125, 181}}, 100},
        {"a keyframe every 10 s with B-frames", 250, true, {{250, 290}}, {{40, 123}}, 0},
    };
    // WebM: VP8 and Opus, which an exact cut cannot encode as H.264 and AAC.
    const Spacing webm_spacing{"a keyframe every 2 s", 50, false, {{100, 150}}, {{125, 181}}, 100};
    for (const char* suffix : {"mp4", "mkv", "mov", "ts", "webm"}) {
        const bool webm = qstrcmp(suffix, "webm") == 0;
        // The same loop runs over either table: a span of one entry for WebM, or the three
        // spacings for the other containers. Those three hold six ranges, so each container other
        // than WebM gets twelve rows over the two modes, and WebM gets four.
        for (const Spacing& spacing : webm ? std::span(&webm_spacing, 1) : std::span(spacings)) {
            // Large enough for neighbouring frames to differ in the picture.
            const test::VideoSpec shape{.width = 160,
                                        .height = 120,
                                        .rate = "25",
                                        .seconds = 12.0,
                                        .audio = true,
                                        .suffix = suffix,
                                        .keyint = spacing.keyint,
                                        .bframes = spacing.bframes};
            for (const bool exact : {false, true}) {
                const char* mode = exact ? "exact" : "lossless";
                for (const auto& [start, end] : spacing.on) {
                    QTest::addRow("%s, %s, on a keyframe %d..%d, %s", suffix, spacing.name, start, end, mode)
                        << shape << start << end << exact << start;
                }
                // The keyframe column matters to the lossless rows; an exact cut starts at its own
                // start frame whatever that column says.
                for (const auto& [start, end] : spacing.off) {
                    QTest::addRow("%s, %s, off a keyframe %d..%d, %s", suffix, spacing.name, start, end, mode)
                        << shape << start << end << exact << spacing.off_keyframe;
                }
            }
        }
    }
}

void TestTrimClipTab::cuts_hold_the_announced_frames()
{
    QFETCH(test::VideoSpec, video_shape);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(bool, exact);
    QFETCH(int, keyframe);
    const QString clip = _clip(video_shape, "clip." + video_shape.suffix);
    // An encode on few cores holds fewer pictures, which once cut its sound short.
    std::optional<TwoCores> few_cores;
    // The cores have to be cut down before the page starts ffmpeg, which takes over the mask. The
    // optional stands outside the block so that the limit lasts to the end of the function, also
    // when a check returns early.
    if (exact) {
        few_cores.emplace();
    }
    _make_window();
    _load(clip);
    QCOMPARE(_slider()->maximum(), 299);
    _child<QCheckBox>("exact_cut_box")->setChecked(exact);
    _slider()->setValues(start, end);
    _press("trim_button");

    const QString out = m_fixture->dir.filePath("clip_trimmed." + video_shape.suffix);
    QCOMPARE(_completion(), "Trim complete: " + _native(out));
    const auto [first, count] = _announced();
    if (exact || keyframe == start) {
        QCOMPARE(first, exact ? start : keyframe);
    } else {
        // Off a keyframe, a lossless cut has to begin at the keyframe and also say so in the log,
        // because the user gets more than was chosen.
        QCOMPARE(first, keyframe);
        QVERIFY(!_lines().filter(QStringLiteral("The lossless cut starts at frame %1 (").arg(keyframe)).isEmpty());
    }
    if (exact) {
        // The end frame is not part of the cut: 125 to 181 is 56 frames.
        QCOMPARE(count, end - start);
    } else {
        // Copied packets cannot always stop at the chosen frame when there are B-frames. A
        // lossless cut may therefore run past the end, but it must not fall short of it.
        QVERIFY2(first + count >= end, qPrintable(_lines().join('\n')));
    }
    // Built from the frames the log announced, not from those the row asked for. The comparison
    // with the written file then ties the two together: a lost, doubled or misplaced frame changes
    // the list.
    QList<int> wanted;
    for (int frame = first; frame < first + count; ++frame) {
        wanted << frame;
    }
    QCOMPARE(test::matched_frames(clip, out), wanted);
    QCOMPARE(test::stream_types(out), test::stream_types(clip));
    // The sound ends with the last picture, within a frame.
    const double frame = 1.0 / 25;
    // One frame is 0.04 s at 25 fps. Sound comes in blocks of its own length and seldom ends
    // exactly with a picture, so a frame's difference is allowed, plus a millisecond for rounding.
    const test::StreamEnds ends = test::stream_ends(out, frame);
    QVERIFY2(std::abs(ends.sound - ends.picture) <= frame + 1e-3,
             qPrintable(QStringLiteral("picture ends %1 s, sound %2 s").arg(ends.picture).arg(ends.sound)));
}

void TestTrimClipTab::cuts_keep_every_stream_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("exact");
    for (const char* suffix : {"mp4", "mkv"}) {
        for (const bool exact : {false, true}) {
            QTest::addRow("%s, %s", suffix, exact ? "exact" : "lossless") << QString::fromLatin1(suffix) << exact;
        }
    }
}

void TestTrimClipTab::cuts_keep_every_stream()
{
    QFETCH(QString, suffix);
    QFETCH(bool, exact);
    const QString clip = test::copy_fixture(test::make_video_with_many_streams(
                                                {.rate = "25", .seconds = 4.0, .suffix = suffix, .keyint = 25}),
                                            m_fixture->dir.path(), "clip." + suffix);
    // Checks the clip itself first. If it lacked a stream, the comparison with the output below
    // could pass without showing that the stream is kept.
    QCOMPARE(test::stream_types(clip), (QStringList{"video", "audio", "audio", "subtitle"}));
    _make_window();
    _load(clip);
    _child<QCheckBox>("exact_cut_box")->setChecked(exact);
    // With a keyframe every 25 frames, 25 is one and 30 is not. The lossless cut can start right
    // at its frame, while the exact cut gets a start that it can meet only by encoding.
    _slider()->setValues(exact ? 30 : 25, 75);
    _press("trim_button");
    const QString out = m_fixture->dir.filePath("clip_trimmed." + suffix);
    QCOMPARE(_completion(), "Trim complete: " + _native(out));
    QCOMPARE(test::stream_types(out), test::stream_types(clip));
}

void TestTrimClipTab::cut_status_says_what_a_lossless_cut_holds_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("status");
    // 25 fps, a keyframe every 2 s, three B-frames between references.
    QTest::newRow("on a keyframe, ending where the stream can stop")
        << 100 << 150 << "The start is on a keyframe; a lossless cut is exact.";
    QTest::newRow("25 frames after a keyframe")
        << 75 << 150 << "The start is 25 frames after the keyframe at 00:02.000; a lossless cut starts there.";
    QTest::newRow("one frame after a keyframe")
        << 101 << 150 << "The start is 1 frame after the keyframe at 00:04.000; a lossless cut starts there.";
}

void TestTrimClipTab::cut_status_says_what_a_lossless_cut_holds()
{
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QString, status);
    const QString clip = _clip({.rate = "25", .seconds = 12.0, .audio = true, .keyint = 50, .bframes = true});
    _make_window();
    QCOMPARE(_child<QLabel>("cut_status_label")->text(), QString());
    _load(clip);
    _slider()->setValues(start, end);
    // Compared without waiting: the label has to follow the slider at once.
    QCOMPARE(_child<QLabel>("cut_status_label")->text(), status);
}

void TestTrimClipTab::exact_cut_is_remembered_once_changed()
{
    const QString clip = _clip(TEN_SECONDS_30_KEYED);
    _make_window();
    _load(clip);
    QCheckBox* box = _child<QCheckBox>("exact_cut_box");
    QCOMPARE(box->text(), QStringLiteral("Exact cut"));
    QVERIFY(!box->isChecked());
    // Loading a video saves other settings but must not write this one. Until the user touches the
    // box, the settings hold no choice at all.
    QVERIFY(!_saved().contains("exact_cut"));
    box->click();
    // The fallback is the opposite of the value expected, here and after the second click, so a
    // key that was not saved cannot pass.
    QCOMPARE(_saved().boolean("exact_cut", false), true);
    box->click();
    QVERIFY(_saved().contains("exact_cut"));
    QCOMPARE(_saved().boolean("exact_cut", true), false);
}

void TestTrimClipTab::variable_rate_steps_through_every_picture()
{
    const QString clip = test::copy_fixture(test::make_variable_rate_video(), m_fixture->dir.path(), "clip.mp4");
    _make_window();
    _load(clip);
    // The clip has 180 pictures at uneven intervals. The frames are numbered by picture, since a
    // number worked out from a fixed rate would not lead to the right one.
    QCOMPARE(_slider()->maximum(), 179);
    QCOMPARE(_frames(), QStringLiteral("Trim start: 0/179 | Trim end: 179/179 | Current: 0/179"));
    QTRY_VERIFY(!_child<QLabel>("preview_label")->pixmap().isNull());
    const QList<QImage> pictures = _pictures(clip);
    QCOMPARE(pictures.size(), 180);
    _tab()->setFocus();
    // Each picture is waited for before the next key is sent, so none can be skipped unnoticed.
    // The last key is pressed on frame 179 and leaves it there, where the way back begins.
    for (int frame = 0; frame < 180; ++frame) {
        QTRY_COMPARE(_shown(pictures), frame);
        QTest::keyClick(_tab(), Qt::Key_Right);
    }
    // Here the key comes first, so from 179 the picture expected is 178. On frame 0 the key has no
    // effect, and the lower bound keeps the expected number at 0 and not -1.
    for (int frame = 179; frame >= 0; --frame) {
        QTest::keyClick(_tab(), Qt::Key_Left);
        QTRY_COMPARE(_shown(pictures), std::max(frame - 1, 0));
    }
}

void TestTrimClipTab::preview_refits_when_the_page_is_resized()
{
    const QString clip = _clip(TEN_SECONDS_30);
    _make_window();
    _load(clip);
    QLabel* preview = _child<QLabel>("preview_label");
    QTRY_VERIFY(!preview->pixmap().isNull());
    // The picture has to lie inside the label and reach at least one pair of its sides. In an area
    // of 800x420 a 64x48 picture becomes 560x420 and meets the height. One pixel less is accepted,
    // as scaling rounds to whole pixels.
    const auto fits = [preview] {
        const QSize picture = preview->pixmap().size();
        const QSize area = preview->size();
        // 64x48 scaled up until one side meets the area.
        return picture.width() <= area.width() && picture.height() <= area.height()
            && (picture.width() >= area.width() - 1 || picture.height() >= area.height() - 1);
    };
    QTRY_VERIFY(fits());
    const QSize before = preview->pixmap().size();
    m_fixture->window->resize(m_fixture->window->size() + QSize(300, 200));
    // The label gets its new size some time after the window. Checking the fit before that could
    // pass with the old picture in the old area.
    QTRY_VERIFY(preview->size().height() > before.height() || preview->size().width() > before.width() + 250);
    QTRY_VERIFY(fits());
    QVERIFY(preview->pixmap().size() != before);
    // A picture fetched after the resize has to be fitted to the new area too, not just the one
    // that was on show.
    QTest::keyClick(_tab(), Qt::Key_Right);
    QTRY_VERIFY(fits());
}

void TestTrimClipTab::export_writes_the_chosen_frame_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("frame");
    for (const char* suffix : {"mp4", "mkv", "mov", "ts"}) {
        // A keyframe every 2 s with B-frames: 75 lies inside a stretch, 100 starts one.
        for (const int frame : {75, 100, 149, 299}) {
            // 149 is the last frame before the keyframe at 150, and 299 the last of the 12 s. Such
            // frames at the end of a stretch are where an inexact seek would give a neighbour or
            // nothing.
            QTest::addRow("%s, frame %d", suffix, frame) << QString::fromLatin1(suffix) << frame;
        }
    }
}

void TestTrimClipTab::export_writes_the_chosen_frame()
{
    QFETCH(QString, suffix);
    QFETCH(int, frame);
    // Larger than the default picture, for the reason given for the cuts: neighbouring frames have
    // to differ enough for matched_frames() to tell them apart.
    const test::VideoSpec shape{
        .width = 160, .height = 120, .rate = "25", .seconds = 12.0, .suffix = suffix, .keyint = 50, .bframes = true};
    const QString clip = _clip(shape, "clip." + suffix);
    _make_window();
    _load(clip);
    _slider()->setCurrentValue(frame);
    _press("export_button");
    const QString out = m_fixture->dir.filePath("clip_export_frame.jpg");
    QCOMPARE(_completion(), "Frame export complete: " + _native(out));
    // The list must hold the one frame chosen, so a neighbouring picture fails, and so does a file
    // that matches none.
    QCOMPARE(test::matched_frames(clip, out), QList<int>{frame});
}

void TestTrimClipTab::page_answers_while_a_run_holds_data()
{
    QTest::addColumn<QString>("button");
    // The button that does not start the run and has to be locked while it lasts.
    QTest::addColumn<QString>("other");
    QTest::addColumn<bool>("exact");
    QTest::newRow("exact cut") << "trim_button"
                               << "export_button" << true;
    QTest::newRow("frame export") << "export_button"
                                  << "trim_button" << false;
}

void TestTrimClipTab::page_answers_while_a_run_holds()
{
    QFETCH(QString, button);
    QFETCH(QString, other);
    QFETCH(bool, exact);
    const QString clip = _clip(TEN_SECONDS_30_KEYED);
    _make_window();
    _load(clip);
    // Lets the first preview finish before ffmpeg is replaced below.
    QTRY_VERIFY(!_child<QLabel>("preview_label")->pixmap().isNull());
    // ffmpeg standing in for a long run: one that writes an output holds until it is stopped.
    QDir().mkpath(BIN_DIR);
    // The loop leaves the last argument, the output's name, in `last`. A name ending in .kvs-part
    // means a cut or an export: the script reports a line and becomes a sleep through exec, so it
    // stays the very process the page started and can stop. Other calls, such as previews, go on
    // to the ffmpeg found on the PATH with their arguments unchanged.
    test::write_file(FFMPEG_PATH,
                     "#!/bin/sh\n"
                     "for last; do :; done\n"
                     "case \"$last\" in *.kvs-part) echo 'frame= held' >&2; exec sleep 100000 ;; esac\n"
                     "exec ffmpeg \"$@\"\n");
    // A written file is not executable by itself, and the page could not start it.
    QFile(FFMPEG_PATH).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Runs however the function is left, also through a failed check. Were the script to stay,
    // later tests would start it in place of ffmpeg.
    const auto restore = qScopeGuard([] { QFile::remove(FFMPEG_PATH); });
    _child<QCheckBox>("exact_cut_box")->setChecked(exact);
    _slider()->setValues(40, 90);
    _slider()->setCurrentValue(45);
    QPushButton* const started = _child<QPushButton>(qPrintable(button));
    // Kept from before the click, since the button reads "Stop" during the run and has to get this
    // text back.
    const QString idle = started->text();
    QTest::mouseClick(started, Qt::LeftButton);
    // The script writes this line just before it sleeps, so from here on the run is known to be
    // held, and the checks that follow cannot miss it.
    QTRY_VERIFY(_lines().contains("frame= held"));

    // The window serves its timers and shows the page locked, the button that started as Stop.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    ticker.start(20);
    QTRY_VERIFY(ticks >= 5);
    QVERIFY(_tab()->working());
    QCOMPARE(started->text(), QStringLiteral("Stop"));
    QVERIFY(started->isEnabled());
    QVERIFY(!_child<QPushButton>(qPrintable(other))->isEnabled());
    QVERIFY(!_slider()->isEnabled());
    QVERIFY(!_edit()->isEnabled());
    // The focus is asked for first, then the key goes to the page itself: what keeps the frame on
    // 45 has to be the lock.
    _tab()->setFocus();
    QTest::keyClick(_tab(), Qt::Key_Right);
    QCOMPARE(_slider()->current_value(), 45);

    // The same button again, which now means stop. The held process would sleep on for far longer
    // than the wait below, so the run can end in time only by being stopped.
    QTest::mouseClick(started, Qt::LeftButton);
    QTRY_VERIFY(!_tab()->working());
    const QStringList lines = _lines();
    QVERIFY2(lines.contains("Stop requested."), qPrintable(lines.join('\n')));
    QVERIFY(!lines.filter(QRegularExpression("^ERROR: Process cancelled\\.")).isEmpty());
    // A stopped run must not report success as well, although the run did come to an end.
    QCOMPARE(_completion(), QString());
    QCOMPARE(started->text(), idle);
    QVERIFY(_slider()->isEnabled());
    QVERIFY(_child<QPushButton>(qPrintable(other))->isEnabled());
    // Nothing of the stopped run is left: the clip and the settings file only.
    QCOMPARE(QDir(m_fixture->dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// Written out in place of Qt Test's own main, because the page needs the program's application
// object and the temporary folder has to be set before a test runs.
int main(int argc, char** argv)
{
    // Comes first: the program's folder, used next, is known only once the application object
    // exists.
    KvsApplication app(argc, argv);
    // A temporary folder of this run's own, so that what the page leaves there shows.
    const QString temp = QCoreApplication::applicationDirPath() + "/tmp";
    // Cleared at the start and not at the end, so the folder begins empty and what a run leaves in
    // it can still be looked at afterwards.
    QDir(temp).removeRecursively();
    QDir().mkpath(temp);
    // On Unix, Qt takes its temporary folder from this variable, and the tools started later
    // inherit it. It has to be set before the first temporary file is made.
    qputenv("TMPDIR", QFile::encodeName(temp));
    TestTrimClipTab test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_trim_clip_tab.moc"
