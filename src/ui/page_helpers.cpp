/*
 * Ties stored settings to page controls and runs page callbacks so that an exception turns into a
 * message. The two lenient stores write a parsed value, or the default when the key is still
 * missing, and otherwise leave the section alone. The two runners catch everything: the loading
 * one records the error and returns its message, while the action one shows the message before
 * passing the error to the crash capture.
 */
#include "ui/page_helpers.h"

#include "core/config.h"
#include "core/crash_capture.h"
#include "core/errors.h"
#include "core/numbers.h"
#include "ui/widgets.h"

#include <QComboBox>
#include <QWidget>

#include <cmath>

namespace kvs {

void select_item(QComboBox* list, const QString& stored, const QString& fallback)
{
    const int index = list->findText(stored);
    // findText gives -1 for a missing text. If the fallback is missing too, that -1 leaves the
    // list with no current item.
    list->setCurrentIndex(index >= 0 ? index : list->findText(fallback));
}

int floor_half(int value)
{
    // Plain division rounds toward zero, so -3 / 2 would be -1; here -3 gives -((3 + 1) / 2) = -2.
    return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

void set_tooltips(std::initializer_list<std::pair<QWidget*, QString>> table)
{
    for (const auto& [widget, text] : table) {
        // QWidget::setToolTip is not virtual, so a call through the base pointer would miss the
        // picker's own version.
        if (auto* picker = qobject_cast<PathPicker*>(widget)) {
            picker->setToolTip(text);
        } else {
            widget->setToolTip(text);
        }
    }
}

void store_lenient_integer(SettingsSection& values, const QString& key, const QString& text, std::int64_t absent)
{
    if (const std::optional<std::int64_t> parsed = numbers::parse_int(text)) {
        values.set_integer(key, *parsed);
    } else if (!values.contains(key)) {
        values.set_integer(key, absent);
    }
}

void store_lenient_number(SettingsSection& values, const QString& key, const QString& text, double absent)
{
    if (const std::optional<double> parsed = numbers::parse_finite(text)) {
        values.set_number(key, *parsed);
    } else if (!values.contains(key)) {
        values.set_number(key, absent);
    }
}

std::optional<QString> guarded_load(const std::function<void()>& load)
{
    try {
        load();
        return std::nullopt;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        write_crash(current_crash_source(), error);
        return error_message(error);
    }
}

void run_reported(const std::function<void()>& action, const std::function<void(const QString&)>& show)
{
    try {
        action();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        show(error_message(error));
        handle_uncaught(current_crash_source(), error);
    }
}

void run_reported(const std::function<void()>& action, LogPanel* log_panel)
{
    run_reported(action,
                 [log_panel](const QString& message) { log_panel->append_line(QStringLiteral("ERROR: ") + message); });
}

} // namespace kvs
