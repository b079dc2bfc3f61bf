/*
 * Copies a QVariant into a settings section by the type it holds, without converting: the text "5"
 * stays text.
 */
#include "support/sections.h"

namespace kvs::test {

void store_value(SettingsSection& section, const QString& key, const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
        section.set_integer(key, value.toInt());
        break;
    case QMetaType::Double:
        section.set_number(key, value.toDouble());
        break;
    case QMetaType::QString:
        section.set_text(key, value.toString());
        break;
    case QMetaType::Bool:
        section.set_boolean(key, value.toBool());
        break;
    default:
        // A qlonglong ends here too, since only a plain int counts as an integer.
        break;
    }
}

} // namespace kvs::test
