/*
 * Turns a command line into the jobs of one workflow, runs them on a worker thread and maps the
 * outcome to an exit status. run_command_line checks the folders and catches what escapes; _main
 * finds the workflow, lets _set_up fill the parser and _prepare build the jobs, and only then
 * opens the log and calls _run. While the worker runs the jobs, the main thread sits in the event
 * loop and ticks the reporter. The two threads share the reporter and the cancel flag.
 */
#include "cli/command_line.h"

#include "cli/reporter.h"
#include "cli/workflows.h"
#include "core/config.h"
#include "core/crash_capture.h"
#include "core/errors.h"
#include "core/logging_setup.h"
#include "core/output_tracker.h"
#include "core/paths.h"
#include "core/picture_limits.h"
#include "core/private_temp.h"
#include "media/runner.h"
#include "platform/platform.h"
#include "tabs/tab_options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <QTimer>

#include <spdlog/spdlog.h>

#include <cstdio>
#include <exception>
#include <memory>

namespace kvs::cli {

namespace {

const QString PROGRAM = QStringLiteral("korvessa-cli");

// Writes UTF-8 whatever the locale, counting bytes rather than characters, and flushes at once so
// that text sent to the two streams keeps its order.
void _print(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

QString _general_help()
{
    QString text = QStringLiteral("Usage: %1 WORKFLOW [OPTIONS] [PATH...]\n\n"
                                  "Runs one of Korvessa's workflows without a window: the same work, options and "
                                  "outputs as its page.\n\nWorkflows:\n")
                       .arg(PROGRAM);
    // Names are padded to 20 characters and nothing else separates the columns: a name of 7 gets
    // 13 spaces, while one of 20 or more would touch its summary.
    for (const Workflow& workflow : workflows()) {
        text += QStringLiteral("  %1%2\n").arg(workflow.name.leftJustified(20), workflow.summary);
    }
    text += QStringLiteral(
                "\nOptions of every workflow:\n"
                "  --settings FILE     Start from the workflow's section of this settings file instead of the "
                "defaults.\n"
                "  --json              One JSON object a line on standard output: progress, log, output, done or "
                "failed.\n"
                "  --log FILE          Write the session log to FILE instead of the logs folder.\n"
                "  -h, --help          The workflow's options, with their defaults and ranges.\n\n"
                "Exit status: 0 success, 1 the workflow failed, 2 a usage error, 130 interrupted (SIGINT or SIGTERM "
                "stop the run as Stop does in the window).\n\n"
                "Run '%1 WORKFLOW --help' for a workflow's options.\n")
                .arg(PROGRAM);
    return text;
}

// Returns the status so that a caller can print and leave in one statement. The hint names the
// workflow's own help once a workflow is known, and the general help before that.
int _usage_error(const QString& message, const QString& workflow = QString())
{
    const QString help = workflow.isEmpty() ? PROGRAM + QStringLiteral(" --help")
                                            : PROGRAM + QLatin1Char(' ') + workflow + QStringLiteral(" --help");
    // All three texts go into one arg call, so a "%1" typed by the user inside the message is not
    // replaced in turn.
    _print(stderr, QStringLiteral("%1: %2\nTry '%3'.\n").arg(PROGRAM, message, help));
    return EXIT_USAGE;
}

// Matches the exact name, case included. The result points into the list that workflows() returns,
// so that list must outlive it.
const Workflow* _find(const QString& name)
{
    for (const Workflow& workflow : workflows()) {
        if (workflow.name == name) {
            return &workflow;
        }
    }
    return nullptr;
}

// The parser of one workflow's command line, and the options it holds.
struct Parser
{
    QCommandLineParser parser;
    std::unique_ptr<Command> command;
    std::vector<OptionEntry> options;
};

// An empty value_name marks a switch, which is registered twice: "loop" would give --loop and
// --no-loop. The second form makes it possible to turn off what the settings file turned on.
void _add(QCommandLineParser& parser, const OptionEntry& option)
{
    if (option.value_name.isEmpty()) {
        parser.addOption(QCommandLineOption(option.name, option_description(option)));
        parser.addOption(QCommandLineOption(QStringLiteral("no-") + option.name,
                                            QStringLiteral("Turns --%1 off.").arg(option.name)));
    } else {
        parser.addOption(QCommandLineOption(option.name, option_description(option), option.value_name));
    }
}

void _set_up(Parser& out, const Workflow& workflow)
{
    QCommandLineParser& parser = out.parser;
    // With this mode -json is read as --json, not as the four short options j, s, o and n.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(workflow.summary);
    // Two names of one option, so asking isSet for "help" also answers for -h.
    parser.addOption(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("These options, with their defaults and ranges.")));
    parser.addOption(QCommandLineOption(QStringLiteral("settings"),
                                        QStringLiteral("Start from the '%1' section of this settings file instead of "
                                                       "the defaults.")
                                            .arg(workflow.section),
                                        QStringLiteral("FILE")));
    parser.addOption(QCommandLineOption(
        QStringLiteral("json"),
        QStringLiteral("One JSON object a line on standard output: progress, log, output, done or failed.")));
    parser.addOption(QCommandLineOption(QStringLiteral("log"),
                                        QStringLiteral("Write the session log to FILE instead of the logs folder."),
                                        QStringLiteral("FILE")));
    // The command supplies the option list, so it has to exist first. A help request ends without
    // start() being called on it.
    out.command = workflow.make();
    out.options = out.command->options();
    for (const OptionEntry& option : out.options) {
        _add(parser, option);
    }
    // Serves the help text only: the parser does not check how many paths are given.
    parser.addPositionalArgument(QStringLiteral("paths"), workflow.paths_help, workflow.paths_syntax);
}

// Swaps the first line of Qt's help text, which names the executable but not the workflow, for one
// that names both. The rest is taken from the first line break on, so the break itself is kept.
QString _workflow_help(Parser& parser, const Workflow& workflow)
{
    QString text = parser.parser.helpText();
    const qsizetype end = text.indexOf(u'\n');
    const QString usage =
        QStringLiteral("Usage: %1 %2 [options] %3").arg(PROGRAM, workflow.name, workflow.paths_syntax);
    return usage + text.mid(end);
}

// The text of an option as given, a switch as "true" or "false"; nothing when not given.
std::optional<QString> _given(const QCommandLineParser& parser, const OptionEntry& option)
{
    if (!option.value_name.isEmpty()) {
        if (!parser.isSet(option.name)) {
            return std::nullopt;
        }
        // value() would quietly return the last of several, hence the count. The list cannot be
        // empty here, since isSet was true.
        const QStringList values = parser.values(option.name);
        if (values.size() > 1) {
            throw UsageError(QStringLiteral("--%1 is given more than once").arg(option.name));
        }
        return values.constFirst();
    }
    const bool on = parser.isSet(option.name);
    const bool off = parser.isSet(QStringLiteral("no-") + option.name);
    // The two forms are separate options to the parser, which no longer tells here which came
    // last, so the pair is refused. Repeating the same form is accepted.
    if (on && off) {
        throw UsageError(QStringLiteral("--%1 and --no-%1 are both given").arg(option.name));
    }
    // Lets the value loaded by start() stand.
    if (!on && !off) {
        return std::nullopt;
    }
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

// Layers the values: start() loads the settings section or the defaults, the options given are
// applied over it, and prepare() turns the result into jobs. start() must come first, or it would
// overwrite the options. Options are applied in the order of the option list, not in the order
// typed.
std::vector<Job> _prepare(Parser& parser, const Workflow& workflow)
{
    const QCommandLineParser& line = parser.parser;
    if (line.isSet(QStringLiteral("settings"))) {
        const QString file = line.value(QStringLiteral("settings"));
        SettingsSection section;
        try {
            section = read_section(file, workflow.section);
        } catch (const Error& error) {
            throw UsageError(QStringLiteral("--settings: %1").arg(error_message(error)));
        }
        try {
            // A UsageError passes through unchanged; another Error is rewrapped with the
            // --settings prefix, so the caller reports it as a usage error too.
            parser.command->start(section);
        } catch (const UsageError&) {
            throw;
        } catch (const Error& error) {
            throw UsageError(QStringLiteral("--settings: %1").arg(error_message(error)));
        }
    } else {
        parser.command->start(default_section(workflow.section));
    }
    Request request;
    for (const OptionEntry& option : parser.options) {
        if (const std::optional<QString> text = _given(line, option)) {
            if (option.apply) {
                option.apply(*text);
            }
            // Recorded even when the option has no apply function, so prepare() sees each option
            // that was given.
            request.values.insert(option.name, *text);
        }
    }
    request.paths = line.positionalArguments();
    return parser.command->prepare(request);
}

// Runs the jobs in turn on a worker thread while this thread answers the ending signals.
int _run(const std::vector<Job>& jobs, Reporter& reporter)
{
    // Shared ownership, because the handler keeps its own copy and may outlive this call.
    auto cancel = std::make_shared<CancelFlag>(false);
    // SIGINT and SIGTERM are the page's Stop: the runner ends the child, the run cleans up.
    platform::install_close_request_handler([cancel] { cancel->store(true); });
    // The callback refers to the caller's reporter, so it is taken out again before this function
    // returns.
    watch_commits([&reporter](const QString& path) { reporter.output(path); });

    // Written by the worker and read here only after wait(), so it needs no lock.
    int code = EXIT_OK;
    const LogFn log = reporter.log_fn();
    const ProgressFn progress = reporter.progress_fn();
    QThread* worker = QThread::create([&] {
        run_guarded_thread_body([&] {
            code = EXIT_FAILED; // until the jobs end one way or another
            QString last;
            for (const Job& job : jobs) {
                try {
                    last = job(*cancel, log, progress);
                    // A job may return normally although a stop was requested meanwhile; this
                    // still counts as interrupted and keeps the next job from starting.
                    throw_if_cancelled(*cancel);
                } catch (const UsageError& error) {
                    // Found wrong only once the input was read (a frame past the video's end).
                    reporter.failed(error_message(error));
                    code = EXIT_USAGE;
                    return;
                } catch (const std::exception& error) {
                    // Once a stop was requested, an exception is taken as its result: it is
                    // reported without an error report and gives EXIT_INTERRUPTED.
                    const bool stopped = cancel->load();
                    reporter.failed(error_message(error), stopped ? QString() : error_report(std::current_exception()));
                    code = stopped ? EXIT_INTERRUPTED : EXIT_FAILED;
                    return;
                }
            }
            reporter.done(last);
            code = EXIT_OK;
        });
    });
    // Fires on this thread every 100 ms while exec() runs, so the reporter is used from two
    // threads at once.
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, &ticks, [&reporter] { reporter.tick(); });
    ticks.start(100);
    worker->setObjectName(QStringLiteral("KVS-run_pipeline"));
    // Queued, so that a worker ending before exec() starts is not missed: the quit waits in this
    // thread's event queue, whereas a direct call before the loop runs would have no effect.
    QObject::connect(worker, &QThread::finished, QCoreApplication::instance(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
    worker->start();
    QCoreApplication::exec();
    // The finished signal is sent just before the thread really ends, and a QThread must not be
    // deleted while it runs.
    worker->wait();
    delete worker;
    watch_commits({});
    return code;
}

int _main(int argc, char** argv)
{
    // The application object keeps a reference to argc for its whole life.
    static int app_argc = 0;
    app_argc = argc;
    // Pictures carry the density of a desktop's usual screen, as the window's pictures do,
    // not the one Qt assumes where there is no screen.
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
    auto* app = new QCoreApplication(app_argc, argv);
    QCoreApplication::setApplicationName(QString::fromUtf8(APP_NAME));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(APP_VERSION));
    QCoreApplication::setOrganizationName(QString::fromUtf8(APP_ORGANISATION));
    const QStringList arguments = app->arguments();

    // value() gives an empty string when the argument is absent, so a missing and an empty
    // workflow name end alike.
    const QString first = arguments.value(1);
    if (first.isEmpty()) {
        return _usage_error(QStringLiteral("no workflow given"));
    }
    if (first == QLatin1String("--help") || first == QLatin1String("-h") || first == QLatin1String("help")) {
        _print(stdout, _general_help());
        return EXIT_OK;
    }
    if (first == QLatin1String("--version") || first == QLatin1String("-v")) {
        _print(stdout, QStringLiteral("%1 %2\n").arg(PROGRAM, QString::fromUtf8(APP_VERSION)));
        return EXIT_OK;
    }
    const Workflow* workflow = _find(first);
    if (!workflow) {
        return _usage_error(QStringLiteral("unknown workflow '%1'").arg(first));
    }

    Parser parser;
    _set_up(parser, *workflow);
    // The parser skips its first entry as the program name. From "korvessa-cli NAME --json a.mp4"
    // it gets "korvessa-cli --json a.mp4", without the workflow.
    QStringList rest = arguments.mid(2);
    rest.prepend(arguments.constFirst());
    // parse() only reports errors, where process() would end the program with its own message and
    // status. Help is looked at afterwards, so an unknown option next to --help is still a usage
    // error.
    if (!parser.parser.parse(rest)) {
        return _usage_error(parser.parser.errorText(), workflow->name);
    }
    if (parser.parser.isSet(QStringLiteral("help"))) {
        _print(stdout, _workflow_help(parser, *workflow));
        return EXIT_OK;
    }
    std::vector<Job> jobs;
    try {
        jobs = _prepare(parser, *workflow);
    } catch (const UsageError& error) {
        return _usage_error(error_message(error), workflow->name);
    }

    // From here on files are written. Help, version and usage errors have returned by now and
    // leave no session log behind.
    ensure_resource_dirs();
    // A relative name counts from the current folder, and "out/../run.log" is reduced to "run.log"
    // there.
    const QString log_file = parser.parser.isSet(QStringLiteral("log"))
        ? QDir::cleanPath(QDir::current().absoluteFilePath(parser.parser.value(QStringLiteral("log"))))
        : claim_session_log(PROGRAM);
    const std::shared_ptr<spdlog::logger> logger = configure_logging(log_file, false);
    install_exception_logging(logger, LOG_DIR);
    allow_large_pictures();
    SPDLOG_LOGGER_INFO(logger, "Command line: {}", log_text(arguments.join(QLatin1Char(' '))));

    const bool json = parser.parser.isSet(QStringLiteral("json"));
    Reporter reporter(json, platform::is_terminal(stderr), stdout, stderr, logger);
    const int code = _run(jobs, reporter);
    // No tool run may outlive the process, and no half-written output either.
    shutdown_child_processes();
    // Comes after the child processes are shut down, so that none of them is still writing to a
    // file being discarded.
    discard_unfinished_outputs();
    remove_private_temp_dir();
    SPDLOG_LOGGER_INFO(logger, "Exit status {}", code);
    // cli_main leaves through _Exit, which runs no destructor that could flush the logger later.
    logger->flush();
    return code;
}

} // namespace

// Registers the default sections before _prepare can ask for one, and turns an escaping exception
// into EXIT_FAILED.
int run_command_line(int argc, char** argv)
{
    register_default_sections();
    // Decided before anything is written, as the desktop does.
    const ResourceLayout& layout = resource_layout();
    if (layout.kind == LayoutKind::unusable) {
        _print(stderr,
               QStringLiteral("%1: none of the folders it keeps its settings and logs in can be written.\n%2\n")
                   .arg(PROGRAM, layout.problem));
        return EXIT_FAILED;
    }
    try {
        return _main(argc, argv);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // An exception thrown before _main installed the logging has no log to go to, so its
        // report is printed on standard error.
        if (exception_logging_installed()) {
            main_thread_hook(error);
        } else {
            _print(stderr, error_report(error) + QLatin1Char('\n'));
        }
        return EXIT_FAILED;
    }
}

} // namespace kvs::cli
