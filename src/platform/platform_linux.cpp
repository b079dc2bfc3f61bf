#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <dirent.h>
#include <fontconfig/fontconfig.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace kvs::platform {

QString executable_path()
{
    char buffer[PATH_MAX + 1];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (length <= 0) {
        return QString();
    }
    return QString::fromLocal8Bit(buffer, int(length));
}

QString user_state_folder()
{
    // The base directory rules: a relative value is to be ignored.
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!state.isEmpty() && QDir::isAbsolutePath(state)) {
        return QDir::cleanPath(state);
    }
    return QDir::homePath() + QStringLiteral("/.local/state");
}

QString system_error_text(const std::error_code& error)
{
    return QString::fromLocal8Bit(error.message());
}

const char* line_end()
{
    return "\n";
}

bool sync_to_disk(int fd)
{
    return ::fdatasync(fd) == 0;
}

QString tool_file_name(const QString& tool)
{
    return tool;
}

std::optional<qint64> available_memory_bytes()
{
    QFile file(QStringLiteral("/proc/meminfo"));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // "MemAvailable:   12345678 kB"
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("MemAvailable:")) {
            bool ok = false;
            const qint64 kib = line.mid(13).trimmed().split(' ').value(0).toLongLong(&ok);
            if (ok && kib > 0) {
                return kib * 1024;
            }
        }
    }
    return std::nullopt;
}

std::optional<QString> tool_fallback_path(const QString&)
{
    return std::nullopt;
}

QString search_path_tool(const QString& tool)
{
    // Qt starts a bare name from PATH alone, so the name itself keeps the command line short.
    return tool;
}

std::FILE* open_log_file(const QString& path, bool truncate)
{
    // "e": closed on exec, so no tool the application starts holds its logs open.
    return std::fopen(QFile::encodeName(path).constData(), truncate ? "wbe" : "abe");
}

void prepare_child_process(QProcess& process)
{
    const pid_t parent = ::getpid();
    // Runs in the child between fork and exec: async-signal-safe calls only. The signal
    // comes when the starting thread ends, which the runner outlives the child on anyway.
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent died before the request was in place: nobody would send it now.
        if (::getppid() != parent) {
            ::_exit(127);
        }
    });
}

ChildHandle::ChildHandle(qint64 pid)
    : m_pid(pid)
    , m_handle(::syscall(SYS_pidfd_open, pid_t(pid), 0))
{
}

ChildHandle::~ChildHandle()
{
    if (m_handle >= 0) {
        ::close(int(m_handle));
    }
}

void ChildHandle::kill() const
{
    if (m_handle >= 0) {
        ::syscall(SYS_pidfd_send_signal, int(m_handle), SIGKILL, nullptr, 0);
    } else if (m_pid > 0) {
        // Kernels before 5.3: the id, which stays ours until the runner reaps the child.
        ::kill(pid_t(m_pid), SIGKILL);
    }
}

bool is_terminal(std::FILE* stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

bool polite_stop_reaches_child()
{
    return true;
}

int child_exit_code(const QProcess& process)
{
    // Qt reports the signal number as the exit code of a crashed child.
    if (process.exitStatus() == QProcess::CrashExit) {
        return -process.exitCode();
    }
    return process.exitCode();
}

bool style_draws_check_boxes()
{
    return false;
}

QString title_font_path()
{
    // Whatever the system substitutes for the family (a serif such as DejaVu Serif).
    if (!FcInit()) {
        return QString();
    }
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) {
        return QString();
    }
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("Times New Roman"));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);

    QString path;
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
            path = QString::fromUtf8(reinterpret_cast<const char*>(file));
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return path;
}

namespace {

// Bytes as text: each valid UTF-8 sequence decoded, every other byte written as "\xHH".
QString _escaped_name(const QByteArray& bytes)
{
    QString text;
    for (qsizetype at = 0; at < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        const qsizetype length = lead < 0x80 ? 1
            : lead >= 0xC2 && lead <= 0xDF   ? 2
            : lead >= 0xE0 && lead <= 0xEF   ? 3
            : lead >= 0xF0 && lead <= 0xF4   ? 4
                                             : 0;
        const QByteArray sequence = bytes.mid(at, length);
        if (length > 0 && sequence.size() == length && QString::fromUtf8(sequence).toUtf8() == sequence) {
            text += QString::fromUtf8(sequence);
            at += length;
        } else {
            text += QStringLiteral("\\x%1").arg(lead, 2, 16, QLatin1Char('0'));
            ++at;
        }
    }
    return text;
}

} // namespace

QStringList undecodable_file_names(const QString& folder)
{
    QStringList names;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (QString::fromUtf8(name).toUtf8() == name) {
            continue;
        }
        struct stat status = {};
        if (::fstatat(::dirfd(dir), entry->d_name, &status, 0) == 0 && S_ISREG(status.st_mode)) {
            names << _escaped_name(name);
        }
    }
    ::closedir(dir);
    names.sort();
    return names;
}

QString current_thread_name()
{
    char name[64] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) {
        return QString();
    }
    return QString::fromUtf8(name);
}

} // namespace kvs::platform
