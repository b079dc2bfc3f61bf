/*
 * Checks how the options of eight workflows are read, written and parsed, with rows of data rather
 * than one test per workflow. _workflow wraps the typed functions of a workflow in a Workflow of
 * plain std::function members, so the test bodies can pick one by name through _workflow_named and
 * know nothing of its options type. From there, one test sends a settings file through read and
 * write and compares the bytes, one reads single ill-fitting values straight from a section, and
 * one hands option texts to the strict parser. The two readings differ on purpose: a stored value
 * that does not fit is replaced or brought into range, while the same value as an option text is
 * refused with a message.
 */
#include "core/config.h"
#include "core/option_fields.h"
#include "tabs/brand_kits_options.h"
#include "tabs/cropper_options.h"
#include "tabs/duplicate_speed_up_options.h"
#include "tabs/encode_brand_options.h"
#include "tabs/encode_merge_options.h"
#include "tabs/image_effect_options.h"
#include "tabs/interpolate_options.h"
#include "tabs/trim_clip_options.h"

#include "support/files.h"
#include "support/sections.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <map>

using namespace kvs;

namespace {

// One workflow's options seen through its section: reading and writing back, the value a
// settings key reads as, and the command line's strict reading of one option.
struct Workflow
{
    // Section name under which the settings store keeps these options; the other three members
    // work on whatever section or text they are given.
    QString section;
    std::function<void(SettingsSection&)> round_trip;
    std::function<QString(const SettingsSection&, const QString& key)> read_as;
    // Returns the error, or nullopt when the text was accepted. `taken` receives the field's text
    // after the attempt in both cases, so a row can also check what a refused text leaves behind.
    std::function<std::optional<QString>(const QString& name, const QString& text, QString& taken)> parse;
};

// Options is deduced from all three pointers and has to come out the same, so pairing the read of
// one workflow with the write or fields of another does not compile. The lambdas outlive this
// call, which is why they capture the function pointers by value; a reference to a parameter would
// dangle.
template <class Options>
Workflow _workflow(const QString& section, Options (*read)(const SettingsSection&),
                   void (*write)(const Options&, SettingsSection&), const OptionFields<Options>& (*fields)())
{
    Workflow workflow;
    workflow.section = section;
    // The inner read finishes before write starts, so the options are complete before the same
    // section is changed. Writing back into the section that was read, not a fresh one, is what
    // lets the file comparison notice a key that was altered on the way.
    workflow.round_trip = [read, write](SettingsSection& values) { write(read(values), values); };
    workflow.read_as = [read, fields](const SettingsSection& values, const QString& key) {
        const Options options = read(values);
        for (const OptionField<Options>& field : fields()) {
            // Rebuilds the key in the form the rows use: group "crop" with key "left" gives
            // "crop/left", and a field without a group is matched by its key alone.
            if ((field.group.isEmpty() ? field.key : field.group + QLatin1Char('/') + field.key) == key) {
                return field_text(field, options);
            }
        }
        // A marker instead of an empty text, because some rows expect an empty text; a misspelt
        // key therefore fails the comparison and cannot pass by accident.
        return QStringLiteral("<no field>");
    };
    workflow.parse = [fields](const QString& name, const QString& text, QString& taken) -> std::optional<QString> {
        // Looks the field up by its option name, which is not the settings key: "speed-percent"
        // here is "speed_percent" in the file, and "rect" is "crop_rect".
        const OptionField<Options>* field = find_field(fields(), name);
        if (!field) {
            // `taken` is left as the caller passed it. The marker differs from the error any row
            // expects, so a wrong option name fails at the first comparison.
            return QStringLiteral("<no option>");
        }
        // Starts from the default options, so after a refused text `taken` shows the default:
        // "fast" for fps gives an error and "30".
        Options options;
        const std::optional<QString> error = parse_field(*field, text, options);
        // Taken from the options after parsing, not from the input text, so it shows the value as
        // understood: " 720 " for width comes back as "720".
        taken = field_text(*field, options);
        return error;
    };
    return workflow;
}

// Finds a workflow by the name used in the first column of the rows. The map is built on the first
// call and kept until the program ends, so the returned reference stays valid. A name that is not
// in the map makes at() throw std::out_of_range, so a new workflow needs an entry here before rows
// can use it.
const Workflow& _workflow_named(const QString& name)
{
    static const std::map<QString, Workflow> workflows{
        {QStringLiteral("brand_kits"),
         _workflow(brand_kits::SECTION, &brand_kits::read_options, &brand_kits::write_options,
                   &brand_kits::option_fields)},
        {QStringLiteral("cropper"),
         _workflow(cropper::SECTION, &cropper::read_options, &cropper::write_options, &cropper::option_fields)},
        {QStringLiteral("duplicate_speed_up"),
         _workflow(duplicate_speed_up::SECTION, &duplicate_speed_up::read_options, &duplicate_speed_up::write_options,
                   &duplicate_speed_up::option_fields)},
        {QStringLiteral("encode_brand"),
         _workflow(encode_brand::SECTION, &encode_brand::read_options, &encode_brand::write_options,
                   &encode_brand::option_fields)},
        {QStringLiteral("encode_merge"),
         _workflow(encode_merge::SECTION, &encode_merge::read_options, &encode_merge::write_options,
                   &encode_merge::option_fields)},
        {QStringLiteral("image_effect"),
         _workflow(image_effect::SECTION, &image_effect::read_options, &image_effect::write_options,
                   &image_effect::option_fields)},
        {QStringLiteral("interpolate"),
         _workflow(interpolate::SECTION, &interpolate::read_options, &interpolate::write_options,
                   &interpolate::option_fields)},
        {QStringLiteral("trim_clip"),
         _workflow(trim_clip::SECTION, &trim_clip::read_options, &trim_clip::write_options, &trim_clip::option_fields)},
    };
    return workflows.at(name);
}

// "key" or "group/key" set to each value (by its type, see store_value; a list of integers is
// an array of them).
void _apply(SettingsSection& section, const QVariantMap& changes)
{
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        // Lists are handled before the key is split, so a list is stored under the key exactly as
        // written and the "group/key" form is not taken apart for it. Elements go through 64-bit
        // integers, which keeps -5000000000 whole; an element that is no number would become 0.
        if (it.value().metaType().id() == QMetaType::QVariantList) {
            QList<std::int64_t> list;
            for (const QVariant& element : it.value().toList()) {
                list << element.toLongLong();
            }
            section.set_integer_list(it.key(), list);
            continue;
        }
        // For "crop/top" the slash is at 4, so left(4) gives the group "crop" and mid(5) the key
        // "top". The split is at the first slash, and anything after it counts as the key.
        const qsizetype slash = it.key().indexOf(QLatin1Char('/'));
        if (slash < 0) {
            test::store_value(section, it.key(), it.value());
            continue;
        }
        const QString group = it.key().left(slash);
        // The group is fetched, changed and put back, so its other keys keep their values. Several
        // changes to one group work because a later one starts from the child the earlier one
        // stored: "crop/left" is applied to the group that already holds the new "crop/bottom".
        SettingsSection child = section.child(group);
        test::store_value(child, it.key().mid(slash + 1), it.value());
        section.set_child(group, child);
    }
}

// The settings file of the defaults with `changes` made to one section.
QByteArray _file_with(const QString& path, const QString& section, const QVariantMap& changes)
{
    // Removing the old file first makes the store start from the defaults and not from what an
    // earlier call wrote to the same path. The result is ignored because there may be no file yet.
    // This has to happen before the store is constructed on that path.
    QFile::remove(path);
    SettingsStore store(path);
    SettingsSection values = store.section(section);
    _apply(values, changes);
    store.write_section(section, values, true);
    // The bytes are read back from disk after the write, so the caller gets what was really saved,
    // with the formatting the store gives it.
    return test::read_bytes(path);
}

} // namespace

// Qt Test pairs a slot with the slot of the same name ending in _data, which supplies its rows.
// Renaming one of a pair without the other leaves the test without its data.
class TestJobOptions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void settings_text_survives_options_data();
    void settings_text_survives_options();
    void unfit_stored_values_data();
    void unfit_stored_values();
    void command_line_values_data();
    void command_line_values();

private:
    // Holds the directory of the current row. Assigning a new one deletes the old directory and
    // its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test calls this before every row as well as every test function, so a settings file left by
// one row cannot reach the next. If the directory cannot be created, the check fails here and the
// test body is not run.
void TestJobOptions::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// `file` describes the starting file and `rewritten` the differences that reading and writing are
// expected to make. An empty `rewritten` demands that the file comes back byte for byte. The first
// value may be a plain literal because Qt Test stores a const char* as a QString, the type the
// column was declared with.
void TestJobOptions::settings_text_survives_options_data()
{
    QTest::addColumn<QString>("workflow");
    QTest::addColumn<QVariantMap>("file");      // changes to the default document
    QTest::addColumn<QVariantMap>("rewritten"); // what writing the options changes in it

    // A number key holds an integer in the defaults and a fraction once its page wrote it.
    QTest::newRow("interpolate: default document")
        << "interpolate" << QVariantMap{}
        << QVariantMap{{"speed_percent", 100.0}, {"fps", 30.0}, {"resize_percent", 100.0}};
    // Contrast with the row above: the numbers already have a fraction type here, so nothing is
    // rewritten. The accented letter in the path checks that text beyond ASCII also survives.
    QTest::newRow("interpolate: every key changed")
        << "interpolate" << QVariantMap{{"mode", "Folder"},      {"path", QStringLiteral("/clips/caf\u00e9")},
                                        {"speed_percent", 80.5}, {"duration", "0:12"},
                                        {"fps", 29.97},          {"width", 640},
                                        {"height", 362},         {"resize_percent", 50.0},
                                        {"lock_aspect", false},  {"suffix", "_80p5_29p97fps"}}
        << QVariantMap{};
    QTest::newRow("brand kits: default document") << "brand_kits" << QVariantMap{} << QVariantMap{};
    QTest::newRow("brand kits: every key changed")
        << "brand_kits"
        << QVariantMap{{"brand_name", "Acme"},
                       {"logo_path", QStringLiteral("/kits/caf\u00e9_logo.png")},
                       {"watermark_path", "/kits/mark.png"},
                       {"selected_brand", "Acme"}}
        << QVariantMap{};
    QTest::newRow("cropper: default document") << "cropper" << QVariantMap{} << QVariantMap{};
    // The rectangle has a negative Y of -20, which has to come back as it is and not be raised to
    // 0.
    QTest::newRow("cropper: every key changed") << "cropper"
                                                << QVariantMap{{"folder_path", "/pictures"},
                                                               {"suffix", "_square"},
                                                               {"keep_proportions", false},
                                                               {"overwrite_mode", "Extra copy"},
                                                               {"current_image_name", "c.png"},
                                                               {"current_image_index", 2},
                                                               {"crop_rect", QVariantList{10, -20, 300, 400}}}
                                                << QVariantMap{};
    QTest::newRow("duplicate speed up: default document") << "duplicate_speed_up" << QVariantMap{} << QVariantMap{};
    // The crop margins lie in a group of their own, so this row also covers writing back into a
    // child section. A left margin of 0 matters because it differs from the 12 read when that
    // margin is unfit.
    QTest::newRow("duplicate speed up: every key changed")
        << "duplicate_speed_up"
        << QVariantMap{{"folder_path", "/clips"}, {"duplicates", 5}, {"speed_up", 20},   {"final", 1},
                       {"final_speed", 90},       {"crop/top", 10},  {"crop/bottom", 5}, {"crop/left", 0},
                       {"crop/right", 3}}
        << QVariantMap{};
    QTest::newRow("encode brand: default document") << "encode_brand" << QVariantMap{} << QVariantMap{};
    QTest::newRow("encode brand: every key changed") << "encode_brand"
                                                     << QVariantMap{{"video_path", "/clips/a.mp4"},
                                                                    {"brand", "Acme"},
                                                                    {"include_logo", false},
                                                                    {"include_watermark", false},
                                                                    {"is_3d", true}}
                                                     << QVariantMap{};
    QTest::newRow("encode merge: default document") << "encode_merge" << QVariantMap{} << QVariantMap{};
    // cam_motion, s_wiggle and wiggle_mode occur both at the top and inside custom_wiggle, with
    // different numbers (10 and 4, 6 and 2), so mixing up the two levels would change the file.
    QTest::newRow("encode merge: every key changed") << "encode_merge"
                                                     << QVariantMap{{"source_folder", "/clips"},
                                                                    {"audio_path", "/music/a.mp3"},
                                                                    {"width", 1080},
                                                                    {"height", 1920},
                                                                    {"fps", 30},
                                                                    {"cross_x", 0},
                                                                    {"truncate", 3},
                                                                    {"cam_motion", 10},
                                                                    {"s_wiggle", 6},
                                                                    {"wiggle_mode", "Scatter"},
                                                                    {"wiggle_preset", "High"},
                                                                    {"custom_wiggle/cam_motion", 4},
                                                                    {"custom_wiggle/s_wiggle", 2},
                                                                    {"custom_wiggle/wiggle_mode", "Scatter"},
                                                                    {"brand", "Both"},
                                                                    {"brand_intro_mode", "Duplicate first"},
                                                                    {"title", "Summer"}}
                                                     << QVariantMap{};
    QTest::newRow("image effect: default document")
        << "image_effect" << QVariantMap{}
        << QVariantMap{{"saturation", 0.0}, {"noise", 0.0}, {"contrast", 0.0}, {"brightness", 0.0}, {"bloom", 0.0}};
    // The numbers are picked for their spelling as well as their value: a whole number held as a
    // fraction, negatives, and 1e-05, which must be written in the same notation to match the
    // bytes.
    QTest::newRow("image effect: every key changed") << "image_effect" << QVariantMap{{"folder_path", "/pictures"},
                                                                                      {"current_image_name", "b.png"},
                                                                                      {"saturation", -100.0},
                                                                                      {"noise", 12.5},
                                                                                      {"contrast", 300.0},
                                                                                      {"brightness", -0.25},
                                                                                      {"bloom", 1e-05},
                                                                                      {"show_original", true}}
                                                     << QVariantMap{};
    // "Exact cut" is written only once chosen: the default document holds none.
    QTest::newRow("trim clip: default document") << "trim_clip" << QVariantMap{} << QVariantMap{};
    QTest::newRow("trim clip: every key changed") << "trim_clip"
                                                  << QVariantMap{{"video_path", "/clips/a.mov"},
                                                                 {"current_frame", 41},
                                                                 {"trim_start_frame", 12},
                                                                 {"trim_end_frame", 120},
                                                                 {"exact_cut", true}}
                                                  << QVariantMap{};
    // A stored false must stay in the file. Since the default document has no such key, the
    // options have to keep "chosen off" apart from "not chosen"; dropping the key whenever it is
    // false would fail this row.
    QTest::newRow("trim clip: exact cut chosen off")
        << "trim_clip" << QVariantMap{{"exact_cut", false}} << QVariantMap{};
    // A text is not accepted as a boolean, so "yes" reads as false. Because the key was present it
    // is written back, now as false, and not removed.
    QTest::newRow("trim clip: exact cut as a word")
        << "trim_clip" << QVariantMap{{"exact_cut", "yes"}} << QVariantMap{{"exact_cut", false}};
}

// Builds the expected file and the starting file with the same helper, sends the starting file
// through the workflow's read and write, and compares the two as bytes.
void TestJobOptions::settings_text_survives_options()
{
    QFETCH(QString, workflow);
    QFETCH(QVariantMap, file);
    QFETCH(QVariantMap, rewritten);
    const Workflow& flow = _workflow_named(workflow);
    const QString path = m_dir->filePath(QStringLiteral("settings.json"));
    QVariantMap expected_changes = file;
    // On a key found in both maps the inserted value wins, so `rewritten` overrides `file`:
    // exact_cut "yes" followed by false leaves false in the expected file.
    expected_changes.insert(rewritten);
    const QByteArray expected = _file_with(path, flow.section, expected_changes);
    // Same path as the expected file, which is deleted and replaced; its bytes were already copied
    // into `expected`. The order matters, as the starting file must be the one left on disk for
    // the store below.
    _file_with(path, flow.section, file);

    SettingsStore store(path);
    SettingsSection values = store.section(flow.section);
    flow.round_trip(values);
    store.write_section(flow.section, values, true);
    // Comparing bytes and not parsed values also catches a changed key order, a number spelt
    // differently (100 against 100.0) or a change outside the section under test.
    QCOMPARE(test::read_bytes(path), expected);
}

// Values of the wrong type fall back to the field's default, while numbers outside the range go to
// the nearest bound. `stored` is wrapped in QVariant explicitly because Qt Test checks the type
// streamed in against the column, and a bare int or double would not match.
void TestJobOptions::unfit_stored_values_data()
{
    QTest::addColumn<QString>("workflow");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("read");

    QTest::newRow("interpolate: speed as a word") << "interpolate"
                                                  << "speed_percent" << QVariant(QStringLiteral("fast")) << "100";
    // A conversion would turn true into 1; the expected 100 shows that the default is used
    // instead.
    QTest::newRow("interpolate: speed as a boolean") << "interpolate"
                                                     << "speed_percent" << QVariant(true) << "100";
    QTest::newRow("interpolate: speed below the job's least") << "interpolate"
                                                              << "speed_percent" << QVariant(0.01) << "0.1";
    // The lower bound is expected here, not the default of 30, which tells bringing into range
    // apart from falling back.
    QTest::newRow("interpolate: rate below one") << "interpolate"
                                                 << "fps" << QVariant(0.5) << "1";
    // 640.9 reads as 640, so the fraction is cut off and not rounded, which would give 641.
    QTest::newRow("interpolate: width as a fraction") << "interpolate"
                                                      << "width" << QVariant(640.9) << "640";
    QTest::newRow("interpolate: mode not offered") << "interpolate"
                                                   << "mode" << QVariant(QStringLiteral("Sideways")) << "File";
    // 0 would convert to false, so reading true proves that a number is not taken for a boolean.
    // The exact cut row at the end does the reverse with 1 and false.
    QTest::newRow("interpolate: lock as a number") << "interpolate"
                                                   << "lock_aspect" << QVariant(0) << "true";
    QTest::newRow("interpolate: suffix as a number") << "interpolate"
                                                     << "suffix" << QVariant(5) << "_100_30fps";
    QTest::newRow("encode merge: brand not offered") << "encode_merge"
                                                     << "brand" << QVariant(QStringLiteral("Acme")) << "None";
    QTest::newRow("encode merge: custom mode as a number") << "encode_merge"
                                                           << "custom_wiggle/wiggle_mode" << QVariant(1) << "Flow";
    QTest::newRow("image effect: bloom as a word") << "image_effect"
                                                   << "bloom" << QVariant(QStringLiteral("soft")) << "0";
    // A rectangle needs four numbers; a list of three is dropped as a whole and reads as no
    // rectangle, shown as an empty text.
    QTest::newRow("cropper: rectangle of three") << "cropper"
                                                 << "crop_rect" << QVariant(QVariantList{1, 2, 3}) << "";
    // Each number is brought into range by itself: -5000000000 becomes -1000000000 and 5000000000
    // becomes 1000000000, while 0 and 10 stay. The LL suffix goes with values that do not fit in
    // 32 bits.
    QTest::newRow("cropper: rectangle beyond a billion")
        << "cropper"
        << "crop_rect" << QVariant(QVariantList{-5'000'000'000LL, 0, 5'000'000'000LL, 10})
        << "-1000000000,0,1000000000,10";
    // The text looks just like the way a rectangle is shown, yet it is not accepted from the
    // settings, where a rectangle must be a list.
    QTest::newRow("cropper: rectangle as a text") << "cropper"
                                                  << "crop_rect" << QVariant(QStringLiteral("0,0,10,10")) << "";
    QTest::newRow("duplicate speed up: rounds as a fraction") << "duplicate_speed_up"
                                                              << "duplicates" << QVariant(4.7) << "4";
    QTest::newRow("duplicate speed up: margin as a word") << "duplicate_speed_up"
                                                          << "crop/left" << QVariant(QStringLiteral("wide")) << "12";
    QTest::newRow("encode brand: logo as a text") << "encode_brand"
                                                  << "include_logo" << QVariant(QStringLiteral("no")) << "true";
    QTest::newRow("encode brand: kit as a number") << "encode_brand"
                                                   << "brand" << QVariant(7) << "Dorvane";
    QTest::newRow("cropper: mode not offered") << "cropper"
                                               << "overwrite_mode" << QVariant(QStringLiteral("Never")) << "Ask";
    QTest::newRow("image effect: folder as a number") << "image_effect"
                                                      << "folder_path" << QVariant(3) << "";
    QTest::newRow("trim clip: start as a word") << "trim_clip"
                                                << "trim_start_frame" << QVariant(QStringLiteral("first")) << "0";
    QTest::newRow("trim clip: end before the first frame") << "trim_clip"
                                                           << "trim_end_frame" << QVariant(-4) << "0";
    QTest::newRow("trim clip: exact cut as a number") << "trim_clip"
                                                      << "exact_cut" << QVariant(1) << "false";
}

// Reads from a section given just this one key, without a settings file, so a default seen here
// comes from the workflow's own reading and not from the default document.
void TestJobOptions::unfit_stored_values()
{
    QFETCH(QString, workflow);
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QString, read);
    SettingsSection section;
    _apply(section, QVariantMap{{key, stored}});
    QCOMPARE(_workflow_named(workflow).read_as(section, key), read);
}

// An empty `error` means the text is accepted, and `taken` is then its value. Where an error is
// expected, `taken` is the default, which shows that a refused text leaves the option alone.
// Messages are compared in full, so a change of wording in the parser has to be repeated here.
void TestJobOptions::command_line_values_data()
{
    QTest::addColumn<QString>("workflow");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error"); // empty: taken
    QTest::addColumn<QString>("taken");

    QTest::newRow("interpolate: rate") << "interpolate"
                                       << "fps"
                                       << "29.97"
                                       << ""
                                       << "29.97";
    QTest::newRow("interpolate: rate as a word") << "interpolate"
                                                 << "fps"
                                                 << "fast"
                                                 << "--fps: fast is not a number."
                                                 << "30";
    // Common number parsers accept "inf" as a floating-point value, so it needs a refusal of its
    // own; a bare lower-bound check would let it through.
    QTest::newRow("interpolate: rate as infinity") << "interpolate"
                                                   << "fps"
                                                   << "inf"
                                                   << "--fps: inf is not a number."
                                                   << "30";
    // The same 0.5 is raised to 1 when it comes from the settings; here it is refused and the rate
    // stays 30.
    QTest::newRow("interpolate: rate below one") << "interpolate"
                                                 << "fps"
                                                 << "0.5"
                                                 << "--fps: 0.5 is below 1."
                                                 << "30";
    QTest::newRow("interpolate: speed below the least") << "interpolate"
                                                        << "speed-percent"
                                                        << "0.05"
                                                        << "--speed-percent: 0.05 is below 0.1."
                                                        << "100";
    QTest::newRow("interpolate: width as a fraction") << "interpolate"
                                                      << "width"
                                                      << "12.5"
                                                      << "--width: 12.5 is not a whole number."
                                                      << "0";
    // Blanks around a number are ignored.
    QTest::newRow("interpolate: width") << "interpolate"
                                        << "width"
                                        << " 720 "
                                        << ""
                                        << "720";
    QTest::newRow("interpolate: mode") << "interpolate"
                                       << "mode"
                                       << "Folder"
                                       << ""
                                       << "Folder";
    // Choices are matched with their case: "folder" is refused although "Folder" is offered.
    QTest::newRow("interpolate: mode not offered") << "interpolate"
                                                   << "mode"
                                                   << "folder"
                                                   << "--mode: folder is not one of: File, Folder."
                                                   << "File";
    QTest::newRow("interpolate: lock") << "interpolate"
                                       << "lock-aspect"
                                       << "false"
                                       << ""
                                       << "false";
    QTest::newRow("interpolate: lock as a word") << "interpolate"
                                                 << "lock-aspect"
                                                 << "maybe"
                                                 << "--lock-aspect: maybe is not true or false."
                                                 << "true";
    QTest::newRow("cropper: rectangle") << "cropper"
                                        << "rect"
                                        << "10,20,300,400"
                                        << ""
                                        << "10,20,300,400";
    QTest::newRow("cropper: rectangle with a word") << "cropper"
                                                    << "rect"
                                                    << "10,20,wide,400"
                                                    << "--rect: 10,20,wide,400 is not four whole numbers X,Y,W,H."
                                                    << "";
    // The count is checked as well as the numbers, and both failures share one message.
    QTest::newRow("cropper: rectangle of three") << "cropper"
                                                 << "rect"
                                                 << "10,20,300"
                                                 << "--rect: 10,20,300 is not four whole numbers X,Y,W,H."
                                                 << "";
    QTest::newRow("cropper: mode") << "cropper"
                                   << "overwrite-mode"
                                   << "Extra copy"
                                   << ""
                                   << "Extra copy";
    QTest::newRow("duplicate speed up: margin") << "duplicate_speed_up"
                                                << "crop-top"
                                                << "30"
                                                << ""
                                                << "30";
    QTest::newRow("duplicate speed up: rounds as a fraction") << "duplicate_speed_up"
                                                              << "duplicates"
                                                              << "2.5"
                                                              << "--duplicates: 2.5 is not a whole number."
                                                              << "3";
    // The leading minus belongs to the value. The parser gets name and text separately, so this
    // row does not cover how a command line is split into arguments.
    QTest::newRow("image effect: negative saturation") << "image_effect"
                                                       << "saturation"
                                                       << "-100"
                                                       << ""
                                                       << "-100";
    QTest::newRow("image effect: bloom as a word") << "image_effect"
                                                   << "bloom"
                                                   << "soft"
                                                   << "--bloom: soft is not a number."
                                                   << "0";
}

void TestJobOptions::command_line_values()
{
    QFETCH(QString, workflow);
    QFETCH(QString, option);
    QFETCH(QString, text);
    QFETCH(QString, error);
    QFETCH(QString, taken);
    QString shown;
    // No error becomes a null QString, which compares equal to the empty text in the row. This
    // call also fills `shown`, so it must come before the comparison below; if the errors differ,
    // QCOMPARE returns from the test and `shown` is not looked at.
    QCOMPARE(_workflow_named(workflow).parse(option, text, shown).value_or(QString()), error);
    QCOMPARE(shown, taken);
}

QTEST_GUILESS_MAIN(TestJobOptions)
#include "tst_job_options.moc"
