// The Settings page: brand kit import through its widgets, the replace question answered
// through the page's seam, and the composed preview read pixel by pixel.

#include "app/application.h"
#include "app/main_window.h"
#include "core/config.h"
#include "core/crash_capture.h"
#include "core/logging_setup.h"
#include "core/paths.h"
#include "core/resources.h"
#include "support/controls.h"
#include "support/files.h"
#include "support/permissions.h"
#include "support/window_fixture.h"
#include "tabs/brand_kits.h"
#include "tabs/settings_tab.h"
#include "ui/widgets.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QImage>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <spdlog/logger.h>

#include <atomic>
#include <optional>

using namespace kvs;

namespace {

const QString SECTION = QStringLiteral("settings");
// Opaque colours, compared through _rgb(). The pixel tests expect BACKGROUND wherever no kit
// picture is drawn and BORDER on the outermost pixels of the preview.
const QRgb BACKGROUND = qRgb(0x07, 0x10, 0x1e);
const QRgb BORDER = qRgb(0x12, 0x30, 0x5d);
const QRgb RED = qRgb(255, 0, 0);
const QRgb GREEN = qRgb(0, 255, 0);

// A picture whose left `opaque` share is `color` and the rest fully transparent.
void _make_picture(const QString& path, int width, int height, QRgb color, double opaque = 1.0)
{
    // ARGB32 keeps the alpha channel. A new QImage holds uninitialised memory, so the transparent
    // fill must come before the painting. With width 100 and opaque 0.5 the filled rectangle is
    // int(50.0) = 50 wide: columns 0 to 49 are opaque and 50 to 99 stay transparent.
    QImage picture(width, height, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.fillRect(QRect(0, 0, int(width * opaque), height), QColor(color));
    painter.end();
    // The format is named outright, so the suffix of the path has no say in it. The painter is
    // ended first, so that the painting is complete when the file is written.
    QVERIFY2(picture.save(path, "PNG"), qPrintable(path));
}

// Splitting an empty string gives a list with one empty entry, so an empty panel is answered
// separately. Without that, a test could not tell "nothing logged" from "one blank line logged".
QStringList _lines(const LogPanel* panel)
{
    const QString text = panel->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// Drops the alpha and gives text such as "#ff0000" for RED, so a failed comparison prints two
// readable colours instead of two large integers.
QString _rgb(QRgb pixel)
{
    return QColor(pixel).name();
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// rows for the slot of the same name, and init() and cleanup() run around each row, so no row sees
// the fixture of another. Only the logger is shared by the whole run.
class TestSettingsTab : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void layout_and_panel();
    void button_follows_the_fields_data();
    void button_follows_the_fields();
    void create_kit_data();
    void create_kit();
    void replace_question_answers_data();
    void replace_question_answers();
    void replace_question_box();
    void read_only_source_gives_replaceable_kit();
    void unusable_name_copies_nothing();
    void failed_import_is_said_and_captured_data();
    void failed_import_is_said_and_captured();
    void refused_kit_copies_nothing_data();
    void refused_kit_copies_nothing();
    void preview_pixels();
    void preview_drawn_while_the_page_answers();
    void create_checks_while_the_page_answers();
    void dropped_pictures_data();
    void dropped_pictures();
    void saved_selection_data();
    void saved_selection();

private:
    void _make_window();
    SettingsSection _saved() const { return m_fixture->reread().section(SECTION); }
    // Looked up anew at each call, so it needs a window that has been built. _control() goes
    // through it too, so neither may be called before _make_window() or after a test has reset the
    // window.
    SettingsTab* _tab() const { return m_fixture->window->findChild<SettingsTab*>(); }
    template <typename T>
    T* _control(const char* name) const
    {
        return test::child<T>(_tab(), QString::fromLatin1(name));
    }
    // Only builds a path in the fixture's folder. The file need not exist, which the rows with
    // pictures that are gone rely on.
    QString _source(const QString& name) const { return m_fixture->dir.filePath(name); }
    // Create, as a user's click goes, and the pictures checked on their worker.
    void _click_create() const
    {
        // A click on a disabled button does nothing, and importing() is then false at once, so
        // this returns without an error. Callers therefore check the log or the folder to learn
        // whether an import took place.
        QTest::mouseClick(_control<QPushButton>("create_button"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!_tab()->importing(), 10000);
    }
    // The preview once drawn; null if it is still drawing after ten seconds.
    QImage _preview() const
    {
        auto* preview = _control<BrandPreview>("brand_preview");
        // The wait keeps handling events, so a drawing finished elsewhere can still reach the
        // widget. The null image returned after a timeout makes the caller's own comparison fail.
        if (!QTest::qWaitFor([preview] { return !preview->pending(); }, 10000)) {
            return QImage();
        }
        return preview->pixmap().toImage();
    }

    std::shared_ptr<spdlog::logger> m_logger;
    std::unique_ptr<test::WindowFixture> m_fixture;
};

void TestSettingsTab::initTestCase()
{
    // Done once, before the first test. The failed import test later reads the crash record in
    // LOG_DIR, so the capture has to be installed by then.
    m_logger = configure_logging();
    install_exception_logging(m_logger, LOG_DIR);
}

void TestSettingsTab::init()
{
    // Only the fixture is built here, with this page as its single tab. The window waits for
    // _make_window(), so that a test can first put kits or stored settings in place for the page
    // to find when it is built.
    m_fixture = std::make_unique<test::WindowFixture>(std::vector<TabSpec>{
        {"settings", "Settings", [](SettingsStore& store) -> QWidget* { return new SettingsTab(store); }, "settings",
         "Brand kits."}});
    QVERIFY(m_fixture->dir.isValid());
    // Whatever the overlays folder holds is deleted, here as well as in cleanup(), so leftovers of
    // an interrupted run cannot appear as kits. Each row starts from an empty folder that exists.
    QDir(ResourceLocator().overlays_dir()).removeRecursively();
    QVERIFY(QDir().mkpath(ResourceLocator().overlays_dir()));
    // The next two names differ only in case, so the tests need a case-sensitive file system to
    // have both files. Their contents differ as well: logo.png is red in its left half only,
    // LOGO.PNG all over, so their bytes show which one was imported.
    _make_picture(_source(QStringLiteral("logo.png")), 100, 50, RED, 0.5);
    _make_picture(_source(QStringLiteral("LOGO.PNG")), 100, 50, RED);
    _make_picture(_source(QStringLiteral("mark.png")), 40, 10, GREEN);
    // An older picture, so a copy that takes the time of copying shows.
    QFile mark(_source(QStringLiteral("mark.png")));
    // setFileTime() works only on an open file. ReadWrite keeps the contents, whereas WriteOnly on
    // its own would truncate the picture.
    QVERIFY(mark.open(QIODevice::ReadWrite));
    QVERIFY(mark.setFileTime(QDateTime(QDate(2020, 5, 17), QTime(8, 30, 15)), QFileDevice::FileModificationTime));
}

void TestSettingsTab::cleanup()
{
    // The fixture goes first, and its window with it, so no page is still using the overlays
    // folder when it is removed.
    m_fixture.reset();
    QDir(ResourceLocator().overlays_dir()).removeRecursively();
}

void TestSettingsTab::_make_window()
{
    m_fixture->open_shown();
    // The tests send real mouse clicks and check laid-out sizes, so they go on only once the
    // window is on screen.
    QVERIFY(QTest::qWaitForWindowExposed(m_fixture->window.get()));
}

void TestSettingsTab::layout_and_panel()
{
    _make_window();
    auto* panel = _tab()->findChild<QFrame*>(QStringLiteral("Panel"));
    QVERIFY(panel);
    // QMargins takes left, top, right, bottom, so only the top margin is 8.
    QCOMPARE(panel->layout()->contentsMargins(), QMargins(10, 8, 10, 10));
    auto* title = panel->findChild<QLabel*>(QStringLiteral("SectionTitle"));
    QVERIFY(title);
    QCOMPARE(title->text(), QStringLiteral("Brands"));
    // The coordinates in the pixel checks are worked out for this size. If it changes, they have
    // to be worked out again.
    QCOMPARE(_control<BrandPreview>("brand_preview")->size(), QSize(600, 400));
    QCOMPARE(_control<LogPanel>("log_panel")->height(), 140);
    QVERIFY(!_control<QPushButton>("create_button")->isEnabled());
    // Building shows and saves the one selection.
    QCOMPARE(_saved().text(QStringLiteral("selected_brand")), QStringLiteral("Dorvane"));
}

void TestSettingsTab::button_follows_the_fields_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("logo");
    QTest::addColumn<QString>("watermark");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("name and logo") << "Acme"
                                   << "logo.png"
                                   << "" << true;
    QTest::newRow("name and watermark only") << "Acme"
                                             << ""
                                             << "mark.png" << true;
    QTest::newRow("suffix in capitals, in quotes") << "Acme"
                                                   << " \"LOGO.PNG\" "
                                                   << "" << true;
    // The name field is not empty here, yet it has no character a kit name can use, so two good
    // pictures do not help.
    QTest::newRow("dashes only") << "--_-"
                                 << "logo.png"
                                 << "mark.png" << false;
    QTest::newRow("punctuation only") << "!?."
                                      << "logo.png"
                                      << "" << false;
    QTest::newRow("no pictures") << "Acme"
                                 << ""
                                 << "" << false;
    // The fields hold text but no such files exist, so this row fails if the button looks only at
    // whether a path was entered.
    QTest::newRow("pictures that are gone") << "Acme"
                                            << "gone.png"
                                            << "gone2.png" << false;
}

void TestSettingsTab::button_follows_the_fields()
{
    QFETCH(QString, name);
    QFETCH(QString, logo);
    QFETCH(QString, watermark);
    QFETCH(bool, enabled);

    const auto path = [this](QString text) {
        // A blank field stays as it is. Joined to the folder it would become the path of the
        // folder itself, and the row would no longer stand for "no picture".
        if (text.trimmed().isEmpty()) {
            return text;
        }
        const QString bare = text.trimmed().remove(QLatin1Char('"'));
        // Only the bare name is swapped for the full path, so the blanks and quotes around it
        // survive: ' "LOGO.PNG" ' becomes ' "<folder>/LOGO.PNG" '. The page has to strip them
        // itself.
        return text.replace(bare, _source(bare));
    };
    _make_window();
    // Blanks are added around every name, and the saved value is expected without them. It is
    // trimmed but not cleaned further: "--_-" is saved just as typed, although it makes no kit.
    _control<QLineEdit>("brand_name")->setText(QStringLiteral("  ") + name + QStringLiteral(" "));
    _control<PathPicker>("logo_path")->setText(path(logo));
    _control<PathPicker>("watermark_path")->setText(path(watermark));
    // Read straight after the fields are set, with no event handling in between, so the button has
    // to follow the text at once.
    QCOMPARE(_control<QPushButton>("create_button")->isEnabled(), enabled);

    const SettingsSection saved = _saved();
    QCOMPARE(saved.text(QStringLiteral("brand_name")), name);
    QCOMPARE(saved.text(QStringLiteral("logo_path")),
             logo.trimmed().isEmpty() ? QString() : _source(logo.trimmed().remove(QLatin1Char('"'))));
    // Typing the name of a new kit leaves the selected one alone; the selection moves only when a
    // kit is created.
    QCOMPARE(saved.text(QStringLiteral("selected_brand")), QStringLiteral("Dorvane"));
}

void TestSettingsTab::create_kit_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("logo");
    QTest::addColumn<QString>("watermark");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("lines");

    // The blanks and the full stop drop out of " Acme Co.", which leaves "AcmeCo" for the file
    // names and the log. The files are listed in name order, as the test reads the folder. The log
    // lines come in the order of the import: logo, watermark, then the brand.
    QTest::newRow("both pictures, name cleaned")
        << " Acme Co."
        << "logo.png"
        << "mark.png" << QStringList{"AcmeCo_overlogo.png", "AcmeCo_watermark.png"}
        << QStringList{"Imported logo: AcmeCo_overlogo.png", "Imported watermark: AcmeCo_watermark.png",
                       "Brand created: AcmeCo"};
    QTest::newRow("only a watermark") << "Zed"
                                      << ""
                                      << "mark.png" << QStringList{"Zed_watermark.png"}
                                      << QStringList{"Imported watermark: Zed_watermark.png", "Brand created: Zed"};
    // The copy is named with ".png" in small letters even though the source ends in ".PNG".
    QTest::newRow("logo suffix in capitals") << "Big"
                                             << "LOGO.PNG"
                                             << "" << QStringList{"Big_overlogo.png"}
                                             << QStringList{"Imported logo: Big_overlogo.png", "Brand created: Big"};
}

void TestSettingsTab::create_kit()
{
    QFETCH(QString, name);
    QFETCH(QString, logo);
    QFETCH(QString, watermark);
    QFETCH(QStringList, files);
    QFETCH(QStringList, lines);

    _make_window();
    _control<QLineEdit>("brand_name")->setText(name);
    _control<PathPicker>("logo_path")->setText(logo.isEmpty() ? QString() : _source(logo));
    _control<PathPicker>("watermark_path")->setText(watermark.isEmpty() ? QString() : _source(watermark));
    _click_create();

    QCOMPARE(_lines(_control<LogPanel>("log_panel")), lines);
    // Hidden files are listed too, so a temporary file left behind by the copying would fail the
    // comparison.
    QCOMPARE(QDir(ResourceLocator().overlays_dir()).entryList(QDir::Files | QDir::Hidden, QDir::Name), files);
    const QString brand = brand_kits::safe_brand_name(name);
    for (const QString& file : files) {
        const QString source = _source(file.endsWith(QLatin1String("_watermark.png")) ? watermark : logo);
        // Equal bytes mean the picture was copied as it is and not decoded and saved again.
        QCOMPARE(test::read_bytes(test::overlay_path(file)), test::read_bytes(source));
        // logo.png was made a moment ago, so its time alone proves little. The watermark, dated
        // 2020, is what shows that the time is carried over.
        QCOMPARE(QFileInfo(test::overlay_path(file)).lastModified(), QFileInfo(source).lastModified());
    }

    // Emptied, listed, selected and saved; the button off again.
    QVERIFY(_control<QLineEdit>("brand_name")->text().isEmpty());
    QVERIFY(_control<PathPicker>("logo_path")->text().isEmpty());
    QVERIFY(_control<PathPicker>("watermark_path")->text().isEmpty());
    QVERIFY(!_control<QPushButton>("create_button")->isEnabled());
    auto* list = _control<QComboBox>("brand_list");
    QVERIFY(test::item_texts(list).contains(brand));
    QCOMPARE(list->currentText(), brand);
    const SettingsSection saved = _saved();
    QCOMPARE(saved.text(QStringLiteral("selected_brand")), brand);
    QCOMPARE(saved.text(QStringLiteral("brand_name")), QString());

    // The strict lookup: a kit without a logo previews no generic one.
    const QImage shown = _preview();
    // (200, 200) lies in the left half of the drawn logo, which is red in both source files. (545,
    // 379) is the middle of the watermark's place. A kit without one of the pictures must show the
    // plain background there.
    QCOMPARE(_rgb(shown.pixel(200, 200)), _rgb(logo.isEmpty() ? BACKGROUND : RED));
    QCOMPARE(_rgb(shown.pixel(545, 379)), _rgb(watermark.isEmpty() ? BACKGROUND : GREEN));
}

void TestSettingsTab::replace_question_answers_data()
{
    // The answers are stored as plain integers and turned back into buttons by the ask_replace
    // function of the test.
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("created");

    const int yes = QMessageBox::Yes;
    const int no = QMessageBox::No;
    const int closed = QMessageBox::NoButton;
    QTest::newRow("declined twice") << QList<int>{no, no}
                                    << QStringList{"Skipped existing Acme_overlogo.png.",
                                                   "Skipped existing Acme_watermark.png."}
                                    << false;
    // Closing the box gives NoButton, which has to count as a refusal: the file is kept and the
    // same "Skipped" line is logged.
    QTest::newRow("box closed, then declined")
        << QList<int>{closed, no}
        << QStringList{"Skipped existing Acme_overlogo.png.", "Skipped existing Acme_watermark.png."} << false;
    // One accepted picture is enough for the brand to count as created, even though the other was
    // skipped.
    QTest::newRow("declined, then accepted")
        << QList<int>{no, yes}
        << QStringList{"Skipped existing Acme_overlogo.png.", "Imported watermark: Acme_watermark.png",
                       "Brand created: Acme"}
        << true;
}

void TestSettingsTab::replace_question_answers()
{
    QFETCH(QList<int>, answers);
    QFETCH(QStringList, lines);
    QFETCH(bool, created);

    // The pictures already in the folder differ in size and colour from the sources, so their
    // bytes show whether a file was replaced.
    _make_picture(test::overlay_path(QStringLiteral("Acme_overlogo.png")), 30, 30, GREEN);
    _make_picture(test::overlay_path(QStringLiteral("Acme_watermark.png")), 30, 30, RED);
    const QByteArray old_logo = test::read_bytes(test::overlay_path(QStringLiteral("Acme_overlogo.png")));
    _make_window();
    QStringList asked;
    _tab()->ask_replace = [&](const QString& file) {
        asked << file;
        // The name is appended first, so the first question finds size 1 and takes answers.at(0),
        // the second answers.at(1). Each row holds exactly two answers, so a third question would
        // read past the end.
        return static_cast<QMessageBox::StandardButton>(answers.at(asked.size() - 1));
    };
    _control<QLineEdit>("brand_name")->setText(QStringLiteral("Acme"));
    _control<PathPicker>("logo_path")->setText(_source(QStringLiteral("logo.png")));
    _control<PathPicker>("watermark_path")->setText(_source(QStringLiteral("mark.png")));
    _click_create();

    QCOMPARE(asked, (QStringList{QStringLiteral("Acme_overlogo.png"), QStringLiteral("Acme_watermark.png")}));
    QCOMPARE(_lines(_control<LogPanel>("log_panel")), lines);
    // Every row declines the logo, so its old bytes must still be there whatever happens to the
    // watermark.
    QCOMPARE(test::read_bytes(test::overlay_path(QStringLiteral("Acme_overlogo.png"))), old_logo);
    // In these rows the watermark is accepted exactly when a brand is created, so one flag serves
    // for both. A new row that accepts only the logo would need a column of its own.
    QCOMPARE(test::read_bytes(test::overlay_path(QStringLiteral("Acme_watermark.png")))
                 == test::read_bytes(_source(QStringLiteral("mark.png"))),
             created);
    // Declined: the fields keep their contents.
    QCOMPARE(_control<QLineEdit>("brand_name")->text().isEmpty(), created);
    QCOMPARE(_control<PathPicker>("logo_path")->text().isEmpty(), created);
    QCOMPARE(QDir(ResourceLocator().overlays_dir()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void TestSettingsTab::read_only_source_gives_replaceable_kit()
{
    const QString logo = _source(QStringLiteral("logo.png"));
    QVERIFY(QFile::setPermissions(logo, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    _make_window();
    // Answers yes to every question, so the second import can go on to replace the file that the
    // first one made.
    _tab()->ask_replace = [](const QString&) { return QMessageBox::Yes; };
    const auto import = [this](const QString& source) {
        _control<QLineEdit>("brand_name")->setText(QStringLiteral("Acme"));
        _control<PathPicker>("logo_path")->setText(source);
        _click_create();
    };
    {
        // As an ordinary user: root may write any file, which Qt reports as the user's write
        // permission.
        const test::FilePermissionsObeyed obeyed;
        // The import from the read-only source means something only if permissions bind this
        // thread, as they do not for root. Where that cannot be arranged the test is skipped
        // rather than passed without having tested anything.
        if (!obeyed.active()) {
            QSKIP("file permissions cannot be enforced for this thread");
        }
        import(logo);
    }
    const QString kit = test::overlay_path(QStringLiteral("Acme_overlogo.png"));
    // Bytes and time come along, the read-only flag does not.
    QCOMPARE(test::read_bytes(kit), test::read_bytes(logo));
    // Only the owner's bits are compared, because those for group and others can depend on the
    // umask of the process.
    QCOMPARE(QFileInfo(kit).permissions() & (QFile::ReadOwner | QFile::WriteOwner),
             QFile::ReadOwner | QFile::WriteOwner);

    import(_source(QStringLiteral("LOGO.PNG")));
    QCOMPARE(test::read_bytes(kit), test::read_bytes(_source(QStringLiteral("LOGO.PNG"))));
    // The first import logged two lines, one for the logo and one for the brand. mid(2) skips them
    // and leaves those of the second import.
    QCOMPARE(_lines(_control<LogPanel>("log_panel")).mid(2),
             (QStringList{"Imported logo: Acme_overlogo.png", "Brand created: Acme"}));
}

void TestSettingsTab::replace_question_box()
{
    // The box is built but never shown, so nothing here waits for an answer. It has no parent, so
    // the unique_ptr alone deletes it.
    const std::unique_ptr<QMessageBox> box =
        SettingsTab::make_replace_question(nullptr, QStringLiteral("Acme_overlogo.png"));
    QCOMPARE(box->windowTitle(), QStringLiteral("Overwrite brand image?"));
    QCOMPARE(box->text(), QStringLiteral("Acme_overlogo.png already exists. Overwrite it?"));
    QCOMPARE(box->icon(), QMessageBox::Question);
    QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
    // No is the default button, so pressing Enter without reading keeps the existing file.
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
}

void TestSettingsTab::unusable_name_copies_nothing()
{
    _make_window();
    _control<QLineEdit>("brand_name")->setText(QStringLiteral(" -!- "));
    _control<PathPicker>("logo_path")->setText(_source(QStringLiteral("logo.png")));
    QVERIFY(!_control<QPushButton>("create_button")->isEnabled());
    // The button is off, so a click could not get this far. Calling the method directly shows that
    // it checks the name itself and does not rely on the button.
    _tab()->create_new_brand();
    QCOMPARE(_lines(_control<LogPanel>("log_panel")), QStringList{QStringLiteral("Enter a brand name first.")});
    QVERIFY(QDir(ResourceLocator().overlays_dir()).isEmpty());
    QCOMPARE(_saved().text(QStringLiteral("brand_name")), QStringLiteral("-!-"));
}

void TestSettingsTab::refused_kit_copies_nothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("logo"); // a file made from its name, in the sources folder
    QTest::addColumn<QString>("line"); // the start of the one line logged

    QTest::newRow("a text file named .png") << "Acme"
                                            << "notes.png"
                                            << "Cannot import notes.png: ";
    QTest::newRow("an empty file") << "Acme"
                                   << "empty.png"
                                   << "Cannot import empty.png: ";
    QTest::newRow("a PNG cut short") << "Acme"
                                     << "cut.png"
                                     << "Cannot import cut.png: ";
    // This line is given up to its last word, while the three rows above stop at ": " because the
    // reason that follows comes from the picture reader.
    QTest::newRow("a JPEG named .png") << "Acme"
                                       << "photo.png"
                                       << "Cannot import photo.png: a JPEG picture, not PNG";
    QTest::newRow("the built-in name") << "Unbranded"
                                       << "logo.png"
                                       << "\"Unbranded\" is the built-in overlay without a brand; choose another name.";
    // The name is refused whatever its case, and the message spells it "Unbranded" instead of
    // repeating what was typed.
    QTest::newRow("the built-in name in other letters")
        << "uNBRANDED"
        << "logo.png"
        << "\"Unbranded\" is the built-in overlay without a brand; choose another name.";
}

void TestSettingsTab::refused_kit_copies_nothing()
{
    QFETCH(QString, name);
    QFETCH(QString, logo);
    QFETCH(QString, line);

    const QString path = _source(logo);
    // The test makes the file that each row names. The rows for the built-in name match no branch
    // and use the good logo.png from init(), so only the name can be the reason for refusing them.
    if (logo == QLatin1String("notes.png")) {
        test::make_file(path, "this is not a picture\n");
    } else if (logo == QLatin1String("empty.png")) {
        test::make_file(path, "");
    } else if (logo == QLatin1String("cut.png")) {
        QImage noise(200, 200, QImage::Format_ARGB32);
        for (int y = 0; y < noise.height(); ++y) {
            for (int x = 0; x < noise.width(); ++x) {
                // Varied pixels compress badly, so the file is long and its first half ends inside
                // the picture data, with the header intact. At (1, 1) the values are (37 + 11) %
                // 256 = 48, 1 and 1 ^ 1 = 0.
                noise.setPixel(x, y, qRgba((x * 37 + y * 11) % 256, (x * y) % 256, (x ^ y) % 256, 200));
            }
        }
        QVERIFY(noise.save(path, "PNG"));
        const QByteArray whole = test::read_bytes(path);
        test::make_file(path, whole.left(whole.size() / 2));
    } else if (logo == QLatin1String("photo.png")) {
        QImage photo(40, 30, QImage::Format_RGB32);
        photo.fill(Qt::blue);
        // The format argument decides what is written, so a real JPEG ends up under a name ending
        // in .png.
        QVERIFY(photo.save(path, "JPEG"));
    }

    _make_window();
    _control<QLineEdit>("brand_name")->setText(name);
    _control<PathPicker>("logo_path")->setText(path);
    _click_create();

    const QStringList lines = _lines(_control<LogPanel>("log_panel"));
    // Exactly one line means that no "Imported" or "Brand created" line came with the refusal.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(line), qPrintable(lines.first()));
    // The reader's own reason follows the file's name.
    QVERIFY2(lines.first().size() > line.size() || !line.endsWith(QLatin1String(": ")), qPrintable(lines.first()));
    QVERIFY(QDir(ResourceLocator().overlays_dir()).isEmpty());
    QVERIFY(!test::item_texts(_control<QComboBox>("brand_list")).contains(QStringLiteral("Acme")));
}

void TestSettingsTab::failed_import_is_said_and_captured_data()
{
    QTest::addColumn<QString>("brand");
    QTest::addColumn<QString>("failure"); // "same file", "long name" or "read-only"
    QTest::addColumn<QString>("reason");  // the end of the error line

    QTest::newRow("a kit picture onto itself") << "Acme"
                                               << "same file"
                                               << "are the same file.";
    // "_overlogo.png" adds 13 characters, so the file name is 273 long, above the usual limit of
    // 255 for one name. The failure therefore comes from the file system, and the reason is the
    // system's own wording.
    QTest::newRow("a 260-character name") << QString(260, QLatin1Char('n')) << "long name"
                                          << "File name too long";
    QTest::newRow("a read-only overlays folder") << "Acme"
                                                 << "read-only"
                                                 << "Permission denied";
}

void TestSettingsTab::failed_import_is_said_and_captured()
{
    QFETCH(QString, brand);
    QFETCH(QString, failure);
    QFETCH(QString, reason);

    const QString kit = test::overlay_path(brand + QStringLiteral("_overlogo.png"));
    QString source = _source(QStringLiteral("logo.png"));
    if (failure == QLatin1String("same file")) {
        _make_picture(kit, 30, 30, GREEN);
        source = kit;
    }
    // Only the same-file row has a kit beforehand, and its bytes must survive. In the other rows
    // no kit may come into being, so the comparison at the end expects nothing to be read.
    const QByteArray bytes = failure == QLatin1String("same file") ? test::read_bytes(kit) : QByteArray();
    // An older record is removed, so that the one read below can only come from this row.
    QFile::remove(LOG_DIR + QStringLiteral("/latest-crash.log"));
    _make_window();
    // The same-file row finds its kit already there. It has to get past the replace question to
    // reach the copy that fails.
    _tab()->ask_replace = [](const QString&) { return QMessageBox::Yes; };
    _control<QLineEdit>("brand_name")->setText(brand);
    _control<PathPicker>("logo_path")->setText(source);
    const QString overlays = ResourceLocator().overlays_dir();
    {
        // Optional, because only the read-only row needs permissions enforced. The guard ends with
        // this block, before the folder is made writable again.
        std::optional<test::FilePermissionsObeyed> obeyed;
        if (failure == QLatin1String("read-only")) {
            // Without write permission the folder can still be listed and entered, but no file can
            // be created in it.
            QVERIFY(QFile::setPermissions(overlays, QFile::ReadOwner | QFile::ExeOwner));
            obeyed.emplace();
            if (!obeyed->active()) {
                QSKIP("file permissions cannot be enforced for this thread");
            }
        }
        // Through the event loop's handler, as a user's click goes.
        _click_create();
    }
    // Done before the checks, because a failed check leaves the function at once and the folder
    // would stay read-only.
    QVERIFY(QFile::setPermissions(overlays, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    // One line in the page, naming the file, and the crash record.
    const QStringList lines = _lines(_control<LogPanel>("log_panel"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QStringLiteral("ERROR: ")), qPrintable(lines.first()));
    QVERIFY2(lines.first().endsWith(reason), qPrintable(lines.first()));
    QVERIFY2(lines.first().contains(QDir::toNativeSeparators(kit)), qPrintable(lines.first()));
    // mid(7) cuts off "ERROR: ", which is seven characters long, so the record needs to hold only
    // the message itself.
    QVERIFY(QString::fromUtf8(test::read_bytes(LOG_DIR + QStringLiteral("/latest-crash.log")))
                .contains(lines.first().mid(7)));
    QCOMPARE(test::read_bytes(kit), bytes);
    // The page goes on: the fields keep their contents.
    QCOMPARE(_control<PathPicker>("logo_path")->text(), source);
}

void TestSettingsTab::preview_pixels()
{
    _make_picture(test::overlay_path(QStringLiteral("Acme_overlogo.png")), 100, 50, RED, 0.5);
    _make_picture(test::overlay_path(QStringLiteral("Acme_watermark.png")), 40, 10, GREEN);
    _make_window();
    // The kit's files were made before the window, so "Acme" is already listed. The choice is
    // saved at once, as the next line checks.
    _control<QComboBox>("brand_list")->setCurrentText(QStringLiteral("Acme"));
    QCOMPARE(_saved().text(QStringLiteral("selected_brand")), QStringLiteral("Acme"));

    const QImage shown = _preview();
    QCOMPARE(shown.size(), QSize(600, 400));
    // Border on the outermost pixels only, drawn without antialiasing.
    for (const QPoint p : {QPoint(0, 0), QPoint(599, 0), QPoint(0, 399), QPoint(599, 399), QPoint(300, 0),
                           QPoint(0, 200), QPoint(599, 200), QPoint(300, 399)}) {
        QCOMPARE(_rgb(shown.pixel(p)), _rgb(BORDER));
    }
    for (const QPoint p : {QPoint(1, 1), QPoint(598, 398), QPoint(300, 1)}) {
        QCOMPARE(_rgb(shown.pixel(p)), _rgb(BACKGROUND));
    }
    // Logo 100x50 scaled up to 360x180 at (120, 110); its transparent right half shows the
    // background. Watermark 40x10 to 90x22 at (500, 368).
    QCOMPARE(_rgb(shown.pixel(122, 112)), _rgb(RED));
    // The logo fills columns 120 to 479 and rows 110 to 289, with equal margins on opposite sides.
    // Its red half ends at column 299. The points probed keep a little away from the edges, where
    // scaling may blend colours.
    QCOMPARE(_rgb(shown.pixel(290, 287)), _rgb(RED));
    QCOMPARE(_rgb(shown.pixel(118, 200)), _rgb(BACKGROUND));
    QCOMPARE(_rgb(shown.pixel(200, 108)), _rgb(BACKGROUND));
    QCOMPARE(_rgb(shown.pixel(200, 291)), _rgb(BACKGROUND));
    // Column 400 is inside the logo but in its transparent half, so the background must show
    // through and not black or white.
    QCOMPARE(_rgb(shown.pixel(400, 200)), _rgb(BACKGROUND));
    QCOMPARE(_rgb(shown.pixel(502, 370)), _rgb(GREEN));
    QCOMPARE(_rgb(shown.pixel(588, 388)), _rgb(GREEN));
    // The watermark covers columns 500 to 589 and rows 368 to 389: 10 x 90 / 40 = 22.5, cut to 22.
    // The last four points lie just outside its left, top, right and bottom edges.
    QCOMPARE(_rgb(shown.pixel(498, 379)), _rgb(BACKGROUND));
    QCOMPARE(_rgb(shown.pixel(545, 366)), _rgb(BACKGROUND));
    QCOMPARE(_rgb(shown.pixel(591, 379)), _rgb(BACKGROUND));
    QCOMPARE(_rgb(shown.pixel(545, 391)), _rgb(BACKGROUND));
}

void TestSettingsTab::dropped_pictures_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("taken");
    QTest::newRow("a PNG as the logo") << "logo_path"
                                       << "mark.png" << true;
    QTest::newRow("a PNG as the watermark") << "watermark_path"
                                            << "mark.png" << true;
    QTest::newRow("a JPEG is no kit picture") << "logo_path"
                                              << "photo.jpg" << false;
}

void TestSettingsTab::dropped_pictures()
{
    QFETCH(QString, field);
    QFETCH(QString, file);
    QFETCH(bool, taken);
    _make_picture(_source(QStringLiteral("mark.png")), 40, 30, qRgba(200, 20, 20, 255));
    // The contents are plain text and no picture at all; the row expects the drop to be refused
    // all the same.
    test::make_file(_source(QStringLiteral("photo.jpg")), "not read");
    _make_window();
    auto* picker = test::child<PathPicker>(_tab(), field);
    QCOMPARE(test::drop_paths(picker->edit(), {_source(file)}), taken);
    QCOMPARE(picker->text(), taken ? _source(file) : QString());
    // The name of the field serves both as the widget's object name and as its key in the
    // settings, so the two have to stay equal. A refused drop leaves both empty.
    QCOMPARE(_saved().text(field), taken ? _source(file) : QString());
}

void TestSettingsTab::saved_selection_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QRgb>("centre");

    // Dorvane has no pictures in the folder during this test, so the centre of its preview is
    // plain background.
    QTest::newRow("a kit that is gone: the first listed") << "Gone"
                                                          << "Dorvane" << BACKGROUND;
    QTest::newRow("Unbranded: its picture, no watermark") << "Unbranded"
                                                          << "Unbranded" << RED;
}

void TestSettingsTab::saved_selection()
{
    QFETCH(QString, stored);
    QFETCH(QString, selected);
    QFETCH(QRgb, centre);

    _make_picture(test::overlay_path(QStringLiteral("Unbranded.png")), 100, 50, RED);
    _make_picture(test::overlay_path(QStringLiteral("Unbranded_watermark.png")), 40, 10, GREEN);
    // Both a watermark named after Unbranded and a generic one exist, and neither may be drawn.
    // The check at (545, 379) proves it for both rows, so Dorvane does not borrow the generic one
    // either.
    _make_picture(test::overlay_path(QStringLiteral("watermark.png")), 40, 10, GREEN);
    {
        // Written through a store of its own, which is gone again before the window opens and the
        // page reads the selection.
        SettingsStore store(m_fixture->settings_path());
        SettingsSection section = store.section(SECTION);
        section.set_text(QStringLiteral("selected_brand"), stored);
        store.write_section(SECTION, section);
    }
    _make_window();
    auto* list = _control<QComboBox>("brand_list");
    // Three pictures lie in the folder, yet the list gains no entry from "watermark.png" or
    // "Unbranded_watermark.png".
    QCOMPARE(test::item_texts(list), (QStringList{QStringLiteral("Dorvane"), QStringLiteral("Unbranded")}));
    QCOMPARE(list->currentText(), selected);
    QCOMPARE(_saved().text(QStringLiteral("selected_brand")), selected);
    const QImage shown = _preview();
    QCOMPARE(_rgb(shown.pixel(300, 200)), _rgb(centre));
    QCOMPARE(_rgb(shown.pixel(545, 379)), _rgb(BACKGROUND));
}

void TestSettingsTab::preview_drawn_while_the_page_answers()
{
    const QRgb blue = qRgb(0, 0, 255);
    _make_picture(test::overlay_path(QStringLiteral("Acme_overlogo.png")), 100, 50, RED);
    _make_picture(test::overlay_path(QStringLiteral("Beta_overlogo.png")), 100, 50, GREEN);
    _make_picture(test::overlay_path(QStringLiteral("Cyan_overlogo.png")), 100, 50, blue);
    _make_window();
    auto* list = _control<QComboBox>("brand_list");
    list->setCurrentText(QStringLiteral("Acme"));
    // Acme is drawn in the ordinary way before the gate is put in, so red is known to be on show
    // when the next drawing is held up.
    QCOMPARE(_rgb(_preview().pixel(300, 200)), _rgb(RED));

    // Each drawing waits until the test lets it go, as the reader of a huge kit picture keeps it.
    QSemaphore gate;
    auto* preview = _control<BrandPreview>("brand_preview");
    // The semaphore starts at zero, so each drawing blocks in acquire() until the test releases
    // it. This works only because the drawing runs off the page's thread; on that thread the test
    // would wait for itself.
    preview->draw = [&gate](const std::optional<QString>& logo, const std::optional<QString>& watermark) {
        gate.acquire();
        return BrandPreview::draw_kit(logo, watermark);
    };
    list->setCurrentText(QStringLiteral("Beta"));
    QVERIFY(preview->pending());
    // The page answers meanwhile: events are handled, a typed name and a picked logo enable Create.
    bool handled = false;
    // A timer of zero fires only when the event loop gets to run, so the flag proves that the
    // page's thread is not blocked.
    QTimer::singleShot(0, this, [&handled] { handled = true; });
    QTRY_VERIFY(handled);
    test::type_into(_control<QLineEdit>("brand_name"), QStringLiteral("Delta"));
    _control<PathPicker>("logo_path")->setText(_source(QStringLiteral("logo.png")));
    QVERIFY(_control<QPushButton>("create_button")->isEnabled());
    QVERIFY(preview->pending());
    // The earlier picture stays visible until the new one is ready; the preview does not go blank
    // meanwhile.
    QCOMPARE(_rgb(preview->pixmap().toImage().pixel(300, 200)), _rgb(RED));

    // A newer kit supersedes the one still being drawn.
    list->setCurrentText(QStringLiteral("Cyan"));
    // One permit for Beta and one for Cyan, so neither drawing is left waiting on the gate. The
    // preview must end up blue even if the drawing of Beta finishes too.
    gate.release(2);
    QCOMPARE(_rgb(_preview().pixel(300, 200)), _rgb(blue));
}

void TestSettingsTab::create_checks_while_the_page_answers()
{
    _make_picture(test::overlay_path(QStringLiteral("Beta_overlogo.png")), 100, 50, GREEN);
    _make_window();
    // Each check waits until the test lets it go, as decoding a huge picture keeps it.
    QSemaphore gate;
    // Atomic, because the check writes them on its worker while the test reads them on the page's
    // thread.
    std::atomic<int> checks = 0;
    std::atomic<bool> checked = false;
    _tab()->check_pictures = [&](brand_kits::CheckedKit& kit) {
        // Counted before the wait, so the test can tell that a check has begun while it is still
        // held at the gate.
        ++checks;
        gate.acquire();
        brand_kits::check_pictures(kit);
        checked = true;
    };
    auto* create = _control<QPushButton>("create_button");
    const QList<QWidget*> fields{_control<QLineEdit>("brand_name"), _control<PathPicker>("logo_path"),
                                 _control<PathPicker>("watermark_path")};
    const auto fill = [this] {
        _control<QLineEdit>("brand_name")->setText(QStringLiteral("Acme"));
        _control<PathPicker>("logo_path")->setText(_source(QStringLiteral("logo.png")));
        _control<PathPicker>("watermark_path")->setText(_source(QStringLiteral("mark.png")));
    };
    fill();
    QTest::mouseClick(create, Qt::LeftButton);
    QVERIFY(_tab()->importing());

    // The page answers meanwhile: events are handled, another kit is chosen and previewed.
    bool handled = false;
    QTimer::singleShot(0, this, [&handled] { handled = true; });
    QTRY_VERIFY(handled);
    _control<QComboBox>("brand_list")->setCurrentText(QStringLiteral("Beta"));
    QCOMPARE(_rgb(_preview().pixel(300, 200)), _rgb(GREEN));
    // What the kit is made of stays as chosen, and it is not started twice.
    QVERIFY(!create->isEnabled());
    for (QWidget* field : fields) {
        QVERIFY2(!field->isEnabled(), qPrintable(field->objectName()));
    }
    // The click meets a disabled button and the direct call goes around it. Neither may start a
    // second import, and the log must stay empty.
    QTest::mouseClick(create, Qt::LeftButton);
    _tab()->create_new_brand();
    QVERIFY(_lines(_control<LogPanel>("log_panel")).isEmpty());
    // No Acme file may exist yet: nothing is copied before both pictures have passed their check.
    QCOMPARE(QDir(ResourceLocator().overlays_dir()).entryList(QDir::Files), QStringList{"Beta_overlogo.png"});

    gate.release();
    QTRY_VERIFY(!_tab()->importing());
    // Still one, so neither the second click nor the direct call was queued to run later.
    QCOMPARE(checks.load(), 1);
    QCOMPARE(_lines(_control<LogPanel>("log_panel")),
             (QStringList{"Imported logo: Acme_overlogo.png", "Imported watermark: Acme_watermark.png",
                          "Brand created: Acme"}));
    // The selection moves from Beta, chosen during the check, to the kit just created.
    QCOMPARE(_control<QComboBox>("brand_list")->currentText(), QStringLiteral("Acme"));
    for (QWidget* field : fields) {
        QVERIFY2(field->isEnabled(), qPrintable(field->objectName()));
    }
    QVERIFY(_control<QLineEdit>("brand_name")->text().isEmpty());

    // The window closed while a check still runs: nothing is made of it afterwards.
    QVERIFY(QFile::remove(test::overlay_path(QStringLiteral("Acme_overlogo.png"))));
    QVERIFY(QFile::remove(test::overlay_path(QStringLiteral("Acme_watermark.png"))));
    checked = false;
    fill();
    QTest::mouseClick(create, Qt::LeftButton);
    QVERIFY(_tab()->importing());
    // Waits until the second check has begun and stands at the gate. Closing the window earlier
    // might test a check that never started.
    QTRY_COMPARE(checks.load(), 2);
    // The window is destroyed while the check is blocked and before the gate opens, so closing
    // must not wait for the worker or the test would hang here. The pointers in create and fields
    // dangle from now on.
    m_fixture->window.reset();
    gate.release();
    QTRY_VERIFY(checked.load());
    // The check has finished, but its result might still be on its way to the page's thread. These
    // 50 milliseconds of event handling give it time to arrive, so that a wrongly made kit would
    // be seen.
    QTest::qWait(50);
    QCOMPARE(QDir(ResourceLocator().overlays_dir()).entryList(QDir::Files), QStringList{"Beta_overlogo.png"});
}

int main(int argc, char** argv)
{
    // The application object must exist before any widget. main() is written out because
    // QTEST_MAIN would create Qt's own application class instead of this one.
    KvsApplication app(argc, argv);
    TestSettingsTab test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings_tab.moc"
