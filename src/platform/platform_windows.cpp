#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

// The system headers after windows.h take their types from it.
#include <windows.h>

#include <io.h>
#include <share.h>

#include <cstdio>
#include <iterator>
#include <string>

namespace kvs::platform {

namespace {

// Every child joins this job; the system closes the handle when the application ends in any
// way, and closing it kills what is still in the job.
HANDLE _kill_on_close_job()
{
    static const HANDLE job = [] {
        HANDLE created = CreateJobObjectW(nullptr, nullptr);
        if (created) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            if (!SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
                CloseHandle(created);
                created = nullptr;
            }
        }
        return created;
    }();
    return job;
}

} // namespace

QString executable_path()
{
    wchar_t buffer[32768];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
    const QString path = QString::fromWCharArray(buffer, int(length));
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

QString user_state_folder()
{
    // The per-user local AppData folder, where settings and brand kits go too.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString system_error_text(const std::error_code& error)
{
    if (error.category() == std::system_category()) {
        wchar_t* buffer = nullptr;
        const DWORD length =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, DWORD(error.value()), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
        if (length && buffer) {
            const QString text = QString::fromWCharArray(buffer, int(length)).trimmed();
            LocalFree(buffer);
            return text;
        }
    }
    // The C runtime's texts are in the ANSI code page, which is Qt's local 8-bit encoding here.
    return QString::fromLocal8Bit(error.message());
}

const char* line_end()
{
    return "\r\n";
}

bool sync_to_disk(int fd)
{
    // FlushFileBuffers on the descriptor's handle.
    return ::_commit(fd) == 0;
}

QString tool_file_name(const QString& tool)
{
    return tool + QStringLiteral(".exe");
}

std::optional<qint64> available_memory_bytes()
{
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) {
        return std::nullopt;
    }
    return qint64(status.ullAvailPhys);
}

std::optional<QString> tool_fallback_path(const QString& tool)
{
    return QStringLiteral("C:\\ffmpeg\\bin\\") + tool + QStringLiteral(".exe");
}

QString search_path_tool(const QString& tool)
{
    // CreateProcess would try the application's folder and the current folder before PATH,
    // where anyone may have left a file of that name.
    const QString found = QStandardPaths::findExecutable(tool_file_name(tool));
    return found.isEmpty() ? tool : QDir::toNativeSeparators(found);
}

std::FILE* open_log_file(const QString& path, bool truncate)
{
    // The narrow fopen goes through the ANSI code page, which cannot name every folder.
    // Shared for reading and writing as the logs have always been opened; "N": not inherited
    // by the tools the application starts.
    const std::wstring wide = QDir::toNativeSeparators(path).toStdWString();
    return _wfsopen(wide.c_str(), truncate ? L"wbN" : L"abN", _SH_DENYNO);
}

void prepare_child_process(QProcess& process)
{
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
}

ChildHandle::ChildHandle(qint64 pid)
    : m_pid(pid)
{
    HANDLE process =
        OpenProcess(PROCESS_TERMINATE | PROCESS_SET_QUOTA | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process) {
        return;
    }
    m_handle = reinterpret_cast<std::intptr_t>(process);
    if (HANDLE job = _kill_on_close_job()) {
        // Nested jobs (Windows 8 on) let this work inside a job of the caller's too.
        AssignProcessToJobObject(job, process);
    }
}

ChildHandle::~ChildHandle()
{
    if (m_handle != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    }
}

void ChildHandle::kill() const
{
    if (m_handle != -1) {
        // The handle keeps the process object, so its id cannot have passed to another.
        TerminateProcess(reinterpret_cast<HANDLE>(m_handle), 1);
    }
}

bool is_terminal(std::FILE* stream)
{
    return ::_isatty(::_fileno(stream)) != 0;
}

bool polite_stop_reaches_child()
{
    return false;
}

int child_exit_code(const QProcess& process)
{
    return process.exitCode();
}

bool style_draws_check_boxes()
{
    return true;
}

QString title_font_path()
{
    return QStringLiteral("C:/Windows/Fonts/times.ttf");
}

QString current_thread_name()
{
    // GetThreadDescription exists from Windows 10 1607 on; look it up rather than require it.
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    static const auto get_description = reinterpret_cast<GetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    if (!get_description) {
        return QString();
    }
    PWSTR description = nullptr;
    if (FAILED(get_description(GetCurrentThread(), &description)) || !description) {
        return QString();
    }
    const QString name = QString::fromWCharArray(description);
    LocalFree(description);
    return name;
}

QStringList undecodable_file_names(const QString&)
{
    return {};
}

} // namespace kvs::platform
