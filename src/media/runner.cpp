#include "media/runner.h"

#include "core/file_names.h"
#include "core/numbers.h"
#include "core/resources.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <unordered_set>

namespace kvs {

namespace {

constexpr int IDLE_MS = 50;
constexpr int TERMINATE_GRACE_MS = 3000;
constexpr int REAP_MS = 5000;
// How long leaving the application waits for children still being started, and for the
// killed ones to end, before the unfinished outputs are deleted: a child that got going
// after the deletion could still create its temporary file.
constexpr auto SHUTDOWN_WAIT = std::chrono::milliseconds(500);
constexpr qsizetype FAILURE_TAIL_CHARS = 4000;
// While lines are queued we take one per pass without sleeping; the pipes are still
// drained (and the child's end noticed) every this many lines.
constexpr int LINES_PER_POLL = 64;

// Every child that is running, so that leaving the application can kill them all. It holds
// the platform's handles, not the process objects: those belong to the threads running them.
struct ChildRegistry
{
    std::mutex mutex;
    std::condition_variable changed; // a start has ended, or a child has been reaped
    std::unordered_set<const platform::ChildHandle*> children;
    int starting = 0; // runs between the closing check and the child's registration
    bool closing = false;
    bool quit_hooked = false;
};

ChildRegistry& _registry()
{
    static ChildRegistry registry;
    return registry;
}

bool _closing()
{
    auto& registry = _registry();
    const std::lock_guard lock(registry.mutex);
    return registry.closing;
}

QString _running_line(const QStringList& args)
{
    QStringList shown;
    shown.reserve(args.size());
    for (const QString& arg : args) {
        shown << (arg.contains(QLatin1Char(' ')) ? QLatin1Char('"') + arg + QLatin1Char('"') : arg);
    }
    return QStringLiteral("Running: ") + shown.join(QLatin1Char(' '));
}

// Plain UTF-8: a leading BOM stays U+FEFF, as in the lines given to the log. The whole
// stream at once, so a sequence left unfinished at its very end is invalid like any other.
QString _decoded(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    return decoder.decode(bytes);
}

QString _universal_newlines(QString text)
{
    if (text.contains(QLatin1Char('\r'))) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    return text;
}

QString _rstripped(const QString& line)
{
    qsizetype end = line.size();
    while (end > 0 && line[end - 1].isSpace()) {
        --end;
    }
    return line.left(end);
}

// The last `count` characters, not splitting a surrogate pair.
QString _tail(const QString& text, qsizetype count)
{
    qsizetype start = text.size();
    for (qsizetype taken = 0; start > 0 && taken < count; ++taken) {
        --start;
        if (start > 0 && text[start].isLowSurrogate() && text[start - 1].isHighSurrogate()) {
            --start;
        }
    }
    return text.mid(start);
}

bool _wanted_in_log(const QString& line)
{
    return line.contains(QLatin1String("error"), Qt::CaseInsensitive)
        || line.contains(QLatin1String("frame="), Qt::CaseSensitive);
}

// Standard error as lines while the child runs. Bytes are decoded statefully, so a UTF-8
// sequence split across two reads decodes whole; a CR at the end of a read ends its line at
// once (ffmpeg's status lines end so) and a LF arriving next is taken as the rest of a CRLF.
class LineSplitter
{
public:
    void feed(const QByteArray& bytes) { m_text += m_decoder.decode(bytes); }

    std::optional<QString> next_line()
    {
        if (m_after_cr && m_pos < m_text.size()) {
            if (m_text[m_pos] == QLatin1Char('\n')) {
                ++m_pos;
            }
            m_after_cr = false;
        }
        const QChar* data = m_text.constData();
        // What an earlier call scanned holds no line end: a long unended line is read once.
        for (qsizetype i = std::max(m_pos, m_scanned); i < m_text.size(); ++i) {
            const QChar c = data[i];
            if (c != QLatin1Char('\n') && c != QLatin1Char('\r')) {
                continue;
            }
            QString line = m_text.mid(m_pos, i - m_pos);
            m_pos = i + 1;
            m_scanned = m_pos;
            if (c == QLatin1Char('\r')) {
                if (m_pos < m_text.size()) {
                    if (m_text[m_pos] == QLatin1Char('\n')) {
                        ++m_pos;
                    }
                } else {
                    m_after_cr = true;
                }
            }
            _compact();
            return line;
        }
        m_scanned = m_text.size();
        return std::nullopt;
    }

private:
    void _compact()
    {
        if (m_pos > 65536 && m_pos * 2 > m_text.size()) {
            m_text.remove(0, m_pos);
            m_scanned -= m_pos;
            m_pos = 0;
        }
    }

    QStringDecoder m_decoder{QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom};
    QString m_text;
    qsizetype m_pos = 0;
    qsizetype m_scanned = 0;
    bool m_after_cr = false;
};

// One child process, registered for shutdown while it lives. Started, waited for and killed
// on the thread that runs it; the shutdown reaches it only through its platform handle.
class Child
{
public:
    Child()
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setInputChannelMode(QProcess::ManagedInputChannel);
        m_process.setReadChannel(QProcess::StandardError);
        platform::prepare_child_process(m_process);
    }

    ~Child()
    {
        // Reaped before it leaves the registry: a shutdown waiting for the registry to empty
        // knows the child can write nothing more.
        if (m_process.state() != QProcess::NotRunning) {
            kill();
        }
        if (m_handle) {
            auto& registry = _registry();
            {
                const std::lock_guard lock(registry.mutex);
                registry.children.erase(&*m_handle);
            }
            registry.changed.notify_all();
        }
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    QProcess& process() { return m_process; }

    // Starts the child unless the application is closing. The lock is not held while the
    // system starts the child; a shutdown in that gap is seen when the child is registered,
    // so a shutdown either sees this child or is seen by it, and it waits for the gap to end.
    void start(const QStringList& args)
    {
        auto& registry = _registry();
        {
            const std::lock_guard lock(registry.mutex);
            if (registry.closing) {
                throw MediaError(QStringLiteral("Application is closing."));
            }
            if (!registry.quit_hooked) {
                if (auto* app = QCoreApplication::instance()) {
                    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { shutdown_child_processes(); });
                    registry.quit_hooked = true;
                }
            }
            ++registry.starting;
        }
        const auto started = [&registry](const platform::ChildHandle* handle) {
            bool closing = false;
            {
                const std::lock_guard lock(registry.mutex);
                --registry.starting;
                if (handle) {
                    registry.children.insert(handle);
                }
                closing = registry.closing;
            }
            registry.changed.notify_all();
            return closing;
        };
        m_process.setProgram(args.value(0));
        m_process.setArguments(args.mid(1));
        m_process.start(QIODevice::ReadOnly);
        if (!m_process.waitForStarted(-1)) {
            started(nullptr);
            throw Error(platform::start_error_text(m_process.errorString()));
        }
        m_process.closeWriteChannel();
        m_handle.emplace(m_process.processId());
        if (started(&*m_handle)) {
            // Started in the instant the window closed: the shutdown has already signalled
            // the others and waits for this one to be reaped.
            m_handle->kill();
            throw MediaError(QStringLiteral("Application is closing."));
        }
    }

    // Moves what the process object has read from the pipes into our collections.
    void collect(QByteArray& out, QByteArray& err_raw, LineSplitter& err_lines)
    {
        QByteArray chunk = m_process.readAllStandardOutput();
        if (!chunk.isEmpty()) {
            if (out.isEmpty()) {
                out = std::move(chunk);
            } else {
                out.append(chunk);
            }
        }
        const QByteArray err = m_process.readAllStandardError();
        if (!err.isEmpty()) {
            err_raw.append(err);
            err_lines.feed(err);
        }
    }

    // Terminate, allow the grace period, then kill; at once where no polite request can
    // reach the child.
    void stop()
    {
        if (platform::polite_stop_reaches_child()) {
            m_process.terminate();
            if (m_process.waitForFinished(TERMINATE_GRACE_MS)) {
                return;
            }
        }
        kill();
    }

    void kill()
    {
        if (m_handle) {
            m_handle->kill();
        } else {
            m_process.kill();
        }
        m_process.waitForFinished(REAP_MS);
    }

    int exit_code() const { return platform::child_exit_code(m_process); }

private:
    QProcess m_process;
    std::optional<platform::ChildHandle> m_handle;
};

} // namespace

std::optional<double> status_time_seconds(const QString& line)
{
    if (!line.contains(QLatin1String("time="))) {
        return std::nullopt;
    }
    static const QRegularExpression pattern(QStringLiteral("time=\\s*(-?)(\\d+):(\\d+):(\\d+(?:\\.\\d+)?)"));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const std::optional<double> hours = numbers::parse_finite(match.captured(2));
    const std::optional<double> minutes = numbers::parse_finite(match.captured(3));
    const std::optional<double> seconds = numbers::parse_finite(match.captured(4));
    if (!hours || !minutes || !seconds) {
        return std::nullopt;
    }
    if (!match.captured(1).isEmpty()) {
        return 0.0;
    }
    return *hours * 3600.0 + *minutes * 60.0 + *seconds;
}

std::optional<double> status_fraction(const QString& line, double media_seconds)
{
    if (!(media_seconds > 0.0)) {
        return std::nullopt;
    }
    const std::optional<double> seconds = status_time_seconds(line);
    if (!seconds) {
        return std::nullopt;
    }
    return std::clamp(*seconds / media_seconds, 0.0, 1.0);
}

QStringList ffmpeg_args(std::initializer_list<ToolArg> args)
{
    QStringList list;
    list.reserve(qsizetype(args.size()) + 1);
    list << ResourceLocator().ffmpeg();
    for (const ToolArg& arg : args) {
        if (const auto* text = std::get_if<QString>(&arg)) {
            list << *text;
        } else {
            list << numbers::integer(std::get<long long>(arg));
        }
    }
    return list;
}

RunResult run_process(const QStringList& args, const RunOptions& options)
{
    if (options.log) {
        options.log(_running_line(args));
    }
    QElapsedTimer clock;
    clock.start();

    Child child;
    child.start(args);
    QProcess& process = child.process();

    QByteArray out_raw;
    QByteArray err_raw;
    LineSplitter err_lines;
    int lines_since_poll = 0;
    double reported_fraction = -1.0;

    child.collect(out_raw, err_raw, err_lines);
    for (;;) {
        if (options.cancel && options.cancel->load()) {
            child.stop();
            throw CancelledError();
        }
        if (options.timeout_seconds && clock.elapsed() > qint64(*options.timeout_seconds) * 1000) {
            child.kill();
            throw TimeoutError(
                QStringLiteral("Process timed out after %1 seconds.").arg(numbers::integer(*options.timeout_seconds)));
        }
        const std::optional<QString> line = err_lines.next_line();
        if (line && options.log && _wanted_in_log(*line)) {
            options.log(_rstripped(*line));
        }
        if (line && options.on_fraction) {
            const std::optional<double> fraction = status_fraction(*line, options.media_seconds);
            if (fraction && *fraction > reported_fraction) {
                reported_fraction = *fraction;
                options.on_fraction(*fraction);
            }
        }
        if (process.state() == QProcess::NotRunning) {
            child.collect(out_raw, err_raw, err_lines);
            break;
        }
        if (!line) {
            // Returns early when standard error has news or the child ends; standard output
            // is read along the way so that the child never blocks on a full pipe.
            process.waitForReadyRead(IDLE_MS);
            child.collect(out_raw, err_raw, err_lines);
            lines_since_poll = 0;
        } else if (++lines_since_poll >= LINES_PER_POLL) {
            process.waitForFinished(0);
            child.collect(out_raw, err_raw, err_lines);
            lines_since_poll = 0;
        }
    }

    const int code = child.exit_code();
    if (code != 0 && _closing()) {
        // Killed by the shutdown, not a failure of the command.
        throw MediaError(QStringLiteral("Application is closing."));
    }
    QString stderr_text = _universal_newlines(_decoded(err_raw));
    if (code != 0) {
        if (options.log) {
            options.log(_tail(stderr_text, FAILURE_TAIL_CHARS));
        }
        throw MediaError(QStringLiteral("Command failed with exit code %1.").arg(numbers::integer(code)));
    }
    QString stdout_text = _universal_newlines(_decoded(out_raw));
    out_raw = QByteArray();
    return RunResult{args, code, std::move(stdout_text), std::move(stderr_text)};
}

QStringList output_args(const QString& temporary_path, const QString& final_path)
{
    static const QHash<QString, QString> muxers{
        {QStringLiteral("mp4"), QStringLiteral("mp4")},
        {QStringLiteral("m4v"), QStringLiteral("mp4")},
        {QStringLiteral("mov"), QStringLiteral("mov")},
        {QStringLiteral("mkv"), QStringLiteral("matroska")},
        {QStringLiteral("webm"), QStringLiteral("webm")},
        {QStringLiteral("avi"), QStringLiteral("avi")},
        {QStringLiteral("flv"), QStringLiteral("flv")},
        {QStringLiteral("ts"), QStringLiteral("mpegts")},
        {QStringLiteral("mts"), QStringLiteral("mpegts")},
        {QStringLiteral("m2ts"), QStringLiteral("mpegts")},
        {QStringLiteral("mpg"), QStringLiteral("mpeg")},
        {QStringLiteral("mpeg"), QStringLiteral("mpeg")},
        {QStringLiteral("wmv"), QStringLiteral("asf")},
        {QStringLiteral("asf"), QStringLiteral("asf")},
        {QStringLiteral("3gp"), QStringLiteral("3gp")},
        {QStringLiteral("ogv"), QStringLiteral("ogg")},
        {QStringLiteral("gif"), QStringLiteral("gif")},
        // image2 writes JPEG unless told otherwise: right for these two only.
        {QStringLiteral("jpg"), QStringLiteral("image2")},
        {QStringLiteral("jpeg"), QStringLiteral("image2")},
    };
    const QString suffix = split_file_name(QFileInfo(final_path).fileName()).second.mid(1).toLower();
    const auto muxer = muxers.constFind(suffix);
    if (muxer == muxers.constEnd()) {
        throw MediaError(QStringLiteral("No container is known for %1.").arg(QDir::toNativeSeparators(final_path)));
    }
    return {QStringLiteral("-f"), *muxer, QDir::toNativeSeparators(temporary_path)};
}

void shutdown_child_processes()
{
    auto& registry = _registry();
    std::unique_lock lock(registry.mutex);
    registry.closing = true;
    for (const platform::ChildHandle* child : registry.children) {
        // Only the signal is sent here; the run that owns the child reaps it.
        child->kill();
    }
    // Children still being started kill themselves as they register. Bounded: a run whose
    // thread waits on this one cannot reap its child until the shutdown returns.
    registry.changed.wait_for(lock, SHUTDOWN_WAIT,
                              [&registry] { return registry.starting == 0 && registry.children.empty(); });
}

} // namespace kvs
