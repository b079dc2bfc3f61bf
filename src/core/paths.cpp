#include "core/paths.h"

#include "core/errors.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>

namespace kvs {

namespace {

QString _executable_dir()
{
    const QString exe = platform::executable_path();
    return QFileInfo(exe).absolutePath();
}

QString _join(const QString& base, const QString& name)
{
    return base + QLatin1Char('/') + name;
}

} // namespace

// Defined in one translation unit, in dependency order, so their dynamic initialisation runs
// top to bottom.
const QString APP_ROOT = _executable_dir();
const QString RESOURCES_DIR = _join(APP_ROOT, QStringLiteral("KVS resources"));
const QString SRC_DIR = _join(RESOURCES_DIR, QStringLiteral("src"));
const QString ASSETS_DIR = _join(RESOURCES_DIR, QStringLiteral("assets"));
const QString CONFIG_DIR = _join(RESOURCES_DIR, QStringLiteral("config"));
const QString SETTINGS_PATH = _join(CONFIG_DIR, QStringLiteral("settings.json"));
const QString LOG_DIR = _join(RESOURCES_DIR, QStringLiteral("logs"));
const QString BIN_DIR = _join(RESOURCES_DIR, QStringLiteral("bin"));
const QString FFMPEG_PATH = _join(BIN_DIR, platform::tool_file_name(QStringLiteral("ffmpeg")));
const QString FFPROBE_PATH = _join(BIN_DIR, platform::tool_file_name(QStringLiteral("ffprobe")));
const QString BUILD_DIR = _join(RESOURCES_DIR, QStringLiteral("build"));

QString app_root()
{
    return APP_ROOT;
}

void ensure_resource_dirs()
{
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
        const QString path = *sub ? _join(RESOURCES_DIR, QString::fromLatin1(sub)) : RESOURCES_DIR;
        if (!QDir().mkpath(path)) {
            throw Error(QStringLiteral("Could not create folder: %1").arg(QDir::toNativeSeparators(path)));
        }
    }
}

} // namespace kvs
