/*
 * Works out where the program finds its shipped pictures and where it may write settings, logs and
 * tools, then creates those folders. The choice falls on one folder beside the executable when
 * that takes a new file, else on the user's own folders, and an installed copy goes straight to
 * the latter. The answer is computed once and kept; the path constants near the end are built from
 * it during static initialisation, so whatever the decision uses must already be initialised above
 * them. Creating the full folder tree and copying the first kits is a separate, later step that
 * throws on failure.
 */
#include "core/paths.h"

#include "core/errors.h"
#include "core/file_names.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <filesystem>
#include <system_error>

namespace kvs {

namespace {

// Both names are read while the path constants further down are initialised, so they must stay
// defined above those.
const QString PORTABLE_NAME = QStringLiteral("KVS resources");
// Below each of the user's base folders.
const QString USER_NAME = QStringLiteral("korvessa");

QString _executable_dir()
{
    const QString exe = platform::executable_path();
    return QFileInfo(exe).absolutePath();
}

QString _join(const QString& base, const QString& name)
{
    return base + QLatin1Char('/') + name;
}

// Empty when the folder exists (made now, with its parents, if missing) and takes a new file;
// else the system's reason.
QString _write_problem(const QString& folder)
{
    // Checked first, because an empty path means the system gave no location, which deserves its
    // own message.
    if (folder.isEmpty()) {
        return QStringLiteral("the system names no such folder");
    }
    std::error_code error;
    std::filesystem::create_directories(fs_path(folder), error);
    if (error) {
        return platform::system_error_text(error);
    }
    // Creating a real file is the test, since a folder can exist and still refuse new files. The
    // X's become unique characters, and the probe is deleted when it goes out of scope.
    QTemporaryFile probe(_join(folder, QStringLiteral(".kvs-write-test-XXXXXX")));
    if (!probe.open()) {
        return probe.errorString();
    }
    return QString();
}

// The shared data folder of the prefix whose bin folder holds the executable; empty when the
// executable is not part of an install.
QString _installed_data_dir(const QString& app_root)
{
    // Both conditions must hold: the folder name matches and the data folder exists. A portable
    // copy that merely sits in a folder of that name is therefore still treated as portable.
    if (QFileInfo(app_root).fileName() != QLatin1String(KVS_INSTALL_BIN_NAME)) {
        return QString();
    }
    const QString data = QDir::cleanPath(_join(app_root, QStringLiteral(KVS_DATA_FROM_BIN)));
    return QFileInfo(data).isDir() ? data : QString();
}

ResourceLayout _portable(const QString& app_root)
{
    ResourceLayout layout;
    layout.kind = LayoutKind::portable;
    layout.resources_dir = _join(app_root, PORTABLE_NAME);
    layout.assets_dir = _join(layout.resources_dir, QStringLiteral("assets"));
    layout.overlays_dir = _join(layout.assets_dir, QStringLiteral("overlays"));
    layout.config_dir = _join(layout.resources_dir, QStringLiteral("config"));
    layout.log_dir = _join(layout.resources_dir, QStringLiteral("logs"));
    layout.bin_dir = _join(layout.resources_dir, QStringLiteral("bin"));
    layout.build_dir = _join(layout.resources_dir, QStringLiteral("build"));
    return layout;
}

QString _below(const QString& base)
{
    // An empty base stays empty instead of turning into "/korvessa", so _write_problem can report
    // it.
    return base.isEmpty() ? QString() : _join(base, USER_NAME);
}

ResourceLayout _in_user_folders(const UserFolders& user, const QString& shipped_assets)
{
    ResourceLayout layout;
    layout.kind = LayoutKind::user_folders;
    layout.resources_dir = _below(user.data);
    // Assets are read from the shipped copy while overlays live in the user's data folder;
    // shipped_overlays_dir is where ensure_resource_dirs takes the first kits from.
    layout.assets_dir = shipped_assets;
    layout.overlays_dir = _join(layout.resources_dir, QStringLiteral("overlays"));
    layout.config_dir = _below(user.config);
    layout.log_dir = _join(_below(user.state), QStringLiteral("logs"));
    layout.bin_dir = _join(layout.resources_dir, QStringLiteral("bin"));
    layout.build_dir = _join(layout.resources_dir, QStringLiteral("build"));
    layout.shipped_overlays_dir = _join(shipped_assets, QStringLiteral("overlays"));
    return layout;
}

// Bytes and modification time: a read-only shipped picture gives a kit file the user may
// still replace.
void _copy_contents(const QString& source, const QString& destination)
{
    QFile in(source);
    QFile out(destination);
    // When the source does not open, the destination is never opened and so not truncated. That is
    // also how the message picks its error: an open source means the destination failed.
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) {
        throw Error(QStringLiteral("Could not copy %1 to %2: %3")
                        .arg(native_path(source), native_path(destination),
                             in.isOpen() ? out.errorString() : in.errorString()));
    }
    const QByteArray bytes = in.readAll();
    // Writes are buffered, so a full disk may show only at the flush.
    if (out.write(bytes) != bytes.size() || !out.flush()) {
        throw Error(QStringLiteral("Could not copy %1 to %2: %3")
                        .arg(native_path(source), native_path(destination), out.errorString()));
    }
    // Needs the file still open, and comes after the flush so that a later write does not change
    // the time again.
    out.setFileTime(QFileInfo(source).lastModified(), QFileDevice::FileModificationTime);
}

void _make_folder(const QString& path)
{
    if (!QDir().mkpath(path)) {
        throw Error(QStringLiteral("Could not create folder: %1").arg(native_path(path)));
    }
}

} // namespace

ResourceLayout decide_resource_layout(const QString& app_root, const UserFolders& user)
{
    QStringList problems;
    const QString installed_data = _installed_data_dir(app_root);
    // An installed copy never tries the portable folder, even where it could write there.
    if (installed_data.isEmpty()) {
        ResourceLayout portable = _portable(app_root);
        const QString problem = _write_problem(portable.resources_dir);
        if (problem.isEmpty()) {
            return portable;
        }
        // Kept for the final message only; it is dropped if the user folders work.
        problems << native_path(portable.resources_dir) + QStringLiteral(": ") + problem;
    }
    // A copy in a folder the user may not write still brings its pictures and kits.
    const QString shipped = installed_data.isEmpty() ? _join(_join(app_root, PORTABLE_NAME), QStringLiteral("assets"))
                                                     : _join(installed_data, QStringLiteral("assets"));
    ResourceLayout layout = _in_user_folders(user, shipped);
    // A failed portable attempt alone must not make the layout unusable. With one such problem,
    // before is 1; if the settings folder then fails too, the size is 2 and both reasons are
    // reported.
    const qsizetype before = problems.size();
    // Overlays, bin and build lie below resources_dir, so these three folders stand for all that
    // is written.
    for (const QString& folder : {layout.config_dir, layout.resources_dir, layout.log_dir}) {
        if (const QString problem = _write_problem(folder); !problem.isEmpty()) {
            problems << (folder.isEmpty() ? QStringLiteral("(none)") : native_path(folder)) + QStringLiteral(": ")
                    + problem;
        }
    }
    if (problems.size() > before) {
        layout.kind = LayoutKind::unusable;
        layout.problem = problems.join(QLatin1Char('\n'));
    }
    return layout;
}

UserFolders user_folders()
{
    // The generic locations carry no application name; _below adds it.
    return UserFolders{QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                       QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                       platform::user_state_folder()};
}

const ResourceLayout& resource_layout()
{
    // Initialised on the first call only, so a folder that becomes writable later is not noticed
    // until the next start.
    static const ResourceLayout layout = decide_resource_layout(_executable_dir(), user_folders());
    return layout;
}

QString describe_layout(const ResourceLayout& layout)
{
    switch (layout.kind) {
    case LayoutKind::portable:
        return QStringLiteral("resources: portable, %1").arg(native_path(layout.resources_dir));
    case LayoutKind::user_folders:
        return QStringLiteral("resources: user folders, settings %1, data %2, logs %3, shipped assets %4")
            .arg(native_path(layout.config_dir), native_path(layout.resources_dir), native_path(layout.log_dir),
                 native_path(layout.assets_dir));
    case LayoutKind::unusable:
        break;
    }
    return QStringLiteral("resources: none writable");
}

QString kit_folder_text(const ResourceLayout& layout)
{
    if (layout.kind == LayoutKind::portable) {
        // Repeats the text of PORTABLE_NAME, so the two must change together.
        return QStringLiteral("KVS resources/assets/overlays");
    }
    return native_path(layout.overlays_dir);
}

// Defined in one translation unit, in dependency order, so their dynamic initialisation runs
// top to bottom.
const QString APP_ROOT = _executable_dir();
const QString ASSETS_DIR = resource_layout().assets_dir;
const QString CONFIG_DIR = resource_layout().config_dir;
const QString SETTINGS_PATH = _join(CONFIG_DIR, QStringLiteral("settings.json"));
const QString LOG_DIR = resource_layout().log_dir;
const QString BIN_DIR = resource_layout().bin_dir;
const QString FFMPEG_PATH = _join(BIN_DIR, platform::tool_file_name(QStringLiteral("ffmpeg")));
const QString FFPROBE_PATH = _join(BIN_DIR, platform::tool_file_name(QStringLiteral("ffprobe")));

QString app_root()
{
    // Static initialisers in other files must not call this, as the order between files is
    // unspecified.
    return APP_ROOT;
}

void ensure_resource_dirs(const ResourceLayout& layout)
{
    if (layout.kind == LayoutKind::portable) {
        static const char* const relative[] = {
            "",
            "assets/icons/originals",
            "assets/icons/15px",
            "assets/icons/25px",
            "assets/splash",
            "assets/overlays",
            "config",
            "logs",
            "bin",
            "build",
        };
        for (const char* sub : relative) {
            // The empty entry stands for the resources folder itself.
            _make_folder(*sub ? _join(layout.resources_dir, QString::fromLatin1(sub)) : layout.resources_dir);
        }
        return;
    }
    // The install's own folders are read, never written.
    const bool first_kits = !QFileInfo(layout.overlays_dir).isDir();
    for (const QString& folder :
         {layout.resources_dir, layout.overlays_dir, layout.config_dir, layout.log_dir, layout.bin_dir}) {
        // This creates overlays_dir, so first_kits has to be read before the loop.
        _make_folder(folder);
    }
    // Kits are copied only when the overlays folder was missing, so one the user deletes later
    // does not come back.
    if (first_kits && !layout.shipped_overlays_dir.isEmpty()) {
        const QDir shipped(layout.shipped_overlays_dir);
        for (const QString& name : shipped.entryList(QDir::Files, QDir::Name)) {
            _copy_contents(shipped.filePath(name), _join(layout.overlays_dir, name));
        }
    }
}

void ensure_resource_dirs()
{
    ensure_resource_dirs(resource_layout());
}

} // namespace kvs
