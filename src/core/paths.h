#pragma once

// Where the application keeps what it owns. Decided once when the process starts, from the
// executable's own location (links resolved), never from the working directory:
// - portable: the folder "KVS resources" beside the executable, when it exists or can be made
//   and takes new files, and the executable is not part of an installed prefix;
// - user folders otherwise (a package install, or a copy in a folder the user may not write):
//   settings in the user's config folder, brand kits and "bin" in the data folder, logs in the
//   state folder, the shipped icons and splash read from the install.

#include <QString>

namespace kvs {

inline constexpr const char* APP_NAME = "Korvessa";
// The project version in CMakeLists.txt, the one place it is written.
inline constexpr const char* APP_VERSION = KVS_VERSION;
inline constexpr const char* APP_ORGANISATION = "Morrowdale";
// The reverse-DNS name of the desktop entry, the metainfo and the themed icon.
inline constexpr const char* APP_ID = "com.morrowdale.Korvessa";

enum class LayoutKind
{
    portable,
    user_folders,
    // Neither could be written; `problem` says which folders and why.
    unusable,
};

// The user's base folders by the platform's rules; the layout adds "korvessa" below each.
struct UserFolders
{
    QString config;
    QString data;
    QString state;
};

struct ResourceLayout
{
    LayoutKind kind = LayoutKind::portable;
    QString resources_dir;
    // Icons and splash are read from here; in the user-folder layout it belongs to the install.
    QString assets_dir;
    QString overlays_dir;
    QString config_dir;
    QString log_dir;
    QString bin_dir;
    QString build_dir;
    // Brand kits that come with the program, copied into `overlays_dir` when that is first made
    // (user-folder layout only; empty otherwise).
    QString shipped_overlays_dir;
    QString problem;
};

// The decision for an executable in `app_root`; makes the portable folder when it may. Pure
// otherwise, so a test can ask it about any folder.
ResourceLayout decide_resource_layout(const QString& app_root, const UserFolders& user);

// The user's folders of this session (QStandardPaths; XDG on Linux, AppData on Windows).
UserFolders user_folders();

// This process's layout, decided on the first call (during start-up) and never again.
const ResourceLayout& resource_layout();

// The layout as one line for the boot log.
QString describe_layout(const ResourceLayout& layout);

// The kit folder as the Settings page names it.
QString kit_folder_text(const ResourceLayout& layout);

extern const QString APP_ROOT;
extern const QString ASSETS_DIR;
extern const QString CONFIG_DIR;
extern const QString SETTINGS_PATH;
extern const QString LOG_DIR;
extern const QString BIN_DIR;
extern const QString FFMPEG_PATH;
extern const QString FFPROBE_PATH;

QString app_root();

// Creates every folder of the layout that is missing (in the user-folder layout, the user's
// ones, with the shipped kits copied into a kit folder made now); raises kvs::Error when one
// cannot be created.
void ensure_resource_dirs(const ResourceLayout& layout);
void ensure_resource_dirs();

} // namespace kvs
