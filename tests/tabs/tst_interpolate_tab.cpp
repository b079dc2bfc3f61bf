// The Interpolate page driven through its widgets, in a main window of its own.

#include "app/main_window.h"
#include "core/config.h"
#include "core/settings_json.h"
#include "media/async_probe.h"
#include "tabs/interpolate.h"
#include "ui/widgets.h"

#include "support/controls.h"
#include "support/files.h"
#include "support/fixtures.h"
#include "support/sections.h"
#include "support/stand_in_probe.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>

using namespace kvs;

namespace {

// Runs the Interpolate page as a user would: the page sits in a real main window, the tests set
// its fields, and they compare what the widgets, the explanation text and the settings file then
// show. A test may first write settings to a file in a fresh temporary folder, then builds the
// window, which loads them and probes the remembered path. Probing is asynchronous, so tests that
// need its answer wait for it before they look at the result. Settings are read back from disk, so
// the checks cover what was really saved. The table test holds the rules that tie duration, speed,
// rate, size and suffix together.
const QString SECTION = QStringLiteral("interpolate");

// Opens a store of its own on the file for every call, so a check sees what reached the disk and
// not what the window's store holds in memory. The section comes back by value and does not follow
// later saves.
SettingsSection _saved(const QString& path)
{
    return SettingsStore(path).section(SECTION);
}

// The samples the table rows name.
QString _sample(const QString& name)
{
    if (name == QLatin1String("10s@30")) {
        // 10 s at 30 fps gives the 300 source frames that the frame count rows start from.
        return test::make_video({.width = 32, .height = 18, .rate = QStringLiteral("30"), .seconds = 10.0});
    }
    if (name == QLatin1String("10s@24+sound")) {
        // 10 s at 24 fps gives 240 source frames. The sound track makes the explanation speak of
        // copying audio instead of a silent source.
        return test::make_video(
            {.width = 32, .height = 18, .rate = QStringLiteral("24"), .seconds = 10.0, .audio = true});
    }
    if (name == QLatin1String("1080p")) {
        // 5 fps for 0.2 s is a single frame, which keeps a full 1920x1080 sample cheap to make.
        return test::make_video({.width = 1920, .height = 1080, .rate = QStringLiteral("5"), .seconds = 0.2});
    }
    if (name == QLatin1String("odd")) {
        // Both sides are odd, which 4:2:0 video cannot hold because its colour planes are halved
        // in each direction. yuv444p keeps colour at full size and so allows 641x359.
        return test::make_video({.width = 641,
                                 .height = 359,
                                 .rate = QStringLiteral("25"),
                                 .seconds = 0.2,
                                 .pix_fmt = QStringLiteral("yuv444p")});
    }
    if (name == QLatin1String("aspect 1.5")) {
        // 48 / 32 is exactly 1.5, so an odd height gives a width that ends in one half.
        return test::make_video({.width = 48, .height = 32, .rate = QStringLiteral("25"), .seconds = 1.0});
    }
    return QString();
}

} // namespace

// Qt Test runs the private slots as tests, takes the rows for a test from the slot of the same
// name ending in _data, and treats init and cleanup as setup and teardown around each row. The
// helpers sit in the plain private section so that they are not run as tests.
class TestInterpolateTab : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void first_start_shows_defaults_and_saves_once();
    void stored_numbers_shown_as_held_data();
    void stored_numbers_shown_as_held();
    void construction_never_stops_data();
    void construction_never_stops();
    void linked_fields_data();
    void linked_fields();
    void process_without_source_fails();
    void hung_probe_keeps_window_answering();
    void dropped_video_as_if_browsed();

private:
    void _store(const QString& key, const QVariant& value);
    void _make_window();
    // Waits for the answer to the page's probe.
    void _settle() const { QTRY_VERIFY_WITH_TIMEOUT(!_find<AsyncProbe>("probe")->pending(), 20000); }
    InterpolateTab* _tab() const;
    template <typename T>
    T* _find(const char* name) const
    {
        // Searches below the page and not the whole window, so _make_window must have run first.
        return test::child<T>(_tab(), QString::fromLatin1(name));
    }
    QLineEdit* _field(const QString& name) const;
    QString _explanation() const { return _find<QTextEdit>("explanation")->toPlainText(); }

    // Declared before the store and the window, so that even without cleanup the folder would be
    // destroyed last, after everything that may still use files in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_settings_path;
    std::unique_ptr<SettingsStore> m_store;
    std::unique_ptr<MainWindow> m_window;
};

// Gives each test and each table row an empty folder, so no settings carry over. The path is set
// again here because a row may have pointed it elsewhere. The settings file itself is not created
// yet, which is what makes a plain _make_window a first start.
void TestInterpolateTab::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_settings_path = m_dir->filePath(QStringLiteral("settings.json"));
}

// Runs after failed tests too. The order matters: the window was built on a reference to the
// store, and the store saves into the folder, so they go in the reverse order of their making.
void TestInterpolateTab::cleanup()
{
    m_window.reset();
    m_store.reset();
    m_dir.reset();
}

// Puts a value into the settings file as if an earlier session had saved it. Call it before
// _make_window, because the window's store is created there. The section is read, changed and
// written back whole, so values stored by earlier calls stay.
void TestInterpolateTab::_store(const QString& key, const QVariant& value)
{
    SettingsStore store(m_settings_path);
    SettingsSection section = store.section(SECTION);
    test::store_value(section, key, value);
    store.write_section(SECTION, section);
}

// Starts the program's window on the current settings file with the Interpolate page as its one
// tab. Calling it again in the same test acts as a restart, but m_window must be reset first: the
// store is replaced on the first line, while an old window would still refer to the previous one.
void TestInterpolateTab::_make_window()
{
    m_store = std::make_unique<SettingsStore>(m_settings_path);
    // Static, so the list is built once and outlives every window made from it. The factory
    // captures nothing and uses the store handed to it, which lets one list serve windows with
    // different stores.
    static const std::vector<TabSpec> descs{{"interpolate", "Interpolate",
                                             [](SettingsStore& store) -> QWidget* { return new InterpolateTab(store); },
                                             "speed", "Retime videos."}};
    // The null sink drops the log output, so the tests write no log files and print nothing extra.
    auto logger = std::make_shared<spdlog::logger>("interpolate_test", std::make_shared<spdlog::sinks::null_sink_mt>());
    m_window = std::make_unique<MainWindow>(*m_store, logger, descs);
    m_window->hide_splash();
    m_window->show();
}

InterpolateTab* TestInterpolateTab::_tab() const
{
    return m_window->findChild<InterpolateTab*>();
}

// Turns the short names used in the tables into widgets: "speed" finds "speed_edit". The path
// field is the exception, as it belongs to the picker. The temporary Latin-1 bytes live until the
// end of the full expression, long enough for the lookup.
QLineEdit* TestInterpolateTab::_field(const QString& name) const
{
    if (name == QLatin1String("path")) {
        return _find<PathPicker>("path_picker")->edit();
    }
    return _find<QLineEdit>((name + QStringLiteral("_edit")).toLatin1().constData());
}

void TestInterpolateTab::first_start_shows_defaults_and_saves_once()
{
    _make_window();
    QStringList shown;
    // The order of the names must match the expected list below, since only the texts are
    // compared.
    for (const char* name : {"duration", "speed", "fps", "width", "height", "resize", "suffix"}) {
        shown << _field(QString::fromLatin1(name))->text();
    }
    QCOMPARE(shown, (QStringList{"", "100", "30", "", "", "100", "_100_30fps"}));
    QCOMPARE(_find<QComboBox>("source_type_box")->currentText(), QStringLiteral("File"));
    QCOMPARE(_find<PathPicker>("path_picker")->label()->text(), QStringLiteral("Video:"));
    QVERIFY(_find<QCheckBox>("lock_check")->isChecked());
    QCOMPARE(_find<QLabel>("source_label")->text(), QStringLiteral("Select a video or folder."));
    QCOMPARE(_find<QLabel>("source_label")->textFormat(), Qt::PlainText); // file names are no markup
    QCOMPARE(_explanation(),
             QStringLiteral("Select a valid video. For Folder mode, the first video is used as the example."));

    // Building saved the section, numbers as fractions: the next start shows 100.0.
    const SettingsSection saved = _saved(m_settings_path);
    // A fresh page shows "100", yet the value is saved as the fraction 100.0. That is why the
    // second start below shows "100.0".
    QVERIFY(!saved.is_integer(QStringLiteral("speed_percent")));
    QCOMPARE(saved.number(QStringLiteral("speed_percent"), 0), 100.0);
    // The fallback of -1 tells a missing key from a stored 0. Here 0 stands for no size set, while
    // the field itself is empty.
    QCOMPARE(saved.integer(QStringLiteral("width"), -1), 0);
    QCOMPARE(saved.text(QStringLiteral("suffix")), QStringLiteral("_100_30fps"));
    QCOMPARE(saved.text(QStringLiteral("mode")), QStringLiteral("File"));
    // Closes the first window before its store is replaced, then starts again on the file it
    // saved.
    m_window.reset();
    _make_window();
    QCOMPARE(_field(QStringLiteral("speed"))->text(), QStringLiteral("100.0"));
    QCOMPARE(_field(QStringLiteral("fps"))->text(), QStringLiteral("30.0"));
    QCOMPARE(_field(QStringLiteral("resize"))->text(), QStringLiteral("100.0"));
}

// The number type has to survive the file: 80 and 80.0 are equal in value but must be shown
// differently. Text that is no number is shown as it stands and not replaced by a default.
void TestInterpolateTab::stored_numbers_shown_as_held_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("integer") << QVariant(80) << "80";
    QTest::newRow("whole fraction") << QVariant(80.0) << "80.0";
    QTest::newRow("fraction") << QVariant(29.97) << "29.97";
    QTest::newRow("hand-edited text") << QVariant(QStringLiteral("fast")) << "fast";
}

void TestInterpolateTab::stored_numbers_shown_as_held()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, shown);
    _store(QStringLiteral("speed_percent"), stored);
    _make_window();
    QCOMPARE(_field(QStringLiteral("speed"))->text(), shown);
}

// A start with bad leftovers must still give a working page. An empty log_line means that the log
// has to stay empty, so an unreadable video is reported in the source line alone.
void TestInterpolateTab::construction_never_stops_data()
{
    QTest::addColumn<QString>("remembered"); // "gone", "text", or "" for a settings file that cannot be saved
    QTest::addColumn<QString>("source_line");
    QTest::addColumn<QString>("log_line");
    QTest::newRow("remembered video is gone") << "gone"
                                              << "Select a video or folder."
                                              << "";
    QTest::newRow("remembered file is no video") << "text"
                                                 << "Could not read video info: Command failed with exit code 1."
                                                 << "";
    QTest::newRow("settings cannot be saved") << ""
                                              << "Select a video or folder."
                                              << "Could not save the settings file";
}

void TestInterpolateTab::construction_never_stops()
{
    QFETCH(QString, remembered);
    QFETCH(QString, source_line);
    QFETCH(QString, log_line);
    if (remembered == QLatin1String("gone")) {
        // Only the path is stored. The file is never created, so the page starts with a remembered
        // video that does not exist.
        _store(QStringLiteral("path"), m_dir->filePath(QStringLiteral("gone.mp4")));
    } else if (remembered == QLatin1String("text")) {
        const QString notes = m_dir->filePath(QStringLiteral("notes.mp4"));
        QFile file(notes);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a video\n");
        file.close();
        _store(QStringLiteral("path"), notes);
    } else {
        // The settings file's folder is a file: every save fails.
        const QString blocker = m_dir->filePath(QStringLiteral("blocker"));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // A path below a regular file can be neither opened nor created, so this makes saving fail
        // without relying on file permissions. init sets the usual path again for the next row.
        m_settings_path = QDir(blocker).filePath(QStringLiteral("settings.json"));
    }
    _make_window();
    QVERIFY(_tab());
    // The source line is final only once the probe has answered. Without the wait, the row with
    // the text file could be compared while its probe is still running.
    _settle();
    QCOMPARE(_find<QLabel>("source_label")->text(), source_line);
    QVERIFY(!_tab()->info());
    const QString log = _tab()->log_panel->toPlainText();
    if (log_line.isEmpty()) {
        QCOMPARE(log, QString());
    } else {
        QVERIFY2(log.startsWith(log_line), qPrintable(log));
        // No line break in the log means exactly one line, so the failed save is reported once,
        // however many saves were tried while the page was built.
        QVERIFY(!log.contains(QLatin1Char('\n')));
    }
}

void TestInterpolateTab::linked_fields_data()
{
    // Steps: "{field}={text}" sets a field's text (as typing or pasting does), "lock=off" clears
    // the lock, "mode={text}" picks a source type, "sample={name}" picks another sample and waits
    // for its probe. Checks: "{field}={text}" for a field,
    // "stored:{key}={value}" for the settings file, "says:{text}" for a line of the explanation,
    // "source={text}" for the source line.
    QTest::addColumn<QString>("sample");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("checks");

    // The size taken from the sample is shown but not saved: the fields read 32 and 18 while the
    // stored width stays 0, so it is not mistaken for a size the user chose.
    QTest::newRow("loading fills the size and describes the sample")
        << "10s@30" << QStringList{}
        << QStringList{"width=32",
                       "height=18",
                       "fps=30",
                       "stored:width=0",
                       "source=Sample: video_32x18_30fps_10.000s_silent.mp4 | Duration: 00:10 | FPS: 30 | "
                       "Size: 32x18 | Frames: 300",
                       "says:This will play the video at the same speed at 100% speed.",
                       "says:New duration: 00:10. Output FPS: 30. Output size: 32x18 (same as original).",
                       "says:No audio stream was detected."};
    // 10 s stretched to 12.5 s is 10 / 12.5 = 80% speed. The typed "12.5" is left as typed, while
    // the explanation drops the half second and says 00:12.
    QTest::newRow("new duration gives the speed")
        << "10s@30" << QStringList{"duration=12.5"}
        << QStringList{"speed=80",
                       "duration=12.5",
                       "suffix=_80_30fps",
                       "stored:speed_percent=80.0",
                       "stored:duration=12.5",
                       "says:This will play the video slower at 80% speed.",
                       "says:New duration: 00:12. Output FPS: 30. Output size: 32x18 (same as original)."};
    // The same link the other way: 10 s at 50% takes 10 / 0.5 = 20 s, filled in as 00:20.
    QTest::newRow("speed gives the duration")
        << "10s@30" << QStringList{"speed=50"}
        << QStringList{"duration=00:20", "stored:duration=00:20", "suffix=_50_30fps",
                       "says:This will play the video slower at 50% speed."};
    // 1001 x 1080 / 1920 is 563.06, and the height becomes the nearest even number, 564. The typed
    // width stays odd in its field.
    QTest::newRow("lock: width drives height")
        << "1080p" << QStringList{"width=1001"} << QStringList{"width=1001", "height=564", "stored:height=564"};
    QTest::newRow("lock cleared: height stays")
        << "1080p" << QStringList{"lock=off", "width=1001"}
        << QStringList{"height=1080", "stored:width=1001", "stored:lock_aspect=false"};
    // 135 x 1.5 is 202.5, a tie that goes to the even 202. Rounding the half up to 203 and then to
    // an even number could give 204 instead.
    QTest::newRow("lock: height drives width, tie to even")
        << "aspect 1.5" << QStringList{"height=135"}
        << QStringList{"width=202", "stored:width=202",
                       "says:Larger output dimensions are a simple resize. This is "
                       "not AI upscaling and will not invent new detail."};
    // 33.3% of 1920x1080 is 639.36 x 359.64, which becomes the even size 640x360.
    QTest::newRow("resize percent sets both sizes") << "1080p" << QStringList{"resize=33.3"}
                                                    << QStringList{"width=640", "height=360", "stored:width=640",
                                                                   "stored:height=360", "stored:resize_percent=33.3"};
    QTest::newRow("resize percent 0 or text leaves the sizes")
        << "1080p" << QStringList{"resize=0", "resize=big"} << QStringList{"width=1920", "height=1080"};
    // The first step stores 80.0, and the unreadable second one must not overwrite it. The suffix
    // and the explanation still follow the field and fall back to 100%, so the file holds a speed
    // of 80.0 next to a suffix that says 100.
    QTest::newRow("unreadable speed: the preview uses 100, the file keeps its value")
        << "10s@30" << QStringList{"speed=80", "speed=abc"}
        << QStringList{"suffix=_100_30fps", "stored:speed_percent=80.0", "stored:suffix=_100_30fps",
                       "says:This will play the video at the same speed at 100% speed."};
    // 10 s at 24 fps is 240 frames, so 60 of the 300 go, and 300 / 60 gives one in 5.
    QTest::newRow("fewer frames at a lower rate")
        << "10s@30" << QStringList{"fps=24"}
        << QStringList{"says:Source frames: 300. Estimated output frames: 240. This will remove about 60 frames, "
                       "roughly one out of every 5 frames."};
    // At 80% the 10 s become 12.5 s, and 12.5 x 30 = 375 frames, 135 more than the 240 of the
    // source. The folder name is the default suffix without its leading underscore.
    QTest::newRow("more frames when slower at a higher rate")
        << "10s@24+sound" << QStringList{"speed=80", "fps=30"}
        << QStringList{"says:Source frames: 240. Estimated output frames: 375. This will add about 135 "
                       "interpolated frames.",
                       "says:Audio will be copied back unchanged. If the video duration changes, the original "
                       "audio may no longer fit the new timing.",
                       "says:Output files will be written inside a subfolder named 80_30fps. If that folder "
                       "already exists, (1), (2), etc. will be added to the folder name."};
    // An empty width is stored as 0 and the preview uses the sample's 32. The lock does not carry
    // the empty value over: the height stays 18.
    QTest::newRow("cleared width falls back to the sample's")
        << "10s@30" << QStringList{"width="}
        << QStringList{"height=18", "stored:width=0",
                       "says:New duration: 00:10. Output FPS: 30. Output size: 32x18 (same as original)."};
    // The field may stay empty, but the stored suffix may not: it falls back to a fixed name.
    QTest::newRow("cleared suffix stores the fixed name")
        << "10s@30" << QStringList{"suffix="} << QStringList{"suffix=", "stored:suffix=_interpolated"};
    // The fields still hold 1920x1080 as filled in from the first sample, so they count as
    // untouched and follow the new one. Compare the next row, where a typed size is kept.
    QTest::newRow("another sample takes its size while the fields hold the last one's")
        << "1080p" << QStringList{"sample=10s@30"} << QStringList{"width=32", "height=18", "stored:width=32"};
    QTest::newRow("a typed size stays when another sample is picked")
        << "1080p" << QStringList{"lock=off", "width=1280", "height=720", "sample=10s@30"}
        << QStringList{"width=1280", "height=720", "stored:width=1280", "stored:height=720"};
    // The fields keep the true 641x359, while the explanation gives both sides rounded up to even.
    // The 0.2 s of the sample show as 00:00.
    QTest::newRow("an odd size is shown as the even one written")
        << "odd" << QStringList{}
        << QStringList{"width=641", "height=359", "says:New duration: 00:00. Output FPS: 30. Output size: 642x360."};
    // A speed of 0 is raised to 0.1%, and names write the decimal point as "p", hence 0p1.
    QTest::newRow("speed 0: the folder and suffix the job writes")
        << "10s@30" << QStringList{"speed=0"}
        << QStringList{"suffix=_0p1_30fps", "says:This will play the video slower at 0.1% speed.",
                       "says:Output files will be written inside a subfolder named 0p1_30fps. If that folder "
                       "already exists, (1), (2), etc. will be added to the folder name."};
    // A rate of 0 is raised to 1 fps in the same way.
    QTest::newRow("rate 0: the suffix the job writes")
        << "10s@30" << QStringList{"fps=0"} << QStringList{"suffix=_100_1fps"};
    // The path still names a file, which is no folder to take a first video from, so the page goes
    // back to its prompt although a probe had already succeeded.
    QTest::newRow("folder mode over a file path has no sample")
        << "10s@30" << QStringList{"mode=Folder"}
        << QStringList{"source=Select a video or folder.", "stored:mode=Folder",
                       "says:Select a valid video. For Folder mode, the first video is used as the example."};
}

// Loads the row's sample, applies the steps in order, then runs the checks on the final state
// only. A value that is wrong between two steps goes unnoticed unless it leaves a trace at the
// end.
void TestInterpolateTab::linked_fields()
{
    QFETCH(QString, sample);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, checks);

    _store(QStringLiteral("path"), _sample(sample));
    _make_window();
    _settle();
    // The steps need the sample's size, length and rate, so a failed probe ends the row here.
    QVERIFY(_tab()->info());
    for (const QString& step : steps) {
        const QString name = step.section(QLatin1Char('='), 0, 0);
        // Takes everything after the first "=", so "width=" gives an empty text and clears the
        // field.
        const QString text = step.section(QLatin1Char('='), 1);
        if (name == QLatin1String("lock")) {
            _find<QCheckBox>("lock_check")->setChecked(text != QLatin1String("off"));
        } else if (name == QLatin1String("mode")) {
            _find<QComboBox>("source_type_box")->setCurrentText(text);
        } else if (name == QLatin1String("sample")) {
            _field(QStringLiteral("path"))->setText(_sample(text));
            // Comparing the path rules out an answer that belongs to the previous sample. The
            // condition is evaluated again on each try, so this relies on make_video giving the
            // same path for the same settings.
            QTRY_VERIFY_WITH_TIMEOUT(_tab()->info() && _tab()->info()->path == _sample(text), 20000);
            _settle();
        } else {
            _field(name)->setText(text);
        }
    }

    // Read once, straight after the last step and without waiting, so a change has to be in the
    // file by the time setText returns.
    const SettingsSection saved = _saved(m_settings_path);
    const QStringList lines = _explanation().split(QLatin1Char('\n'));
    for (const QString& check : checks) {
        if (check.startsWith(QLatin1String("says:"))) {
            QVERIFY2(lines.contains(check.mid(5)), qPrintable(_explanation()));
        } else if (check.startsWith(QLatin1String("source="))) {
            QCOMPARE(_find<QLabel>("source_label")->text(), check.mid(7));
        } else if (check.startsWith(QLatin1String("stored:"))) {
            const QString key = check.mid(7).section(QLatin1Char('='), 0, 0);
            const QString value = check.section(QLatin1Char('='), 1);
            const Json& held = SettingsJson::of(saved).at(key.toStdString());
            // Strings are compared without their JSON quotes, other values in their JSON form.
            // That is why the rows write 80.0 for a fraction, 32 for an integer and false for the
            // cleared lock.
            const QString text = held.is_string() ? QString::fromStdString(held.get<std::string>())
                                                  : QString::fromStdString(held.dump());
            // The key is put on both sides so that a failure message names the setting. The field
            // check below does the same with the field's name.
            QCOMPARE(key + QLatin1Char('=') + text, key + QLatin1Char('=') + value);
        } else {
            const QString name = check.section(QLatin1Char('='), 0, 0);
            QCOMPARE(name + QLatin1Char('=') + _field(name)->text(), check);
        }
    }
}

// Process can be clicked with no video chosen, and the run then fails with a message in the log.
// The checks after it matter as much: the page must unlock and the button read Process again, so
// the user can try once more.
void TestInterpolateTab::process_without_source_fails()
{
    _make_window();
    QTest::mouseClick(_tab()->process_button, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(_tab()->status_label->text(), QStringLiteral("Failed"), 10000);
    QVERIFY(_tab()->log_panel->toPlainText().contains(QStringLiteral("ERROR: Select a valid video or folder.")));
    QTRY_VERIFY_WITH_TIMEOUT(_field(QStringLiteral("speed"))->isEnabled(), 5000);
    QCOMPARE(_tab()->process_button->text().trimmed(), QStringLiteral("Process"));
}

void TestInterpolateTab::hung_probe_keeps_window_answering()
{
    // Has to exist before the window is built, because building it already starts the probe of the
    // remembered path.
    const test::StandInProbe stand_in;
    const QString remembered = m_dir->filePath(QStringLiteral("hang remembered.mp4"));
    const QString typed = m_dir->filePath(QStringLiteral("hang typed.mp4"));
    test::make_file(remembered);
    test::make_file(typed);
    _store(QStringLiteral("path"), remembered);

    _make_window();
    QVERIFY(m_window->isVisible());
    // Checked without waiting: the page returns from construction with the probe still open and
    // names the file it is reading.
    QCOMPARE(_find<QLabel>("source_label")->text(), QStringLiteral("Reading video info: hang remembered.mp4"));
    QVERIFY(!_tab()->info());
    QTRY_VERIFY(test::StandInProbe::hung_pid(remembered) != 0);

    // The GUI thread keeps serving its timers while ffprobe hangs, also after typing a path.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    ticker.start(20);
    // The timer fires only when the event loop gets its turn, so three ticks prove that the GUI
    // thread is not blocked on the probe.
    QTRY_VERIFY(ticks >= 3);
    test::type_into(_field(QStringLiteral("path")), typed);
    // Counting starts afresh after the typing, so ticks from before it cannot hide a block caused
    // by the second probe.
    const int typed_at = ticks;
    QTRY_VERIFY(ticks >= typed_at + 3);
    QVERIFY(_find<AsyncProbe>("probe")->pending());
    // The superseded probe is stopped at once.
    QTRY_VERIFY(!test::process_alive(test::StandInProbe::hung_pid(remembered)));

    // The page gives up on the probe after 15 s, and the wait of 20 s leaves some room above that.
    // The message names the typed file, not the remembered one.
    QTRY_COMPARE_WITH_TIMEOUT(_find<QLabel>("source_label")->text(),
                              QStringLiteral("Could not read video info: ffprobe did not answer within 15 s for %1.")
                                  .arg(QDir::toNativeSeparators(typed)),
                              20000);
    QVERIFY(!_tab()->info());
    QCOMPARE(_explanation(),
             QStringLiteral("Select a valid video. For Folder mode, the first video is used as the example."));
}

void TestInterpolateTab::dropped_video_as_if_browsed()
{
    const QString clips = m_dir->filePath(QStringLiteral("clips"));
    QVERIFY(QDir().mkpath(clips));
    // Works on a copy in the test's own folder, so the dropped path is one that cleanup removes.
    const QString clip = test::copy_fixture(test::make_video({.width = 48, .height = 32, .rate = QStringLiteral("25")}),
                                            clips, QStringLiteral("a.mp4"));
    _make_window();
    _settle();

    // Dropped with another file: the first is taken, saved and probed as a chosen one is.
    QVERIFY(test::drop_paths(_field(QStringLiteral("path")), {clip, m_settings_path}));
    QCOMPARE(_field(QStringLiteral("path"))->text(), clip);
    _settle();
    QCOMPARE(_saved(m_settings_path).text(QStringLiteral("path")), clip);
    QVERIFY(_tab()->info());
    QCOMPARE(_tab()->info()->width, 48);
    QVERIFY(_tab()->log_panel->toPlainText().contains(QStringLiteral("Dropped 2 items; took the first, 1 left.")));

    // While the job runs the page is locked and a drop is refused.
    _field(QStringLiteral("fps"))->setText(QStringLiteral("25"));
    QTest::mouseClick(_tab()->process_button, Qt::LeftButton);
    // Nothing waits between the click and this drop, so the page must be locked by the time the
    // click returns.
    QVERIFY(!test::drop_paths(_field(QStringLiteral("path")), {clips}));
    QCOMPARE(_field(QStringLiteral("path"))->text(), clip);
    // Lets the job finish before cleanup takes the window and the folder away. Only its end is
    // awaited here; the result is not checked.
    QTRY_COMPARE_WITH_TIMEOUT(_tab()->process_button->text().trimmed(), QStringLiteral("Process"), 60000);
}

// Supplies a main function with a QApplication, which widgets need, and runs the test slots. The
// moc file has to be included below because a class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_MAIN(TestInterpolateTab)
#include "tst_interpolate_tab.moc"
