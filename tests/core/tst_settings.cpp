/*
 * Checks that a settings file is laid over the defaults on loading, and that the document is saved
 * in an exact text form. In the large table each row holds the file's bytes, the expected document
 * as edits to the defaults, and the expected saved text as replacements in the default text. The
 * other tests cover failed saves, access by section, the copy kept of an unreadable file, and
 * saving through symbolic links. Each test works in a temporary folder of its own, and most load a
 * second store from the same path to see what really reached the disk.
 */
#include "core/config.h"
#include "core/errors.h"
#include "core/logging_setup.h"
#include "core/settings_json.h"

#include "support/files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#if __has_include(<sys/resource.h>)
#include <csignal>
#include <sys/resource.h>
// Set only where the system header exists. The table row and the code that limits the file size
// depend on it together, so elsewhere that case is left out whole.
#define KVS_HAVE_RLIMIT 1
#endif

using namespace kvs;

namespace {

// A change to the document that is not saved yet.
void _set_window_width(SettingsStore& store, std::int64_t width)
{
    SettingsSection window;
    window.set_integer(QStringLiteral("width"), width);
    // The final false keeps the change in memory, so the save() that follows in the test is the
    // one being checked. Without that argument write_section() saves at once.
    store.write_section(QStringLiteral("window"), window, false);
}

// Changes to the defaults, by JSON pointer ("/window/width"); a new key goes last.
using Edits = std::vector<std::pair<std::string, Json>>;
// Replacements in the default file text, each "from" occurring exactly once.
using Replacements = QList<QPair<QByteArray, QByteArray>>;

// The saved form of the defaults, written out by hand.
const QByteArray DEFAULT_TEXT = R"({
  "active_tab": "encode_merge",
  "window": {
    "width": 1280,
    "height": 900,
    "maximized": false
  },
  "cropper": {
    "folder_path": "",
    "suffix": "_cropped",
    "keep_proportions": true,
    "overwrite_mode": "Ask",
    "current_image_name": "",
    "current_image_index": 0,
    "crop_rect": null
  },
  "duplicate_speed_up": {
    "folder_path": "",
    "duplicates": 3,
    "speed_up": 12,
    "final": 2,
    "final_speed": 70,
    "crop": {
      "top": 24,
      "bottom": 0,
      "left": 12,
      "right": 12
    }
  },
  "interpolate": {
    "mode": "File",
    "path": "",
    "speed_percent": 100,
    "duration": "",
    "fps": 30,
    "width": 0,
    "height": 0,
    "resize_percent": 100,
    "lock_aspect": true,
    "suffix": "_100_30fps"
  },
  "trim_clip": {
    "video_path": "",
    "current_frame": 0,
    "trim_start_frame": 0,
    "trim_end_frame": 0
  },
  "image_effect": {
    "folder_path": "",
    "current_image_name": "",
    "saturation": 0,
    "noise": 0,
    "contrast": 0,
    "brightness": 0,
    "bloom": 0,
    "show_original": false
  },
  "encode_brand": {
    "video_path": "",
    "brand": "Dorvane",
    "include_logo": true,
    "include_watermark": true,
    "is_3d": false
  },
  "settings": {
    "brand_name": "",
    "logo_path": "",
    "watermark_path": "",
    "selected_brand": "Dorvane"
  },
  "encode_merge": {
    "source_folder": "",
    "audio_path": "",
    "width": 1536,
    "height": 1536,
    "fps": 24,
    "cross_x": 10,
    "truncate": 0,
    "cam_motion": 0,
    "s_wiggle": 0,
    "wiggle_mode": "Flow",
    "wiggle_preset": "Custom",
    "custom_wiggle": {
      "cam_motion": 0,
      "s_wiggle": 0,
      "wiggle_mode": "Flow"
    },
    "brand": "None",
    "brand_intro_mode": "Overlay on first",
    "title": ""
  }
}
)";

// Replacements are applied one after another, so each "from" has to match the text as the earlier
// ones left it.
QByteArray _expected_text(const Replacements& replacements)
{
    QByteArray text = DEFAULT_TEXT;
    for (const auto& [from, to] : replacements) {
        // replace() changes every occurrence, and with none it would silently leave the default
        // text as the expectation. For example, "folder_path": "" stands in three sections, so a
        // row that means the cropper's must include the suffix line after it.
        if (text.count(from) != 1) {
            qFatal("test table: %s does not occur exactly once", from.constData());
        }
        text.replace(from, to);
    }
    return text;
}

Json _expected_document(const Edits& edits)
{
    Json document = DEFAULT_SETTINGS();
    for (const auto& [pointer, value] : edits) {
        // The pointer creates a missing key and otherwise replaces the whole value, so an edit to
        // null or to a number drops the object that stood there instead of merging with it.
        document[Json::json_pointer(pointer)] = value;
    }
    return document;
}

// Equal in kind (integer or fraction), value (NaN equals NaN, -0.0 is not 0.0) and member
// order, at every depth.
bool _same(const Json& a, const Json& b)
{
    // The JSON library keeps signed and unsigned integers as different types. A parsed 1500 and a
    // literal 1500 would fail the type check below, so integers are compared by value first.
    if (a.is_number_integer() && b.is_number_integer()) {
        return a == b;
    }
    if (a.type() != b.type()) {
        return false;
    }
    if (a.is_number_float()) {
        const double x = a.get<double>();
        const double y = b.get<double>();
        // A plain == would call two NaNs different and 0.0 equal to -0.0; the saved text tells the
        // zeros apart, so this does too.
        return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
    }
    if (a.is_object() || a.is_array()) {
        if (a.size() != b.size()) {
            return false;
        }
        // The sizes are equal here, so j cannot run past its end. Walking both in step is what
        // makes member order count. key() may be called only on an object's iterator, hence the
        // is_object() test before it.
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
            if ((a.is_object() && i.key() != j.key()) || !_same(*i, *j)) {
                return false;
            }
        }
        return true;
    }
    return a == b;
}

// The marker text keeps a file that cannot be opened from passing as an empty one, which matters
// for the "empty" row.
QByteArray _read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Hidden files are included so that a temporary file whose name starts with a dot is found too.
QStringList _temp_files(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden);
}

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

} // namespace

// Lets the Edits column pass through addColumn() and QFETCH. The macro specializes a Qt template,
// so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Edits)

class TestSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls the _data method first and then runs the test of the same name once for each
    // row.
    void load_and_save_data();
    void load_and_save();
    void failed_save_keeps_old_file_data();
    void failed_save_keeps_old_file();
    void section_that_is_not_an_object();
    void section_helpers();
    void unreadable_file_is_copied_once_with_a_warning();
    void save_writes_through_a_link_data();
    void save_writes_through_a_link();
};

void TestSettings::load_and_save_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Edits>("edits");
    QTest::addColumn<Replacements>("replacements");

    // Every file that gives the defaults is unreadable; the others are documents.
    const auto defaults = [](const char* name, const QByteArray& file) {
        // load_and_save() recognises an unreadable file by an existing file with no edits and no
        // replacements. A row for a readable document must therefore list at least one change.
        QTest::newRow(name) << true << file << Edits{} << Replacements{};
    };
    QTest::newRow("no file") << false << QByteArray() << Edits{} << Replacements{};
    defaults("empty", "");
    // This row and the next are valid JSON, but the top level has to be an object.
    defaults("array", "[]");
    defaults("text", "\"window\"");
    // The document behind the mark is well formed, yet its width of 1500 must not be taken over.
    defaults("byte-order mark", "\xEF\xBB\xBF{\"window\": {\"width\": 1500}}");
    defaults("invalid utf-8", "{\"cropper\": {\"folder_path\": \"/a\xff\xfe\"}}");
    defaults("truncated", "{\"window\": {\"width\": 1500,");
    defaults("two values", "{} {}");
    // The length of 4 is needed: without it the array would end at the NUL and hold a valid "{}".
    defaults("junk after a NUL", QByteArray("{}\0{", 4));
    // Only the spellings NaN, Infinity and -Infinity are read, as a later row shows; this form and
    // -NaN make the whole file unreadable.
    defaults("abbreviated infinity", "{\"image_effect\": {\"noise\": Inf}}");
    defaults("negative NaN", "{\"image_effect\": {\"noise\": -NaN}}");
    // Half of a surrogate pair stands for no character, so the file is refused, whether it is in a
    // value or in a key.
    defaults("lone high surrogate", "{\"encode_merge\": {\"title\": \"a\\ud800\"}}");
    defaults("lone low surrogate", "{\"encode_merge\": {\"title\": \"a\\udc00\"}}");
    defaults("lone low surrogate in a key", "{\"zoom\\udc00\": 2}");

    QTest::newRow("window only") << true << QByteArray("{\"window\": {\"width\": 1500}}")
                                 << Edits{{"/window/width", 1500}}
                                 << Replacements{{"\"width\": 1280,", "\"width\": 1500,"}};

    // Known keys keep their default places although the file lists them in another order; unknown
    // keys follow after them, at the top level and inside a section. Empty objects and arrays are
    // written on one line.
    QTest::newRow("extra keys")
        << true << QByteArray("{\"zoom\": 2, \"cropper\": {\"extra\": [1, {}, []], \"folder_path\": \"/img\"}}")
        << Edits{{"/zoom", 2},
                 {"/cropper/folder_path", "/img"},
                 {"/cropper/extra", Json::array({1, Json::object(), Json::array()})}}
        << Replacements{{"\"folder_path\": \"\",\n    \"suffix\": \"_cropped\"",
                         "\"folder_path\": \"/img\",\n    \"suffix\": \"_cropped\""},
                        {"\"crop_rect\": null\n  },",
                         "\"crop_rect\": null,\n    \"extra\": [\n      1,\n      {},\n      []\n    ]\n  },"},
                        {"\"title\": \"\"\n  }\n}", "\"title\": \"\"\n  },\n  \"zoom\": 2\n}"}};

    // A value that is not an object replaces the section's defaults entirely but stays in the
    // section's place.
    QTest::newRow("non-object section")
        << true << QByteArray("{\"trim_clip\": 5}") << Edits{{"/trim_clip", 5}}
        << Replacements{{"\"trim_clip\": {\n    \"video_path\": \"\",\n    \"current_frame\": 0,\n"
                         "    \"trim_start_frame\": 0,\n    \"trim_end_frame\": 0\n  },",
                         "\"trim_clip\": 5,"}};

    // Merging goes deeper only where both sides are objects. Here one side is not, so the file's
    // value wins whole, and null removes all four crop numbers.
    QTest::newRow("object replaces a scalar, null an object")
        << true << QByteArray("{\"active_tab\": {\"a\": 1}, \"duplicate_speed_up\": {\"crop\": null}}")
        << Edits{{"/active_tab", Json::object({{"a", 1}})}, {"/duplicate_speed_up/crop", nullptr}}
        << Replacements{{"\"active_tab\": \"encode_merge\",", "\"active_tab\": {\n    \"a\": 1\n  },"},
                        {"\"crop\": {\n      \"top\": 24,\n      \"bottom\": 0,\n      \"left\": 12,\n"
                         "      \"right\": 12\n    }",
                         "\"crop\": null"}};

    QTest::newRow("crop_rect") << true << QByteArray("{\"cropper\": {\"crop_rect\": [10, 20, 300, 400]}}")
                               << Edits{{"/cropper/crop_rect", Json::array({10, 20, 300, 400})}}
                               << Replacements{
                                      {"\"crop_rect\": null",
                                       "\"crop_rect\": [\n      10,\n      20,\n      300,\n      400\n    ]"}};

    // Merging reaches the nested object: its other two keys keep their defaults. The six spaces in
    // the replacement pick the nested s_wiggle, since the outer one is indented by four.
    QTest::newRow("partial custom_wiggle")
        << true << QByteArray("{\"encode_merge\": {\"custom_wiggle\": {\"s_wiggle\": 4}}}")
        << Edits{{"/encode_merge/custom_wiggle/s_wiggle", 4}}
        << Replacements{{"      \"s_wiggle\": 0,", "      \"s_wiggle\": 4,"}};

    // The file holds the letter as two UTF-8 bytes; the saved text is plain ASCII with an escape.
    QTest::newRow("U+00E9") << true << QByteArray("{\"interpolate\": {\"path\": \"/clips/caf\xc3\xa9.mp4\"}}")
                            << Edits{{"/interpolate/path", "/clips/caf\xc3\xa9.mp4"}}
                            << Replacements{{"\"path\": \"\",", "\"path\": \"/clips/caf\\u00e9.mp4\","}};

    QTest::newRow("emoji and escapes")
        << true << QByteArray("{\"encode_merge\": {\"title\": \"Hi \xf0\x9f\x98\x80 \\u00C9\\t\\\"\\\\\\u0001\x7f\"}}")
        << Edits{{"/encode_merge/title", "Hi \xf0\x9f\x98\x80 \xc3\x89\t\"\\\x01\x7f"}}
        << Replacements{{"\"title\": \"\"", "\"title\": \"Hi \\ud83d\\ude00 \\u00c9\\t\\\"\\\\\\u0001\\u007f\""}};

    // These three names are not standard JSON but are both read and written, so such values
    // survive a save.
    QTest::newRow("NaN and infinities")
        << true << QByteArray("{\"image_effect\": {\"noise\": NaN, \"bloom\": Infinity, \"contrast\": -Infinity}}")
        << Edits{{"/image_effect/noise", NaN}, {"/image_effect/bloom", INF}, {"/image_effect/contrast", -INF}}
        << Replacements{{"\"noise\": 0,", "\"noise\": NaN,"},
                        {"\"bloom\": 0,", "\"bloom\": Infinity,"},
                        {"\"contrast\": 0,", "\"contrast\": -Infinity,"}};

    // The last value wins, 1600, while the key stays in its default place before height.
    QTest::newRow("duplicate key") << true
                                   << QByteArray("{\"window\": {\"width\": 1500, \"height\": 700, \"width\": 1600}}")
                                   << Edits{{"/window/width", 1600}, {"/window/height", 700}}
                                   << Replacements{{"\"width\": 1280,\n    \"height\": 900,",
                                                    "\"width\": 1600,\n    \"height\": 700,"}};

    // The second section replaces the first whole instead of being merged with it, so the width of
    // 1500 is lost and the default 1280 is back.
    QTest::newRow("duplicate section") << true
                                       << QByteArray("{\"window\": {\"width\": 1500}, \"window\": {\"height\": 700}}")
                                       << Edits{{"/window/height", 700}}
                                       << Replacements{{"\"height\": 900,", "\"height\": 700,"}};

    // A double ends near 1.8e308. Larger numbers become infinity with their sign, including an
    // integer of 401 digits, while 0e500 is still zero. The rest of the file has to load as usual,
    // which active_tab shows.
    QTest::newRow("numbers beyond the reader's range")
        << true
        << QByteArray("{\"window\": {\"width\": 1e400}, \"image_effect\": {\"bloom\": -2.5E+999, \"contrast\": 0e500},"
                      " \"interpolate\": {\"speed_percent\": 1"
                      + QByteArray(400, '0') + "}, \"active_tab\": \"cropper\"}")
        << Edits{{"/window/width", INF},
                 {"/image_effect/bloom", -INF},
                 {"/image_effect/contrast", 0.0},
                 {"/interpolate/speed_percent", INF},
                 {"/active_tab", "cropper"}}
        << Replacements{{"\"width\": 1280,", "\"width\": Infinity,"},
                        {"\"bloom\": 0,", "\"bloom\": -Infinity,"},
                        {"\"contrast\": 0,", "\"contrast\": 0.0,"},
                        {"\"speed_percent\": 100,", "\"speed_percent\": Infinity,"},
                        {"\"active_tab\": \"encode_merge\",", "\"active_tab\": \"cropper\","}};
    // The stray e after the number still makes the file unreadable: accepting large numbers must
    // not hide a syntax error.
    defaults("number beyond the range, then junk", "{\"window\": {\"width\": 1e400e}}");
    {
        // The first number and the 64 added here make 65 beyond the range in one file. That is too
        // many, and the whole file counts as unreadable.
        QByteArray many = "{\"zoom\": [1e400";
        for (int i = 0; i < 64; ++i) {
            many += ", 1e400";
        }
        defaults("more numbers beyond the range than are rewritten", many + "]}");
    }

    // Fractions keep a ".0" and integers do not. 1e15 is still written out in digits, while 1e16
    // takes an exponent. An integer -0 is plain 0 and equals the default, so height needs no
    // replacement, but the fraction -0.0 keeps its sign. 10e308 is too large and becomes infinity;
    // 1e-400 is too small and becomes 0.0.
    QTest::newRow("large and small numbers")
        << true
        << QByteArray("{\"interpolate\": {\"speed_percent\": 1e15, \"fps\": 1e-05, \"resize_percent\": 100.0,"
                      " \"width\": 1000000000000000, \"height\": -0, \"mode\": 1e16},"
                      " \"image_effect\": {\"noise\": -0.0, \"bloom\": 10e308, \"contrast\": 1e-400}}")
        << Edits{{"/interpolate/speed_percent", 1e15},
                 {"/interpolate/fps", 1e-05},
                 {"/interpolate/resize_percent", 100.0},
                 {"/interpolate/width", 1000000000000000},
                 {"/interpolate/height", 0},
                 {"/interpolate/mode", 1e16},
                 {"/image_effect/noise", -0.0},
                 {"/image_effect/bloom", INF},
                 {"/image_effect/contrast", 0.0}}
        << Replacements{{"\"speed_percent\": 100,", "\"speed_percent\": 1000000000000000.0,"},
                        {"\"fps\": 30,", "\"fps\": 1e-05,"},
                        {"\"resize_percent\": 100,", "\"resize_percent\": 100.0,"},
                        {"\"width\": 0,", "\"width\": 1000000000000000,"},
                        {"\"mode\": \"File\",", "\"mode\": 1e+16,"},
                        {"\"noise\": 0,", "\"noise\": -0.0,"},
                        {"\"bloom\": 0,", "\"bloom\": Infinity,"},
                        {"\"contrast\": 0,", "\"contrast\": 0.0,"}};
}

void TestSettings::load_and_save()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, file);
    QFETCH(Edits, edits);
    QFETCH(Replacements, replacements);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("config/settings.json"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("config"))));
    if (exists) {
        test::write_file(path, file);
    }

    SettingsStore store(path);
    const Json expected = _expected_document(edits);
    // Compared before saving, so a mistake in loading shows up apart from one in writing. On
    // failure the message prints the document actually loaded.
    QVERIFY2(_same(SettingsJson::of(store), expected), write_json(SettingsJson::of(store), "\n").c_str());
    // Loading never changes the file; one that gives the defaults is copied beside it first.
    QCOMPARE(QFile::exists(path), exists);
    if (exists) {
        QCOMPARE(_read(path), file);
    }
    // A missing file also gives the defaults, but there is nothing to copy, hence the test of
    // exists.
    const bool unreadable = exists && replacements.isEmpty() && edits.empty();
    QCOMPARE(QFile::exists(path + QStringLiteral(".bad")), unreadable);
    if (unreadable) {
        QCOMPARE(_read(path + QStringLiteral(".bad")), file);
    }

    store.save();
    // Byte for byte, including order, indentation and the final newline. For an unreadable file
    // this is the plain default text, so the user's old bytes are now only in the .bad copy.
    QCOMPARE(_read(path), _expected_text(replacements));
    QVERIFY(_temp_files(QFileInfo(path).absolutePath()).isEmpty());

    // What was saved reads back as the same document.
    const SettingsStore again(path);
    QVERIFY2(_same(SettingsJson::of(again), expected), write_json(SettingsJson::of(again), "\n").c_str());
}

void TestSettings::failed_save_keeps_old_file_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("folder is a regular file") << QStringLiteral("folder_is_file");
    QTest::newRow("target is a folder") << QStringLiteral("target_is_folder");
#ifdef KVS_HAVE_RLIMIT
    QTest::newRow("write fails midway") << QStringLiteral("file_size_limit");
#endif
}

void TestSettings::failed_save_keeps_old_file()
{
    QFETCH(QString, failure);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("config"));
    QVERIFY(QDir().mkpath(folder));
    // The 1500 here, the default 1280 and the 1700 set below all differ, so the file's content
    // tells which one was written.
    const QByteArray old_text = "{\"window\": {\"width\": 1500}}\n";

    QString path = dir.filePath(QStringLiteral("config/settings.json"));
    QString kept = path; // the file whose content must survive
    if (failure == QLatin1String("folder_is_file")) {
        // The settings path lies below a regular file, so its folder can neither exist nor be
        // made.
        kept = dir.filePath(QStringLiteral("config/blocker"));
        path = kept + QStringLiteral("/settings.json");
    } else if (failure == QLatin1String("target_is_folder")) {
        // A folder already holds the target's name; the file inside it shows whether the failed
        // save disturbed it.
        QVERIFY(QDir().mkpath(path));
        kept = path + QStringLiteral("/inside.txt");
    }
    test::write_file(kept, old_text);

    SettingsStore store(path);
    _set_window_width(store, 1700);

#ifdef KVS_HAVE_RLIMIT
    // The temporary file hits the size limit: the write itself fails, as on a full disk.
    rlimit saved_limit{};
    const bool limit_size = failure == QLatin1String("file_size_limit");
    if (limit_size) {
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write return an error that save() can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved_limit;
        // 100 bytes is far less than the saved document needs. Only the soft limit is lowered, so
        // the old value can be put back afterwards.
        small.rlim_cur = 100;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
#endif
    // The outcome is only noted here and checked later, because a failing QVERIFY returns from the
    // test at once and would leave the size limit in place.
    bool raised = false;
    QString message;
    try {
        store.save();
    } catch (const Error& error) {
        raised = true;
        message = error.message();
    }
#ifdef KVS_HAVE_RLIMIT
    if (limit_size) {
        // The limit holds for the whole process, so it is lifted before the first check and cannot
        // affect later tests or files.
        setrlimit(RLIMIT_FSIZE, &saved_limit);
        std::signal(SIGXFSZ, SIG_DFL);
    }
#endif
    QVERIFY(raised);
    QVERIFY2(message.startsWith(QStringLiteral("Could not save the settings file ")), qPrintable(message));
    QCOMPARE(_read(kept), old_text);
    QVERIFY(_temp_files(folder).isEmpty());
    // When the target is itself a folder, a temporary file could have been left inside it as well.
    QVERIFY(_temp_files(path).isEmpty());
    // The document keeps the new value for the next save.
    QVERIFY(store.section(QStringLiteral("window")).integer(QStringLiteral("width"), 0) == 1700);
}

void TestSettings::section_that_is_not_an_object()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    test::write_file(path, "{\"trim_clip\": 5}");
    SettingsStore store(path);

    // Read as an empty section: every key gives its fallback.
    QCOMPARE(store.section(QStringLiteral("trim_clip")).integer(QStringLiteral("current_frame"), 9), std::int64_t(9));
    // A section that does not exist behaves the same: no error, just the fallback.
    QCOMPARE(store.section(QStringLiteral("nowhere")).integer(QStringLiteral("x"), 4), std::int64_t(4));

    // Written back as an object, saved at once, in the section's old place.
    SettingsSection values;
    values.set_integer(QStringLiteral("current_frame"), 3);
    // Saved at once, so the fresh store below can read the value back from disk.
    store.write_section(QStringLiteral("trim_clip"), values);
    QCOMPARE(SettingsStore(path).section(QStringLiteral("trim_clip")).integer(QStringLiteral("current_frame"), 0),
             std::int64_t(3));
    // The written section holds only the key that was set; the trim_clip defaults are not filled
    // in again, because the 5 had replaced them.
    QVERIFY(_read(path).contains("  },\n  \"trim_clip\": {\n    \"current_frame\": 3\n  },\n  \"image_effect\": {\n"));

    // This also reaches the disk without a call to save().
    store.set_active_tab(QStringLiteral("cropper"));
    QCOMPARE(SettingsStore(path).active_tab(), QStringLiteral("cropper"));
}

void TestSettings::section_helpers()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    test::write_file(path,
                     "{\"interpolate\": {\"fps\": 29.97, \"width\": -2.9, \"mode\": 1, \"extra\": true,"
                     " \"height\": NaN}, \"cropper\": {\"crop_rect\": [1, 2.5, 3, 4]}, \"encode_brand\": 3,"
                     " \"window\": {\"width\": 1500, \"left\": 3}}");
    SettingsStore store(path);

    const SettingsSection interpolate = store.section(QStringLiteral("interpolate"));
    QCOMPARE(interpolate.number(QStringLiteral("fps"), 0), 29.97);
    // The file does not name this key, so the value is the default 100 and not the fallback 0. A
    // fallback counts only when the document has no usable value.
    QCOMPARE(interpolate.number(QStringLiteral("speed_percent"), 0), 100.0);
    QCOMPARE(interpolate.number(QStringLiteral("mode"), 5), 1.0);
    // The suffix is text and is not searched for a number, so the fallback comes back.
    QCOMPARE(interpolate.number(QStringLiteral("suffix"), 5), 5.0);
    // Cut towards zero: -2.9 gives -2, where rounding down would give -3.
    QCOMPARE(interpolate.integer(QStringLiteral("width"), 7), std::int64_t(-2));
    // NaN has no integer value, so the fallback is used.
    QCOMPARE(interpolate.integer(QStringLiteral("height"), 7), std::int64_t(7));
    QCOMPARE(interpolate.text(QStringLiteral("mode"), QStringLiteral("File")), QStringLiteral("File"));
    QCOMPARE(interpolate.boolean(QStringLiteral("extra"), false), true);
    // The number 1 is not taken for true; only a real JSON boolean counts.
    QCOMPARE(interpolate.boolean(QStringLiteral("mode"), false), false);
    const auto crop_rect = store.section(QStringLiteral("cropper")).integer_list(QStringLiteral("crop_rect"));
    QVERIFY(crop_rect);
    // Each element is cut like a single integer, 2.5 to 2.
    QCOMPARE(*crop_rect, (QList<std::int64_t>{1, 2, 3, 4}));
    // Text is no list, and the result is empty rather than a list without elements.
    QVERIFY(!store.section(QStringLiteral("cropper")).integer_list(QStringLiteral("suffix")));
    QCOMPARE(store.section(QStringLiteral("duplicate_speed_up"))
                 .child(QStringLiteral("crop"))
                 .integer(QStringLiteral("top"), 0),
             std::int64_t(24));

    // Writing a section keeps its extra keys; a number is saved as a fraction.
    SettingsSection values;
    // Given a whole 100, set_number() still saves 100.0, unlike set_integer().
    values.set_number(QStringLiteral("speed_percent"), 100);
    values.set_text(QStringLiteral("path"), QStringLiteral("/v/\u00e9.mp4"));
    // The key stays in the section with the value null; it is not removed.
    values.set_null(QStringLiteral("duration"));
    store.write_section(QStringLiteral("interpolate"), values);
    // A non-object section becomes an object holding the written keys.
    SettingsSection brand;
    brand.set_boolean(QStringLiteral("is_3d"), true);
    store.write_section(QStringLiteral("encode_brand"), brand);
    // The window state replaces its section whole.
    SettingsSection window;
    window.set_integer(QStringLiteral("width"), 1600);
    // Unlike write_section(), this drops what is not in the new section: left from the file, and
    // height and maximized from the defaults.
    store.replace_section(QStringLiteral("window"), window);

    const QByteArray text = _read(path);
    QVERIFY(text.contains("    \"speed_percent\": 100.0,\n"));
    QVERIFY(text.contains("    \"path\": \"/v/\\u00e9.mp4\",\n"));
    QVERIFY(text.contains("    \"duration\": null,\n"));
    // The extra key is still there and closes the section, after the known keys.
    QVERIFY(text.contains("    \"extra\": true\n  },\n"));
    QVERIFY(text.contains("  \"encode_brand\": {\n    \"is_3d\": true\n  },\n"));
    QVERIFY(text.contains("  \"window\": {\n    \"width\": 1600\n  },\n"));
    const SettingsStore saved(path);
    QCOMPARE(saved.section(QStringLiteral("interpolate")).text(QStringLiteral("path")),
             QStringLiteral("/v/\u00e9.mp4"));
}

void TestSettings::unreadable_file_is_copied_once_with_a_warning()
{
    std::ostringstream stream;
    auto logger =
        std::make_shared<spdlog::logger>(LOGGER_NAME, std::make_shared<spdlog::sinks::ostream_sink_mt>(stream));
    logger->set_pattern("[%l] %v");
    // Registered under the program's logger name, so messages sent to that name end up in the
    // stream.
    spdlog::register_logger(logger);
    // The sink refers to the local stream, so the logger must leave the registry before the stream
    // is gone. The guard is declared after the stream and therefore runs first, also when a check
    // returns early.
    const auto drop = qScopeGuard([] { spdlog::drop(LOGGER_NAME); });

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    const QString bad = path + QStringLiteral(".bad");
    // An older copy must give way to the current bad file, or the user's latest edit would be
    // lost.
    test::write_file(bad, "an older bad copy");
    // A hand edit that left one trailing comma.
    const QByteArray edited = "{\"window\": {\"width\": 1500,}}\n";
    test::write_file(path, edited);

    SettingsStore store(path);
    QVERIFY(_same(SettingsJson::of(store), DEFAULT_SETTINGS()));
    QCOMPARE(_read(bad), edited);
    const QString log = QString::fromStdString(stream.str());
    // One line break means exactly one message.
    QCOMPARE(log.count(QLatin1Char('\n')), 1);
    QVERIFY2(log.startsWith(QStringLiteral("[warning] ")), qPrintable(log));
    // The settings path is also the beginning of the .bad path, so the space after it makes sure
    // the path itself is named.
    QVERIFY2(log.contains(QDir::toNativeSeparators(path) + QLatin1Char(' ')), qPrintable(log));
    QVERIFY2(log.contains(QDir::toNativeSeparators(bad)), qPrintable(log));

    // The next save writes a valid file; the copy stays, and a good file is never copied.
    store.save();
    QCOMPARE(_read(bad), edited);
    // Empties the stream, so the last check sees only what the second load logs.
    stream.str(std::string());
    const SettingsStore again(path);
    QCOMPARE(_read(bad), edited);
    QCOMPARE(stream.str(), std::string());
}

// The two slots defined below still run, because main needs only the class declaration and that
// already lists them.
QTEST_GUILESS_MAIN(TestSettings)
void TestSettings::save_writes_through_a_link_data()
{
    QTest::addColumn<int>("hops");      // links between settings.json and the real file
    QTest::addColumn<bool>("dangling"); // the real file does not exist yet
    QTest::newRow("link to a file elsewhere") << 1 << false;
    QTest::newRow("link to a link") << 2 << false;
    QTest::newRow("link to a file not made yet") << 1 << true;
}

void TestSettings::save_writes_through_a_link()
{
    QFETCH(int, hops);
    QFETCH(bool, dangling);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir().mkpath(dir.filePath("config")) && QDir().mkpath(dir.filePath("dotfiles")));
    const QString real = dir.filePath("dotfiles/korvessa.json");
    if (!dangling) {
        test::write_file(real, "{\"window\": {\"width\": 1500}}\n");
    }
    QString target = real;
    // With one hop the loop does nothing and settings.json points straight at the real file. With
    // two it makes hop1.json, and settings.json then points at that link.
    for (int hop = 1; hop < hops; ++hop) {
        const QString link = dir.filePath(QString("dotfiles/hop%1.json").arg(hop));
        QVERIFY(QFile::link(target, link));
        target = link;
    }
    const QString path = dir.filePath("config/settings.json");
    // In the dangling row the link's target does not exist yet, and save() has to create it.
    QVERIFY(QFile::link(target, path));

    SettingsStore store(path);
    _set_window_width(store, 1700);
    store.save();

    // The link stays a link; the file it leads to holds the new document.
    QVERIFY(QFileInfo(path).isSymbolicLink());
    // canonicalFilePath() follows the whole chain but is empty for a missing file, so two missing
    // files would compare equal here; the width read below proves that the real file was written.
    QCOMPARE(QFileInfo(path).canonicalFilePath(), QFileInfo(real).canonicalFilePath());
    QVERIFY(!QFileInfo(real).isSymbolicLink());
    // Read by its own path, not through the link.
    QCOMPARE(SettingsStore(real).section(QStringLiteral("window")).integer(QStringLiteral("width"), 0),
             std::int64_t(1700));
    // The folder of the link and the folder of the real file are both checked, since a temporary
    // file could have been left in either.
    QCOMPARE(_temp_files(dir.filePath("config")), QStringList());
    QCOMPARE(_temp_files(dir.filePath("dotfiles")), QStringList());
}

#include "tst_settings.moc"
