#include "platform/platform.h"

#include <QFileInfo>
#include <QProcess>

#ifdef Q_OS_WIN
#include <windows.h>

#include <iterator>
#else
#include <climits>
#include <unistd.h>
#endif

namespace kvs::platform {

QString executable_path()
{
#ifdef Q_OS_WIN
    wchar_t buffer[32768];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
    const QString path = QString::fromWCharArray(buffer, int(length));
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
#else
    char buffer[PATH_MAX + 1];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (length <= 0) {
        return QString();
    }
    return QString::fromLocal8Bit(buffer, int(length));
#endif
}

const char* line_end()
{
#ifdef Q_OS_WIN
    return "\r\n";
#else
    return "\n";
#endif
}

QString tool_file_name(const QString& tool)
{
#ifdef Q_OS_WIN
    return tool + QStringLiteral(".exe");
#else
    return tool;
#endif
}

std::optional<QString> tool_fallback_path(const QString& tool)
{
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\ffmpeg\\bin\\") + tool + QStringLiteral(".exe");
#else
    Q_UNUSED(tool);
    return std::nullopt;
#endif
}

void prepare_child_process(QProcess& process)
{
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        args->flags |= CREATE_NO_WINDOW;
    });
#else
    Q_UNUSED(process);
#endif
}

int child_exit_code(const QProcess& process)
{
#ifdef Q_OS_WIN
    return process.exitCode();
#else
    // Qt reports the signal number as the exit code of a crashed child.
    if (process.exitStatus() == QProcess::CrashExit) {
        return -process.exitCode();
    }
    return process.exitCode();
#endif
}

} // namespace kvs::platform
