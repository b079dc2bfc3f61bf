#pragma once

// Small pieces every page binds its controls with, so the pages read and behave alike.

#include <QString>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>

class QComboBox;
class QWidget;

namespace kvs {

class LogPanel;
class SettingsSection;

// Shows `stored` when it is one of the items, else `fallback`.
void select_item(QComboBox* list, const QString& stored, const QString& fallback);

// Halving that rounds down, also for a negative difference (how Qt centres).
int floor_half(int value);

// Sets each widget's tooltip; a PathPicker gets it on all of its parts.
void set_tooltips(std::initializer_list<std::pair<QWidget*, QString>> table);

// The lenient number fields: a text that parses is stored; one that does not keeps the value
// the key holds (of whatever kind), or stores `absent` when the key holds nothing.
// Whole numbers accept only integers ("12.5" does not parse); numbers accept any finite
// decimal, never the words for infinity or not-a-number.
void store_lenient_integer(SettingsSection& values, const QString& key, const QString& text, std::int64_t absent = 0);
void store_lenient_number(SettingsSection& values, const QString& key, const QString& text, double absent = 0.0);

// Runs a page's construction-time load (a remembered folder, video or picture). Construction
// runs before the event loop, out of the crash capture's reach, so an error is written as a
// crash record here and its message returned for the page to show in one line; the page then
// starts empty. Nothing leaves.
std::optional<QString> guarded_load(const std::function<void()>& load);

// Runs a button's action on the GUI thread. An error that leaves it is said in the page
// first (`show` gets its message: an "ERROR: " line in the log panel, or a status text), then
// written by the crash capture as any error escaping a handler is; the rest of the action is
// skipped and the window goes on.
void run_reported(const std::function<void()>& action, const std::function<void(const QString&)>& show);
// The same, said as "ERROR: {message}" in the page's log panel.
void run_reported(const std::function<void()>& action, LogPanel* log_panel);

// Sets a flag for the life of a block, however the block ends (re-entrancy guards).
class FlagScope
{
public:
    explicit FlagScope(bool& flag)
        : m_flag(flag)
    {
        m_flag = true;
    }
    ~FlagScope() { m_flag = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& m_flag;
};

} // namespace kvs
