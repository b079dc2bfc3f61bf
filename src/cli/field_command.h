#pragma once

// A workflow's options struct on the command line: each field of its table is one option
// (--{name}), a boolean one a switch (--{name} / --no-{name}); the values given are read
// strictly into the struct that the page's job would get.

#include "cli/options.h"
#include "cli/workflows.h"
#include "core/option_fields.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace kvs::cli {

namespace field_command_detail {

QString value_name(OptionKind kind, const QStringList& choices);
QString range_text(OptionKind kind, double minimum, double maximum, const QStringList& choices);

} // namespace field_command_detail

template <class Options>
class FieldCommand : public Command
{
public:
    using Fields = const OptionFields<Options>& (*)();
    using Read = Options (*)(const SettingsSection& section);
    using Prepare = std::function<std::vector<Job>(const Options& options, const Request& request)>;

    // `paths`: keys the command line takes from its paths instead of an option (a folder,
    // a video); fields only the page uses are left out too.
    FieldCommand(Fields fields, Read read, QStringList paths, std::vector<OptionEntry> extras, Prepare prepare)
        : m_fields(fields)
        , m_read(read)
        , m_paths(std::move(paths))
        , m_extras(std::move(extras))
        , m_prepare(std::move(prepare))
    {
    }

    std::vector<OptionEntry> options() override
    {
        std::vector<OptionEntry> descs = m_extras;
        // The struct's initial values are the defaults.
        static const Options defaults{};
        for (const OptionField<Options>& field : m_fields()) {
            // A workflow's own option of the field's name stands in for it (its prepare reads it).
            const bool own = std::any_of(m_extras.begin(), m_extras.end(),
                                         [&](const OptionEntry& extra) { return extra.name == field.name; });
            if (field.use != OptionUse::Job || m_paths.contains(field.key) || own) {
                continue;
            }
            OptionEntry desc;
            desc.name = field.name;
            desc.value_name = field_command_detail::value_name(field.kind, field.choices);
            desc.help = field.help;
            if (const auto note = m_notes.constFind(field.name); note != m_notes.cend()) {
                desc.help = QStringLiteral("%1 %2").arg(field.help, *note);
            }
            desc.default_text = field_text(field, defaults);
            desc.range_text = field_command_detail::range_text(field.kind, field.minimum, field.maximum, field.choices);
            desc.apply = [this, &field](const QString& text) {
                if (const std::optional<QString> error = parse_field(field, text, m_options)) {
                    throw UsageError(*error);
                }
            };
            descs.push_back(std::move(desc));
        }
        return descs;
    }

    // What the command line adds to a field's help (how it reads there, what stands in for
    // the page's question).
    void add_note(const QString& name, const QString& note) { m_notes.insert(name, note); }

    void start(const SettingsSection& section) override { m_options = m_read(section); }

    std::vector<Job> prepare(const Request& request) override { return m_prepare(m_options, request); }

private:
    Fields m_fields;
    Read m_read;
    QStringList m_paths;
    std::vector<OptionEntry> m_extras;
    Prepare m_prepare;
    QHash<QString, QString> m_notes;
    Options m_options;
};

} // namespace kvs::cli
