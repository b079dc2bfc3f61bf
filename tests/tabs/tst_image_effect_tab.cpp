/*
 * Drives the ImageEffectTab page and its ZoomImagePreview widget the way a user does, with real
 * pictures and a real settings file in a temporary folder. Most page tests prepare pictures or
 * stored settings first, build the page on the shared SettingsStore, work its child widgets by
 * object name, and compare labels, log lines, saved settings and written files. Batch tests click
 * the process button and wait until its text is "Process" again, because the work runs on another
 * thread and reports back through the event loop. The zoom and pan tests leave the page out and
 * send wheel and mouse events straight to a preview.
 */
#include "tabs/image_effect.h"
#include "tabs/image_effect_pipeline.h"
#include "ui/zoom_preview.h"

#include "core/config.h"
#include "core/errors.h"
#include "imaging/image_effects.h"
#include "ui/widgets.h"

#include "support/controls.h"
#include "support/permissions.h"
#include "support/photo_fixtures.h"
#include "support/pictures.h"
#include "support/stopping_page.h"
#include "support/workflow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <memory>
#include <optional>

using namespace kvs;

namespace {

// Has to be the section that the page itself uses; otherwise _remember would seed values the page
// never reads, and _saved would look past what it wrote.
const QString SECTION = QStringLiteral("image_effect");

// A small picture whose pixels differ everywhere, so a wrong scale or offset shows.
void _make_picture(const QString& path, QSize size = QSize(24, 16), QColor tint = Qt::red)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            // Only the blue part of the tint is used, as the constant third channel: the default
            // red gives 0, Qt::blue and Qt::white both give 255.
            image.setPixelColor(x, y, QColor((x * 255) / size.width(), (y * 255) / size.height(), tint.blue()));
        }
    }
    QVERIFY2(image.save(path), qPrintable(path));
}

PathPicker* _folder(const QWidget& tab)
{
    return test::child<PathPicker>(&tab, QStringLiteral("folder"));
}

QLineEdit* _edit(const QWidget& tab, const QString& name)
{
    return test::child<QLineEdit>(&tab, name);
}

QPushButton* _button(const QWidget& tab, const QString& name)
{
    return test::child<QPushButton>(&tab, name);
}

ZoomImagePreview* _preview(const QWidget& tab)
{
    return test::child<ZoomImagePreview>(&tab, QStringLiteral("preview"));
}

// Splitting an empty text gives one empty string, not an empty list. A test that counts lines on a
// page with a possibly empty log has to drop the empty entries first.
QStringList _log_lines(const ImageEffectTab& tab)
{
    return tab.log_panel->toPlainText().split(QLatin1Char('\n'));
}

// Sends one wheel event to the middle of the widget. The angle is in eighths of a degree, so 120
// is one notch of a usual wheel; sendEvent returns after the widget has handled it, so the new
// zoom can be read at once.
void _wheel(QWidget* widget, QPoint angle)
{
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(widget, &event);
}

} // namespace

// Tests of the page and the preview on state that init makes anew for each of them. A page holds
// on to the store it is given, so the tests build it as a local object, which is gone before
// cleanup drops the store and the folder.
class TestImageEffectTab : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void navigation_wraps_around_data();
    void navigation_wraps_around();
    void remembers_picture_by_exact_name_data();
    void remembers_picture_by_exact_name();
    void clearing_folder_keeps_status();
    void stored_values_show_as_stored_data();
    void stored_values_show_as_stored();
    void test_writes_effect_test_on_gui_thread();
    void failed_test_is_said_data();
    void failed_test_is_said();
    void unlistable_remembered_folder_data();
    void unlistable_remembered_folder();
    void camera_size_picture_previews();
    void phone_photo_previews_upright();
    void tab_order_follows_the_screen();

    void batch_of_three_from_button_data();
    void batch_of_three_from_button();
    void batch_reports_truncated_percents();
    void stop_takes_back_this_runs_outputs_data();
    void stop_takes_back_this_runs_outputs();
    void stop_from_button_during_second_of_five_data();
    void stop_from_button_during_second_of_five();
    void failing_picture_from_button_data();
    void failing_picture_from_button();

    void zoom_limits_data();
    void zoom_limits();
    void left_drag_pans();
    void cached_painting_matches_fresh_scaling();
    void zoom_past_fit_shows_full_resolution_data();
    void zoom_past_fit_shows_full_resolution();

private:
    // Declared before the store, so it is destroyed after it and the settings file's folder
    // outlasts the store.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SettingsStore> m_store;
    QString m_pictures;

    // Needs m_dir, so it may be called only between init and cleanup.
    QString _settings_path() const { return m_dir->filePath(QStringLiteral("settings.json")); }
    // The section as it stands in the file, not in memory.
    SettingsSection _saved() const { return SettingsStore(_settings_path()).section(SECTION); }
    // Seeds the settings as an earlier session would have left them. Call it before the page is
    // built, since the page takes folder and picture name from the store at construction.
    void _remember(const QString& folder, const QString& name)
    {
        SettingsSection values;
        values.set_text(QStringLiteral("folder_path"), folder);
        values.set_text(QStringLiteral("current_image_name"), name);
        m_store->write_section(SECTION, values);
    }
};

void TestImageEffectTab::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_store = std::make_unique<SettingsStore>(_settings_path());
    m_pictures = m_dir->filePath(QStringLiteral("pictures"));
    QVERIFY(QDir().mkpath(m_pictures));
    // One picture at a time, so which outputs a Stop finds is the same on every machine; the
    // batch with several in flight has tests of its own.
    image_effect::set_in_flight_limit(1);
}

void TestImageEffectTab::cleanup()
{
    // The store goes first, while the folder with its file still exists. The in-flight limit needs
    // no reset here because init sets it before each test.
    m_store.reset();
    m_dir.reset();
}

void TestImageEffectTab::navigation_wraps_around_data()
{
    // Clicks to make, starting from the first picture: a negative number is the previous button, a
    // positive one the next button.
    QTest::addColumn<QList<int>>("steps");
    QTest::addColumn<QString>("status");
    QTest::newRow("previous on the first shows the last") << QList<int>{-1} << "c.png (3/3)";
    // Three clicks go from a to b to c and back to a.
    QTest::newRow("next on the last shows the first") << QList<int>{1, 1, 1} << "a.png (1/3)";
    QTest::newRow("previous twice") << QList<int>{-1, -1} << "b.png (2/3)";
}

void TestImageEffectTab::navigation_wraps_around()
{
    QFETCH(QList<int>, steps);
    QFETCH(QString, status);
    // Written out of order on purpose, so a list in order of creation would not pass.
    for (const char* name : {"b.png", "c.png", "a.png"}) {
        _make_picture(QDir(m_pictures).filePath(QString::fromLatin1(name)));
    }

    ImageEffectTab tab(*m_store);
    // Setting the text is enough to load the folder; the next line already expects the first
    // picture.
    _folder(tab)->setText(m_pictures);
    QCOMPARE(tab.status_label->text(), QStringLiteral("a.png (1/3)"));
    for (int step : steps) {
        (step < 0 ? _button(tab, QStringLiteral("previous_button")) : _button(tab, QStringLiteral("next_button")))
            ->click();
    }

    QCOMPARE(tab.status_label->text(), status);
    QVERIFY(_preview(tab)->has_picture());
    // Takes the part of the status before its first space, "c.png" out of "c.png (3/3)", and
    // compares it with the name in the settings file.
    QCOMPARE(_saved().text(QStringLiteral("current_image_name")), status.section(QLatin1Char(' '), 0, 0));
}

void TestImageEffectTab::remembers_picture_by_exact_name_data()
{
    QTest::addColumn<QString>("remembered");
    QTest::addColumn<QString>("status");
    // Third place also fixes the sort order: by plain character codes the capital C would come
    // before "a.png".
    QTest::newRow("exact name") << "C.png"
                                << "C.png (3/3)";
    // Differs from the file on disk only in the case of one letter. It counts as not found, even
    // where the file system would open it, and the first picture is shown.
    QTest::newRow("other letter case") << "c.png"
                                       << "a.png (1/3)";
    QTest::newRow("gone") << "d.png"
                          << "a.png (1/3)";
}

void TestImageEffectTab::remembers_picture_by_exact_name()
{
    QFETCH(QString, remembered);
    QFETCH(QString, status);
    for (const char* name : {"a.png", "b.png", "C.png"}) {
        _make_picture(QDir(m_pictures).filePath(QString::fromLatin1(name)));
    }
    _remember(m_pictures, remembered);

    // The folder comes from the settings at construction, in one step.
    ImageEffectTab tab(*m_store);
    QCOMPARE(tab.status_label->text(), status);
    // When the remembered name is not found, the name of the picture shown instead replaces it in
    // the file, already during construction.
    QCOMPARE(_saved().text(QStringLiteral("current_image_name")), status.section(QLatin1Char(' '), 0, 0));
}

void TestImageEffectTab::clearing_folder_keeps_status()
{
    _make_picture(QDir(m_pictures).filePath(QStringLiteral("a.png")));
    _remember(m_pictures, QStringLiteral("a.png"));
    ImageEffectTab tab(*m_store);
    QCOMPARE(_preview(tab)->empty_text(), QStringLiteral("No image preview"));

    // Emptying the folder field drops the picture and saves the empty path, but it leaves the
    // status text and the remembered picture name as they were.
    _folder(tab)->setText(QString());

    QVERIFY(!tab.current_image());
    QVERIFY(!_preview(tab)->has_picture());
    QCOMPARE(_preview(tab)->empty_text(), QStringLiteral("No images found."));
    QCOMPARE(tab.status_label->text(), QStringLiteral("a.png (1/1)"));
    const SettingsSection saved = _saved();
    QCOMPARE(saved.text(QStringLiteral("folder_path")), QString());
    QCOMPARE(saved.text(QStringLiteral("current_image_name")), QStringLiteral("a.png"));
}

void TestImageEffectTab::stored_values_show_as_stored_data()
{
    // Chooses how the number is stored. The kind is kept apart from the value because an integer 0
    // shows as "0" and a floating-point 0 as "0.0".
    QTest::addColumn<bool>("integer");
    QTest::addColumn<double>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("integer default") << true << 0.0 << "0";
    QTest::newRow("saved zero") << false << 0.0 << "0.0";
    QTest::newRow("saved fraction") << false << 12.5 << "12.5";
    QTest::newRow("saved infinity") << false << qInf() << "Infinity";
}

void TestImageEffectTab::stored_values_show_as_stored()
{
    QFETCH(bool, integer);
    QFETCH(double, stored);
    QFETCH(QString, shown);
    SettingsSection values;
    if (integer) {
        // The cast loses nothing, as the only integer row stores 0.
        values.set_integer(QStringLiteral("bloom"), static_cast<std::int64_t>(stored));
    } else {
        values.set_number(QStringLiteral("bloom"), stored);
    }
    m_store->write_section(SECTION, values);

    ImageEffectTab tab(*m_store);
    QCOMPARE(_edit(tab, QStringLiteral("bloom_edit"))->text(), shown);
    QCOMPARE(tab.options().bloom, stored);

    // Letters are saved and used as 0 while the field keeps showing them.
    _edit(tab, QStringLiteral("bloom_edit"))->setText(QStringLiteral("glow"));
    QCOMPARE(_edit(tab, QStringLiteral("bloom_edit"))->text(), QStringLiteral("glow"));
    // The fallback is -1, so a missing value could not pass for a saved 0.
    QCOMPARE(_saved().number(QStringLiteral("bloom"), -1.0), 0.0);
}

void TestImageEffectTab::unlistable_remembered_folder_data()
{
    // True: the remembered path is a picture file. False: it is a real folder whose parent may not
    // be searched.
    QTest::addColumn<bool>("file");
    QTest::newRow("remembered folder is a file") << true;
    QTest::newRow("remembered folder under an unsearchable parent") << false;
}

void TestImageEffectTab::unlistable_remembered_folder()
{
    QFETCH(bool, file);
    QString remembered = QDir(m_pictures).filePath(QStringLiteral("a.png"));
    _make_picture(remembered);
    const QString parent = m_dir->filePath(QStringLiteral("locked"));
    if (!file) {
        // The folder and its picture have to be made before the parent is locked, since nothing
        // below it can be reached afterwards.
        remembered = parent + QStringLiteral("/pictures");
        QVERIFY(QDir().mkpath(remembered));
        _make_picture(remembered + QStringLiteral("/a.png"));
        // Read and write without the execute bit: on Unix a folder without it cannot be passed
        // through, so each path below it fails.
        QVERIFY(QFile::setPermissions(parent, QFile::ReadOwner | QFile::WriteOwner));
    }
    _remember(remembered, QStringLiteral("a.png"));
    {
        // Lives only inside this block, so it is gone before the permissions are put back below.
        const test::FilePermissionsObeyed obeyed;
        // Only the permission row can be skipped. A user such as root passes permission checks,
        // and then the folder would list without an error.
        if (!file && !obeyed.active()) {
            QSKIP("file permissions cannot be enforced for this thread");
        }

        // The page is built, says what went wrong in one line and starts empty.
        ImageEffectTab tab(*m_store);
        const QStringList lines = _log_lines(tab);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(QStringLiteral("Cannot list folder")), qPrintable(lines.first()));
        QVERIFY(tab.images().isEmpty());
        QVERIFY(!tab.current_image());
        QVERIFY(!test::child<ZoomImagePreview>(&tab, QStringLiteral("preview"))->has_picture());
        // The field keeps the remembered path although it could not be listed, so the user can see
        // and correct it.
        QCOMPARE(test::child<PathPicker>(&tab, QStringLiteral("folder"))->text(), remembered);

        // A later edit raises as every handler does, for the crash capture to record.
        QVERIFY_THROWS_EXCEPTION(ImageError, tab.on_folder_changed());
    }
    // Without search permission cleanup could not delete what lies below the folder. In the file
    // row the folder does not exist and the call simply fails, which is why its result is not
    // checked.
    QFile::setPermissions(parent, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestImageEffectTab::camera_size_picture_previews()
{
    // Over Qt's default reader limit of 128 MB once decoded.
    QImage picture(8000, 6000, QImage::Format_RGB888);
    picture.fill(QColor(200, 60, 20));
    QVERIFY(picture.save(QDir(m_pictures).filePath(QStringLiteral("camera.jpg"))));
    // Lets go of the 144 MB before the page decodes the file into memory of its own.
    picture = QImage();
    _remember(m_pictures, QStringLiteral("camera.jpg"));
    ImageEffectTab tab(*m_store);
    QCOMPARE(tab.status_label->text(), QStringLiteral("camera.jpg (1/1)"));
    QVERIFY(test::child<ZoomImagePreview>(&tab, QStringLiteral("preview"))->has_picture());
}

void TestImageEffectTab::test_writes_effect_test_on_gui_thread()
{
    _make_picture(QDir(m_pictures).filePath(QStringLiteral("a.png")), QSize(20, 10));
    _make_picture(QDir(m_pictures).filePath(QStringLiteral("b.png")), QSize(20, 10));
    ImageEffectTab tab(*m_store);
    _folder(tab)->setText(m_pictures);
    // Moves on to b.png, so the test runs on the picture shown and not merely on the first one.
    _button(tab, QStringLiteral("next_button"))->click();
    _edit(tab, QStringLiteral("brightness_edit"))->setText(QStringLiteral("-100"));

    _button(tab, QStringLiteral("test_button"))->click();

    // Done by the time the click returns: no job, no waiting.
    const QString output = QDir(m_pictures).filePath(QStringLiteral("EFFECT-TEST.png"));
    QImageReader reader(output);
    // The reader looks at the file's bytes, so a file that is PNG in name only would be told
    // apart.
    reader.setDecideFormatFromContent(true);
    QCOMPARE(reader.format(), QByteArray("png"));
    const QImage written = reader.read();
    QCOMPARE(written.size(), QSize(20, 10));
    // Brightness -100 turns a coloured pixel fully black. PNG is lossless, so the colour can be
    // compared exactly.
    QCOMPARE(written.pixelColor(7, 3), QColor(Qt::black));
    QVERIFY(_log_lines(tab).contains(QStringLiteral("Test complete: ") + QDir::toNativeSeparators(output)));
    QVERIFY(_preview(tab)->has_picture());
    // No job object exists, which shows that the work was done within the click.
    QVERIFY(!tab.job());
    // The list is not re-read, and the test file would never be listed anyway.
    QCOMPARE(tab.images().size(), 2);
    // The test file lies in the same folder by now, yet a fresh listing still finds two pictures.
    QCOMPARE(list_images(m_pictures).size(), 2);

    // Going back to the original puts the picture's own name and place into the status.
    _button(tab, QStringLiteral("original_button"))->click();
    QCOMPARE(tab.status_label->text(), QStringLiteral("b.png (2/2)"));
}

void TestImageEffectTab::failed_test_is_said_data()
{
    QTest::addColumn<QString>("failure"); // "damaged" or "read-only"
    QTest::addColumn<QString>("named");   // the file the line names
    QTest::newRow("the picture damaged since it was shown") << "damaged"
                                                            << "a.png";
    QTest::newRow("a folder that cannot be written") << "read-only"
                                                     << "EFFECT-TEST.png";
}

void TestImageEffectTab::failed_test_is_said()
{
    QFETCH(QString, failure);
    QFETCH(QString, named);
    const QString picture = QDir(m_pictures).filePath(QStringLiteral("a.png"));
    _make_picture(picture, QSize(20, 10));
    ImageEffectTab tab(*m_store);
    _folder(tab)->setText(m_pictures);
    QVERIFY(_preview(tab)->has_picture());
    // Empty entries are dropped here and after the click, so the comparison of the two counts
    // holds even if the log was empty at first.
    QStringList before = _log_lines(tab);
    before.removeAll(QString());
    {
        // Optional because only the read-only row needs it. It is made after the folder is locked
        // and ends with the block, before the permissions return.
        std::optional<test::FilePermissionsObeyed> obeyed;
        if (failure == QLatin1String("damaged")) {
            QFile file(picture);
            // The page has already loaded the picture, so only a fresh read from disk can find the
            // damage.
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("no picture");
        } else {
            // Reading and searching stay allowed: the picture can still be opened, and only
            // writing EFFECT-TEST.png fails. That is why this row expects the output to be named
            // and not the source.
            QVERIFY(QFile::setPermissions(m_pictures, QFile::ReadOwner | QFile::ExeOwner));
            obeyed.emplace();
            if (!obeyed->active()) {
                QSKIP("file permissions cannot be enforced for this thread");
            }
        }
        // Through the event loop's handler, as a user's click goes.
        QTest::mouseClick(_button(tab, QStringLiteral("test_button")), Qt::LeftButton);
    }
    // Gives the write permission back so that cleanup can empty the folder. In the damaged row
    // this changes nothing that matters.
    QVERIFY(QFile::setPermissions(m_pictures, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QStringList lines = _log_lines(tab);
    lines.removeAll(QString());
    // Exactly one line is added: the failure is told once, with no second message.
    QCOMPARE(lines.size(), before.size() + 1);
    QVERIFY2(lines.last().startsWith(QStringLiteral("ERROR: ")), qPrintable(lines.last()));
    QVERIFY2(lines.last().contains(QDir::toNativeSeparators(QDir(m_pictures).filePath(named))),
             qPrintable(lines.last()));
    // Neither failure may leave an output behind, not even a partly written one.
    QVERIFY(!QFileInfo::exists(QDir(m_pictures).filePath(QStringLiteral("EFFECT-TEST.png"))));
}

void TestImageEffectTab::phone_photo_previews_upright()
{
    // Stored 48x32 with the orientation "a quarter turn clockwise", as phones write it.
    const QString photo = QDir(m_pictures).filePath(QStringLiteral("phone.jpg"));
    QVERIFY(test::quadrants(48, 32).save(photo, nullptr, 95));
    // Orientation 6 asks the viewer to turn the stored pixels, so 48x32 has to appear as 32x48.
    test::insert_exif(photo, test::exif_block(6));

    ImageEffectTab tab(*m_store);
    _folder(tab)->setText(m_pictures);
    QCOMPARE(_preview(tab)->picture_size(), QSize(32, 48));

    _button(tab, QStringLiteral("test_button"))->click();
    QCOMPARE(_preview(tab)->picture_size(), QSize(32, 48));
    const QImage written = test::qt_read(QDir(m_pictures).filePath(QStringLiteral("EFFECT-TEST.png")));
    // The size alone would also fit a turn the other way; the places of the four colours tell the
    // direction.
    QCOMPARE(test::quadrant_colours(written), QStringLiteral("BR/WG"));
}

void TestImageEffectTab::tab_order_follows_the_screen()
{
    ImageEffectTab tab(*m_store);
    tab.show();
    QApplication::setActiveWindow(&tab);
    // Keyboard focus belongs to the active window, so the key presses have to wait for it.
    QVERIFY(QTest::qWaitForWindowActive(&tab));
    _folder(tab)->edit()->setFocus();
    QStringList order;
    for (int i = 0; i < 12; ++i) {
        // Each press goes to the widget that has the focus at that moment, so the loop walks the
        // whole chain. Starting from the folder's text field, twelve presses end at the log.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        // The browse button is part of the path picker and is recognised by its pointer; the
        // others go by object name.
        order.append(focused == _folder(tab)->button() ? QStringLiteral("browse") : focused->objectName());
    }
    QCOMPARE(order,
             (QStringList{"browse", "saturation_edit", "noise_edit", "contrast_edit", "brightness_edit", "bloom_edit",
                          "previous_button", "next_button", "test_button", "original_button", "process_button",
                          "log_panel"}));
}

void TestImageEffectTab::batch_of_three_from_button_data()
{
    QTest::addColumn<int>("in_flight");
    QTest::newRow("one in flight") << 1;
    QTest::newRow("four in flight") << 4;
}

void TestImageEffectTab::batch_of_three_from_button()
{
    QFETCH(int, in_flight);
    image_effect::set_in_flight_limit(in_flight);
    for (const char* name : {"a.png", "b.jpg", "c.bmp"}) {
        _make_picture(QDir(m_pictures).filePath(QString::fromLatin1(name)));
    }
    ImageEffectTab tab(*m_store);
    _folder(tab)->setText(m_pictures);
    // Shows b.jpg before the start. The batch still begins with a.png, so the shown picture does
    // not decide where it starts.
    _button(tab, QStringLiteral("next_button"))->click();
    _edit(tab, QStringLiteral("saturation_edit"))->setText(QStringLiteral("-100"));
    // Connected before the click so that no step is missed. valueChanged is sent only when the
    // value differs from the last one, so a repeated percent would not be listed.
    QSignalSpy percents(tab.progress_bar, &QProgressBar::valueChanged);

    tab.process_button->click();
    // Read before the event loop runs again: the click itself has already turned the button into
    // Stop.
    QCOMPARE(tab.process_button->text(), QStringLiteral("Stop"));
    QVERIFY(tab.job());
    QCOMPARE(tab.job()->thread()->objectName(), QStringLiteral("KVS-run_process"));
    // The macro keeps the event loop turning while it waits, at most 10 seconds, which lets the
    // job's reports reach the page.
    QTRY_COMPARE_WITH_TIMEOUT(tab.process_button->text(), QStringLiteral("Process"), 10000);

    QCOMPARE(tab.status_label->text(), QStringLiteral("PROCESS COMPLETE"));
    QCOMPARE(tab.progress_bar->value(), 100);
    QList<int> seen;
    for (const QList<QVariant>& call : std::as_const(percents)) {
        seen << call.at(0).toInt();
    }
    QCOMPARE(seen, (QList<int>{33, 66, 100}));
    const QStringList lines = _log_lines(tab);
    QCOMPARE(lines, (QStringList{"Processed a.png", "Processed b.jpg", "Processed c.bmp"}));
    const QDir out(QDir(m_pictures).filePath(QStringLiteral("Effect applied")));
    const std::pair<const char*, const char*> formats[] = {{"a.png", "png"}, {"b.jpg", "jpeg"}, {"c.bmp", "bmp"}};
    for (const auto& [name, format] : formats) {
        QImageReader reader(out.filePath(QString::fromLatin1(name)));
        // Checks the encoding of the output and not its name, so each picture has to keep the
        // format of its source.
        reader.setDecideFormatFromContent(true);
        QCOMPARE(reader.format(), QByteArray(format));
        const QImage image = reader.read();
        const QColor pixel = image.pixelColor(12, 8);
        QVERIFY2(qAbs(pixel.red() - pixel.green()) <= 2, "saturation -100 gives grey");
    }
}

void TestImageEffectTab::batch_reports_truncated_percents()
{
    for (int i = 0; i < 100; ++i) {
        // Three digits with leading zeros, "p000.png" to "p099.png", so the order by name is also
        // the order by number.
        _make_picture(QDir(m_pictures).filePath(QStringLiteral("p%1.png").arg(i, 3, 10, QLatin1Char('0'))),
                      QSize(2, 2));
    }
    // Stays false for the whole run, so the batch goes through all 100 pictures.
    CancelFlag cancel{false};
    QMap<int, int> percents;
    QStringList texts;
    image_effect::Options options;
    options.folder_path = m_pictures;
    const QString result = image_effect::run_batch(
        options, cancel, [](const QString&) {},
        [&](int percent, const QString& text) {
            // The key is the number of the call, counted from 1: the texts are still one short at
            // this point, so the 29th report is stored under 29.
            percents.insert(int(texts.size()) + 1, percent);
            texts << text;
        });
    QCOMPARE(result, QStringLiteral("PROCESS COMPLETE"));
    QCOMPARE(percents.value(29), 28); // 29 / 100 * 100 is just below 29
    QCOMPARE(percents.value(100), 100);
    // The list counts from 0, so entry 28 is the 29th report, the same one whose percent is
    // checked above.
    QCOMPARE(texts.at(28), QStringLiteral("Processed 29/100"));
}

void TestImageEffectTab::stop_takes_back_this_runs_outputs_data()
{
    QTest::addColumn<QString>("stop_at");
    // The last picture that may appear in the log, the one whose progress text sets off the Stop.
    QTest::addColumn<QString>("last_done");
    // Empty files standing in the output folder before the run; "after" names, in sorted order,
    // what has to be there once the run was taken back.
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("second of five") << "Processed 2/5"
                                    << "b.png" << QStringList{} << QStringList{};
    // Decided: a Stop during the last picture takes the run back like any other Stop.
    QTest::newRow("last of five") << "Processed 5/5"
                                  << "e.png" << QStringList{} << QStringList{};
    // An earlier run's output (an empty file here) that this run replaced comes back.
    QTest::newRow("replaced file put back, foreign file stays")
        << "Processed 3/5"
        << "c.png" << QStringList{"b.png", "e.png", "notes.txt"} << QStringList{"b.png", "e.png", "notes.txt"};
}

void TestImageEffectTab::stop_takes_back_this_runs_outputs()
{
    QFETCH(QString, stop_at);
    QFETCH(QString, last_done);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    for (const char* name : {"a.png", "b.png", "c.png", "d.png", "e.png"}) {
        _make_picture(QDir(m_pictures).filePath(QString::fromLatin1(name)));
    }
    const QDir out(QDir(m_pictures).filePath(QStringLiteral("Effect applied")));
    for (const QString& name : std::as_const(before)) {
        // Reached only when there are older files. Otherwise the run makes the output folder
        // itself and has to remove it again, as the check for an empty "after" demands.
        QVERIFY(QDir().mkpath(out.path()));
        QFile file(out.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    const test::WorkflowOutcome outcome = test::run_workflow(
        [this](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
            image_effect::Options options;
            options.folder_path = m_pictures;
            options.noise = 10.0;
            return QVariant(image_effect::run_batch(options, cancel, log, progress));
        },
        stop_at);
    // A stopped batch fails.
    QCOMPARE(outcome.error, QStringLiteral("Process cancelled."));

    // The picture being processed when Stop came is finished first.
    QCOMPARE(outcome.log.last(), QStringLiteral("Processed ") + last_done);
    if (after.isEmpty()) {
        QVERIFY(!out.exists());
    } else {
        // Includes hidden files, so forgotten working files or saved copies with a leading dot
        // would be noticed.
        QStringList left = out.entryList(QDir::Files | QDir::Hidden);
        left.sort();
        QCOMPARE(left, after);
        for (const QString& name : std::as_const(after)) {
            // The older files were empty, so any other size means that an output of this run
            // stayed under that name.
            QCOMPARE(QFileInfo(out.filePath(name)).size(), 0);
        }
    }
}

void TestImageEffectTab::stop_from_button_during_second_of_five_data()
{
    // Same "in_flight" column and rows as the batch of three, so the page is tried with one
    // picture and with four at a time.
    batch_of_three_from_button_data();
}

void TestImageEffectTab::stop_from_button_during_second_of_five()
{
    QFETCH(int, in_flight);
    image_effect::set_in_flight_limit(in_flight);
    for (const char* name : {"a.png", "b.png", "c.png", "d.png", "e.png"}) {
        _make_picture(QDir(m_pictures).filePath(QString::fromLatin1(name)));
    }
    // The page is given the progress text at which to stop, so the Stop always falls on the second
    // picture and does not depend on timing.
    test::StoppingPage<ImageEffectTab> tab(QStringLiteral("Processed 2/5"), *m_store);
    _folder(tab)->setText(m_pictures);

    tab.process_button->click();
    QTRY_COMPARE_WITH_TIMEOUT(tab.process_button->text(), QStringLiteral("Process"), 10000);

    QCOMPARE(tab.status_label->text(), QStringLiteral("Failed"));
    const QStringList lines = _log_lines(tab);
    // The second picture is still logged after the request and before the error. The same order
    // has to hold with four in flight, even if later pictures had been finished by then.
    QCOMPARE(lines.mid(0, 4),
             (QStringList{"Processed a.png", "Stop requested.", "Processed b.png", "ERROR: Process cancelled."}));
    QVERIFY(!QFileInfo::exists(QDir(m_pictures).filePath(QStringLiteral("Effect applied"))));
    // The page keeps its job object after the end, so it can still be asked; it just no longer
    // runs.
    QVERIFY(!tab.job()->running());
}

void TestImageEffectTab::failing_picture_from_button_data()
{
    batch_of_three_from_button_data();
}

void TestImageEffectTab::failing_picture_from_button()
{
    QFETCH(int, in_flight);
    image_effect::set_in_flight_limit(in_flight);
    for (const char* name : {"a.png", "b.png", "d.png", "e.png"}) {
        _make_picture(QDir(m_pictures).filePath(QString::fromLatin1(name)));
    }
    QFile broken(QDir(m_pictures).filePath(QStringLiteral("c.png")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    // Makes c.png fail in the middle of the list, so pictures both before and after it have to
    // come through.
    broken.write("not a picture");
    broken.close();
    ImageEffectTab tab(*m_store);
    _folder(tab)->setText(m_pictures);

    tab.process_button->click();
    QTRY_COMPARE_WITH_TIMEOUT(tab.process_button->text(), QStringLiteral("Process"), 10000);

    QCOMPARE(tab.status_label->text(), QStringLiteral("Failed"));
    const QStringList lines = _log_lines(tab);
    QCOMPARE(lines.mid(0, 2), (QStringList{"Processed a.png", "Processed b.png"}));
    QVERIFY2(lines.at(2).startsWith(QStringLiteral("ERROR: c.png: ")), qPrintable(lines.at(2)));
    // The summary is one message with a line break in it, so it takes up two lines of the log: the
    // counts, then the indented name.
    QCOMPARE(lines.mid(3, 4),
             (QStringList{"Processed d.png", "Processed e.png", "ERROR: 4 written, 1 failed", "  c.png"}));
    // The bar reaches the end because a failed picture counts as dealt with, although the status
    // says "Failed".
    QCOMPARE(tab.progress_bar->value(), 100);
    // The line about the running batch is cleared after a failed run too.
    QVERIFY(tab.run_label->text().isEmpty());
    QStringList left = QDir(QDir(m_pictures).filePath(QStringLiteral("Effect applied"))).entryList(QDir::Files);
    left.sort();
    QCOMPARE(left, (QStringList{"a.png", "b.png", "d.png", "e.png"}));
}

void TestImageEffectTab::zoom_limits_data()
{
    QTest::addColumn<QPoint>("angle");
    QTest::addColumn<int>("steps");
    QTest::addColumn<double>("zoom");
    // The expected zooms are built by the same repeated steps of 1.15 as the wheel: seven in give
    // about 2.66, eleven out about 0.215.
    double in = 1.0, out = 1.0;
    for (int i = 0; i < 7; ++i) {
        in *= 1.15;
    }
    for (int i = 0; i < 11; ++i) {
        out /= 1.15;
    }
    QTest::newRow("seven in") << QPoint(0, 120) << 7 << in;
    // 1.15 to the 8th is about 3.06, so the last step is cut to the limit.
    QTest::newRow("eight in stop at 3.0") << QPoint(0, 120) << 8 << 3.0;
    QTest::newRow("eleven out") << QPoint(0, -120) << 11 << out;
    // Twelve steps out would give about 0.187, so the zoom stops at 0.2.
    QTest::newRow("twelve out stop at 0.2") << QPoint(0, -120) << 12 << 0.2;
    // Only the vertical part of the angle can zoom in. With a vertical part of 0 the event counts
    // as a step out, even though the horizontal part is positive.
    QTest::newRow("horizontal turn zooms out") << QPoint(120, 0) << 1 << 1.0 / 1.15;
}

void TestImageEffectTab::zoom_limits()
{
    QFETCH(QPoint, angle);
    QFETCH(int, steps);
    QFETCH(double, zoom);
    const QString path = m_dir->filePath(QStringLiteral("z.png"));
    _make_picture(path);
    ZoomImagePreview preview;
    // The upper limit depends on the picture: this one of 24x16 stops at 3.0, while the one of
    // 400x300 in zoom_past_fit_shows_full_resolution goes on to 16 in a widget of the same size.
    preview.resize(200, 600);
    preview.load_image(path);
    for (int i = 0; i < steps; ++i) {
        _wheel(&preview, angle);
    }
    QCOMPARE(preview.zoom(), zoom);

    // Loading starts over at zoom 1.0, even when it is the same file again.
    preview.load_image(path);
    QCOMPARE(preview.zoom(), 1.0);
}

void TestImageEffectTab::left_drag_pans()
{
    const QString path = m_dir->filePath(QStringLiteral("z.png"));
    _make_picture(path);
    ZoomImagePreview preview;
    preview.resize(200, 600);
    preview.load_image(path);

    // A drag with the right button must leave the picture where it is.
    QTest::mousePress(&preview, Qt::RightButton, {}, QPoint(10, 10));
    QTest::mouseMove(&preview, QPoint(60, 60));
    QTest::mouseRelease(&preview, Qt::RightButton, {}, QPoint(60, 60));
    QCOMPARE(preview.pan(), QPoint());

    QTest::mousePress(&preview, Qt::LeftButton, {}, QPoint(50, 50));
    QTest::mouseMove(&preview, QPoint(80, 30));
    // The pan is the way the mouse went since the press: 80 - 50 = 30 and 30 - 50 = -20.
    QCOMPARE(preview.pan(), QPoint(30, -20));
    QTest::mouseRelease(&preview, Qt::LeftButton, {}, QPoint(80, 30));
    // After the release a mere move no longer pans.
    QTest::mouseMove(&preview, QPoint(120, 90));
    QCOMPARE(preview.pan(), QPoint(30, -20));
    QTest::mousePress(&preview, Qt::LeftButton, {}, QPoint(1, 1));
    QTest::mouseMove(&preview, QPoint(-400, 5));
    // A second drag adds to the first: it goes from (1, 1) to (-400, 5), which is (-401, 4), and
    // 30 - 401 = -371, -20 + 4 = -16.
    QCOMPARE(preview.pan(), QPoint(-371, -16)); // no limits
    QTest::mouseRelease(&preview, Qt::LeftButton, {}, QPoint(-400, 5));

    preview.load_image(path);
    QCOMPARE(preview.pan(), QPoint());
}

void TestImageEffectTab::cached_painting_matches_fresh_scaling()
{
    const QString wide = m_dir->filePath(QStringLiteral("wide.png"));
    const QString tall = m_dir->filePath(QStringLiteral("tall.png"));
    _make_picture(wide, QSize(640, 300), Qt::blue);
    _make_picture(tall, QSize(90, 400), Qt::white);
    ZoomImagePreview preview;
    // Sizes that do not divide evenly: 640x300 fitted to a width of 331 is about 155.2 high, so
    // differing rounding in the two ways of painting would show.
    preview.resize(331, 577);
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    // Compares what the widget paints, cache included, with a picture rendered without the cache,
    // pixel by pixel. The step name says which change went wrong; a mismatch leaves only the
    // lambda, so the later steps still run.
    const auto same = [&preview](const char* step) {
        const QImage painted = preview.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QVERIFY2(painted == preview.render_uncached(), step);
    };

    // With no picture loaded the corner shows the plain background colour.
    QCOMPARE(preview.grab().toImage().pixelColor(0, 0), QColor(QStringLiteral("#03050a")));
    preview.load_image(wide);
    same("loaded");
    for (int i = 0; i < 3; ++i) {
        _wheel(&preview, QPoint(0, 120));
    }
    same("zoomed in");
    QTest::mousePress(&preview, Qt::LeftButton, {}, QPoint(100, 100));
    // Moves by (-63, 51), so the painted offset has to follow while the scale stays the same.
    QTest::mouseMove(&preview, QPoint(37, 151));
    QTest::mouseRelease(&preview, Qt::LeftButton, {}, QPoint(37, 151));
    same("panned");
    // A new widget size changes the scale that fits the picture, so an image cached for the old
    // size may not be used again.
    preview.resize(512, 600);
    same("resized");
    // Another file with other proportions: nothing cached from the wide picture may remain
    // visible.
    preview.load_image(tall);
    same("other picture");
    // Loading has reset the zoom, so five steps out end at about 0.5.
    for (int i = 0; i < 5; ++i) {
        _wheel(&preview, QPoint(0, -120));
    }
    same("zoomed out");
}

void TestImageEffectTab::zoom_past_fit_shows_full_resolution_data()
{
    QTest::addColumn<int>("steps");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<int>("block"); // widget pixels a picture pixel covers; 0: scaled down
    double zoom = 1.0;
    // Four steps give about 1.75. With the picture fitted at half size that is about 0.87 of its
    // full size, just below 1:1.
    for (int i = 0; i < 4; ++i) {
        zoom *= 1.15;
    }
    // 400x300 fitted into 200x600 at half size: 1:1 at zoom 2, 8:1 at zoom 16.
    QTest::newRow("fitted: the detail averaged away") << 0 << 1.0 << 0;
    QTest::newRow("past fit, below 1:1: the full picture scaled") << 4 << zoom << 0;
    // The 20th step would already pass 16 (1.15 to the 20th is about 16.4), so 30 steps surely
    // reach the limit. There a picture pixel covers 0.5 x 16 = 8 widget pixels.
    QTest::newRow("wheel on to the end: 8:1") << 30 << 16.0 << 8;
}

void TestImageEffectTab::zoom_past_fit_shows_full_resolution()
{
    QFETCH(int, steps);
    QFETCH(double, zoom);
    QFETCH(int, block);
    // One-pixel checks: noise-like detail that only the full resolution holds.
    QImage checks(400, 300, QImage::Format_RGB32);
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 400; ++x) {
            // Each pixel differs from its neighbours to the side and above, so scaling down to
            // half size mixes black and white into middle greys.
            checks.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        }
    }
    const QString path = m_dir->filePath(QStringLiteral("checks.png"));
    QVERIFY(checks.save(path));
    ZoomImagePreview preview;
    preview.resize(200, 600);
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    preview.load_image(path);
    QCOMPARE(preview.max_zoom(), 16.0);
    for (int i = 0; i < steps; ++i) {
        _wheel(&preview, QPoint(0, 120));
    }
    QCOMPARE(preview.zoom(), zoom);

    const QImage painted = preview.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The cached and the uncached painting have to agree here as well, before the levels are
    // looked at.
    QCOMPARE(painted, preview.render_uncached());
    // A row through the middle of the widget.
    const int y = 300;
    QList<int> levels;
    // 80 samples around the middle of the 200 wide widget; at 8:1 they cross about ten picture
    // pixels.
    for (int x = 60; x < 140; ++x) {
        levels.append(qRed(painted.pixel(x, y)));
    }
    if (block == 0) {
        // All levels strictly between 60 and 195 mean that the detail was averaged away. That must
        // be so when fitted; four steps in, at least one sample has to lie outside, which a
        // scaled-up copy of the fitted picture could not give.
        const bool averaged = std::all_of(levels.begin(), levels.end(), [](int v) { return v > 60 && v < 195; });
        QCOMPARE(averaged, steps == 0);
        return;
    }
    // Pure black and white in runs of `block` pixels.
    int run = 0;
    QList<int> runs;
    for (int i = 0; i < levels.size(); ++i) {
        // No greys at all: at this zoom pixels are repeated and not blended with their neighbours.
        QVERIFY2(levels[i] == 0 || levels[i] == 255, qPrintable(QString::number(levels[i])));
        ++run;
        // A run ends at the last sample or where the next level differs. The size is tested first,
        // so the index never goes past the end.
        if (i + 1 == levels.size() || levels[i + 1] != levels[i]) {
            runs.append(run);
            run = 0;
        }
    }
    // The first and the last run are left out, since the sampled stretch may cut through them;
    // each run between them has to be exactly one block wide.
    for (int i = 1; i + 1 < runs.size(); ++i) {
        QCOMPARE(runs[i], block);
    }
}

// Makes a QApplication, which the widgets in these tests need.
QTEST_MAIN(TestImageEffectTab)
#include "tst_image_effect_tab.moc"
