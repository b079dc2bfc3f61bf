#pragma once

// The settings file: one JSON document of sections, merged over the defaults at load and
// written whole, atomically, at every save.

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kvs {

class SettingsSection;

// A section of the default document besides its app-wide keys ("active_tab", "window").
struct DefaultSection
{
    QString name;
    SettingsSection (*values)();
};
// Hands core the tabs' sections of the default document, in file order, which follow its
// app-wide keys. The layer that knows the tabs calls it at start-up, before the first settings
// read and before any other thread starts (tabs/tab_options.h `register_default_sections`), so
// the store reads every tab's defaults without knowing a tab. Until then the default document
// holds the app-wide keys alone.
void set_default_sections(const std::vector<DefaultSection>& sections);

// One section of DEFAULT_SETTINGS (empty for an unknown name): where a page or a workflow
// finds the value to fall back on, so each default is written once.
SettingsSection default_section(const QString& name);
// One section of the settings file `file` as a load merges it over the defaults, read without
// changing the file. Raises kvs::Error when the file cannot be read or holds no JSON object.
SettingsSection read_section(const QString& file, const QString& name);

// A copy of one settings section with typed readers and writers, so that pages and workflows
// never touch the JSON library. Readers accept any JSON kind and fall back when the stored
// value does not fit (a key of type number accepts integers and fractions alike).
//
// The JSON itself stays out of this header (the pages include it); core/settings_json.h reaches it.
class SettingsSection
{
public:
    SettingsSection();
    SettingsSection(const SettingsSection& other);
    SettingsSection& operator=(const SettingsSection& other);
    ~SettingsSection();

    bool contains(const QString& key) const;
    // Whether the key holds a JSON integer (as opposed to a fraction or another kind).
    bool is_integer(const QString& key) const;

    // A JSON number (integer or fraction) as a double; the fallback for anything else.
    double number(const QString& key, double fallback) const;
    // A JSON number truncated toward zero; the fallback for anything else.
    std::int64_t integer(const QString& key, std::int64_t fallback) const;
    // A JSON text; the fallback for anything else.
    QString text(const QString& key, const QString& fallback = QString()) const;
    // A JSON boolean; the fallback for anything else.
    bool boolean(const QString& key, bool fallback) const;
    // An array of JSON numbers (each truncated); nothing for anything else.
    std::optional<QList<std::int64_t>> integer_list(const QString& key) const;
    // For a job that must not guess: `absent` when the key is missing; a finite JSON number,
    // or a text holding one, gives its value; anything else (a word, true, null, NaN) raises
    // numbers::NumberFormatError naming the key and the value.
    double strict_number(const QString& key, double absent) const;
    // A nested object (a copy); an empty section when the key holds no object.
    SettingsSection child(const QString& key) const;

    void set_number(const QString& key, double value); // written as a fraction: 100.0
    void set_integer(const QString& key, std::int64_t value);
    void set_text(const QString& key, const QString& value);
    void set_boolean(const QString& key, bool value);
    void set_integer_list(const QString& key, const QList<std::int64_t>& values);
    void set_null(const QString& key);
    void set_child(const QString& key, const SettingsSection& value);
    // The key set to what `from` holds under it, whatever its kind; nothing when `from` has none.
    void copy_from(const SettingsSection& from, const QString& key);

private:
    friend struct SettingsJson;
    struct Value;
    std::unique_ptr<Value> m_value; // never null; a JSON object
};

// The one store, shared by reference with the window and every page.
//
// Threads: only the GUI thread changes or saves the store. A job never reads the store
// itself; it reads a copy of its section (SettingsSection, a value) that its tab takes on the
// GUI thread when the job starts, so no lock is needed while the window keeps saving its size.
class SettingsStore
{
public:
    explicit SettingsStore(const QString& path = QString()); // empty: SETTINGS_PATH
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;
    ~SettingsStore();

    QString path() const { return m_path; }

    void save() const; // raises kvs::Error; the old file stays whole on failure
    void set_active_tab(const QString& tab_id);

    // Typed access for pages: a copy of a section, and writing one back (keys of the copy are
    // set into the section, extra keys already there stay) followed by a save.
    SettingsSection section(const QString& name) const;
    void write_section(const QString& name, const SettingsSection& values, bool save = true);
    // Replaces a section whole (the window state).
    void replace_section(const QString& name, const SettingsSection& values, bool save = true);
    QString active_tab() const; // empty when not a text

private:
    friend struct SettingsJson;
    struct Document;

    QString m_path;
    std::unique_ptr<Document> m_data; // the whole document as it stands, saved or not
};

} // namespace kvs
