// The Encode Merge page driven through its widgets, in a main window of its own.

#include "app/main_window.h"
#include "core/config.h"
#include "tabs/encode_merge.h"
#include "ui/widgets.h"

#include "support/controls.h"
#include "support/fixtures.h"
#include "support/window_fixture.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>


using namespace kvs;

namespace {

// Qt Test cases that drive the Encode Merge page by typing and choosing in its widgets, then
// compare what the page shows with what the settings file holds. Each test starts from a new
// fixture without a window, may first store settings of its own, and then opens the window,
// because the page takes its starting values from the store it is built with. Saved values are
// looked up through the fixture, apart from the widgets, so shown and stored values can differ
// where a test expects it. The wiggle tests follow a preset, three controls and a remembered
// custom set through lists of user steps.
const QString SECTION = QStringLiteral("encode_merge");

// For the number fields, the title and the lists, the name passed here is also the settings key.
// The source picker is the exception: its widget is "source" and its key "source_folder".
QLineEdit* _edit(const QWidget* tab, const QString& name)
{
    return test::child<QLineEdit>(tab, name);
}

QComboBox* _list(const QWidget* tab, const QString& name)
{
    return test::child<QComboBox>(tab, name);
}

// The user's choice through the list: the popup opens, the item is highlighted and Return
// picks it. The list then emits activated, also for the item it already shows, and a text
// change only for another item.
void _choose(QComboBox* list, const QString& text)
{
    const int index = list->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    // The spy has to exist before the popup opens, or the signal sent on Return would not be
    // counted.
    QSignalSpy activated(list, &QComboBox::activated);
    list->showPopup();
    QAbstractItemView* view = list->view();
    QTRY_VERIFY(view->isVisible());
    // This only moves the highlight inside the popup; the list takes the item over when Return is
    // pressed.
    view->setCurrentIndex(list->model()->index(index, 0));
    QTest::keyClick(view, Qt::Key_Return);
    QTRY_VERIFY(!view->isVisible());
    QCOMPARE(activated.count(), 1);
    // The signal's first argument is the chosen row, so this catches a pick that landed on another
    // item.
    QCOMPARE(activated.first().first().toInt(), index);
    QCOMPARE(list->currentText(), text);
}

} // namespace

class TestEncodeMergeTab : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void building_shows_stored_values_and_saves_nothing();
    void unknown_list_values_show_fallbacks();
    void typing_saves_the_section();
    void number_fields_parse_leniently_data();
    void number_fields_parse_leniently();
    void unparsed_field_keeps_the_held_value();
    void wiggle_presets_data();
    void wiggle_presets();
    void choosing_the_shown_preset_saves_nothing();
    void process_without_folder_fails();

private:
    void _make_window();
    // Asks the fixture anew at each call, so a test calls it again after further edits instead of
    // relying on a section it took earlier.
    SettingsSection _saved() const { return m_fixture->reread().section(SECTION); }
    EncodeMergeTab* _tab() const;

    // Lives for one test run: Qt Test calls init and cleanup around each test function and around
    // each data row, so rows share no settings.
    std::unique_ptr<test::WindowFixture> m_fixture;
};

// Leaves the window unopened so that a test can still write settings for the page to load.
void TestEncodeMergeTab::init()
{
    m_fixture = std::make_unique<test::WindowFixture>(std::vector<TabSpec>{
        {"encode_merge", "Encode Merge", [](SettingsStore& store) -> QWidget* { return new EncodeMergeTab(store); },
         "merge", "Merge clips."}});
    QVERIFY(m_fixture->dir.isValid());
}

// Runs after a failed test too, so the next one never meets an old window or fixture.
void TestEncodeMergeTab::cleanup()
{
    m_fixture.reset();
}

// Call this after any settings are stored and before _tab(), which reads the fixture's window.
void TestEncodeMergeTab::_make_window()
{
    m_fixture->open_shown();
}

// Finds the page by its type and gives null if the window holds none.
EncodeMergeTab* TestEncodeMergeTab::_tab() const
{
    return m_fixture->window->findChild<EncodeMergeTab*>();
}

void TestEncodeMergeTab::building_shows_stored_values_and_saves_nothing()
{
    _make_window();
    EncodeMergeTab* tab = _tab();
    QVERIFY(tab);
    // Has to come before any edit, since an edit saves and would create the file.
    QVERIFY(!QFileInfo::exists(m_fixture->settings_path()));
    const QStringList keys{"width", "height", "fps", "cross_x", "truncate", "cam_motion", "s_wiggle"};
    QStringList shown;
    for (const QString& key : keys) {
        shown << _edit(tab, key)->text();
    }
    // Left to right as listed: the encode row, then the wiggle row.
    const auto left = [&](int i) { return _edit(tab, keys.at(i))->mapTo(tab, QPoint()).x(); };
    // Each index is compared with its left neighbour. 0 has none, and 5 (cam_motion) is left out
    // because it starts the second row, so the checks cover width to truncate and then cam_motion
    // to s_wiggle.
    for (int i : {1, 2, 3, 4, 6}) {
        QVERIFY2(left(i - 1) < left(i), qPrintable(keys.at(i)));
    }
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    QCOMPARE(shown, (QStringList{"1536", "1536", "24", "10", "0", "0", "0"}));
    QCOMPARE(_list(tab, QStringLiteral("wiggle_preset"))->currentText(), QStringLiteral("Custom"));
    QCOMPARE(_list(tab, QStringLiteral("brand"))->currentText(), QStringLiteral("None"));
    QCOMPARE(tab->process_button->text().trimmed(), QStringLiteral("Process"));
    QCOMPARE(tab->status_label->text(), QString());
}

void TestEncodeMergeTab::unknown_list_values_show_fallbacks()
{
    {
        // The block ends the store's life before the window opens, so the page finds the finished
        // values.
        SettingsStore store(m_fixture->settings_path());
        SettingsSection section = store.section(SECTION);
        section.set_text(QStringLiteral("brand"), QStringLiteral("Acme"));
        section.set_text(QStringLiteral("brand_intro_mode"), QStringLiteral("Sideways"));
        section.set_text(QStringLiteral("wiggle_mode"), QStringLiteral("Wobble"));
        section.set_text(QStringLiteral("wiggle_preset"), QStringLiteral("Extreme"));
        section.set_text(QStringLiteral("title"), QStringLiteral("  Kept as typed "));
        section.set_integer(QStringLiteral("fps"), 30);
        store.write_section(SECTION, section);
    }
    _make_window();
    EncodeMergeTab* tab = _tab();
    QCOMPARE(_list(tab, QStringLiteral("brand"))->currentText(), QStringLiteral("None"));
    QCOMPARE(_list(tab, QStringLiteral("brand_intro_mode"))->currentText(), QStringLiteral("Overlay on first"));
    QCOMPARE(_list(tab, QStringLiteral("wiggle_mode"))->currentText(), QStringLiteral("Flow"));
    QCOMPARE(_list(tab, QStringLiteral("wiggle_preset"))->currentText(), QStringLiteral("Custom"));
    QCOMPARE(_edit(tab, QStringLiteral("title"))->text(), QStringLiteral("  Kept as typed "));
    QCOMPARE(_edit(tab, QStringLiteral("fps"))->text(), QStringLiteral("30"));
    // Showing fallbacks writes nothing back.
    QCOMPARE(_saved().text(QStringLiteral("brand")), QStringLiteral("Acme"));
}

void TestEncodeMergeTab::typing_saves_the_section()
{
    _make_window();
    EncodeMergeTab* tab = _tab();
    test::type_into(test::child<PathPicker>(tab, QStringLiteral("source"))->edit(),
                    QStringLiteral(" \"/some/clips\" "));
    test::type_into(_edit(tab, QStringLiteral("title")), QStringLiteral(" My Title "));
    test::type_into(_edit(tab, QStringLiteral("width")), QStringLiteral("1280"));
    _list(tab, QStringLiteral("brand"))->setCurrentText(QStringLiteral("Both"));
    _list(tab, QStringLiteral("brand_intro_mode"))->setCurrentText(QStringLiteral("Duplicate first"));

    const SettingsSection saved = _saved();
    // The blanks and quotes typed around the path are gone in the file, while the title below
    // keeps its outer blanks.
    QCOMPARE(saved.text(QStringLiteral("source_folder")), QStringLiteral("/some/clips"));
    QCOMPARE(saved.text(QStringLiteral("title")), QStringLiteral(" My Title "));
    QCOMPARE(saved.integer(QStringLiteral("width"), 0), 1280);
    QCOMPARE(saved.text(QStringLiteral("brand")), QStringLiteral("Both"));
    QCOMPARE(saved.text(QStringLiteral("brand_intro_mode")), QStringLiteral("Duplicate first"));

    // A stray letter: the field shows it, the file keeps the last good number.
    QTest::keyClick(_edit(tab, QStringLiteral("width")), Qt::Key_A);
    QCOMPARE(_edit(tab, QStringLiteral("width"))->text(), QStringLiteral("1280a"));
    QCOMPARE(_saved().integer(QStringLiteral("width"), 0), 1280);
}

void TestEncodeMergeTab::number_fields_parse_leniently_data()
{
    QTest::addColumn<QString>("text");
    // The number expected in the file afterwards. Rows with 640 hold text that does not parse as a
    // whole number, so the value set before it stays; "12.0" is refused, not cut to 12.
    QTest::addColumn<int>("stored");
    QTest::newRow("plain") << "1280" << 1280;
    QTest::newRow("blanks and plus sign") << "  +720 " << 720;
    QTest::newRow("negative") << "-3" << -3;
    QTest::newRow("trailing letters keep the value") << "12a" << 640;
    QTest::newRow("decimal point keeps the value") << "12.0" << 640;
    QTest::newRow("empty keeps the value") << "" << 640;
}

void TestEncodeMergeTab::number_fields_parse_leniently()
{
    QFETCH(QString, text);
    QFETCH(int, stored);
    _make_window();
    EncodeMergeTab* tab = _tab();
    // Gives the field a known good value first, different from the initial 1536, so a refused text
    // can be told from a reset to the default.
    _edit(tab, QStringLiteral("height"))->setText(QStringLiteral("640"));
    _edit(tab, QStringLiteral("height"))->setText(text);
    QCOMPARE(_saved().integer(QStringLiteral("height"), 0), stored);
    // The field is not tidied up: "  +720 " stays as typed although 720 is saved.
    QCOMPARE(_edit(tab, QStringLiteral("height"))->text(), text);
}

void TestEncodeMergeTab::unparsed_field_keeps_the_held_value()
{
    {
        SettingsStore store(m_fixture->settings_path());
        SettingsSection section = store.section(SECTION);
        // A fraction in a whole-number field: it is shown as 2, and text that does not parse must
        // leave the stored 2.5 alone.
        section.set_number(QStringLiteral("cross_x"), 2.5);
        store.write_section(SECTION, section);
    }
    _make_window();
    EncodeMergeTab* tab = _tab();
    QCOMPARE(_edit(tab, QStringLiteral("cross_x"))->text(), QStringLiteral("2"));
    QTest::keyClick(_edit(tab, QStringLiteral("cross_x")), Qt::Key_A);
    const SettingsSection saved = _saved();
    // Shows that the save did not write back the shortened 2 from the display.
    QVERIFY(!saved.is_integer(QStringLiteral("cross_x")));
    QCOMPARE(saved.number(QStringLiteral("cross_x"), 0.0), 2.5);
}

void TestEncodeMergeTab::wiggle_presets_data()
{
    // Steps: "preset:X" chooses a preset, "cam:T" / "s:T" type into a wiggle field, "mode:M"
    // chooses a mode.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QStringList>("shown");  // cam_motion, s_wiggle, mode
    QTest::addColumn<QStringList>("custom"); // the remembered custom_wiggle

    // The remembered set keeps the starting 0, 0 and Flow, because choosing a named preset does
    // not touch it.
    QTest::newRow("named preset fills the controls")
        << QStringList{"preset:Scatter"} << "Scatter" << QStringList{"12", "5", "Scatter"}
        << QStringList{"0", "0", "Flow"};
    // Only cam_motion is typed; the 9 and Flow come from Medium. The switch to Custom remembers
    // all three controls, not just the edited one.
    QTest::newRow("hand edit under a preset switches to Custom")
        << QStringList{"preset:Medium", "cam:5"} << "Custom" << QStringList{"5", "9", "Flow"}
        << QStringList{"5", "9", "Flow"};
    QTest::newRow("mode change under a preset switches to Custom")
        << QStringList{"preset:High", "mode:Scatter"} << "Custom" << QStringList{"10", "6", "Scatter"}
        << QStringList{"10", "6", "Scatter"};
    // The first three steps happen under Custom and are remembered. High then replaces the
    // controls but not the remembered set, so going back to Custom brings 2, 4 and Scatter back.
    QTest::newRow("Custom restores the values saved under Custom")
        << QStringList{"cam:2", "s:4", "mode:Scatter", "preset:High", "preset:Custom"} << "Custom"
        << QStringList{"2", "4", "Scatter"} << QStringList{"2", "4", "Scatter"};
}

void TestEncodeMergeTab::wiggle_presets()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, preset);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, custom);

    _make_window();
    EncodeMergeTab* tab = _tab();
    QLineEdit* cam = _edit(tab, QStringLiteral("cam_motion"));
    QLineEdit* wiggle = _edit(tab, QStringLiteral("s_wiggle"));
    for (const QString& step : steps) {
        // Splits at the first colon: "cam:5" gives the kind "cam" and the value "5".
        const QString kind = step.section(QLatin1Char(':'), 0, 0);
        const QString value = step.section(QLatin1Char(':'), 1);
        if (kind == QLatin1String("preset")) {
            _choose(_list(tab, QStringLiteral("wiggle_preset")), value);
        } else if (kind == QLatin1String("mode")) {
            _choose(_list(tab, QStringLiteral("wiggle_mode")), value);
        } else {
            test::type_into(kind == QLatin1String("cam") ? cam : wiggle, value);
        }
    }

    QCOMPARE(_list(tab, QStringLiteral("wiggle_preset"))->currentText(), preset);
    QCOMPARE((QStringList{cam->text(), wiggle->text(), _list(tab, QStringLiteral("wiggle_mode"))->currentText()}),
             shown);
    const SettingsSection saved = _saved();
    QCOMPARE(saved.text(QStringLiteral("wiggle_preset")), preset);
    // The default -1 makes a missing key fail, where 0 would pass for the rows that expect "0".
    QCOMPARE(QString::number(saved.integer(QStringLiteral("cam_motion"), -1)), shown.at(0));
    QCOMPARE(QString::number(saved.integer(QStringLiteral("s_wiggle"), -1)), shown.at(1));
    QCOMPARE(saved.text(QStringLiteral("wiggle_mode")), shown.at(2));
    // The remembered set is a section nested in the page's own, with the same three key names.
    const SettingsSection remembered = saved.child(QStringLiteral("custom_wiggle"));
    QCOMPARE((QStringList{QString::number(remembered.integer(QStringLiteral("cam_motion"), -1)),
                          QString::number(remembered.integer(QStringLiteral("s_wiggle"), -1)),
                          remembered.text(QStringLiteral("wiggle_mode"))}),
             custom);
}

void TestEncodeMergeTab::choosing_the_shown_preset_saves_nothing()
{
    _make_window();
    EncodeMergeTab* tab = _tab();
    _choose(_list(tab, QStringLiteral("wiggle_preset")), QStringLiteral("High"));
    // That the removal succeeds also proves the first choice saved; with the file gone, any save
    // by the second choice would show as a new file.
    QVERIFY(QFile::remove(m_fixture->settings_path()));
    _choose(_list(tab, QStringLiteral("wiggle_preset")), QStringLiteral("High"));
    QVERIFY(!QFileInfo::exists(m_fixture->settings_path()));
    QCOMPARE(_edit(tab, QStringLiteral("cam_motion"))->text(), QStringLiteral("10"));
}

void TestEncodeMergeTab::process_without_folder_fails()
{
    _make_window();
    EncodeMergeTab* tab = _tab();
    _edit(tab, QStringLiteral("title"))->setText(QStringLiteral("No folder"));
    QTest::mouseClick(tab->process_button, Qt::LeftButton);
    // Waits for the outcome, as the run need not be finished when the click returns. The log is
    // then read once, so the error has to be there by the time the status says Failed.
    QTRY_COMPARE_WITH_TIMEOUT(tab->status_label->text(), QStringLiteral("Failed"), 10000);
    QVERIFY(tab->log_panel->toPlainText().contains(QStringLiteral("ERROR: Select a valid source folder.")));
    // The fields may be enabled again only after the status changes, hence a wait of its own
    // before the buttons are checked.
    QTRY_VERIFY_WITH_TIMEOUT(_edit(tab, QStringLiteral("title"))->isEnabled(), 5000);
    QCOMPARE(tab->process_button->text().trimmed(), QStringLiteral("Process"));
    QVERIFY(m_fixture->buttons().front()->isEnabled());
}

// Supplies main with the application object the widgets need. The moc include below is required
// because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(TestEncodeMergeTab)
#include "tst_encode_merge_tab.moc"
