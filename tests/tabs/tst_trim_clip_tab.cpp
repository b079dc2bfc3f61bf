// The Trim Clip page driven through its widgets and keys, in an active main window of its
// own, against the real ffmpeg on tiny clips.

#include "app/main_window.h"
#include "core/config.h"
#include "app/application.h"
#include "core/debug.h"
#include "core/logging_setup.h"
#include "core/paths.h"
#include "core/resources.h"
#include "media/probe.h"
#include "tabs/trim_clip.h"
#include "ui/trim_range_slider.h"
#include "ui/widgets.h"

#include "support/fixtures.h"
#include "support/files.h"
#include "support/controls.h"
#include "support/window_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <spdlog/logger.h>

#include <functional>
#include <memory>

using namespace kvs;

namespace {

const QString SECTION = QStringLiteral("trim_clip");

QString _crash_log()
{
    return LOG_DIR + "/latest-crash.log";
}

// A "Running: " line as the runner writes it.
QString _running(const QStringList& args)
{
    QStringList shown;
    for (const QString& arg : args) {
        shown << (arg.contains(' ') ? '"' + arg + '"' : arg);
    }
    return "Running: " + shown.join(' ');
}

QString _native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

const test::VideoSpec TEN_SECONDS_30{.rate = "30", .seconds = 10.0};
const test::VideoSpec TWO_SECONDS_2997{.rate = "29.97", .seconds = 2.0};
const test::VideoSpec ONE_FRAME{.rate = "25", .seconds = 0.04};
// A camera's clip: PCM sound in a MOV, here under an .mp4 name.
const test::VideoSpec CAMERA_PCM{
    .rate = "30", .seconds = 3.0, .audio = true, .suffix = "mov", .audio_codec = "pcm_s16le"};

} // namespace

Q_DECLARE_METATYPE(kvs::test::VideoSpec)

class TestTrimClipTab : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void builds_empty_and_saves_nothing();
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
    void frame_past_the_last_picture();

private:
    void _make_window();
    QString _clip(const test::VideoSpec& video_shape, const QString& name = QStringLiteral("clip.mp4"));
    void _load(const QString& path);
    template <class T>
    T* _child(const char* name) const
    {
        return test::child<T>(m_fixture->window.get(), QString::fromLatin1(name));
    }
    TrimClipTab* _tab() const { return m_fixture->window->findChild<TrimClipTab*>(); }
    TrimRangeSlider* _slider() const { return _child<TrimRangeSlider>("trim_slider"); }
    QLineEdit* _edit() const { return _child<PathPicker>("video_picker")->edit; }
    QStringList _lines() const { return _child<LogPanel>("log_panel")->toPlainText().split('\n'); }
    QString _frames() const { return _child<QLabel>("frame_label")->text(); }
    SettingsSection _saved() const { return m_fixture->reread().section(SECTION); }

    std::unique_ptr<test::WindowFixture> m_fixture;
};

void TestTrimClipTab::initTestCase()
{
    install_exception_logging(configure_logging(), LOG_DIR);
    // Made once up front, so no test's timing includes ffmpeg making fixtures.
    for (const test::VideoSpec& video_shape : {TEN_SECONDS_30, TWO_SECONDS_2997, ONE_FRAME}) {
        QVERIFY(QFileInfo::exists(test::make_video(video_shape)));
    }
}

void TestTrimClipTab::init()
{
    m_fixture = std::make_unique<test::WindowFixture>(std::vector<TabSpec>{
        {"trim_clip", "Trim Clip", [](SettingsStore& store) -> QWidget* { return new TrimClipTab(store); }, "trim",
         "Trim a video."}});
    QVERIFY(m_fixture->dir.isValid());
    QFile::remove(trim_clip::preview_path());
    QFile::remove(_crash_log());
}

void TestTrimClipTab::cleanup()
{
    m_fixture.reset();
}

void TestTrimClipTab::_make_window()
{
    m_fixture->open_shown();
    m_fixture->window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_fixture->window.get()));
}

QString TestTrimClipTab::_clip(const test::VideoSpec& video_shape, const QString& name)
{
    return test::copy_fixture(test::make_video(video_shape), m_fixture->dir.path(), name);
}

void TestTrimClipTab::_load(const QString& path)
{
    {
        // Not through the typing pause: its reload would reset what a test sets next.
        const QSignalBlocker quiet(_edit());
        _edit()->setText(path);
    }
    _tab()->load_video();
    QVERIFY2(_tab()->info().has_value(), qPrintable(_lines().join('\n')));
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
    QVERIFY(!QFileInfo::exists(m_fixture->settings_path()));

    // Without a video the buttons only move the slider, save and relabel.
    QTest::mouseClick(_child<QPushButton>("last_button"), Qt::LeftButton);
    QCOMPARE(_frames(), QStringLiteral("Trim start: 0/1 | Trim end: 1/1 | Current: 1/1"));
    QCOMPARE(_saved().integer("current_frame", -1), 1);
    QTest::mouseClick(_child<QPushButton>("trim_button"), Qt::LeftButton);
    QTest::mouseClick(_child<QPushButton>("export_button"), Qt::LeftButton);
    QCOMPARE(_child<LogPanel>("log_panel")->toPlainText(), QString());
}

void TestTrimClipTab::loading_shows_the_whole_range_data()
{
    QTest::addColumn<test::VideoSpec>("video_shape");
    QTest::addColumn<int>("last");
    QTest::addColumn<QString>("loaded");
    QTest::newRow("ten seconds at 30 fps") << TEN_SECONDS_30 << 299 << "Loaded clip.mp4: 64x48, 30.000 fps";
    QTest::newRow("29.97 fps") << TWO_SECONDS_2997 << 59 << "Loaded clip.mp4: 64x48, 29.970 fps";
    QTest::newRow("a single frame spans 0 to 1") << ONE_FRAME << 1 << "Loaded clip.mp4: 64x48, 25.000 fps";
}

void TestTrimClipTab::loading_shows_the_whole_range()
{
    QFETCH(test::VideoSpec, video_shape);
    QFETCH(int, last);
    QFETCH(QString, loaded);
    const QString clip = _clip(video_shape);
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
    QCOMPARE(saved.integer("trim_start_frame", -1), 0);
    QCOMPARE(saved.integer("trim_end_frame", -1), last);
    QCOMPARE(saved.integer("current_frame", -1), 0);
    // The preview follows at once, from the temporary folder.
    QVERIFY(QFileInfo(trim_clip::preview_path()).size() > 0);
    QVERIFY(!_child<QLabel>("preview_label")->pixmap().isNull());
}

void TestTrimClipTab::tool_command_lines_data()
{
    QTest::addColumn<test::VideoSpec>("video_shape");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QList<int>>("frames");  // start, end, current
    QTest::addColumn<QStringList>("middle"); // the arguments between the input and the output
    QTest::addColumn<QString>("seek");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("muxer"); // named, since the tool writes a temporary name
    QTest::newRow("trim 30 to 60 at 30 fps") << TEN_SECONDS_30 << "trim" << QList<int>{30, 60, 45}
                                             << QStringList{"-t", "1.000000", "-c", "copy"} << "1.000000"
                                             << "clip_trimmed.mp4"
                                             << "mp4";
    QTest::newRow("PCM sound cannot be copied into an .mp4: AAC")
        << CAMERA_PCM << "trim" << QList<int>{30, 60, 45}
        << QStringList{"-t", "1.000000", "-c", "copy", "-c:a", "aac", "-b:a", "192k"} << "1.000000"
        << "clip_trimmed.mp4"
        << "mp4";
    QTest::newRow("export frame 45 at 29.97 fps")
        << TWO_SECONDS_2997 << "export" << QList<int>{0, 59, 45}
        << QStringList{"-vframes", "1", "-q:v", "4", "-update", "1"} << "1.501502"
        << "clip_export_frame.jpg"
        << "image2";
    QTest::newRow("export of a current frame outside the range")
        << TEN_SECONDS_30 << "export" << QList<int>{100, 200, 0}
        << QStringList{"-vframes", "1", "-q:v", "4", "-update", "1"} << "0.000000"
        << "clip_export_frame.jpg"
        << "image2";
}

void TestTrimClipTab::tool_command_lines()
{
    QFETCH(test::VideoSpec, video_shape);
    QFETCH(QString, action);
    QFETCH(QList<int>, frames);
    QFETCH(QStringList, middle);
    QFETCH(QString, seek);
    QFETCH(QString, output);
    QFETCH(QString, muxer);
    const QString clip = _clip(video_shape);
    _make_window();
    _load(clip);
    _slider()->setValues(frames[0], frames[1]);
    _slider()->setCurrentValue(frames[2]);
    QTest::mouseClick(_child<QPushButton>(action == "trim" ? "trim_button" : "export_button"), Qt::LeftButton);

    const QString out = _native(m_fixture->dir.filePath(output));
    const QStringList args = QStringList{ResourceLocator().ffmpeg(), "-y", "-ss", seek, "-i", _native(clip)} + middle
        + QStringList{"-f", muxer, out + ".kvs-part"};
    const QStringList lines = _lines();
    QVERIFY2(lines.contains(_running(args)), qPrintable(lines.join('\n')));
    QCOMPARE(lines.last(), (action == "trim" ? "Trim complete: " : "Frame export complete: ") + out);
    QVERIFY(QFileInfo(out).size() > 0);
    QVERIFY(!QFileInfo::exists(out + ".kvs-part"));
    if (action == "trim") {
        // Stream copy starts at the key frame before the start, so only a lower bound holds.
        QVERIFY(get_video_info(out).duration >= 0.9);
        QCOMPARE(get_video_info(out).audio_codecs, video_shape.audio ? QStringList{"aac"} : QStringList());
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
    QTest::newRow("trimmed name taken") << "clip.mp4"
                                        << "trim" << QStringList{"clip_trimmed.mp4"} << "clip_trimmed (1).mp4";
    QTest::newRow("trimmed name and its first number taken")
        << "clip.mp4"
        << "trim" << QStringList{"clip_trimmed.mp4", "clip_trimmed (1).mp4"} << "clip_trimmed (2).mp4";
    QTest::newRow("exported name taken") << "clip.mp4"
                                         << "export" << QStringList{"clip_export_frame.jpg"}
                                         << "clip_export_frame (1).jpg";
    QTest::newRow("inner dots stay in the stem") << "take.2.mp4"
                                                 << "export" << QStringList{} << "take.2_export_frame.jpg";
    QTest::newRow("a leading dot is no suffix") << ".mp4"
                                                << "export" << QStringList{} << ".mp4_export_frame.jpg";
    QTest::newRow("a trailing dot is no suffix") << "clip."
                                                 << "export" << QStringList{} << "clip._export_frame.jpg";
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
        test::make_file(m_fixture->dir.filePath(name));
    }
    const QString clip = _clip(TEN_SECONDS_30, video);
    _make_window();
    _load(clip);
    QTest::mouseClick(_child<QPushButton>(action == "trim" ? "trim_button" : "export_button"), Qt::LeftButton);

    const QString out = _native(m_fixture->dir.filePath(output));
    QCOMPARE(_lines().last(), (action == "trim" ? "Trim complete: " : "Frame export complete: ") + out);
    QVERIFY(QFileInfo(out).size() > 0);
    for (const QString& name : taken) {
        QCOMPARE(QFileInfo(m_fixture->dir.filePath(name)).size(), 0);
    }
    const QStringList entries = QDir(m_fixture->dir.path()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(entries.size(), taken.size() + 3); // the clip, the settings file, the output
}

void TestTrimClipTab::no_free_output_name_refuses()
{
    const QString clip = _clip(TEN_SECONDS_30);
    test::make_file(m_fixture->dir.filePath("clip_export_frame.jpg"));
    for (int index = 1; index <= 9999; ++index) {
        test::make_file(m_fixture->dir.filePath(QStringLiteral("clip_export_frame (%1).jpg").arg(index)));
    }
    _make_window();
    _load(clip);
    QTest::mouseClick(_child<QPushButton>("export_button"), Qt::LeftButton);

    QCOMPARE(_lines().last(), QStringLiteral("No free output name for clip_export_frame.jpg."));
    QVERIFY(!_lines().join('\n').contains("-q:v 4"));
    QCOMPARE(QFileInfo(m_fixture->dir.filePath("clip_export_frame.jpg")).size(), 0);
    QCOMPARE(QFileInfo(m_fixture->dir.filePath("clip_export_frame (9999).jpg")).size(), 0);
    QVERIFY(!QFileInfo::exists(m_fixture->dir.filePath("clip_export_frame (10000).jpg")));
}

void TestTrimClipTab::frame_moves_data()
{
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
    QTest::newRow("I marks the start") << "key:I" << QList<int>{100, 200, 150} << QList<int>{150, 200, 150} << "";
    QTest::newRow("O marks the end") << "key:O" << QList<int>{100, 200, 150} << QList<int>{100, 150, 150} << "";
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
    const QString clip = _clip(TEN_SECONDS_30);
    _make_window();
    _load(clip);
    _slider()->setValues(before[0], before[1]);
    _slider()->setCurrentValue(before[2]);
    const QStringList lines_before = _lines();

    if (input.startsWith("key:")) {
        _tab()->setFocus();
        QVERIFY(_tab()->hasFocus());
        QTest::keySequence(_tab(), QKeySequence(input.mid(4)));
    } else {
        QTest::mouseClick(_child<QPushButton>(input.toLatin1().constData()), Qt::LeftButton);
    }

    TrimRangeSlider* slider = _slider();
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
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(loads(), 1);
    QTRY_COMPARE(loads(), 2);
}

void TestTrimClipTab::leaving_the_field_after_a_load_keeps_the_range()
{
    const QString clip = _clip(TEN_SECONDS_30);
    _make_window();
    const auto loads = [this] { return int(_lines().filter("Loaded clip.mp4").size()); };
    QLineEdit* edit = _edit();
    edit->setFocus();
    QTest::keyClicks(edit, clip);
    QTRY_COMPARE(loads(), 1); // the typing pause

    // The slider takes no focus: the field still has it when a button is clicked.
    _slider()->setValues(30, 60);
    QVERIFY(edit->hasFocus());
    QTest::mouseClick(_child<QPushButton>("trim_button"), Qt::LeftButton);
    QVERIFY(!edit->hasFocus());
    QCOMPARE(loads(), 1);
    QVERIFY(_lines().filter("Running: ").first().contains(" -ss 1.000000 "));
    QCOMPARE(_lines().last(), "Trim complete: " + _native(m_fixture->dir.filePath("clip_trimmed.mp4")));

    // A click on the preview moves the focus to the page, whose keys then work.
    edit->setFocus();
    QTest::mouseClick(_child<QLabel>("preview_label"), Qt::LeftButton);
    QVERIFY(_tab()->hasFocus());
    QTest::keySequence(_tab(), QKeySequence(Qt::Key_Right));
    QCOMPARE(_slider()->current_value(), 31);
    QCOMPARE(_slider()->start_value(), 30);
    QCOMPARE(loads(), 1);
}

void TestTrimClipTab::failed_load_keeps_the_previous_video_data()
{
    QTest::addColumn<QString>("name");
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
    QCOMPARE(QProcess::execute("mkfifo", {m_fixture->dir.filePath("pipe.mp4")}), 0);
    _make_window();
    _load(clip);
    _slider()->setValues(30, 60);

    // Through the typing pause, as an event-loop handler.
    _edit()->setText(m_fixture->dir.filePath(name));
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
    QCOMPARE(_frames(), QStringLiteral("Trim start: 30/299 | Trim end: 60/299 | Current: 30/299"));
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
        SettingsStore store(m_fixture->settings_path());
        SettingsSection section = store.section(SECTION);
        section.set_text("video_path", stored);
        store.write_section(SECTION, section);
    }
    _make_window();
    QVERIFY(m_fixture->window->isVisible());
    const QStringList lines = _lines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(line), qPrintable(lines.first()));
    QCOMPARE(test::read_text(_crash_log()).startsWith("Unhandled exception from main thread\n\n"), crash);
    QVERIFY(!_tab()->info());
    QCOMPARE(_edit()->text(), stored);
    QCOMPARE(_frames(), QStringLiteral("Trim start: 0/0 | Trim end: 0/0 | Current: 0/0"));
    QCOMPARE(_child<QLabel>("preview_label")->text(), QStringLiteral("No preview"));
    QCOMPARE(_saved().text("video_path"), stored);
}

void TestTrimClipTab::frame_past_the_last_picture()
{
    // One second of pictures, three of sound: 75 frames counted, 25 pictures.
    const QString clip = test::copy_fixture(test::make_video_with_long_sound({.rate = "25", .seconds = 1.0}, 3.0),
                                            m_fixture->dir.path(), "clip.mp4");
    _make_window();
    _load(clip);
    QCOMPARE(_slider()->maximum(), 74);
    QLabel* preview = _child<QLabel>("preview_label");
    QVERIFY(!preview->pixmap().isNull());

    // No picture there: the old one is gone and nothing is shown for this frame.
    _slider()->setCurrentValue(60);
    _tab()->update_preview();
    QVERIFY(!QFileInfo::exists(trim_clip::preview_path()));
    QVERIFY(preview->pixmap().isNull());
    QCOMPARE(preview->text(), QString());
    QVERIFY(_lines().filter("Preview failed").isEmpty());

    // An export that writes nothing is a failure, never a success: said in the page, then
    // recorded by the crash capture.
    QTest::mouseClick(_child<QPushButton>("export_button"), Qt::LeftButton);
    const QString failure =
        "No frame was written to " + _native(m_fixture->dir.filePath("clip_export_frame.jpg")) + ".";
    QCOMPARE(_lines().last(), "ERROR: " + failure);
    QVERIFY(test::read_text(_crash_log()).contains(failure));
    QVERIFY(_lines().filter("Frame export complete").isEmpty());
    QVERIFY(!QFileInfo::exists(m_fixture->dir.filePath("clip_export_frame.jpg")));
}

int main(int argc, char** argv)
{
    KvsApplication app(argc, argv);
    // The preview picture lives in the temporary folder; keep this run's to itself.
    const QString temp = QCoreApplication::applicationDirPath() + "/tmp";
    QDir().mkpath(temp);
    qputenv("TMPDIR", QFile::encodeName(temp));
    TestTrimClipTab test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_trim_clip_tab.moc"
