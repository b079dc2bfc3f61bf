#include "app/app.h"

#include "app/application.h"
#include "core/config.h"
#include "core/debug.h"
#include "core/errors.h"
#include "core/logging_setup.h"
#include "core/paths.h"
#include "core/picture_limits.h"
#include "app/theme.h"
#include "media/runner.h"
#include "platform/platform.h"
#include "tabs/base.h"
#include "tabs/cropper.h"
#include "tabs/duplicate_speed_up.h"
#include "tabs/encode_brand.h"
#include "tabs/encode_merge.h"
#include "tabs/image_effect.h"
#include "tabs/interpolate.h"
#include "tabs/settings_tab.h"
#include "tabs/trim_clip.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iterator>

namespace kvs {

namespace {

struct PlannedPage
{
    const char* summary;
    std::initializer_list<const char*> steps;
};

// What each page will do, shown until its real page replaces the placeholder.
const PlannedPage PLANNED_PAGES[] = {
    {"Encode a folder of clips to one size and frame rate, brand the first clip, join them with "
     "cross-fades and lay a looped, faded music track under the result.",
     {"Pick the clips folder, output size, frame rate, brand kit, title and music",
      "Encode every clip to the chosen size and frame rate", "Stamp the brand logo and the title on the first clip",
      "Join all clips with cross-fades", "Loop, trim and fade the music under the merged video"}},
    {"Number a clip series, add cropped copies of its first and last clip, then append duplicate "
     "passes at rising speeds and a few slowed final clips.",
     {"Pick the clips folder and the speed-up percentage", "Number the clips and keep a rename mapping",
      "Add cropped copies of the first and last clip", "Append the sped-up duplicate passes and the slowed final clips",
      "Revert: rename the sources back and delete the added clips"}},
    {"Retime, re-frame-rate (with motion interpolation) and resize one video or a folder of videos.",
     {"Pick a video or a folder of videos", "Choose duration or speed, frame rate and output size",
      "Interpolate motion to the new frame rate", "Write each result beside its source"}},
    {"Step through a video frame by frame, cut the stretch between two frames into a new file, or "
     "export one frame as a still picture.",
     {"Pick a video and probe it", "Preview frames with the range slider", "Trim from or up to the current frame",
      "Export the selected frame as a picture"}},
    {"Preview a folder of images with zoom and pan, and apply brightness, saturation, contrast, "
     "noise and bloom to one test image or to the whole folder.",
     {"Pick the images folder and preview with zoom and pan", "Set brightness, saturation, contrast, noise and bloom",
      "Test the effect on one image", "Apply it to the whole folder"}},
    {"Cut a rectangle out of the images of a folder.",
     {"Pick the images folder", "Draw the crop region on the canvas", "Choose an optional output suffix",
      "Crop every image of the folder"}},
    {"Put a logo intro and a translucent watermark on a video, also for side-by-side 3D video.",
     {"Pick a video and a brand kit", "Choose the logo intro and the watermark", "Handle side-by-side 3D video",
      "Encode the branded video"}},
    {"Create brand kits (logo and watermark pictures) from PNG files and preview them.",
     {"Import logo and watermark PNG files as a brand kit", "Preview the brand kit pictures",
      "Keep the shared settings"}},
};

// Same rows as TAB_SPECS, so a placeholder page can find its texts.
struct TabRow
{
    const char* tab_id;
    const char* label;
    const char* icon;
    const char* tooltip;
};

const TabRow TAB_ROWS[] = {
    {"encode_merge", "Encode Merge", "merge",
     "Merge many video clips into one encoded output with transitions, audio, branding, and "
     "optional wiggle motion."},
    {"duplicate_speed_up", "Duplicate Speed Up", "speed",
     "Duplicate a series of videos while speeding each duplicate by the configured percentage."},
    {"interpolate", "Interpolate", "speed",
     "Retiming tool for changing video duration, speed percentage, frame rate, and output size."},
    {"trim_clip", "Trim Clip", "trim",
     "Trim a video from the current frame, trim up to the current frame, or export the selected "
     "frame."},
    {"image_effect", "Image Effect", "image_effect",
     "Preview and batch-apply image effects such as saturation, noise, contrast, brightness, and "
     "bloom."},
    {"cropper", "Cropper", "crop",
     "Crop images from a folder with an interactive crop region and optional output suffix."},
    {"encode_brand", "Encode Brand", "brand",
     "Add a selected brand logo and/or watermark to a video, with optional side-by-side 3D "
     "handling."},
    {"settings", "Settings", "settings",
     "Manage shared Korvessa settings and import brand logo/watermark PNG overlays."},
};

static_assert(std::size(TAB_ROWS) == std::size(PLANNED_PAGES));

std::function<QWidget*(SettingsStore&)> _placeholder(std::size_t row)
{
    return [row](SettingsStore&) -> QWidget* {
        QStringList steps;
        for (const char* step : PLANNED_PAGES[row].steps) {
            steps << QString::fromUtf8(step);
        }
        return new PlaceholderTab(QString::fromUtf8(TAB_ROWS[row].tab_id), QString::fromUtf8(TAB_ROWS[row].label),
                                  QString::fromUtf8(PLANNED_PAGES[row].summary), steps);
    };
}

// The real page of a row, or its placeholder while the page is still to be built.
std::function<QWidget*(SettingsStore&)> _page_factory(std::size_t row)
{
    const QString id = QString::fromUtf8(TAB_ROWS[row].tab_id);
    if (id == QLatin1String("encode_merge")) {
        return [](SettingsStore& store) -> QWidget* { return new EncodeMergeTab(store); };
    }
    if (id == QLatin1String("duplicate_speed_up")) {
        return [](SettingsStore& store) -> QWidget* { return new DuplicateSpeedUpTab(store); };
    }
    if (id == QLatin1String("image_effect")) {
        return [](SettingsStore& store) -> QWidget* { return new ImageEffectTab(store); };
    }
    if (id == QLatin1String("interpolate")) {
        return [](SettingsStore& store) -> QWidget* { return new InterpolateTab(store); };
    }
    if (id == QLatin1String("encode_brand")) {
        return [](SettingsStore& store) -> QWidget* { return new EncodeBrandTab(store); };
    }
    if (id == QLatin1String("settings")) {
        return [](SettingsStore& store) -> QWidget* { return new SettingsTab(store); };
    }
    if (id == QLatin1String("trim_clip")) {
        return [](SettingsStore& store) -> QWidget* { return new TrimClipTab(store); };
    }
    if (id == QLatin1String("cropper")) {
        return [](SettingsStore& store) -> QWidget* { return new CropperTab(store); };
    }
    return _placeholder(row);
}

QString _native_lines(QString text)
{
    text.replace(QLatin1Char('\n'), QString::fromLatin1(platform::line_end()));
    return text;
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
        crash.write(_native_lines(report + QLatin1Char('\n')).toUtf8());
    }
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
    static const std::vector<TabSpec> specs = [] {
        std::vector<TabSpec> rows;
        for (std::size_t i = 0; i < std::size(TAB_ROWS); ++i) {
            rows.push_back(TabSpec{TAB_ROWS[i].tab_id, TAB_ROWS[i].label, _page_factory(i), TAB_ROWS[i].icon,
                                   TAB_ROWS[i].tooltip});
        }
        return rows;
    }();
    return specs;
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
    apply_theme(*app);
    allow_large_pictures();
    steps.step(QStringLiteral("theme applied"), QStringLiteral("load settings"));

    auto* settings = new SettingsStore(SETTINGS_PATH);
    steps.step(QStringLiteral("settings loaded"), QStringLiteral("create main window"));

    auto* window = new MainWindow(*settings, logger, tab_specs);
    steps.step(QStringLiteral("main window created"), QStringLiteral("show main window"));

    window->show();
    steps.step(QStringLiteral("main window shown"), QStringLiteral("enter Qt event loop"));

    const int code = QApplication::exec();
    // No tool run may outlive the window, even one a job is still waiting on.
    shutdown_child_processes();
    return code;
}

int bootstrap(int argc, char** argv, const std::vector<TabSpec>& tab_specs)
{
    int code = 1;
    try {
        _boot_prune();
        _boot_log(QStringLiteral("entrypoint started; preparing import path"));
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
