#include "app/app.h"

#include "app/application.h"
#include "app/theme.h"
#include "core/config.h"
#include "core/crash_capture.h"
#include "core/errors.h"
#include "core/logging_setup.h"
#include "core/numbers.h"
#include "core/output_tracker.h"
#include "core/paths.h"
#include "core/picture_limits.h"
#include "core/private_temp.h"
#include "core/resources.h"
#include "media/runner.h"
#include "platform/platform.h"
#include "tabs/cropper.h"
#include "tabs/duplicate_speed_up.h"
#include "tabs/encode_brand.h"
#include "tabs/encode_merge.h"
#include "tabs/image_effect.h"
#include "tabs/interpolate.h"
#include "tabs/settings_tab.h"
#include "tabs/tab_options.h"
#include "tabs/trim_clip.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QStringList>

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace kvs {

namespace {

template <class Page>
QWidget* _make(SettingsStore& store)
{
    return new Page(store);
}

// One boot log line; the file is opened and closed for every line so it survives any crash.
// Raises kvs::Error when the line cannot be written.
void _boot_log(const QString& message)
{
    if (!QDir().mkpath(LOG_DIR)) {
        throw Error(QStringLiteral("Could not create folder: %1").arg(QDir::toNativeSeparators(LOG_DIR)));
    }
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QByteArray line = (stamp + QStringLiteral(" [BOOT] ") + message).toUtf8() + platform::line_end();
    QFile file(LOG_DIR + QStringLiteral("/latest-bootstrap.log"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(line) != line.size()) {
        throw Error(QStringLiteral("Could not write the boot log %1: %2")
                        .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
    }
}

void _boot_prune()
{
    if (!QDir().mkpath(LOG_DIR)) {
        throw Error(QStringLiteral("Could not create folder: %1").arg(QDir::toNativeSeparators(LOG_DIR)));
    }
    prune_folder(LOG_DIR, std::chrono::hours(4));
}

// The failed start's own trail; whatever cannot be written is left out (the report still
// reaches standard error).
void _record_boot_failure(const QString& report)
{
    try {
        _boot_log(QStringLiteral("fatal bootstrap exception follows"));
    } catch (...) {
    }
    QFile crash(LOG_DIR + QStringLiteral("/latest-bootstrap-crash.log"));
    if (crash.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        crash.write(native_line_ends(report + QLatin1Char('\n')).toUtf8());
    }
}

// The window icon from the drawn sizes that are there; a missing picture is no error.
void _set_window_icon(const std::shared_ptr<spdlog::logger>& logger)
{
    const ResourceLocator resources;
    QIcon icon;
    QStringList sizes;
    for (const int size : APP_ICON_SIZES) {
        const QPixmap picture(resources.app_icon(size));
        if (!picture.isNull()) {
            icon.addPixmap(picture);
            sizes << numbers::integer(size);
        }
    }
    QApplication::setWindowIcon(icon);
    const QString found =
        sizes.isEmpty() ? QStringLiteral("none") : sizes.join(QStringLiteral(", ")) + QStringLiteral(" px");
    SPDLOG_LOGGER_DEBUG(logger, "Window icon: {} in {}", found.toStdString(),
                        QDir::toNativeSeparators(resources.app_icon_dir()).toStdString());
}

// Ends the process without static destructors: job threads may still be running, and
// nothing of ours needs tearing down.
[[noreturn]] void _end_process(int code)
{
    if (auto logger = spdlog::get(LOGGER_NAME)) {
        logger->flush();
    }
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace

const std::vector<TabSpec>& TAB_SPECS()
{
    static const std::vector<TabSpec> descs = [] {
        std::vector<TabSpec> rows;
        for_each_tab([&](const TabRow& row, auto page) {
            using Page = typename decltype(page)::type;
            rows.push_back(TabSpec{row.tab_id, row.label, &_make<Page>, row.icon, row.tooltip});
        });
        return rows;
    }();
    return descs;
}

int main(int argc, char** argv, const std::vector<TabSpec>& tab_specs)
{
    // The application object keeps a reference to argc for its whole life.
    static int app_argc = 0;
    static char program_name[] = "korvessa";
    static char* no_arguments[] = {program_name, nullptr};
    if (argc > 0 && argv) {
        app_argc = argc;
    } else {
        app_argc = 1;
        argv = no_arguments;
    }

    register_default_sections();
    ensure_resource_dirs();
    const std::shared_ptr<spdlog::logger> logger = configure_logging();
    StepLogger steps(logger);
    install_exception_logging(logger, LOG_DIR);
    steps.step(QStringLiteral("resource directories ready"), QStringLiteral("create QApplication"));

    // Lives until the process ends; never deleted (see _end_process).
    auto* app = new KvsApplication(app_argc, argv);
    steps.step(QStringLiteral("QApplication created"), QStringLiteral("apply app metadata and theme"));

    QApplication::setApplicationName(QString::fromUtf8(APP_NAME));
    QApplication::setApplicationVersion(QString::fromUtf8(APP_VERSION));
    QApplication::setOrganizationName(QString::fromUtf8(APP_ORGANISATION));
    // Ties the windows to the installed desktop entry (its name and icon in a task bar).
    QGuiApplication::setDesktopFileName(QString::fromUtf8(APP_ID));
    _set_window_icon(logger);
    apply_theme(*app);
    allow_large_pictures();
    steps.step(QStringLiteral("theme applied"), QStringLiteral("load settings"));

    auto* settings = new SettingsStore(SETTINGS_PATH);
    steps.step(QStringLiteral("settings loaded"), QStringLiteral("create main window"));

    auto* window = new MainWindow(*settings, logger, tab_specs);
    // Logout, kill and Ctrl+C close the window as the user's close does.
    platform::install_close_request_handler([window] { window->close(); });
    steps.step(QStringLiteral("main window created"), QStringLiteral("show main window"));

    window->show();
    steps.step(QStringLiteral("main window shown"), QStringLiteral("enter Qt event loop"));

    const int code = QApplication::exec();
    // No tool run may outlive the window, even one a job is still waiting on, and no half
    // written output either: deleted now, without waiting for the job.
    shutdown_child_processes();
    discard_unfinished_outputs();
    remove_private_temp_dir();
    return code;
}

int refuse_start(int argc, char** argv, const QString& problem)
{
    const QString text =
        QStringLiteral("Korvessa cannot start: none of the folders it keeps its settings and logs in can be "
                       "written.\n\n%1")
            .arg(problem);
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stderr);
    std::fflush(stderr);
    // The box needs an application object; a caller that has one keeps it.
    static int app_argc = 1;
    static char program_name[] = "korvessa";
    static char* no_arguments[] = {program_name, nullptr};
    if (!QApplication::instance()) {
        if (argc > 0 && argv) {
            app_argc = argc;
        } else {
            argv = no_arguments;
        }
        new QApplication(app_argc, argv);
    }
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(APP_NAME), text, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("StartRefusal"));
    box.exec();
    return 1;
}

int bootstrap(int argc, char** argv, const std::vector<TabSpec>& tab_specs)
{
    // Decided before anything is written, so the boot log goes where the layout says.
    const ResourceLayout& layout = resource_layout();
    if (layout.kind == LayoutKind::unusable) {
        _end_process(refuse_start(argc, argv, layout.problem));
    }
    int code = 1;
    try {
        _boot_prune();
        _boot_log(QStringLiteral("entrypoint started; preparing import path"));
        _boot_log(describe_layout(layout));
        // A compiled build has no module search path to prepare; the line keeps logs alike.
        _boot_log(QStringLiteral("importing korvessa.app.main"));
        _boot_log(QStringLiteral("calling app main"));
        code = main(argc, argv, tab_specs);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        _record_boot_failure(error_report(error));
        if (exception_logging_installed()) {
            main_thread_hook(error);
        } else {
            const QByteArray report = error_report(error).toUtf8() + '\n';
            std::fputs(report.constData(), stderr);
        }
        code = 1;
    }
    _end_process(code);
}

} // namespace kvs
