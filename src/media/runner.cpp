#include "media/runner.h"

#include "core/numbers.h"
#include "core/resources.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringDecoder>

#include <mutex>
#include <unordered_set>

namespace kvs {

namespace {

constexpr int IDLE_MS = 50;
constexpr int TERMINATE_GRACE_MS = 3000;
constexpr int REAP_MS = 5000;
constexpr qsizetype FAILURE_TAIL_CHARS = 4000;
// While lines are queued we take one per pass without sleeping; the pipes are still
// drained (and the child's end noticed) every this many lines.
constexpr int LINES_PER_POLL = 64;

// Every child that is running, so that leaving the application can kill them all.
struct _ChildRegistry
{
    std::mutex mutex;
    std::unordered_set<QProcess*> children;
    bool closing = false;
    bool quit_hooked = false;
};

_ChildRegistry& _registry()
{
    static _ChildRegistry registry;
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

// Plain UTF-8: a leading BOM stays U+FEFF, as in the lines given to the log.
QString _decoded(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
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
class _LineSplitter
{
public:
    void feed(const QByteArray& bytes)
    {
        m_text += m_decoder.decode(bytes);
    }

    std::optional<QString> next_line()
    {
        if (m_after_cr && m_pos < m_text.size()) {
            if (m_text[m_pos] == QLatin1Char('\n')) {
                ++m_pos;
            }
            m_after_cr = false;
        }
        const QChar* data = m_text.constData();
        for (qsizetype i = m_pos; i < m_text.size(); ++i) {
            const QChar c = data[i];
            if (c != QLatin1Char('\n') && c != QLatin1Char('\r')) {
                continue;
            }
            QString line = m_text.mid(m_pos, i - m_pos);
            m_pos = i + 1;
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
        return std::nullopt;
    }

private:
    void _compact()
    {
        if (m_pos > 65536 && m_pos * 2 > m_text.size()) {
            m_text.remove(0, m_pos);
            m_pos = 0;
        }
    }

    QStringDecoder m_decoder{QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom};
    QString m_text;
    qsizetype m_pos = 0;
    bool m_after_cr = false;
};

// One child process, registered for shutdown while it lives.
class _Child
{
public:
    _Child()
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setInputChannelMode(QProcess::ManagedInputChannel);
        m_process.setReadChannel(QProcess::StandardError);
        platform::prepare_child_process(m_process);
    }

    ~_Child()
    {
        {
            auto& registry = _registry();
            const std::lock_guard lock(registry.mutex);
            registry.children.erase(&m_process);
        }
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(REAP_MS);
        }
    }

    _Child(const _Child&) = delete;
    _Child& operator=(const _Child&) = delete;

    QProcess& process() { return m_process; }

    // Starts the child unless the application is closing. Holding the registry lock across
    // the start means a shutdown either sees this child or is seen by it.
    void start(const QStringList& args)
    {
        auto& registry = _registry();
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
        m_process.setProgram(args.value(0));
        m_process.setArguments(args.mid(1));
        m_process.start(QIODevice::ReadOnly);
        if (!m_process.waitForStarted(-1)) {
            throw Error(_start_error());
        }
        m_process.closeWriteChannel();
        registry.children.insert(&m_process);
    }

    // Moves what the process object has read from the pipes into our collections.
    void collect(QByteArray& out, QByteArray& err_raw, _LineSplitter& err_lines)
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

    // Terminate, allow the grace period, then kill.
    void stop()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(TERMINATE_GRACE_MS)) {
            m_process.kill();
            m_process.waitForFinished(REAP_MS);
        }
    }

    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(REAP_MS);
    }

    int exit_code() const
    {
        return platform::child_exit_code(m_process);
    }

private:
    QString _start_error() const
    {
        // Qt prefixes the failing call ("execvp: No such file or directory"); the user
        // reads the system's description.
        QString text = m_process.errorString();
        const qsizetype colon = text.indexOf(QStringLiteral(": "));
        if (colon > 0 && !text.left(colon).contains(QLatin1Char(' '))) {
            text = text.mid(colon + 2);
        }
        return text;
    }

    QProcess m_process;
};

} // namespace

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

    _Child child;
    child.start(args);
    QProcess& process = child.process();

    QByteArray out_raw;
    QByteArray err_raw;
    _LineSplitter err_lines;
    int lines_since_poll = 0;

    child.collect(out_raw, err_raw, err_lines);
    for (;;) {
        if (options.cancel && options.cancel->load()) {
            child.stop();
            throw CancelledError();
        }
        if (options.timeout_seconds && clock.elapsed() > qint64(*options.timeout_seconds) * 1000) {
            child.kill();
            throw MediaError(QStringLiteral("Process timed out after %1 seconds.")
                                 .arg(numbers::integer(*options.timeout_seconds)));
        }
        const std::optional<QString> line = err_lines.next_line();
        if (line && options.log && _wanted_in_log(*line)) {
            options.log(_rstripped(*line));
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

void shutdown_child_processes()
{
    auto& registry = _registry();
    const std::lock_guard lock(registry.mutex);
    registry.closing = true;
    for (QProcess* process : registry.children) {
        // Only the signal is sent here; the run that owns the child reaps it.
        process->kill();
    }
}

} // namespace kvs
