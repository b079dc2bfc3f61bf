/*
 * Builds the program's file paths by joining fixed names to ASSETS_DIR; the overlays folder comes
 * from resource_layout() instead, since kits can lie apart from the shipped assets. The two tool
 * getters go through _find_tool, which looks at the disk.
 */
#include "core/resources.h"

#include "core/paths.h"
#include "platform/platform.h"

#include <QFileInfo>

namespace kvs {

namespace {

QString _find_tool(const QString& preferred, const QString& tool)
{
    // isFile() is false for a folder of that name, which therefore does not end the search.
    if (QFileInfo(preferred).isFile()) {
        return preferred;
    }
    // The platform may offer no fallback, and one it does offer counts only if the file is there;
    // otherwise the search-path answer is returned unchecked.
    if (const auto fallback = platform::tool_fallback_path(tool); fallback && QFileInfo(*fallback).isFile()) {
        return *fallback;
    }
    return platform::search_path_tool(tool);
}

} // namespace

QString ResourceLocator::icon_originals_dir() const
{
    return ASSETS_DIR + QStringLiteral("/icons/originals");
}

QString ResourceLocator::icon_15px_dir() const
{
    return ASSETS_DIR + QStringLiteral("/icons/15px");
}

QString ResourceLocator::icon_25px_dir() const
{
    return ASSETS_DIR + QStringLiteral("/icons/25px");
}

QString ResourceLocator::splash_dir() const
{
    return ASSETS_DIR + QStringLiteral("/splash");
}

QString ResourceLocator::splash_image() const
{
    return splash_dir() + QStringLiteral("/korvessa-splash.png");
}

QString ResourceLocator::overlays_dir() const
{
    return resource_layout().overlays_dir;
}

QString ResourceLocator::app_icon_dir() const
{
    return ASSETS_DIR + QStringLiteral("/icons/app");
}

QString ResourceLocator::app_icon(int size) const
{
    return app_icon_dir() + QStringLiteral("/korvessa_%1.png").arg(size);
}

QString ResourceLocator::icon_15px(const QString& file_name) const
{
    return icon_15px_dir() + QLatin1Char('/') + file_name;
}

QString ResourceLocator::icon_25px(const QString& file_name) const
{
    return icon_25px_dir() + QLatin1Char('/') + file_name;
}

QString ResourceLocator::ffmpeg() const
{
    return _find_tool(FFMPEG_PATH, QStringLiteral("ffmpeg"));
}

QString ResourceLocator::ffprobe() const
{
    return _find_tool(FFPROBE_PATH, QStringLiteral("ffprobe"));
}

} // namespace kvs
