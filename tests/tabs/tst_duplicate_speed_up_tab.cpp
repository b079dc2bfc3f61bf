// The Duplicate Speed Up page driven through its widgets, in a main window of its own.

#include "app/main_window.h"
#include "core/config.h"
#include "core/crash_capture.h"
#include "core/errors.h"
#include "core/logging_setup.h"
#include "core/paths.h"
#include "tabs/duplicate_speed_up.h"
#include "ui/widgets.h"

#include "support/controls.h"
#include "support/files.h"
#include "support/fixtures.h"
#include "support/permissions.h"
#include "support/stopping_page.h"
#include "support/window_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <spdlog/logger.h>

using namespace kvs;

namespace {

// The page's settings live under this key in the settings file, so the JSON in the stored-values
// row has to use the same name.
const QString SECTION = QStringLiteral("duplicate_speed_up");
const QString MAPPING = QStringLiteral("_rename_mapping.txt");
const QString CREATED = QStringLiteral("_created_clips.txt");
// The order carries meaning. The first four keys sit directly in the section and the four from
// index 4 on are crop margins, which the tests split off with `>= 4` and `mid(4)`. The expected
// texts in the stored-values rows follow the same order, and each key plus "_field" is the object
// name of its line edit.
const QStringList FIELD_KEYS{"duplicates", "speed_up", "final", "final_speed", "top", "bottom", "left", "right"};

// Names with a hash of each file's bytes: what "the same files" means to a user.
QStringList _entries(const QString& folder)
{
    // Sorted by name, so two listings of the same folder compare equal as lists. Subfolders are
    // listed but not entered: one named "x" gives "x folder". Hidden entries are not listed.
    QStringList list;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name)) {
        QFile file(info.filePath());
        QByteArray hash = "folder";
        if (info.isFile() && file.open(QIODevice::ReadOnly)) {
            hash = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex();
        }
        list << info.fileName() + QLatin1Char(' ') + QString::fromLatin1(hash);
    }
    return list;
}

} // namespace

// Qt Test runs the private slots, taking the rows of a test from the slot with the same name plus
// "_data". init() and cleanup() surround every row, so rows share no window or folder; only the
// log folder is common to all of them.
class TestDuplicateSpeedUpTab : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void building_shows_stored_values_and_saves_nothing_data();
    void building_shows_stored_values_and_saves_nothing();
    void fields_store_whole_numbers_data();
    void fields_store_whole_numbers();
    void duplicate_then_revert_gives_back_the_folder();
    void stop_takes_the_runs_clips_and_keeps_the_numbering();
    void revert_without_mapping_changes_nothing();
    void revert_that_cannot_rename_back_raises_and_keeps_the_mapping();
    void failed_revert_is_said_in_the_panel_data();
    void failed_revert_is_said_in_the_panel();

private:
    void _make_window();
    // Rereads the settings on each call, so a test has to call it after the edit it wants to see.
    SettingsSection _saved() const { return m_fixture->reread().section(SECTION); }
    DuplicateSpeedUpTab* _tab() const;
    QLineEdit* _field(const QString& key) const;
    PathPicker* _picker() const;
    QPushButton* _revert() const;

    // Owns the window and the temporary folder. Replacing it also replaces the folder, which
    // leaves m_folder pointing at the old place until it is set again.
    std::unique_ptr<test::WindowFixture> m_fixture;
    QString m_folder;
};

void TestDuplicateSpeedUpTab::initTestCase()
{
    // Done once, before any window exists. The failed-revert test later reads the crash log in
    // LOG_DIR, so it relies on this handler being installed.
    install_exception_logging(configure_logging(), LOG_DIR);
}

void TestDuplicateSpeedUpTab::init()
{
    // Only the fixture and an empty clip folder are made here. The window waits for
    // _make_window(), so that a test can first write a settings file, put clips in place or swap
    // the fixture.
    m_fixture = std::make_unique<test::WindowFixture>(
        std::vector<TabSpec>{{"duplicate_speed_up", "Duplicate Speed Up",
                              [](SettingsStore& store) -> QWidget* { return new DuplicateSpeedUpTab(store); }, "speed",
                              "Duplicate clips."}});
    QVERIFY(m_fixture->dir.isValid());
    m_folder = m_fixture->dir.filePath(QStringLiteral("series"));
    QVERIFY(QDir().mkpath(m_folder));
}

void TestDuplicateSpeedUpTab::cleanup()
{
    m_fixture.reset();
}

void TestDuplicateSpeedUpTab::_make_window()
{
    m_fixture->open_shown();
}

DuplicateSpeedUpTab* TestDuplicateSpeedUpTab::_tab() const
{
    // Gives null when the window holds no such page; the first test checks for that before the
    // other helpers dereference it.
    return m_fixture->window->findChild<DuplicateSpeedUpTab*>();
}

QLineEdit* TestDuplicateSpeedUpTab::_field(const QString& key) const
{
    return _tab()->findChild<QLineEdit*>(key + QStringLiteral("_field"));
}

PathPicker* TestDuplicateSpeedUpTab::_picker() const
{
    return _tab()->findChild<PathPicker*>(QStringLiteral("folder_picker"));
}

QPushButton* TestDuplicateSpeedUpTab::_revert() const
{
    return _tab()->findChild<QPushButton*>(QStringLiteral("revert_button"));
}

void TestDuplicateSpeedUpTab::building_shows_stored_values_and_saves_nothing_data()
{
    QTest::addColumn<QString>("stored"); // a settings file, or empty for none
    QTest::addColumn<QStringList>("shown");

    // Read in FIELD_KEYS order: duplicates 3, speed_up 12, final 2, final_speed 70, then top 24,
    // bottom 0, left 12, right 12. The next row changes duplicates, final, top and right, and
    // leaves the other four at these defaults.
    QTest::newRow("defaults") << "" << QStringList{"3", "12", "2", "70", "24", "0", "12", "12"};
    QTest::newRow("stored values; absent margins take their defaults")
        << R"({"duplicate_speed_up": {"duplicates": 5, "final": -1, "crop": {"top": 7, "right": 40}}})"
        << QStringList{"5", "12", "-1", "70", "7", "0", "12", "40"};
}

void TestDuplicateSpeedUpTab::building_shows_stored_values_and_saves_nothing()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, shown);
    if (!stored.isEmpty()) {
        m_fixture->write_settings(stored.toUtf8());
    }
    // Empty for the defaults row, so the last check there demands that opening the page wrote no
    // settings at all. For the other row the file must stay the same byte for byte, with no
    // defaults filled in.
    const QByteArray before = stored.toUtf8();

    _make_window();
    QVERIFY(_tab());
    QStringList texts;
    for (const QString& key : FIELD_KEYS) {
        QLineEdit* edit = _field(key);
        QVERIFY2(edit, qPrintable(key));
        texts << edit->text();
    }
    QCOMPARE(texts, shown);
    QCOMPARE(_tab()->process_button->text().trimmed(), QStringLiteral("Duplicate"));
    QCOMPARE(_revert()->text().trimmed(), QStringLiteral("Revert"));
    QCOMPARE(_tab()->status_label->text(), QString());
    QCOMPARE(test::read_bytes(m_fixture->settings_path()), before);
}

void TestDuplicateSpeedUpTab::fields_store_whole_numbers_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("stored");

    QTest::newRow("plain: blanks and a sign") << "duplicates"
                                              << " +7 " << 7;
    QTest::newRow("plain: negative") << "final"
                                     << "-1" << -1;
    // Plain fields and crop margins treat bad text differently. A plain field ignores it, so the
    // 30 typed first stays stored, while a margin stores 0, as the last two rows show. "12.5" is
    // never cut down to 12.
    QTest::newRow("plain: fraction keeps the stored value") << "speed_up"
                                                            << "12.5" << 30;
    QTest::newRow("plain: text keeps the stored value") << "final_speed"
                                                        << "fast" << 30;
    QTest::newRow("plain: empty keeps the stored value") << "duplicates"
                                                         << "" << 30;
    QTest::newRow("crop: a number") << "left"
                                    << " 25 " << 25;
    QTest::newRow("crop: fraction stores 0") << "top"
                                             << "12.5" << 0;
    QTest::newRow("crop: text stores 0") << "bottom"
                                         << "wide" << 0;
}

void TestDuplicateSpeedUpTab::fields_store_whole_numbers()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(int, stored);

    _make_window();
    // For example, "left" has index 6 and is looked up in the crop object, while "final_speed" has
    // index 3 and is looked up in the section itself.
    const bool in_crop = FIELD_KEYS.indexOf(key) >= 4;
    // A known value goes in first, and one that is no field's default. Without it, speed_up would
    // hold its default 12, and "12.5" being cut to 12 would look the same as being ignored.
    _field(key)->setText(QStringLiteral("30"));
    _field(key)->setText(text);
    // Text that was not accepted is still left in the field as typed; only the stored value
    // differs.
    QCOMPARE(_field(key)->text(), text);

    const SettingsSection saved = _saved();
    const SettingsSection crop = saved.child(QStringLiteral("crop"));
    // The fallback -99 is no row's expected value, so a missing key fails here instead of passing
    // by chance.
    QCOMPARE((in_crop ? crop : saved).integer(key, -99), stored);
    // The margins live in the nested object only, all four of them.
    for (const QString& margin : FIELD_KEYS.mid(4)) {
        QVERIFY(!saved.contains(margin));
        QVERIFY(crop.is_integer(margin));
    }
    // Holds also for the rows that edit another field: an edit stores the values of the fields
    // left alone too.
    QVERIFY(saved.is_integer(QStringLiteral("duplicates")));

    // The stored path has lost both the outer blanks and the quotes around it, as a pasted path
    // may carry them.
    test::type_into(_picker()->edit(), QStringLiteral("  \"/some/clips\" "));
    QCOMPARE(_saved().text(QStringLiteral("folder_path")), QStringLiteral("/some/clips"));
}

void TestDuplicateSpeedUpTab::duplicate_then_revert_gives_back_the_folder()
{
    // The two names differ in case on purpose. The run must number a.mp4 before B.MP4, whereas a
    // plain byte order would put the capital first. One clip has sound and the other is made
    // without asking for it.
    test::copy_fixture(test::make_video({.seconds = 0.4, .audio = true}), m_folder, QStringLiteral("a.mp4"));
    test::copy_fixture(test::make_video({.seconds = 0.6}), m_folder, QStringLiteral("B.MP4"));
    test::write_file(QDir(m_folder).filePath(QStringLiteral("notes.txt")), "notes");
    const QStringList before = _entries(m_folder);

    _make_window();
    DuplicateSpeedUpTab* tab = _tab();
    _picker()->setText(m_folder);
    test::type_into(_field(QStringLiteral("duplicates")), QStringLiteral("1"));
    test::type_into(_field(QStringLiteral("final")), QStringLiteral("1"));
    // No start extras: what progress and status showed stays until the first report.
    tab->progress_bar->setValue(40);
    tab->status_label->setText(QStringLiteral("earlier"));

    // During a run the same button serves as Stop, so it has to stay enabled while Revert and the
    // fields are locked.
    QTest::mouseClick(tab->process_button, Qt::LeftButton);
    QCOMPARE(tab->process_button->text().trimmed(), QStringLiteral("Stop"));
    QVERIFY(tab->process_button->isEnabled());
    QVERIFY(!_revert()->isEnabled());
    QVERIFY(!_field(QStringLiteral("final"))->isEnabled());
    QCOMPARE(tab->progress_bar->value(), 40);
    QCOMPARE(tab->status_label->text(), QStringLiteral("earlier"));
    QCOMPARE(tab->log_panel->toPlainText(), QString());

    // The run goes on in the background and handles real video, hence the long limit. The wait
    // keeps the event loop turning; checking the folder before it ends would see a half-done run.
    QTRY_COMPARE_WITH_TIMEOUT(tab->status_label->text(), QStringLiteral("Duplicate Speed Up complete."), 60000);
    QCOMPARE(tab->progress_bar->value(), 100);
    QCOMPARE(tab->process_button->text().trimmed(), QStringLiteral("Duplicate"));
    QVERIFY(_revert()->isEnabled());
    // Completion of a run is told in the status label only, unlike a revert, which reports in the
    // panel.
    QVERIFY(!tab->log_panel->toPlainText().contains(QStringLiteral("complete")));
    const QStringList made = QDir(m_folder).entryList(QDir::Files, QDir::Name);
    // Two clips become nine: 001 and 002 are the renamed originals, 003 and 004 their crops, 005
    // to 008 one duplicate of each of those four, and 009 the single final clip. notes.txt gets no
    // number.
    QCOMPARE(made,
             (QStringList{"001_a.mp4", "002_B.MP4", "003_crop_first_001_a.mp4", "004_crop_last_002_B.MP4",
                          "005_dup1_001_a.mp4", "006_dup1_002_B.MP4", "007_dup1_003_crop_first_001_a.mp4",
                          "008_dup1_004_crop_last_002_B.MP4", "009_final_001_a.mp4", CREATED, MAPPING, "notes.txt"}));

    // No wait follows, so the revert has to be finished by the time the click returns.
    QTest::mouseClick(_revert(), Qt::LeftButton);
    QVERIFY(tab->log_panel->toPlainText().endsWith(QStringLiteral("Revert complete.")));
    // Equal names and hashes mean the originals are back unaltered, and that the made clips and
    // both record files are gone.
    QCOMPARE(_entries(m_folder), before);
}

void TestDuplicateSpeedUpTab::stop_takes_the_runs_clips_and_keeps_the_numbering()
{
    // Stop as the first speed-up is announced.
    m_fixture = std::make_unique<test::WindowFixture>(std::vector<TabSpec>{
        {"duplicate_speed_up", "Duplicate Speed Up",
         [](SettingsStore& store) -> QWidget* {
             // The page stops when this text turns up. The factor 1.120 goes with the default
             // speed_up of 12, so another default needs another text here.
             return new test::StoppingPage<DuplicateSpeedUpTab>(QStringLiteral("Speed 001_a.mp4 x1.120"), store);
         },
         "speed", "Duplicate clips."}});
    // The new fixture has a folder of its own, so the path set by init() no longer applies and the
    // clip folder must be made again.
    m_folder = m_fixture->dir.filePath(QStringLiteral("series"));
    QVERIFY(QDir().mkpath(m_folder));
    test::copy_fixture(test::make_video({.seconds = 0.4}), m_folder, QStringLiteral("a.mp4"));
    _make_window();
    DuplicateSpeedUpTab* tab = _tab();
    _picker()->setText(m_folder);

    QTest::mouseClick(tab->process_button, Qt::LeftButton);
    // A stopped run ends in the same status as a failed one.
    QTRY_COMPARE_WITH_TIMEOUT(tab->status_label->text(), QStringLiteral("Failed"), 60000);
    const QString text = tab->log_panel->toPlainText();
    const qsizetype stop_at = text.indexOf(QStringLiteral("Stop requested."));
    // Above 0 rather than at least 0: something must have been logged before the stop.
    QVERIFY(stop_at > 0);
    QVERIFY(text.indexOf(QStringLiteral("ERROR: Process cancelled.")) > stop_at);
    QCOMPARE(tab->process_button->text().trimmed(), QStringLiteral("Duplicate"));
    // Revert may be enabled a little after the status changes, so this is waited for as well.
    QTRY_VERIFY_WITH_TIMEOUT(_revert()->isEnabled(), 5000);
    // The crops already made are deleted, but the original keeps its number and both record files
    // stay, so a later Revert can still restore its name. Folders are listed too, so a leftover
    // work folder would fail the check.
    QCOMPARE(QDir(m_folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{"001_a.mp4", CREATED, MAPPING}));
}

void TestDuplicateSpeedUpTab::revert_without_mapping_changes_nothing()
{
    // Both names look like a run's output. Without a mapping that must not be enough for Revert to
    // delete or rename them.
    test::write_file(QDir(m_folder).filePath(QStringLiteral("001_a.mp4")), "clip");
    test::write_file(QDir(m_folder).filePath(QStringLiteral("002_crop_first_001_a.mp4")), "clip");
    const QStringList before = _entries(m_folder);
    _make_window();
    _picker()->setText(m_folder);
    QTest::mouseClick(_revert(), Qt::LeftButton);
    QCOMPARE(_tab()->log_panel->toPlainText(), QStringLiteral("No mapping file found."));
    QCOMPARE(_entries(m_folder), before);
}

void TestDuplicateSpeedUpTab::revert_that_cannot_rename_back_raises_and_keeps_the_mapping()
{
    const QDir folder(m_folder);
    test::write_file(folder.filePath(QStringLiteral("001_a.mp4")), "numbered");
    test::write_file(folder.filePath(QStringLiteral("a.mp4")), "a new clip of the user's");
    // A mapping line holds the former name, a bar, then the numbered name. Here the former name is
    // in use by another file, which the rename back must not overwrite.
    test::write_file(folder.filePath(MAPPING), "a.mp4|001_a.mp4\n");
    const QStringList before = _entries(m_folder);
    _make_window();
    _picker()->setText(m_folder);

    // Called directly so that the exception reaches the macro; the next test takes the way through
    // the button. The comparison below includes the mapping file, so its bytes must be unchanged
    // too.
    QVERIFY_THROWS_EXCEPTION(Error, _tab()->on_revert());
    QCOMPARE(_entries(m_folder), before);
}

void TestDuplicateSpeedUpTab::failed_revert_is_said_in_the_panel_data()
{
    // Files hold their own names; "{folder}" in a line is the folder's native path.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QByteArray>("mapping");
    QTest::addColumn<bool>("read_only");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("after"); // the folder's files afterwards, the mapping left out

    const QString by_form =
        QStringLiteral("No _created_clips.txt in this folder: deleting the clips whose names have the form runs give "
                       "them.");
    // One taken name does not hold up the rest: 002_b.mp4 becomes b.mp4 again, while 001_a.mp4
    // keeps its number and a.mp4 is left alone.
    QTest::newRow("a former name taken")
        << QStringList{"001_a.mp4", "002_b.mp4", "a.mp4"} << QByteArray("a.mp4|001_a.mp4\nb.mp4|002_b.mp4\n") << false
        << QStringList{by_form, "Skipped 001_a.mp4: a.mp4 exists already.",
                       "ERROR: Revert skipped 1 clip(s) whose former name is taken; _rename_mapping.txt keeps them "
                       "for another Revert."}
        << QStringList{"001_a.mp4", "a.mp4", "b.mp4"};
    // The byte 0xff cannot occur in UTF-8. The error is the only line expected, so the mapping has
    // to be read before any clip is deleted by its form.
    QTest::newRow("a mapping that is not UTF-8")
        << QStringList{"001_a.mp4"} << QByteArray("a\xff.mp4|001_a.mp4\n") << false
        << QStringList{"ERROR: The rename mapping {folder}/_rename_mapping.txt is not UTF-8 text."}
        << QStringList{"001_a.mp4"};
    // The crop is what fails, which shows that made clips are deleted before originals are
    // renamed. After that error no rename is tried.
    QTest::newRow("a read-only folder")
        << QStringList{"001_a.mp4", "002_crop_first_001_a.mp4"} << QByteArray("a.mp4|001_a.mp4\n") << true
        << QStringList{by_form, "ERROR: Could not delete {folder}/002_crop_first_001_a.mp4: Permission denied"}
        << QStringList{"001_a.mp4", "002_crop_first_001_a.mp4"};
}

void TestDuplicateSpeedUpTab::failed_revert_is_said_in_the_panel()
{
    QFETCH(QStringList, files);
    QFETCH(QByteArray, mapping);
    QFETCH(bool, read_only);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, after);

    const QDir folder(m_folder);
    for (const QString& name : files) {
        test::write_file(folder.filePath(name), name.toUtf8());
    }
    test::write_file(folder.filePath(MAPPING), mapping);
    // The log folder outlives a row, so an old crash log could otherwise satisfy the check at the
    // end.
    QFile::remove(LOG_DIR + QStringLiteral("/latest-crash.log"));
    _make_window();
    _picker()->setText(m_folder);
    {
        // Declared in a block of its own so that the guard is gone before the permissions are
        // restored below.
        std::optional<test::FilePermissionsObeyed> obeyed;
        if (read_only) {
            // Without the write bit the folder can still be listed and entered, but nothing in it
            // can be deleted or renamed.
            QVERIFY(QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::ExeOwner));
            obeyed.emplace();
            if (!obeyed->active()) {
                QSKIP("file permissions cannot be enforced for this thread");
            }
        }
        // Through the event loop's handler, as a user's click goes.
        QTest::mouseClick(_revert(), Qt::LeftButton);
    }
    // The folder must be writable again before the fixture can remove its contents.
    QVERIFY(QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QStringList expected;
    for (const QString& line : lines) {
        // The temporary folder differs from run to run, so its path is filled in only now.
        expected << QString(line).replace(QStringLiteral("{folder}"), QDir::toNativeSeparators(m_folder));
    }
    // The whole panel is compared, so an extra or missing line fails as well.
    QCOMPARE(_tab()->log_panel->toPlainText().split(QLatin1Char('\n')), expected);
    // And the crash capture has the error too.
    QVERIFY(test::read_bytes(LOG_DIR + QStringLiteral("/latest-crash.log")).contains(expected.last().mid(7).toUtf8()));
    QStringList shown = folder.entryList(QDir::Files, QDir::Name);
    // The mapping is left out of the rows' lists and checked on its own below: after each of these
    // failures it must still be there for another Revert.
    shown.removeAll(MAPPING);
    QCOMPARE(shown, after);
    QVERIFY(QFileInfo::exists(folder.filePath(MAPPING)));
}

// Supplies main() and the application object the widgets need. The .moc include after it is
// required because a Q_OBJECT class is defined in this source file rather than in a header.
QTEST_MAIN(TestDuplicateSpeedUpTab)
#include "tst_duplicate_speed_up_tab.moc"
