#pragma once

// Settings sections as tests fill them from table rows.

#include "core/config.h"

#include <QString>
#include <QVariant>

namespace kvs::test {

// Stores `value` under `key` with the writer of its type (int, double, text, boolean), so a
// row can hold a value of the wrong type; an invalid or other value leaves the key out.
void store_value(SettingsSection& section, const QString& key, const QVariant& value);

} // namespace kvs::test
