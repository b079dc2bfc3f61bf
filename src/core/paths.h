#pragma once

// The resources folder beside the executable. Computed once when the process starts, from
// the executable's own location (links resolved), never from the working directory.

#include <QString>

namespace kvs {

inline constexpr const char* APP_NAME = "Korvessa";
// The project version in CMakeLists.txt, the one place it is written.
inline constexpr const char* APP_VERSION = KVS_VERSION;
inline constexpr const char* APP_ORGANISATION = "Morrowdale";

extern const QString APP_ROOT;
extern const QString RESOURCES_DIR;
extern const QString SRC_DIR;
extern const QString ASSETS_DIR;
extern const QString CONFIG_DIR;
extern const QString SETTINGS_PATH;
extern const QString LOG_DIR;
extern const QString BIN_DIR;
extern const QString FFMPEG_PATH;
extern const QString FFPROBE_PATH;
extern const QString BUILD_DIR;

QString app_root();

// Creates every folder of the resources tree that is missing; raises kvs::Error when one
// cannot be created.
void ensure_resource_dirs();

} // namespace kvs
