// The Cropper page driven through its controls: the files it writes, the status line and the
// settings file.

#include "core/config.h"
#include "core/picture_limits.h"
#include "imaging/image_cut.h"
#include "imaging/image_io.h"
#include "support/controls.h"
#include "support/permissions.h"
#include "support/photo_fixtures.h"
#include "support/pictures.h"
#include "tabs/crop_canvas.h"
#include "tabs/cropper.h"
#include "ui/widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <memory>
#include <optional>

using namespace kvs;

namespace {

// Checks a picture-cropping page by building it on a temporary folder of generated pictures and a
// settings file, then working its widgets. The order matters: init makes the folder and the store,
// a test writes its pictures and its settings section, and only then _make_tab builds the page,
// which takes up both while it is constructed. Table-driven tests describe user steps as short
// texts that _act turns into clicks, typing and drags. Results are read from the status label,
// from the files in the folder and from the settings file, which _saved opens afresh.
const QString SECTION = QStringLiteral("cropper");

// The colour depends on the position and the seed, so a cut at a wrong offset or from the wrong
// picture compares unequal. With seed 40, pixel (10, 20) gets red 70, green 140 and blue 70 + 40 =
// 110.
QImage _pattern(QSize size, int seed)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            image.setPixel(x, y, qRgb((x * 3 + seed) % 256, (y * 5 + seed) % 256, (x + y + seed) % 200 + 40));
        }
    }
    return image;
}

// QImage comparison also looks at the pixel format, so whatever the reader delivers is brought to
// the format _pattern uses.
QImage _read(const QString& path)
{
    return read_image(path).convertToFormat(QImage::Format_RGB32);
}

// The folder's files: names and picture sizes.
using Pictures = QList<std::pair<QString, QSize>>;
using Rect = std::optional<QList<int>>;

} // namespace

// Qt Test runs the private slots as tests, and a slot with a _data partner once for each of its
// rows. The state below is shared by the tests but renewed by init, so no row depends on an
// earlier one.
class TestCropperTab : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void edge_cases_data();
    void edge_cases();
    void construction_restores_the_section();
    void construction_survives_a_folder_that_is_a_file();
    void refused_crops_write_nothing_data();
    void refused_crops_write_nothing();
    void failed_crop_says_so_data();
    void failed_crop_says_so();
    void keep_proportions_reaches_the_canvas();
    void camera_sized_picture_shows_and_crops();
    void phone_photo_shows_and_crops_upright();
    void ask_asks_when_the_output_exists_data();
    void ask_asks_when_the_output_exists();
    void ask_shows_a_real_question();

private:
    void _write_pictures(const Pictures& pictures);
    void _make_tab();
    // Finds a widget of the page by its object name and type. These names tie the tests to the
    // page: renaming a widget there breaks the lookups here.
    template <typename T>
    T* _child(const char* name) const
    {
        return test::child<T>(m_tab.get(), QString::fromLatin1(name));
    }
    // Opens a new store on the path, so the checks see what reached the file and not what m_store
    // may hold in memory.
    SettingsSection _saved() const { return SettingsStore(m_settings_path).section(SECTION); }
    void _act(const QString& action);

    // The members are destroyed in reverse order: first the page, then the store it was built on,
    // and last the folder holding the settings file.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
    QString m_settings_path;
    std::unique_ptr<SettingsStore> m_store;
    std::unique_ptr<CropperTab> m_tab;
};

// Runs before each test function and each data row.
void TestCropperTab::init()
{
    // The page of the previous row has to go before the store and the folder it worked with are
    // replaced below.
    m_tab.reset();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_folder = m_dir->filePath(QStringLiteral("pictures"));
    QVERIFY(QDir().mkpath(m_folder));
    // A second folder beside the pictures, without any files, for the action "folder empty".
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("empty"))));
    m_settings_path = m_dir->filePath(QStringLiteral("settings.json"));
    m_store = std::make_unique<SettingsStore>(m_settings_path);
}

void TestCropperTab::_write_pictures(const Pictures& pictures)
{
    int seed = 0;
    for (const auto& [name, size] : pictures) {
        // The first picture gets seed 40 and the second 80, so two pictures differ even where
        // their coordinates are the same.
        QVERIFY(_pattern(size, seed += 40).save(QDir(m_folder).filePath(name)));
    }
}

// Call this after the settings section has been written to m_store, because the page restores its
// state in the constructor. The size leaves room to show a 300x200 picture enlarged, which the
// drag action insists on.
void TestCropperTab::_make_tab()
{
    m_tab = std::make_unique<CropperTab>(*m_store);
    m_tab->resize(1000, 1100);
    m_tab->show();
}

// Carries out one step written as a verb, a blank and an argument. The split is at the first blank
// only, so further blanks belong to the argument: "suffix  small " types " small " with both its
// blanks, and "suffix " types nothing.
void TestCropperTab::_act(const QString& action)
{
    const QString verb = action.section(QLatin1Char(' '), 0, 0);
    const QString rest = action.section(QLatin1Char(' '), 1);
    if (verb == u"click") {
        // Any word not listed here ends at the crop button, so a misspelt button name crops
        // instead of failing.
        const QString name = rest == u"<<" ? QStringLiteral("first_button")
            : rest == u"<"                 ? QStringLiteral("previous_button")
            : rest == u">"                 ? QStringLiteral("next_button")
            : rest == u">>"                ? QStringLiteral("last_button")
            : rest == u"reset"             ? QStringLiteral("reset_crop_button")
                                           : QStringLiteral("crop_button");
        QTest::mouseClick(m_tab->findChild<QPushButton*>(name), Qt::LeftButton);
    } else if (verb == u"mode") {
        auto* list = _child<QComboBox>("overwrite_mode_list");
        // The argument must be the exact text of an entry; for any other text findText gives -1,
        // which clears the selection.
        list->setCurrentIndex(list->findText(rest));
    } else if (verb == u"suffix") {
        _child<QLineEdit>("suffix_edit")->setText(rest);
    } else if (verb == u"folder") {
        _child<PathPicker>("folder_picker")->setText(m_dir->filePath(rest));
    } else if (verb == u"forget") {
        // With the file gone, a later check of the saved values can pass only if a following
        // action wrote the section again. The argument is ignored.
        QVERIFY(QFile::remove(m_settings_path));
    } else if (verb == u"drag") {
        // By whole picture pixels: the smallest widget distance that truncates to them.
        auto* canvas = _child<CropCanvas>("crop_canvas");
        // Picture pixels for each widget pixel: a 300 pixel wide picture shown 800 wide gives
        // 0.375.
        const double scale = canvas->picture_size().width() / double(canvas->display_rect().width());
        // Below 1 each whole picture distance can be reached: rounding up overshoots by less than
        // one widget pixel, so by less than one picture pixel.
        QVERIFY(scale < 1.0);
        const int pixels = rest.toInt();
        // For 100 picture pixels at scale 0.375 the quotient is 266.67, rounded up to 267. That is
        // 100.125 picture pixels and truncates to 100, while 266 would give 99.75 and so 99.
        // Rounding the absolute value and putting the sign back treats drags to the left alike.
        const int widget = int(std::copysign(std::ceil(std::abs(pixels) / scale), pixels));
        // Pressing in the middle takes hold of the rectangle as a whole; the sides are for
        // resizing, as in keep_proportions_reaches_the_canvas.
        const QPoint from = canvas->displayed_crop().center();
        test::send_mouse(canvas, QEvent::MouseButtonPress, from);
        test::send_mouse(canvas, QEvent::MouseMove, from + QPoint(widget, 0));
        // Released where the move ended, so the release adds no distance of its own.
        test::send_mouse(canvas, QEvent::MouseButtonRelease, from + QPoint(widget, 0));
    } else {
        QFAIL(qPrintable(QStringLiteral("unknown action ") + action));
    }
}

// Each row gives the pictures, the saved rectangle, the steps, and then the expected status, file
// and saved rectangle. Rectangles are x, y, width and height in picture pixels.
void TestCropperTab::edge_cases_data()
{
    QTest::addColumn<Pictures>("pictures");
    // Without a value, the key crop_rect is left out of the settings altogether, which differs
    // from a saved rectangle of odd size.
    QTest::addColumn<Rect>("rect_before");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("written");  // file name in the folder; empty: nothing new
    QTest::addColumn<QString>("cut_from"); // the source the written file shows
    QTest::addColumn<QRect>("box");        // of that source
    // The list as it stands in the file. Fitting it to a smaller picture or raising a zero width
    // to one pixel must not show up here.
    QTest::addColumn<Rect>("rect_after");

    const Pictures one{{QStringLiteral("a.png"), {300, 200}}};
    const Pictures two{{QStringLiteral("a.png"), {300, 200}}, {QStringLiteral("b.png"), {600, 400}}};
    const Pictures taken{{QStringLiteral("a.png"), {300, 200}},
                         {QStringLiteral("a_cropped.png"), {10, 10}},
                         {QStringLiteral("a_cropped_2.png"), {10, 10}}};
    const QString a = QStringLiteral("a.png");
    const QString b = QStringLiteral("b.png");

    QTest::newRow("first crop, nothing saved: the whole picture, rectangle unsaved")
        << one << Rect() << QStringList{"click crop"} << "Image cropped: a_cropped.png"
        << "a_cropped.png" << a << QRect(0, 0, 300, 200) << Rect();
    // Reset stores (0, 0, 300, 200) for the first picture. The rectangle keeps its pixels and is
    // not scaled for the next one, so on 600x400 it covers half the width and half the height.
    QTest::newRow("reset on 300x200, then 600x400: its top-left quarter")
        << two << Rect() << QStringList{"click reset", "click >", "click crop"} << "Image cropped: b_cropped.png"
        << "b_cropped.png" << b << QRect(0, 0, 300, 200) << Rect({0, 0, 300, 200});
    QTest::newRow("(0, 0, 300, 200) on 150x100: fitted, the status says so")
        << Pictures{{a, {150, 100}}} << Rect({0, 0, 300, 200}) << QStringList{}
        << "a.png (1/1), crop rectangle fitted to the 150x100 picture"
        << ""
        << "" << QRect() << Rect({0, 0, 300, 200});
    QTest::newRow("(0, 0, 300, 200) on 150x100: only the picture is cut")
        << Pictures{{a, {150, 100}}} << Rect({0, 0, 300, 200}) << QStringList{"click crop"}
        << "Image cropped: a_cropped.png"
        << "a_cropped.png" << a << QRect(0, 0, 150, 100) << Rect({0, 0, 300, 200});
    // The rectangle is cut off at the picture's edges and not moved inside: from x 100 to 150 and
    // from y 50 to 100 leaves 50x50.
    QTest::newRow("(100, 50, 200, 100) on 150x100: its part on the picture")
        << Pictures{{a, {150, 100}}} << Rect({100, 50, 200, 100}) << QStringList{"click crop"}
        << "Image cropped: a_cropped.png"
        << "a_cropped.png" << a << QRect(100, 50, 50, 50) << Rect({100, 50, 200, 100});
    // Only looking at and cropping a smaller picture must not shrink the saved rectangle, or it
    // would be lost for the larger ones.
    QTest::newRow("saved on 600x400, next picture 150x100: fitted there, saved one kept")
        << Pictures{{a, {600, 400}}, {b, {150, 100}}} << Rect({0, 0, 600, 400}) << QStringList{"click >", "click crop"}
        << "Image cropped: b_cropped.png"
        << "b_cropped.png" << b << QRect(0, 0, 150, 100) << Rect({0, 0, 600, 400});
    QTest::newRow("saved rectangle without width: one pixel wide")
        << one << Rect({5, 5, 0, 10}) << QStringList{"click crop"} << "Image cropped: a_cropped.png"
        << "a_cropped.png" << a << QRect(5, 5, 1, 10) << Rect({5, 5, 0, 10});
    QTest::newRow("saved rectangle of negative height: one pixel high")
        << one << Rect({5, 5, 10, -3}) << QStringList{"click crop"} << "Image cropped: a_cropped.png"
        << "a_cropped.png" << a << QRect(5, 5, 10, 1) << Rect({5, 5, 10, -3});
    QTest::newRow("saved rectangle above the size limit: the whole picture")
        << one << Rect({0, 0, 100000, 100000}) << QStringList{"click crop"} << "Image cropped: a_cropped.png"
        << "a_cropped.png" << a << QRect(0, 0, 300, 200) << Rect({0, 0, 100000, 100000});
    // A rectangle as large as the picture has no room to move. The drag still counts as setting
    // it, so it is saved afterwards although nothing was saved before.
    QTest::newRow("drag 100 left: the whole picture stays whole")
        << one << Rect() << QStringList{"drag -100", "click crop"} << "Image cropped: a_cropped.png"
        << "a_cropped.png" << a << QRect(0, 0, 300, 200) << Rect({0, 0, 300, 200});
    QTest::newRow("drag 100 right: the whole picture stays whole")
        << one << Rect() << QStringList{"drag 100"} << "a.png (1/1)"
        << ""
        << "" << QRect() << Rect({0, 0, 300, 200});
    QTest::newRow("Extra copy: the next free number")
        << Pictures{{a, {300, 200}}, {QStringLiteral("a_cropped.png"), {10, 10}}} << Rect()
        << QStringList{"mode Extra copy", "click crop"} << "Image cropped: a_cropped_2.png"
        << "a_cropped_2.png" << a << QRect(0, 0, 300, 200) << Rect();
    // The plain output name is used again although numbered copies exist; a_cropped_2.png must
    // keep its pixels.
    QTest::newRow("Overwrite replaces") << taken << Rect({10, 20, 30, 40})
                                        << QStringList{"mode Overwrite", "click crop"} << "Image cropped: a_cropped.png"
                                        << "a_cropped.png" << a << QRect(10, 20, 30, 40) << Rect({10, 20, 30, 40});
    QTest::newRow("empty suffix: _cropped")
        << one << Rect() << QStringList{"suffix ", "click crop"} << "Image cropped: a_cropped.png"
        << "a_cropped.png" << a << QRect(0, 0, 300, 200) << Rect();
    QTest::newRow("suffix with blanks as typed")
        << one << Rect() << QStringList{"suffix  small ", "click crop"} << "Image cropped: a small .png"
        << "a small .png" << a << QRect(0, 0, 300, 200) << Rect();
    QTest::newRow("folder without pictures: status only")
        << one << Rect() << QStringList{"folder empty"} << "No images found."
        << ""
        << "" << QRect() << Rect();
    // The shown picture stays when the new folder has none, and the result goes beside that
    // picture, not into the chosen empty folder.
    QTest::newRow("folder without pictures: Crop still crops the shown picture")
        << one << Rect() << QStringList{"folder empty", "click crop"} << "Image cropped: a_cropped.png"
        << "a_cropped.png" << a << QRect(0, 0, 300, 200) << Rect();
    QTest::newRow(">> on one picture: shown again and saved")
        << one << Rect() << QStringList{"forget settings", "click >>"} << "a.png (1/1)"
        << ""
        << "" << QRect() << Rect();
    QTest::newRow("< on the first picture: no wrap-around")
        << two << Rect() << QStringList{"forget settings", "click <"} << "a.png (1/2)"
        << ""
        << "" << QRect() << Rect();
    // The settings are removed only after the first click has reached the last picture, so it is
    // the click without effect on the position that has to save them.
    QTest::newRow("> on the last picture: no wrap-around")
        << two << Rect() << QStringList{"click >", "forget settings", "click >"} << "b.png (2/2)"
        << ""
        << "" << QRect() << Rect();
    QTest::newRow("<< and >>") << two << Rect() << QStringList{"click >>", "click <<", "click >>"} << "b.png (2/2)"
                               << ""
                               << "" << QRect() << Rect();
}

// Runs one row: writes the starting state, notes the files, builds the page, performs the steps,
// then compares status, files, pixels and settings.
void TestCropperTab::edge_cases()
{
    QFETCH(Pictures, pictures);
    QFETCH(Rect, rect_before);
    QFETCH(QStringList, actions);
    QFETCH(QString, status);
    QFETCH(QString, written);
    QFETCH(QString, cut_from);
    QFETCH(QRect, box);
    QFETCH(Rect, rect_after);

    _write_pictures(pictures);
    SettingsSection before;
    before.set_text(QStringLiteral("folder_path"), m_folder);
    if (rect_before) {
        // The settings hold 64-bit integers, so the table's int values are widened before they are
        // written, and again for the comparison below.
        QList<std::int64_t> values(rect_before->begin(), rect_before->end());
        before.set_integer_list(QStringLiteral("crop_rect"), values);
    }
    m_store->write_section(SECTION, before);
    const QDir folder(m_folder);
    // Taken before the page exists, so it serves both as proof that other files stay untouched and
    // as the source for the expected cut.
    QMap<QString, QImage> old_files;
    for (const QString& name : folder.entryList(QDir::Files)) {
        old_files.insert(name, _read(folder.filePath(name)));
    }
    _make_tab();

    QString typed_suffix = QStringLiteral("_cropped");
    for (const QString& action : actions) {
        _act(action);
        if (action.startsWith(u"suffix ")) {
            // Drops the seven characters of "suffix " and keeps blanks that were typed after them.
            typed_suffix = action.mid(7);
        }
    }

    QCOMPARE(_child<QLabel>("status_label")->text(), status);
    QStringList expected_files = old_files.keys();
    // When an existing file is overwritten, the list of names must not grow.
    if (!written.isEmpty() && !expected_files.contains(written)) {
        expected_files.append(written);
    }
    expected_files.sort();
    QCOMPARE(folder.entryList(QDir::Files, QDir::Name), expected_files);
    for (auto it = old_files.cbegin(); it != old_files.cend(); ++it) {
        // The written file is left out here because its pixels are meant to change; they are
        // compared with the cut further down.
        if (it.key() != written) {
            QCOMPARE(_read(folder.filePath(it.key())), it.value());
        }
    }
    if (!written.isEmpty()) {
        // The cut is made again from the noted source with QImage itself. Comparing exact pixels
        // works because the rows use PNG, which is lossless; the JPEG tests further down allow for
        // deviations.
        const QImage expected = old_files.value(cut_from).copy(box).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(_read(folder.filePath(written)), expected);
    }

    const SettingsSection saved = _saved();
    const std::optional<QList<std::int64_t>> rect = saved.integer_list(QStringLiteral("crop_rect"));
    // Must come before the values are compared: on a mismatch it ends the test, so the optional
    // below is read only when it holds a list.
    QCOMPARE(rect.has_value(), rect_after.has_value());
    if (rect_after) {
        QCOMPARE(*rect, QList<std::int64_t>(rect_after->begin(), rect_after->end()));
    }
    // The field keeps what was typed; the file never holds an empty suffix.
    QCOMPARE(_child<QLineEdit>("suffix_edit")->text(), typed_suffix);
    QCOMPARE(saved.text(QStringLiteral("suffix")), typed_suffix.isEmpty() ? QStringLiteral("_cropped") : typed_suffix);
    // Each row ends with a picture on the canvas, even after switching to the empty folder, so the
    // path has a value here.
    const QString shown = QFileInfo(*_child<CropCanvas>("crop_canvas")->picture_path()).fileName();
    QCOMPARE(saved.text(QStringLiteral("current_image_name")), shown);
}

// Each value written differs from what the page would show by itself, so a setting that is not
// restored is noticed.
void TestCropperTab::construction_restores_the_section()
{
    _write_pictures({{QStringLiteral("a.png"), {30, 20}}, {QStringLiteral("b.png"), {60, 40}}});
    SettingsSection before;
    before.set_text(QStringLiteral("folder_path"), m_folder);
    before.set_text(QStringLiteral("suffix"), QStringLiteral("-x"));
    before.set_boolean(QStringLiteral("keep_proportions"), false);
    // Deliberately not an entry of the list, to see the fallback.
    before.set_text(QStringLiteral("overwrite_mode"), QStringLiteral("Sometimes"));
    before.set_text(QStringLiteral("current_image_name"), QStringLiteral("b.png"));
    before.set_integer_list(QStringLiteral("crop_rect"), {1, 2, 3, 4});
    m_store->write_section(SECTION, before);

    _make_tab();

    QCOMPARE(_child<PathPicker>("folder_picker")->text(), m_folder);
    QCOMPARE(_child<QLineEdit>("suffix_edit")->text(), QStringLiteral("-x"));
    QCOMPARE(_child<QCheckBox>("keep_proportions_check")->isChecked(), false);
    QCOMPARE(_child<QComboBox>("overwrite_mode_list")->currentText(), QStringLiteral("Ask"));
    QCOMPARE(_child<QLabel>("status_label")->text(), QStringLiteral("b.png (2/2)"));
    auto* canvas = _child<CropCanvas>("crop_canvas");
    QCOMPARE(canvas->crop_rect(), QRect(1, 2, 3, 4));
    QCOMPARE(canvas->picture_size(), QSize(60, 40));
    // Showing the remembered picture saves the state: the mode that is no entry becomes "Ask".
    QCOMPARE(_saved().text(QStringLiteral("overwrite_mode")), QStringLiteral("Ask"));
    // The index counts from 0 while the status counts from 1, so "2/2" is saved as 1. The default
    // of -1 makes a missing key fail.
    QCOMPARE(_saved().integer(QStringLiteral("current_image_index"), -1), 1);
}

// A saved folder path may point to something that is no folder any more. The constructor must get
// through, leave the canvas and the image list empty and put some message in the status.
void TestCropperTab::construction_survives_a_folder_that_is_a_file()
{
    const QString file_path = m_dir->filePath(QStringLiteral("plain.txt"));
    QFile file(file_path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    SettingsSection before;
    before.set_text(QStringLiteral("folder_path"), file_path);
    m_store->write_section(SECTION, before);

    _make_tab();

    QVERIFY(!_child<QLabel>("status_label")->text().isEmpty());
    QVERIFY(!_child<CropCanvas>("crop_canvas")->has_picture());
    QVERIFY(m_tab->images().isEmpty());
}

void TestCropperTab::refused_crops_write_nothing_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<Rect>("rect");
    QTest::newRow("slash in the suffix") << "_x/y" << Rect();
    QTest::newRow("backslash in the suffix") << "..\\up" << Rect();
    // Put together from pieces, because a plain C string would end at the NUL.
    QTest::newRow("NUL in the suffix") << QStringLiteral("_x") + QChar(u'\0') + QStringLiteral("y") << Rect();
    // What Windows refuses is refused everywhere, so a saved suffix works on both.
    QTest::newRow("colon in the suffix") << "_x:y" << Rect();
    QTest::newRow("quote in the suffix") << "_\"y\"" << Rect();
    // The picture's base name "a" and this suffix give "aux", a reserved device name on Windows
    // whatever the extension.
    QTest::newRow("suffix making a device name") << "ux" << Rect(); // "aux.png"
}

// Calls crop_current directly, so the exception reaches the test. A click on the button turns it
// into a status text instead, which failed_crop_says_so covers.
void TestCropperTab::refused_crops_write_nothing()
{
    QFETCH(QString, suffix);
    QFETCH(Rect, rect);
    _write_pictures({{QStringLiteral("a.png"), {30, 20}}});
    SettingsSection before;
    before.set_text(QStringLiteral("folder_path"), m_folder);
    if (rect) {
        before.set_integer_list(QStringLiteral("crop_rect"), QList<std::int64_t>(rect->begin(), rect->end()));
    }
    m_store->write_section(SECTION, before);
    _make_tab();
    _child<QLineEdit>("suffix_edit")->setText(suffix);
    auto* status = _child<QLabel>("status_label");
    QCOMPARE(status->text(), QStringLiteral("a.png (1/1)"));

    QVERIFY_THROWS_EXCEPTION(Error, m_tab->crop_current());

    QCOMPARE(status->text(), QStringLiteral("a.png (1/1)"));
    QCOMPARE(QDir(m_folder).entryList(QDir::Files), QStringList{QStringLiteral("a.png")});
    // The folder above is looked at too, so a file that a suffix sent one level up would be found.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("settings.json")});
}

void TestCropperTab::failed_crop_says_so_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("read_only");
    QTest::addColumn<QString>("status"); // a pattern of the whole status text
    // The earlier successful crop has taken a_cropped.png and the mode is Extra copy, so the name
    // to report carries the number 2. The start of the pattern lets any path stand before it.
    QTest::newRow("into a folder that cannot be written")
        // The file the user would look for, never its temporary name.
        << "_cropped" << true << "Crop failed: [^\\n]*\\ba_cropped_2\\.png\": Permission denied";
    QTest::newRow("a suffix with a path separator")
        << "_x/y" << false << "Crop failed: The suffix \"_x/y\" contains a path separator\\.";
}

void TestCropperTab::failed_crop_says_so()
{
    QFETCH(QString, suffix);
    QFETCH(bool, read_only);
    QFETCH(QString, status);
    _write_pictures({{QStringLiteral("a.png"), {30, 20}}});
    SettingsSection before;
    before.set_text(QStringLiteral("folder_path"), m_folder);
    m_store->write_section(SECTION, before);
    _make_tab();
    // An earlier crop that worked: its text must not stand for the failed one.
    _act(QStringLiteral("click crop"));
    QCOMPARE(_child<QLabel>("status_label")->text(), QStringLiteral("Image cropped: a_cropped.png"));
    const QStringList files = QDir(m_folder).entryList(QDir::Files, QDir::Name);

    _child<QLineEdit>("suffix_edit")->setText(suffix);
    // Without this the page would find a_cropped.png in its default mode and open its modal
    // question, and the click would wait for an answer.
    _act(QStringLiteral("mode Extra copy"));
    {
        // Made only for the read-only row, and destroyed at the end of this block, before the
        // folder's permissions are restored.
        std::optional<test::FilePermissionsObeyed> obeyed;
        if (read_only) {
            // The execute right stays, so a.png can still be reached and read; only creating files
            // in the folder is refused.
            QVERIFY(QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::ExeOwner));
            obeyed.emplace();
            if (!obeyed->active()) {
                QSKIP("file permissions cannot be enforced for this thread");
            }
        }
        _act(QStringLiteral("click crop"));
    }
    // Removing the temporary folder later needs the write right again.
    QVERIFY(QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString shown = _child<QLabel>("status_label")->text();
    // Anchored, so the pattern has to cover the whole status and leftover text before or after it
    // fails.
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(status)).match(shown).hasMatch(),
             qPrintable(shown));
    // Also catches a temporary file left behind by the failed attempt.
    QCOMPARE(QDir(m_folder).entryList(QDir::Files, QDir::Name), files);
}

void TestCropperTab::keep_proportions_reaches_the_canvas()
{
    _write_pictures({{QStringLiteral("a.png"), {300, 200}}});
    SettingsSection before;
    before.set_text(QStringLiteral("folder_path"), m_folder);
    // Twice as wide as high, with room on the right and below for both drags to enlarge it.
    before.set_integer_list(QStringLiteral("crop_rect"), {50, 40, 100, 50});
    m_store->write_section(SECTION, before);
    _make_tab();
    auto* canvas = _child<CropCanvas>("crop_canvas");
    auto* check = _child<QCheckBox>("keep_proportions_check");
    QVERIFY(check->isChecked()); // the default

    // Pulls the middle of the right side outwards by a tenth of the shown picture, about 30 of its
    // 300 pixels. The position is asked anew on each call because the first drag moves that side.
    const auto drag_right_side = [&] {
        const QRect shown = canvas->displayed_crop();
        const QPoint from(shown.right(), shown.center().y());
        test::send_mouse(canvas, QEvent::MouseButtonPress, from);
        test::send_mouse(canvas, QEvent::MouseMove, from + QPoint(canvas->display_rect().width() / 10, 0));
        test::send_mouse(canvas, QEvent::MouseButtonRelease, from + QPoint(canvas->display_rect().width() / 10, 0));
    };
    drag_right_side();
    QVERIFY(canvas->crop_rect().height() > 50);
    // The width goes from 100 to about 130, so the height has to follow from 50 to about 65. One
    // pixel of difference is left for rounding.
    QVERIFY(std::abs(canvas->crop_rect().height() * 2 - canvas->crop_rect().width()) <= 1);

    check->click();
    QCOMPARE(_saved().boolean(QStringLiteral("keep_proportions"), true), false);
    const int height = canvas->crop_rect().height();
    drag_right_side();
    QCOMPARE(canvas->crop_rect().height(), height);
    // The ratio was still two to one after the first drag, so with a fixed height any further
    // width exceeds it.
    QVERIFY(canvas->crop_rect().width() > height * 2);
}

QTEST_MAIN(TestCropperTab)
void TestCropperTab::camera_sized_picture_shows_and_crops()
{
    // As the application does at start-up; 8000 x 6000 is beyond the toolkit's own limit.
    allow_large_pictures();
    QImage camera(8000, 6000, QImage::Format_RGB32);
    QVERIFY(!camera.isNull());
    camera.fill(QColor(200, 40, 40));
    QVERIFY(camera.save(QDir(m_folder).filePath(QStringLiteral("camera.jpg"))));
    // Gives back the 192 million bytes of the picture before the page loads its own copy.
    camera = QImage();
    SettingsSection before;
    before.set_text(QStringLiteral("folder_path"), m_folder);
    // The last ten pixels in both directions, 7990 + 10 = 8000 and 5990 + 10 = 6000. A cut taken
    // from a reduced preview could not hit this place at full size.
    before.set_integer_list(QStringLiteral("crop_rect"), {7990, 5990, 10, 10});
    m_store->write_section(SECTION, before);
    _make_tab();

    auto* canvas = _child<CropCanvas>("crop_canvas");
    QVERIFY(canvas->has_picture());
    QCOMPARE(canvas->picture_size(), QSize(8000, 6000));
    m_tab->crop_current();

    QCOMPARE(_child<QLabel>("status_label")->text(), QStringLiteral("Image cropped: camera_cropped.jpg"));
    const QImage cut = read_image(QDir(m_folder).filePath(QStringLiteral("camera_cropped.jpg")));
    QCOMPARE(cut.size(), QSize(10, 10));
    // JPEG changes colours slightly, so the red value only has to be near 200.
    QVERIFY(qAbs(qRed(cut.pixel(5, 5)) - 200) < 8);
}

void TestCropperTab::phone_photo_shows_and_crops_upright()
{
    // Stored 48x32, to be shown a quarter turn clockwise; the rectangle is in upright pixels.
    const QString photo = QDir(m_folder).filePath(QStringLiteral("phone.jpg"));
    QVERIFY(test::quadrants(48, 32).save(photo, nullptr, 95));
    test::insert_exif(photo, test::exif_block(6));
    SettingsSection before;
    before.set_text(QStringLiteral("folder_path"), m_folder);
    // The lower half of the upright 32x48 picture. In the stored 48x32 pixels only 8 rows would be
    // left below y 24, so the expected height of 24 tells the two apart.
    before.set_integer_list(QStringLiteral("crop_rect"), {0, 24, 32, 24});
    m_store->write_section(SECTION, before);
    _make_tab();

    QCOMPARE(_child<CropCanvas>("crop_canvas")->picture_size(), QSize(32, 48));
    m_tab->crop_current();
    const QImage cut = test::qt_read(QDir(m_folder).filePath(QStringLiteral("phone_cropped.jpg")));
    QCOMPARE(cut.size(), QSize(32, 24));
    QCOMPARE(test::quadrant_colours(cut), QStringLiteral("WG/WG")); // the bottom half of "BR/WG"
}

// Rows that expect no question answer with CANCEL, so a question asked by mistake would also stop
// the crop and leave the file unwritten.
void TestCropperTab::ask_asks_when_the_output_exists_data()
{
    using Answer = CropperTab::ExistingOutput;
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("mode");
    // Carried as a plain int and turned back into the enum by the replaced question.
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QString>("written"); // empty: nothing
    QTest::addColumn<QString>("status");
    const QStringList taken{QStringLiteral("a_cropped.png"), QStringLiteral("a_cropped_2.png")};
    QTest::newRow("Ask, Extra copy: the next free number")
        << taken << "Ask" << int(Answer::EXTRA_COPY) << QStringList{"a_cropped.png"} << "a_cropped_3.png"
        << "Image cropped: a_cropped_3.png";
    QTest::newRow("Ask, Overwrite: replaced")
        << taken << "Ask" << int(Answer::OVERWRITE) << QStringList{"a_cropped.png"} << "a_cropped.png"
        << "Image cropped: a_cropped.png";
    QTest::newRow("Ask, Cancel: nothing written")
        << taken << "Ask" << int(Answer::CANCEL) << QStringList{"a_cropped.png"} << ""
        << "a.png (1/3)";
    QTest::newRow("Ask, output not there: no question")
        << QStringList() << "Ask" << int(Answer::CANCEL) << QStringList() << "a_cropped.png"
        << "Image cropped: a_cropped.png";
    QTest::newRow("Extra copy never asks")
        << taken << "Extra copy" << int(Answer::CANCEL) << QStringList() << "a_cropped_3.png"
        << "Image cropped: a_cropped_3.png";
    QTest::newRow("Overwrite never asks")
        << taken << "Overwrite" << int(Answer::CANCEL) << QStringList() << "a_cropped.png"
        << "Image cropped: a_cropped.png";
}

void TestCropperTab::ask_asks_when_the_output_exists()
{
    QFETCH(QStringList, present);
    QFETCH(QString, mode);
    QFETCH(int, answer);
    QFETCH(QStringList, asked);
    QFETCH(QString, written);
    QFETCH(QString, status);
    Pictures pictures{{QStringLiteral("a.png"), {30, 20}}};
    for (const QString& name : present) {
        // The existing outputs are 5x5 and a.png is 30x20, so a file's size alone tells whether a
        // whole-picture crop was written to it.
        pictures.append({name, {5, 5}});
    }
    _write_pictures(pictures);
    SettingsSection before;
    before.set_text(QStringLiteral("folder_path"), m_folder);
    before.set_text(QStringLiteral("current_image_name"), QStringLiteral("a.png"));
    m_store->write_section(SECTION, before);
    _make_tab();
    _act(QStringLiteral("mode ") + mode);
    QStringList questions;
    // Takes the place of the modal question and notes each file name asked about. It refers to
    // local variables while the page lives on until the next init, so it may be called only within
    // this test.
    m_tab->ask_existing = [&](const QString& file) {
        questions.append(file);
        return CropperTab::ExistingOutput(answer);
    };

    m_tab->crop_current();

    QCOMPARE(questions, asked);
    QCOMPARE(_child<QLabel>("status_label")->text(), status);
    const QDir folder(m_folder);
    for (const QString& name : folder.entryList(QDir::Files)) {
        const QSize size = _read(folder.filePath(name)).size();
        const bool cut = name == written;
        QCOMPARE(size, cut || name == u"a.png" ? QSize(30, 20) : QSize(5, 5));
    }
    if (!written.isEmpty()) {
        QVERIFY(folder.exists(written));
    }
    // The source, the files already there, and one more only if the written name is new: 1 + 2 + 1
    // = 4 for a_cropped_3.png, but 3 when a_cropped.png is replaced.
    QCOMPARE(folder.entryList(QDir::Files).size(),
             1 + present.size() + (written.isEmpty() || present.contains(written) ? 0 : 1));
}

// Looks first at the message box by itself, then lets the page open it and answers it from a
// timer.
void TestCropperTab::ask_shows_a_real_question()
{
    const std::unique_ptr<QMessageBox> box =
        CropperTab::make_existing_question(nullptr, QStringLiteral("a_cropped.png"));
    QCOMPARE(box->windowTitle(), QStringLiteral("Cropped image exists"));
    QCOMPARE(box->text(),
             QStringLiteral("a_cropped.png already exists. Overwrite it, or save an extra copy beside it?"));
    QStringList texts;
    for (QAbstractButton* button : box->buttons()) {
        // An ampersand in a button text marks its shortcut key and is no part of the wording.
        texts.append(button->text().remove(u'&'));
    }
    // The order of the buttons depends on the platform's style, so it is evened out before
    // comparing.
    texts.sort();
    QCOMPARE(texts, (QStringList{"Cancel", "Extra copy", "Overwrite"}));
    // Pressing Enter without reading must not overwrite anything.
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));

    // The page's own question is modal and waits for the click.
    _write_pictures({{QStringLiteral("a.png"), {30, 20}}, {QStringLiteral("a_cropped.png"), {5, 5}}});
    SettingsSection before;
    before.set_text(QStringLiteral("folder_path"), m_folder);
    m_store->write_section(SECTION, before);
    _make_tab();
    bool shown = false;
    // Has to be set up before crop_current, which returns only once the question is answered. The
    // timer fires inside the dialog's own event loop, when the box is the active modal widget.
    QTimer::singleShot(0, this, [&] {
        auto* question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(question);
        shown = true;
        question->findChild<QAbstractButton*>(QStringLiteral("extra_copy"))->click();
    });
    m_tab->crop_current();
    // Proves that the question really appeared; if the crop had gone through without one, the flag
    // would still be false.
    QVERIFY(shown);
    QCOMPARE(_child<QLabel>("status_label")->text(), QStringLiteral("Image cropped: a_cropped_2.png"));
}

#include "tst_cropper_tab.moc"
