/*
 * Keeps application settings as one JSON document, laid over built-in defaults and read through
 * typed accessors. set_default_sections fills the shared defaults, and it has to run before a
 * store is built or read_section is called, since both merge a file's contents over the defaults
 * as they stand then. A store hands out its sections as independent copies, so an edit reaches the
 * document through write_section or replace_section, and the disk through save. Loading a store
 * replaces an unreadable file with the defaults, while read_section and save raise Error.
 */
#include "core/config.h"

#include "core/settings_json.h"

#include "core/errors.h"
#include "core/file_names.h"
#include "core/logging_setup.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/whole_file.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <spdlog/spdlog.h>

#include <cmath>
#include <limits>

namespace kvs {

namespace {

std::string _utf8(const QString& text)
{
    return text.toStdString();
}

// A settings file that does not load is copied to "{path}.bad" (replacing an older copy,
// whole or not at all) before the defaults take its place; `bytes` is what was read, nothing
// when reading itself failed. One warning names both files.
void _keep_bad_copy(const QString& path, const std::optional<QByteArray>& bytes, const QString& reason)
{
    const QString bad = path + QStringLiteral(".bad");
    const QString from = QDir::toNativeSeparators(path);
    const QString to = QDir::toNativeSeparators(bad);
    QString failure;
    if (bytes) {
        // replace_file returns a reason only when it fails, so an empty `failure` from here on
        // means that the copy was kept.
        failure = replace_file(bad, *bytes).value_or(QString());
    } else {
        failure = QStringLiteral("nothing could be read");
    }
    // The copy is made before this lookup, so without a registered logger only the warning is
    // lost.
    const std::shared_ptr<spdlog::logger> logger = spdlog::get(LOGGER_NAME);
    if (!logger) {
        return;
    }
    if (failure.isEmpty()) {
        SPDLOG_LOGGER_WARN(logger, "Settings file {} could not be loaded ({}); kept a copy as {}; using the defaults.",
                           log_text(from), log_text(reason), log_text(to));
    } else {
        SPDLOG_LOGGER_WARN(logger,
                           "Settings file {} could not be loaded ({}); no copy kept as {} ({}); using the "
                           "defaults.",
                           log_text(from), log_text(reason), log_text(to), log_text(failure));
    }
}

// Calls each section's values() once, here, so the result is a snapshot. A section named like an
// app-wide key, such as "window", would replace that key.
Json _build_defaults(const std::vector<DefaultSection>& sections)
{
    // The app-wide keys, then each tab's section.
    Json document = Json::object({
        {"active_tab", "encode_merge"},
        {"window", Json::object({{"width", 1280}, {"height", 900}, {"maximized", false}})},
    });
    for (const DefaultSection& section : sections) {
        document[_utf8(section.name)] = SettingsJson::of(section.values());
    }
    return document;
}

// Built on first use, so it can be called at any point of start-up; until set_default_sections
// runs it holds the app-wide keys alone.
Json& _defaults()
{
    static Json defaults = _build_defaults({});
    return defaults;
}

// Loaded members override the defaults; only an object met by an object is merged deeper.
// A default key keeps its place, an extra key follows the defaults in file order.
Json _deep_merge(const Json& defaults, const Json& loaded)
{
    // `loaded` must be an object, because it.key() throws on an array or a plain value; both
    // outside callers check this first. With the default window of 1280 by 900, a loaded
    // {"window": {"width": 800}} gives width 800 and keeps height 900.
    Json result = defaults;
    for (auto it = loaded.begin(); it != loaded.end(); ++it) {
        auto present = result.find(it.key());
        if (it->is_object() && present != result.end() && present->is_object()) {
            *present = _deep_merge(*present, *it);
        } else {
            // Arrays, nulls and values of another type replace the default outright: a loaded
            // {"window": 5} leaves 5 there. Readers therefore check the type again and have
            // fallbacks.
            result[it.key()] = *it;
        }
    }
    return result;
}

[[noreturn]] void _save_failed(const QString& path, const QString& reason)
{
    throw Error(QStringLiteral("Could not save the settings file %1: %2").arg(native_path(path), reason));
}

// Returns a pointer into `object`, valid only while that stays unchanged, or null when the key is
// missing or `object` is no object. A key that holds JSON null is still found.
const Json* _member(const Json& object, const QString& key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(_utf8(key));
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::int64_t> _as_integer(const Json& value)
{
    // This test comes first because is_number_integer is also true for unsigned values. Anything
    // above the signed range is clamped: 9223372036854775808 becomes 9223372036854775807 instead
    // of wrapping to a negative number.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
            ? std::numeric_limits<std::int64_t>::max()
            : static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float() && std::isfinite(value.get<double>())) {
        return numbers::truncate(value.get<double>());
    }
    return std::nullopt;
}

} // namespace

// Rebuilds the defaults from nothing, so sections of an earlier call are dropped. A store that is
// already loaded keeps the values it merged before.
void set_default_sections(const std::vector<DefaultSection>& sections)
{
    _defaults() = _build_defaults(sections);
}

const Json& DEFAULT_SETTINGS()
{
    return _defaults();
}

SettingsSection default_section(const QString& name)
{
    const Json* section = _member(DEFAULT_SETTINGS(), name);
    return section ? SettingsJson::section(*section) : SettingsSection();
}

// Unlike a store's load, this raises Error for a file that does not open or parse, and keeps no
// ".bad" copy. A file that sets only some keys still gives a full section, as the defaults fill in
// the rest.
SettingsSection read_section(const QString& file, const QString& name)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly)) {
        throw Error(QStringLiteral("Could not read %1: %2").arg(native_path(file), input.errorString()));
    }
    const QByteArray bytes = input.readAll();
    const std::optional<Json> parsed = read_json(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (!parsed || !parsed->is_object()) {
        throw Error(QStringLiteral("%1 holds no single JSON object").arg(native_path(file)));
    }
    const Json merged = _deep_merge(DEFAULT_SETTINGS(), *parsed);
    const Json* section = _member(merged, name);
    // A non-object under this name has already replaced the default in the merge, so the section
    // is fetched again from the defaults.
    return section && section->is_object() ? SettingsJson::section(*section) : default_section(name);
}

// ---------------------------------------------------------------------------------------------

struct SettingsSection::Value
{
    // The root is an object at all times: the setters index it by key, which throws on an array or
    // a plain value.
    Json json = Json::object();
};

struct SettingsStore::Document
{
    Json json;
};

SettingsSection::SettingsSection()
    : m_value(std::make_unique<Value>())
{
}

// Copies the JSON itself, so changing one section leaves the other as it was.
SettingsSection::SettingsSection(const SettingsSection& other)
    : m_value(std::make_unique<Value>(*other.m_value))
{
}

SettingsSection& SettingsSection::operator=(const SettingsSection& other)
{
    if (this != &other) {
        *m_value = *other.m_value;
    }
    return *this;
}

// Defined here, where Value is complete, because unique_ptr needs the full type to delete it.
SettingsSection::~SettingsSection() = default;

const Json& SettingsJson::of(const SettingsSection& section)
{
    return section.m_value->json;
}

const Json& SettingsJson::of(const SettingsStore& store)
{
    return store.m_data->json;
}

// Anything but an object gives an empty section, which keeps the root an object.
SettingsSection SettingsJson::section(Json value)
{
    SettingsSection section;
    if (value.is_object()) {
        section.m_value->json = std::move(value);
    }
    return section;
}

bool SettingsSection::contains(const QString& key) const
{
    return _member(m_value->json, key) != nullptr;
}

// Tests the stored type, not the value: 5 passes and 5.0 does not, although integer() accepts
// both.
bool SettingsSection::is_integer(const QString& key) const
{
    const Json* value = _member(m_value->json, key);
    return value && value->is_number_integer();
}

double SettingsSection::number(const QString& key, double fallback) const
{
    const Json* value = _member(m_value->json, key);
    return value && value->is_number() ? value->get<double>() : fallback;
}

std::int64_t SettingsSection::integer(const QString& key, std::int64_t fallback) const
{
    const Json* value = _member(m_value->json, key);
    const std::optional<std::int64_t> whole = value ? _as_integer(*value) : std::nullopt;
    return whole.value_or(fallback);
}

QString SettingsSection::text(const QString& key, const QString& fallback) const
{
    const Json* value = _member(m_value->json, key);
    return value && value->is_string() ? QString::fromStdString(value->get_ref<const std::string&>()) : fallback;
}

bool SettingsSection::boolean(const QString& key, bool fallback) const
{
    const Json* value = _member(m_value->json, key);
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}

// All or nothing: one element that is no finite number, as in [1, "x"], discards the whole list.
// An empty array gives an empty list, which differs from nullopt.
std::optional<QList<std::int64_t>> SettingsSection::integer_list(const QString& key) const
{
    const Json* value = _member(m_value->json, key);
    if (!value || !value->is_array()) {
        return std::nullopt;
    }
    QList<std::int64_t> list;
    for (const Json& element : *value) {
        const std::optional<std::int64_t> whole = _as_integer(element);
        if (!whole) {
            return std::nullopt;
        }
        list.append(*whole);
    }
    return list;
}

// `absent` covers only a missing key. A key that is present must hold a finite number or a string
// that converts to one; null or true raises NumberFormatError, as in "could not convert width to a
// number: true".
double SettingsSection::strict_number(const QString& name, double absent) const
{
    const Json* member = _member(m_value->json, name);
    if (!member) {
        return absent;
    }
    const Json& value = *member;
    if (value.is_string()) {
        const double number = numbers::to_double(QString::fromStdString(value.get_ref<const std::string&>()));
        if (std::isfinite(number)) {
            return number;
        }
    } else if (value.is_number() && std::isfinite(value.get<double>())) {
        return value.get<double>();
    }
    // A number that gets this far is infinite or NaN, which dump() would write as null, so it is
    // formatted separately.
    const QString shown = value.is_number() ? QString::fromStdString(numbers::shortest_repr(value.get<double>()))
                                            : QString::fromStdString(value.dump());
    throw numbers::NumberFormatError(QStringLiteral("could not convert %1 to a number: %2").arg(name, shown));
}

// The child is a copy; changes to it need set_child to get back into this section.
SettingsSection SettingsSection::child(const QString& key) const
{
    const Json* value = _member(m_value->json, key);
    return value ? SettingsJson::section(*value) : SettingsSection();
}

// Stores a floating-point value even for a whole number, so is_integer is false after
// set_number(key, 5) and true after set_integer(key, 5).
void SettingsSection::set_number(const QString& key, double value)
{
    m_value->json[_utf8(key)] = value;
}

void SettingsSection::set_integer(const QString& key, std::int64_t value)
{
    m_value->json[_utf8(key)] = value;
}

void SettingsSection::set_text(const QString& key, const QString& value)
{
    m_value->json[_utf8(key)] = _utf8(value);
}

void SettingsSection::set_boolean(const QString& key, bool value)
{
    m_value->json[_utf8(key)] = value;
}

void SettingsSection::set_integer_list(const QString& key, const QList<std::int64_t>& values)
{
    Json list = Json::array();
    for (const std::int64_t v : values) {
        list.push_back(v);
    }
    m_value->json[_utf8(key)] = std::move(list);
}

// The key stays present: contains() is true, the readers that take a fallback return it, and
// strict_number raises.
void SettingsSection::set_null(const QString& key)
{
    m_value->json[_utf8(key)] = nullptr;
}

void SettingsSection::set_child(const QString& key, const SettingsSection& value)
{
    m_value->json[_utf8(key)] = value.m_value->json;
}

// A key missing from `from` leaves this section's own value in place.
void SettingsSection::copy_from(const SettingsSection& from, const QString& key)
{
    if (const Json* value = _member(from.m_value->json, key)) {
        m_value->json[_utf8(key)] = *value;
    }
}

// ---------------------------------------------------------------------------------------------

namespace {

Json _load(const QString& path)
{
    ensure_resource_dirs();
    if (!QFileInfo::exists(path)) {
        return DEFAULT_SETTINGS();
    }
    // Anything that does not read as one JSON object gives the defaults; the next save
    // replaces the bad file, so a copy of it is kept first.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        _keep_bad_copy(path, std::nullopt, file.errorString());
        return DEFAULT_SETTINGS();
    }
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got before an error, so the error is checked separately. The
    // partial bytes are not passed on, which leaves an older ".bad" copy intact.
    if (file.error() != QFileDevice::NoError) {
        _keep_bad_copy(path, std::nullopt, file.errorString());
        return DEFAULT_SETTINGS();
    }
    const std::optional<Json> parsed = read_json(std::string_view(bytes.constData(), bytes.size()));
    if (!parsed || !parsed->is_object()) {
        _keep_bad_copy(path, bytes, QStringLiteral("no single JSON object in it"));
        return DEFAULT_SETTINGS();
    }
    return _deep_merge(DEFAULT_SETTINGS(), *parsed);
}

} // namespace

// An empty path selects SETTINGS_PATH. m_path has to be initialised before m_data, whose load
// reads it.
SettingsStore::SettingsStore(const QString& file_path)
    : m_path(file_path.isEmpty() ? SETTINGS_PATH : file_path)
    , m_data(std::make_unique<Document>(Document{_load(m_path)}))
{
}

SettingsStore::~SettingsStore() = default;


void SettingsStore::save() const
{
    ensure_resource_dirs();
    // A settings file that is a link is written through it, as careful editors do: the new
    // document replaces the link's target, and the link stays.
    QString destination = m_path;
    if (const QFileInfo entry(m_path); entry.isSymbolicLink()) {
        // canonicalFilePath is empty when the link's target does not exist; symLinkTarget still
        // names it, so the save can create the file there.
        const QString canonical = entry.canonicalFilePath();
        destination = canonical.isEmpty() ? entry.symLinkTarget() : canonical;
    }
    const QString folder = QFileInfo(destination).absolutePath();
    // For a link this is the target's folder. mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) {
        _save_failed(m_path, QStringLiteral("could not create the folder %1").arg(native_path(folder)));
    }
    const char* line_end = platform::line_end();
    const std::string text = write_json(m_data->json, line_end) + line_end;

    // A reader of the file sees the old document or the new one, never a partial one.
    if (const std::optional<QString> reason = replace_file(destination, QByteArray::fromStdString(text))) {
        _save_failed(m_path, *reason);
    }
}

// Writes the whole document at once, including section changes made earlier with `save` false. If
// saving raises, the new tab stays set in memory.
void SettingsStore::set_active_tab(const QString& tab_id)
{
    m_data->json["active_tab"] = _utf8(tab_id);
    save();
}

SettingsSection SettingsStore::section(const QString& name) const
{
    const auto it = m_data->json.find(_utf8(name));
    return it == m_data->json.end() ? SettingsSection() : SettingsJson::section(*it);
}

// Merges one level deep: {"a": 1, "b": 2} written with {"b": 3} becomes {"a": 1, "b": 3}, whereas
// replace_section would leave {"b": 3}. A nested object is replaced whole.
void SettingsStore::write_section(const QString& name, const SettingsSection& values, bool save)
{
    // Indexing creates a missing section as null, and the check below turns that, or any other
    // non-object, into an empty object.
    Json& target = m_data->json[_utf8(name)];
    if (!target.is_object()) {
        target = Json::object();
    }
    const Json& source = SettingsJson::of(values);
    for (auto it = source.begin(); it != source.end(); ++it) {
        target[it.key()] = *it;
    }
    if (save) {
        this->save();
    }
}

// Keys missing from `values` are dropped, including those that came from the defaults; the next
// load merges the defaults back in.
void SettingsStore::replace_section(const QString& name, const SettingsSection& values, bool save)
{
    m_data->json[_utf8(name)] = SettingsJson::of(values);
    if (save) {
        this->save();
    }
}

// Empty when the file put something other than a string there, since a loaded value overrides the
// default whatever its type.
QString SettingsStore::active_tab() const
{
    const auto it = m_data->json.find("active_tab");
    return it != m_data->json.end() && it->is_string() ? QString::fromStdString(it->get_ref<const std::string&>())
                                                       : QString();
}

} // namespace kvs
