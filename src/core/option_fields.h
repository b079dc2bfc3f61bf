#pragma once

// A workflow's options as a table of fields, usable without widgets: each field names its
// settings key, its command-line name, its kind, its range or choices and its help text once,
// and points at the member of the options struct that holds it. The struct's own initial values
// are the defaults.

#include "core/config.h"
#include "core/errors.h"
#include "core/numbers.h"

#include <QRect>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

namespace kvs {

enum class OptionKind
{
    Integer,
    Number,
    Boolean,
    Text,
    Path,
    Choice,
    Rect, // x, y, width and height; none at all is null
};

// Whether a value changes what a job makes, or only what its page shows.
enum class OptionUse
{
    Job,
    Page,
};

inline constexpr double NO_LIMIT = std::numeric_limits<double>::infinity();

template <class Options>
struct OptionField
{
    // An optional boolean is a choice the page writes only once the user has made it.
    using Member = std::variant<std::int64_t Options::*, double Options::*, bool Options::*,
                                std::optional<bool> Options::*, QString Options::*, std::optional<QRect> Options::*>;

    QString key;  // in the settings section, or in its object `group` when that is set
    QString name; // kebab case: the command line's --name
    OptionKind kind;
    Member member;
    QString help; // the page's tooltip
    double minimum = -NO_LIMIT;
    double maximum = NO_LIMIT;
    QStringList choices = {};
    QString group = {};
    OptionUse use = OptionUse::Job;
};

template <class Options>
using OptionFields = std::vector<OptionField<Options>>;

// A field without range or choices in one line of its table.
template <class Options, class Value>
OptionField<Options> option_field(OptionKind kind, const char* key, const char* name, Value Options::*member,
                                  const char* help, OptionUse use = OptionUse::Job, const QString& group = {})
{
    return {.key = QString::fromUtf8(key),
            .name = QString::fromUtf8(name),
            .kind = kind,
            .member = member,
            .help = QString::fromUtf8(help),
            .group = group,
            .use = use};
}

namespace option_fields_detail {

template <class Options>
SettingsSection holder(const SettingsSection& section, const OptionField<Options>& field)
{
    return field.group.isEmpty() ? section : section.child(field.group);
}

inline double clamped(double value, double minimum, double maximum)
{
    return std::clamp(value, minimum, maximum);
}

inline std::int64_t clamped(std::int64_t value, double minimum, double maximum)
{
    if (std::isfinite(minimum) && double(value) < minimum) {
        return numbers::truncate(std::ceil(minimum));
    }
    if (std::isfinite(maximum) && double(value) > maximum) {
        return numbers::truncate(std::floor(maximum));
    }
    return value;
}

template <class Options>
void put(SettingsSection& section, const OptionField<Options>& field, const Options& options, bool whole_as_integer)
{
    SettingsSection grouped = field.group.isEmpty() ? SettingsSection() : section.child(field.group);
    SettingsSection& target = field.group.isEmpty() ? section : grouped;
    std::visit(
        [&](auto member) {
            using Value = std::decay_t<decltype(options.*member)>;
            const Value& value = options.*member;
            if constexpr (std::is_same_v<Value, std::int64_t>) {
                target.set_integer(field.key, value);
            } else if constexpr (std::is_same_v<Value, double>) {
                // The default document holds whole numbers as integers; a page writes fractions.
                if (whole_as_integer && std::isfinite(value) && value == std::trunc(value) && std::abs(value) < 1e15) {
                    target.set_integer(field.key, numbers::truncate(value));
                } else {
                    target.set_number(field.key, value);
                }
            } else if constexpr (std::is_same_v<Value, bool>) {
                target.set_boolean(field.key, value);
            } else if constexpr (std::is_same_v<Value, std::optional<bool>>) {
                if (value) {
                    target.set_boolean(field.key, *value);
                }
            } else if constexpr (std::is_same_v<Value, std::optional<QRect>>) {
                if (value) {
                    target.set_integer_list(field.key, {value->x(), value->y(), value->width(), value->height()});
                } else {
                    target.set_null(field.key);
                }
            } else {
                target.set_text(field.key, value);
            }
        },
        field.member);
    if (!field.group.isEmpty()) {
        section.set_child(field.group, grouped);
    }
}

// Four integers, each clamped to the range, or nothing.
inline std::optional<QRect> rect(const std::optional<QList<std::int64_t>>& values, double minimum, double maximum)
{
    if (!values || values->size() != 4) {
        return std::nullopt;
    }
    const auto bounded = [&](std::int64_t value) {
        return int(std::clamp<std::int64_t>(clamped(value, minimum, maximum), std::numeric_limits<int>::min(),
                                            std::numeric_limits<int>::max()));
    };
    return QRect(bounded(values->at(0)), bounded(values->at(1)), bounded(values->at(2)), bounded(values->at(3)));
}

} // namespace option_fields_detail

// Lenient reading, as a page does: a value of another kind, or a choice that is not one of the
// choices, keeps what `options` holds (its default); a number outside the range is clamped.
template <class Options>
void read_fields(const OptionFields<Options>& fields, const SettingsSection& section, Options& options)
{
    for (const OptionField<Options>& field : fields) {
        const SettingsSection from = option_fields_detail::holder(section, field);
        std::visit(
            [&](auto member) {
                auto& value = options.*member;
                using Value = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Value, std::int64_t>) {
                    value = option_fields_detail::clamped(from.integer(field.key, value), field.minimum, field.maximum);
                } else if constexpr (std::is_same_v<Value, double>) {
                    const double read = from.number(field.key, value);
                    value =
                        std::isnan(read) ? value : option_fields_detail::clamped(read, field.minimum, field.maximum);
                } else if constexpr (std::is_same_v<Value, bool>) {
                    value = from.boolean(field.key, value);
                } else if constexpr (std::is_same_v<Value, std::optional<bool>>) {
                    if (from.contains(field.key)) {
                        value = from.boolean(field.key, value.value_or(false));
                    }
                } else if constexpr (std::is_same_v<Value, std::optional<QRect>>) {
                    if (from.contains(field.key)) {
                        value = option_fields_detail::rect(from.integer_list(field.key), field.minimum, field.maximum);
                    }
                } else {
                    const QString read = from.text(field.key, value);
                    if (field.kind != OptionKind::Choice || field.choices.contains(read)) {
                        value = read;
                    }
                }
            },
            field.member);
    }
}

// Strict reading, for a job that must not guess: as read_fields, except that a number or
// integer field of the job holding anything but a finite number (or a text holding one) raises
// numbers::NumberFormatError naming the key, and its number is taken as stored, unclamped.
template <class Options>
void read_fields_strict(const OptionFields<Options>& fields, const SettingsSection& section, Options& options)
{
    read_fields(fields, section, options);
    for (const OptionField<Options>& field : fields) {
        if (field.use != OptionUse::Job) {
            continue;
        }
        const SettingsSection from = option_fields_detail::holder(section, field);
        std::visit(
            [&](auto member) {
                auto& value = options.*member;
                using Value = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Value, std::int64_t>) {
                    value = numbers::truncate(from.strict_number(field.key, double(value)));
                } else if constexpr (std::is_same_v<Value, double>) {
                    value = from.strict_number(field.key, value);
                }
            },
            field.member);
    }
}

// Options taken on the GUI thread when a job starts, or what taking them raised: the job raises
// it in turn, so it ends as the job's own failure.
template <class Options>
class JobOptions
{
public:
    template <class Read>
    explicit JobOptions(Read read)
    {
        try {
            m_options = read();
        } catch (const Error&) {
            m_problem = std::current_exception();
        }
    }

    const Options& get() const
    {
        if (m_problem) {
            std::rethrow_exception(m_problem);
        }
        return m_options;
    }

private:
    Options m_options;
    std::exception_ptr m_problem;
};

// Every field into `section`; keys already there keep their place, other keys stay.
template <class Options>
void write_fields(const OptionFields<Options>& fields, const Options& options, SettingsSection& section)
{
    for (const OptionField<Options>& field : fields) {
        option_fields_detail::put(section, field, options, false);
    }
}

// The section of the default document: the struct's initial values in field order.
template <class Options>
SettingsSection default_fields_section(const OptionFields<Options>& fields)
{
    const Options defaults{};
    SettingsSection section;
    for (const OptionField<Options>& field : fields) {
        option_fields_detail::put(section, field, defaults, true);
    }
    return section;
}

// A workflow's options through its field table alone, so that its own file lists fields only:
// read as a page reads them (read_fields), as a job that must not guess (read_fields_strict),
// written (write_fields), and its section of the default document. A workflow's header names
// them: `inline constexpr auto& read_options = FieldOptions<Options, option_fields>::read;`.
template <class Options, const OptionFields<Options>& (*fields)()>
struct FieldOptions
{
    static Options read(const SettingsSection& section)
    {
        Options options;
        read_fields(fields(), section, options);
        return options;
    }

    static Options read_strict(const SettingsSection& section)
    {
        Options options;
        read_fields_strict(fields(), section, options);
        return options;
    }

    static void write(const Options& options, SettingsSection& section) { write_fields(fields(), options, section); }

    static SettingsSection defaults() { return default_fields_section(fields()); }
};

// The field held in `member`; every table names each member it reads.
template <class Options, class Value>
const OptionField<Options>& field_of(const OptionFields<Options>& fields, Value Options::*member)
{
    for (const OptionField<Options>& field : fields) {
        if (const auto* held = std::get_if<Value Options::*>(&field.member); held && *held == member) {
            return field;
        }
    }
    throw Error(QStringLiteral("No option field for this member."));
}

template <class Options>
const OptionField<Options>* find_field(const OptionFields<Options>& fields, const QString& name)
{
    const auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& field) { return field.name == name; });
    return it == fields.end() ? nullptr : &*it;
}

// The value as a command line would give it: integers as digits, numbers in their shortest
// form, booleans as true or false.
template <class Options>
QString field_text(const OptionField<Options>& field, const Options& options)
{
    return std::visit(
        [&](auto member) -> QString {
            const auto& value = options.*member;
            using Value = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, std::int64_t>) {
                return numbers::integer(value);
            } else if constexpr (std::is_same_v<Value, double>) {
                if (std::isfinite(value) && value == std::trunc(value) && std::abs(value) < 1e15) {
                    return numbers::integer(numbers::truncate(value));
                }
                return QString::fromStdString(numbers::shortest_repr(value));
            } else if constexpr (std::is_same_v<Value, bool>) {
                return value ? QStringLiteral("true") : QStringLiteral("false");
            } else if constexpr (std::is_same_v<Value, std::optional<bool>>) {
                return value.value_or(false) ? QStringLiteral("true") : QStringLiteral("false");
            } else if constexpr (std::is_same_v<Value, std::optional<QRect>>) {
                if (!value) {
                    return QString();
                }
                return QStringList{numbers::integer(value->x()), numbers::integer(value->y()),
                                   numbers::integer(value->width()), numbers::integer(value->height())}
                    .join(QLatin1Char(','));
            } else {
                return value;
            }
        },
        field.member);
}

// The error text for an option's value; nothing when the value was taken.
std::optional<QString> parse_option_text(OptionKind kind, const QString& name, const QString& text, double minimum,
                                         double maximum, const QStringList& choices, std::int64_t* integer,
                                         double* number, bool* boolean, QRect* rect);

// Strict reading of a command line's value into the field: a word where a number belongs, a
// fraction where an integer belongs, a value outside the range or a choice that is not one of
// the choices gives the error naming the option ("--fps: ..."), and `options` stays as it was.
template <class Options>
std::optional<QString> parse_field(const OptionField<Options>& field, const QString& text, Options& options)
{
    return std::visit(
        [&](auto member) -> std::optional<QString> {
            auto& value = options.*member;
            using Value = std::decay_t<decltype(value)>;
            std::int64_t integer = 0;
            double number = 0;
            bool boolean = false;
            QRect rect;
            std::optional<QString> error = parse_option_text(field.kind, field.name, text, field.minimum, field.maximum,
                                                             field.choices, &integer, &number, &boolean, &rect);
            if (error) {
                return error;
            }
            if constexpr (std::is_same_v<Value, std::int64_t>) {
                value = integer;
            } else if constexpr (std::is_same_v<Value, double>) {
                value = number;
            } else if constexpr (std::is_same_v<Value, bool> || std::is_same_v<Value, std::optional<bool>>) {
                value = boolean;
            } else if constexpr (std::is_same_v<Value, std::optional<QRect>>) {
                value = rect;
            } else {
                value = text;
            }
            return std::nullopt;
        },
        field.member);
}

} // namespace kvs
