#pragma once

// The settings as JSON, for what handles the document as such: the store itself and the tests
// that compare documents. Pages and workflows read and write through the typed section instead,
// so the JSON library stays out of them.

#include "core/config.h"
#include "core/json_io.h"

namespace kvs {

// The constant default document, members in file order.
const Json& DEFAULT_SETTINGS();

struct SettingsJson
{
    static const Json& of(const SettingsSection& section);
    // The whole document of the store as it stands, saved or not.
    static const Json& of(const SettingsStore& store);
    // A section holding `value`; an empty one when it is no object.
    static SettingsSection section(Json value);
};

} // namespace kvs
