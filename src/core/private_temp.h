#pragma once

// A temporary folder of this process's own, for files that must not sit in the shared
// temporary folder under a fixed name (another user's file or a planted link there would
// stop or redirect them).

#include <QString>

namespace kvs {

// Made on first use inside the system's temporary folder, entered only by this user (mode
// 0700 where the system has modes). Raises kvs::Error when it cannot be made. Thread-safe.
QString private_temp_dir();

// Removes the folder and what it holds, if it was made; the next private_temp_dir() makes a
// new one. Start-up calls it once the event loop has ended.
void remove_private_temp_dir();

} // namespace kvs
