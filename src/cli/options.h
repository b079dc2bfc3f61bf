#pragma once

// One command-line option: its kebab-case name, the text `--help` shows for it and how its
// value goes into the workflow's settings section. Values are read strictly: a text that does
// not fit raises UsageError naming the option, never a fallback.

#include "core/config.h"
#include "core/errors.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace kvs::cli {

// A command line the program cannot run as written (exit status 2).
class UsageError : public Error
{
public:
    using Error::Error;
};

struct OptionEntry
{
    QString name;         // "speed-percent", without the dashes
    QString value_name;   // "NUMBER"; empty for a switch (--name sets it, --no-name clears it)
    QString help;         // what the page's tooltip says
    QString default_text; // what it is when not given
    QString range_text;   // "1 to 240", "File, Folder"; may be empty
    // Takes the value given on the command line (the text; "true"/"false" for a switch) or
    // raises UsageError. Empty for a workflow's own option, whose text the workflow reads.
    std::function<void(const QString& text)> apply;
};

// The --help description of an option: its meaning, then its default and range.
QString option_description(const OptionEntry& option);

// Strict readers: the value of `--{option}` or UsageError ("--fps: 'abc' is not a number").
double number_value(const QString& option, const QString& text, std::optional<double> low = std::nullopt,
                    std::optional<double> high = std::nullopt);
std::int64_t integer_value(const QString& option, const QString& text, std::optional<std::int64_t> low = std::nullopt,
                           std::optional<std::int64_t> high = std::nullopt);
QString choice_value(const QString& option, const QString& text, const QStringList& choices);

// "speed_percent" -> "speed-percent"
QString kebab_name(const QString& key);

} // namespace kvs::cli
