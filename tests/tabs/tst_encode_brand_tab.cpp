// The Encode Brand page driven through its widgets, in a main window of its own.

#include "app/main_window.h"
#include "core/config.h"
#include "core/resources.h"
#include "support/controls.h"
#include "tabs/encode_brand.h"
#include "ui/widgets.h"

#include "support/files.h"
#include "support/fixtures.h"
#include "support/window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <spdlog/logger.h>

using namespace kvs;

namespace {

// The seeding in the first test and _saved() both go through this name, so a value written here
// and a value read back come from the same section.
const QString SECTION = QStringLiteral("encode_brand");

void _make_picture(const QString& name, int width, int height)
{
    QImage picture(width, height, QImage::Format_ARGB32);
    picture.fill(QColor(255, 255, 255, 128));
    QVERIFY(picture.save(test::overlay_path(name)));
}

} // namespace

// init() sets up a window description and an empty overlay folder; a test then puts pictures and
// settings in place and only afterwards calls _make_window(), because the page fills its kit list
// when it is built. Edits go through the widgets, and results are read from the settings file.
class TestEncodeBrandTab : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void building_lists_kits_once_and_saves_nothing();
    void showing_again_lists_new_kits_keeping_the_choice();
    void edits_save_the_section();

private:
    void _make_window();
    // Read through the fixture and not from the page, so a test compares what was stored with what
    // the widgets show.
    SettingsSection _saved() const { return m_fixture->reread().section(SECTION); }
    EncodeBrandTab* _tab() const { return m_fixture->window->findChild<EncodeBrandTab*>(); }
    template <typename T>
    T* _control(const char* name) const
    {
        return test::child<T>(_tab(), QString::fromLatin1(name));
    }

    // Made anew by init() and dropped by cleanup(), so no window or settings pass from one test to
    // the next.
    std::unique_ptr<test::WindowFixture> m_fixture;
};

void TestEncodeBrandTab::init()
{
    m_fixture = std::make_unique<test::WindowFixture>(std::vector<TabSpec>{
        {"encode_brand", "Encode Brand", [](SettingsStore& store) -> QWidget* { return new EncodeBrandTab(store); },
         "brand", "Brand a video."}});
    QVERIFY(m_fixture->dir.isValid());
    // A kit left in the folder would break the exact lists compared below. The folder is made
    // again because QImage::save() creates no folders.
    QDir(ResourceLocator().overlays_dir()).removeRecursively();
    QVERIFY(QDir().mkpath(ResourceLocator().overlays_dir()));
}

void TestEncodeBrandTab::cleanup()
{
    m_fixture.reset();
    QDir(ResourceLocator().overlays_dir()).removeRecursively();
}

void TestEncodeBrandTab::_make_window()
{
    m_fixture->open_shown();
}

void TestEncodeBrandTab::building_lists_kits_once_and_saves_nothing()
{
    _make_picture(QStringLiteral("acme_watermark.png"), 20, 4);
    {
        // The scope ends this store before the file's bytes are taken. include_watermark is left
        // out on purpose of the three keys, so its state later shows the page's default.
        SettingsStore store(m_fixture->settings_path());
        SettingsSection section = store.section(SECTION);
        section.set_text(QStringLiteral("brand"), QStringLiteral("Gone"));
        section.set_boolean(QStringLiteral("include_logo"), false);
        section.set_boolean(QStringLiteral("is_3d"), true);
        store.write_section(SECTION, section);
    }
    // Bytes and not values: even a rewrite with equal values in another layout would show.
    const QByteArray before = test::read_bytes(m_fixture->settings_path());
    _make_window();
    auto* brand = _control<QComboBox>("brand");
    QVERIFY(brand);
    QCOMPARE(test::item_texts(brand),
             (QStringList{QStringLiteral("Dorvane"), QStringLiteral("Unbranded"), QStringLiteral("acme")}));
    // A stored kit that is gone shows the first; the key keeps its name until a save.
    QCOMPARE(brand->currentText(), QStringLiteral("Dorvane"));
    QVERIFY(!_control<QCheckBox>("include_logo")->isChecked());
    QVERIFY(_control<QCheckBox>("include_watermark")->isChecked());
    QVERIFY(_control<QCheckBox>("is_3d")->isChecked());
    QCOMPARE(_tab()->process_button->text().trimmed(), QStringLiteral("Process Video"));
    QFile file(m_fixture->settings_path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);

    // A kit added now is listed when the page is next shown.
    _make_picture(QStringLiteral("Zed_overlogo.png"), 40, 10);
    // The count stays at three while the page stays shown; the new file alone triggers no refill.
    QCOMPARE(brand->count(), 3);
}

void TestEncodeBrandTab::showing_again_lists_new_kits_keeping_the_choice()
{
    _make_picture(QStringLiteral("acme_watermark.png"), 20, 4);
    _make_window();
    auto* brand = _control<QComboBox>("brand");
    brand->setCurrentText(QStringLiteral("acme"));
    // Taken after the choice, which has itself saved "acme"; from here on nothing may write.
    const QByteArray before = test::read_bytes(m_fixture->settings_path());

    // Imported on the Settings tab meanwhile, one sorting before the chosen kit.
    _make_picture(QStringLiteral("Zed_overlogo.png"), 40, 10);
    // Zed takes index 2, where acme stood, and acme moves to 3. A refill that kept the index
    // instead of the text would switch kits.
    _tab()->hide();
    _tab()->show();
    QCOMPARE(test::item_texts(brand),
             (QStringList{QStringLiteral("Dorvane"), QStringLiteral("Unbranded"), QStringLiteral("Zed"),
                          QStringLiteral("acme")}));
    QCOMPARE(brand->currentText(), QStringLiteral("acme"));
    QCOMPARE(test::read_bytes(m_fixture->settings_path()), before);

    // The chosen kit gone: the first is shown, and the stored name stays until an edit.
    QVERIFY(QFile::remove(test::overlay_path(QStringLiteral("acme_watermark.png"))));
    _tab()->hide();
    _tab()->show();
    QCOMPARE(test::item_texts(brand),
             (QStringList{QStringLiteral("Dorvane"), QStringLiteral("Unbranded"), QStringLiteral("Zed")}));
    QCOMPARE(brand->currentText(), QStringLiteral("Dorvane"));
    QCOMPARE(_saved().text(QStringLiteral("brand")), QStringLiteral("acme"));
}

void TestEncodeBrandTab::edits_save_the_section()
{
    _make_picture(QStringLiteral("acme_watermark.png"), 20, 4);
    _make_window();
    // The blanks and quotes around the path are dropped before it is stored; the blank inside the
    // name stays.
    _control<PathPicker>("video")->edit()->setText(QStringLiteral("  \"/videos/a clip.mp4\" "));
    _control<QComboBox>("brand")->setCurrentText(QStringLiteral("acme"));
    _control<QCheckBox>("include_watermark")->setChecked(false);
    _control<QCheckBox>("is_3d")->setChecked(true);

    const SettingsSection saved = _saved();
    QCOMPARE(saved.text(QStringLiteral("video_path")), QStringLiteral("/videos/a clip.mp4"));
    QCOMPARE(saved.text(QStringLiteral("brand")), QStringLiteral("acme"));
    // No edit touched this box, yet its key is expected: an edit writes the whole section. Each
    // fallback here is the opposite of the expected value, so a missing key fails the check.
    QCOMPARE(saved.boolean(QStringLiteral("include_logo"), false), true);
    QCOMPARE(saved.boolean(QStringLiteral("include_watermark"), true), false);
    QCOMPARE(saved.boolean(QStringLiteral("is_3d"), false), true);
}

QTEST_MAIN(TestEncodeBrandTab)
#include "tst_encode_brand_tab.moc"
