#include "support/build_paths.h"

#include <QCoreApplication>
#include <QDir>

#include <utility>

// The paths are not compiled in: a test's objects then name no folder of the checkout, and a
// compiler cache filled from one checkout serves another elsewhere. Every test executable lies
// at the same depth of the build (tests/<name>/), so each path is known relative to it; they are
// put into the environment when the test starts, which its child processes inherit, also a copy
// of the test run from another folder. A variable already set is kept.

namespace {

constexpr std::pair<const char*, const char*> BUILD_PATHS[] = {
    {"KVS_FAKE_TOOL", KVS_FAKE_TOOL_FROM_TEST}, {"KVS_PART_HOLDER", KVS_PART_HOLDER_FROM_TEST},
    {"KVS_APP_EXE", KVS_APP_EXE_FROM_TEST},     {"KVS_CLI_EXE", KVS_CLI_EXE_FROM_TEST},
    {"KVS_ART_DIR", KVS_ART_DIR_FROM_TEST},     {"KVS_BUILD_DIR", KVS_BUILD_DIR_FROM_TEST},
};

void _set_build_paths()
{
    const QDir here(QCoreApplication::applicationDirPath());
    for (const auto& [variable, relative] : BUILD_PATHS) {
        if (qEnvironmentVariableIsEmpty(variable)) {
            qputenv(variable, QDir::cleanPath(here.absoluteFilePath(QString::fromUtf8(relative))).toUtf8());
        }
    }
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(_set_build_paths)

namespace kvs::test {

QString fake_tool()
{
    return qEnvironmentVariable("KVS_FAKE_TOOL");
}

QString part_holder()
{
    return qEnvironmentVariable("KVS_PART_HOLDER");
}

QString app_executable()
{
    return qEnvironmentVariable("KVS_APP_EXE");
}

QString cli_build()
{
    return qEnvironmentVariable("KVS_CLI_EXE");
}

QString art_dir()
{
    return qEnvironmentVariable("KVS_ART_DIR");
}

QString build_dir()
{
    return qEnvironmentVariable("KVS_BUILD_DIR");
}

} // namespace kvs::test
