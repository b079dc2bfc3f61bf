#include "tabs/trim_clip.h"

#include "core/file_names.h"
#include "core/config.h"
#include "core/errors.h"
#include "core/numbers.h"
#include "core/output_tracker.h"
#include "core/private_temp.h"
#include "media/filter_graph.h"
#include "media/runner.h"
#include "ui/page_helpers.h"
#include "ui/trim_range_slider.h"
#include "ui/widgets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <functional>
#include <utility>

namespace kvs {

namespace {

const QString SECTION = QStringLiteral("trim_clip");
constexpr int DEBOUNCE_MS = 300;
constexpr int PREVIEW_TIMEOUT_SECONDS = 10;
constexpr int TRIM_TIMEOUT_SECONDS = 1800;
constexpr int EXPORT_TIMEOUT_SECONDS = 60;
constexpr int FRAME_JUMP = 10;

QString _native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// The wanted path if free, else the first free numbered name beside it; nothing when every
// one is taken.
std::optional<QString> _next_available(const QString& wanted)
{
    return numbered_free_path(wanted);
}

// Runs the tool that `args_for` builds for the first free name for `wanted`: it writes the
// temporary name (given native) and the file is renamed to that free name once the tool
// succeeded and, with `must_hold_bytes`, wrote something. Its lines are logged; the name used,
// or nothing, after saying so, when no name is free.
std::optional<QString> _run_to_free_name(const QString& wanted, int timeout_seconds, bool must_hold_bytes,
                                         const LogFn& log,
                                         const std::function<QStringList(const QString&, const QString&)>& args_for)
{
    remove_leftovers(QFileInfo(wanted).absolutePath(), log);
    const std::optional<QString> output = _next_available(wanted);
    if (!output) {
        log(QStringLiteral("No free output name for %1.").arg(QFileInfo(wanted).fileName()));
        return std::nullopt;
    }
    OutputTracker outputs(log);
    const QString part = outputs.begin(*output);
    run_process(args_for(_native(part), *output), {.log = log, .timeout_seconds = timeout_seconds});
    // A seek past the last picture succeeds without writing anything.
    const QFileInfo written(part);
    if (must_hold_bytes && (!written.exists() || written.size() == 0)) {
        throw MediaError(QStringLiteral("No frame was written to %1.").arg(_native(*output)));
    }
    outputs.commit(*output, Existing::Refuse);
    return output;
}

// The output path as the tool gets it: `output` itself, or the temporary `output` that ends
// as `final_path`, its muxer named first.
QStringList _output(const QString& output, const QString& final_path)
{
    return final_path.isEmpty() ? QStringList{output} : output_args(output, final_path);
}

} // namespace

namespace trim_clip {

QStringList preview_args(const QString& video, double seconds, const QString& picture)
{
    return ffmpeg_args({QStringLiteral("-y"), QStringLiteral("-ss"), numbers::fixed(seconds, 6), QStringLiteral("-i"),
                        video, QStringLiteral("-vframes"), QStringLiteral("1"), QStringLiteral("-q:v"),
                        QStringLiteral("2"), picture});
}

QStringList trim_args(const QString& video, double start, double end, const QString& output, const QStringList& sound,
                      const QString& final_path)
{
    QStringList args = ffmpeg_args({QStringLiteral("-y"), QStringLiteral("-ss"), numbers::fixed(start, 6),
                                    QStringLiteral("-i"), video, QStringLiteral("-t"), numbers::fixed(end - start, 6),
                                    QStringLiteral("-c"), QStringLiteral("copy")});
    args << sound << _output(output, final_path);
    return args;
}

QStringList export_frame_args(const QString& video, double seconds, const QString& output, const QString& final_path)
{
    // "-update 1": the output is one file by that name, never a numbered pattern, so a "%"
    // in the video's name cannot send the frame elsewhere.
    return ffmpeg_args({QStringLiteral("-y"), QStringLiteral("-ss"), numbers::fixed(seconds, 6), QStringLiteral("-i"),
                        video, QStringLiteral("-vframes"), QStringLiteral("1"), QStringLiteral("-q:v"),
                        QStringLiteral("4"), QStringLiteral("-update"), QStringLiteral("1")})
        + _output(output, final_path);
}

double frame_time(long long frame, double fps)
{
    return double(frame) / std::max(0.001, fps);
}

QString preview_path()
{
    return QDir(private_temp_dir()).filePath(QStringLiteral("kvth_trim_preview.jpg"));
}

} // namespace trim_clip

TrimClipTab::TrimClipTab(SettingsStore& settings, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
{
    const SettingsSection section = m_settings.section(SECTION);

    m_video_picker = new PathPicker(QStringLiteral("Video:"), QStringLiteral("file"), this);
    m_trim_button = make_button(QStringLiteral("Trim clip"), QStringLiteral("trim"), this);
    m_export_button = make_button(QStringLiteral("Export frame"), QStringLiteral("export"), this);
    m_first_button = make_button(QStringLiteral("<<"), QStringLiteral("previous"), this);
    m_previous_button = make_button(QStringLiteral("<"), QStringLiteral("previous"), this);
    m_next_button = make_button(QStringLiteral(">"), QStringLiteral("next"), this);
    m_last_button = make_button(QStringLiteral(">>"), QStringLiteral("next"), this);
    m_slider = new TrimRangeSlider(this);
    m_frame_label = new QLabel(QStringLiteral("Trim start: 0/0 | Trim end: 0/0 | Current: 0/0"), this);
    m_preview_label = new QLabel(QStringLiteral("No preview"), this);
    m_preview_label->setMinimumHeight(420);
    m_preview_label->setScaledContents(false);
    m_preview_label->setAlignment(Qt::AlignCenter);
    // A shown picture must not hold the label (and the window) at its size.
    m_preview_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_log_panel = new LogPanel(this);
    m_preview_timer = new QTimer(this);
    m_preview_timer->setSingleShot(true);
    m_preview_timer->setInterval(DEBOUNCE_MS);
    m_load_timer = new QTimer(this);
    m_load_timer->setSingleShot(true);
    m_load_timer->setInterval(DEBOUNCE_MS);

    m_video_picker->setObjectName(QStringLiteral("video_picker"));
    m_trim_button->setObjectName(QStringLiteral("trim_button"));
    m_export_button->setObjectName(QStringLiteral("export_button"));
    m_first_button->setObjectName(QStringLiteral("first_button"));
    m_previous_button->setObjectName(QStringLiteral("previous_button"));
    m_next_button->setObjectName(QStringLiteral("next_button"));
    m_last_button->setObjectName(QStringLiteral("last_button"));
    m_slider->setObjectName(QStringLiteral("trim_slider"));
    m_frame_label->setObjectName(QStringLiteral("frame_label"));
    m_preview_label->setObjectName(QStringLiteral("preview_label"));
    m_log_panel->setObjectName(QStringLiteral("log_panel"));

    auto* root = new QVBoxLayout(this);
    root->setSpacing(UI_SPACING);
    root->addWidget(m_video_picker);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(UI_SPACING);
    for (QPushButton* button :
         {m_trim_button, m_export_button, m_first_button, m_previous_button, m_next_button, m_last_button}) {
        buttons->addWidget(button);
    }
    root->addLayout(buttons);
    root->addWidget(m_slider);
    root->addWidget(m_frame_label);
    root->addWidget(m_preview_label, 1);
    root->addWidget(m_log_panel);

    // A click on the slider or the preview takes the focus out of the path field, so the
    // page's keys work at once.
    setFocusPolicy(Qt::ClickFocus);

    // Filled before anything is connected, so filling it fires nothing.
    m_video_picker->setText(section.text(QStringLiteral("video_path")));

    connect(m_video_picker->edit, &QLineEdit::editingFinished, this, [this] {
        // Qt also reports a focus-out after an edit; a path the timer has loaded since must
        // not be reloaded, which would reset the chosen range.
        if (m_typed_since_load) {
            load_video();
        }
    });
    connect(m_video_picker->edit, &QLineEdit::textChanged, this, [this] {
        m_typed_since_load = true;
        m_load_timer->start();
    });
    connect(m_load_timer, &QTimer::timeout, this, [this] { load_video(); });
    connect(m_preview_timer, &QTimer::timeout, this, [this] { update_preview(); });
    connect(m_slider, &TrimRangeSlider::rangeChanged, this, &TrimClipTab::on_range_changed);
    connect(m_slider, &TrimRangeSlider::positionChanged, this, &TrimClipTab::on_frame_changed);
    connect(m_first_button, &QPushButton::clicked, this, [this] { m_slider->setCurrentValue(0); });
    connect(m_previous_button, &QPushButton::clicked, this, [this] { _step_frames(-1); });
    connect(m_next_button, &QPushButton::clicked, this, [this] { _step_frames(1); });
    connect(m_last_button, &QPushButton::clicked, this, [this] { m_slider->setCurrentValue(m_slider->maximum()); });
    connect(m_trim_button, &QPushButton::clicked, this,
            [this] { run_reported([this] { do_trim_clip(); }, m_log_panel); });
    connect(m_export_button, &QPushButton::clicked, this,
            [this] { run_reported([this] { do_export_frame(); }, m_log_panel); });
    _add_shortcuts();

    set_tooltips({
        {m_video_picker, QStringLiteral("Video file to inspect, trim, or export a frame from.")},
        {m_trim_button, QStringLiteral("Create a new clip from the green start handle to the purple end handle.")},
        {m_export_button, QStringLiteral("Export the currently selected frame as a still image.")},
        {m_first_button, QStringLiteral("Jump to the first frame.")},
        {m_previous_button, QStringLiteral("Move one frame backward.")},
        {m_next_button, QStringLiteral("Move one frame forward.")},
        {m_last_button, QStringLiteral("Jump to the last frame.")},
        {m_slider,
         QStringLiteral("Timeline range. Drag the green start handle and purple end handle to choose the "
                        "trim range.")},
    });

    const QString stored = m_video_picker->text();
    if (!stored.isEmpty()) {
        if (const std::optional<QString> error = guarded_load([this] { load_video(); })) {
            m_info.reset();
            _log(QStringLiteral("Could not load %1: %2").arg(QFileInfo(stored).fileName(), *error));
        }
    }
}

TrimClipTab::~TrimClipTab() = default;

void TrimClipTab::_log(const QString& text)
{
    m_log_panel->append_line(text);
}

void TrimClipTab::save_state()
{
    SettingsSection values = m_settings.section(SECTION);
    if (m_info) {
        values.set_text(QStringLiteral("video_path"), _native(m_info->path));
    }
    values.set_integer(QStringLiteral("trim_start_frame"), m_slider->start_value());
    values.set_integer(QStringLiteral("trim_end_frame"), m_slider->end_value());
    values.set_integer(QStringLiteral("current_frame"), m_slider->current_value());
    m_settings.write_section(SECTION, values, true);
}

void TrimClipTab::load_video()
{
    m_typed_since_load = false;
    const QString path = m_video_picker->text();
    // A probe held by a pipe would hold the window with it.
    if (!probeable_path(path)) {
        _log(QStringLiteral("Select a valid video."));
        return;
    }
    // Absolute, so the tools never read a name as an option ("-x.mp4") or a protocol.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const VideoInfo probed = get_video_info(absolute);
    m_info = probed;
    const int last = int(std::clamp<long long>(probed.total_frames - 1, 1, INT_MAX));

    m_slider->setRange(0, last);
    m_slider->setValues(0, last);
    m_slider->setCurrentValue(0);
    save_state();

    _log(QStringLiteral("Loaded %1: %2x%3, %4 fps")
             .arg(QFileInfo(absolute).fileName(), numbers::integer(probed.width), numbers::integer(probed.height),
                  numbers::fixed(probed.fps, 3)));
    // The frame shown now; the move of the current handle above must not render it again.
    m_preview_timer->stop();
    update_preview();
}

void TrimClipTab::on_range_changed(int start, int end)
{
    SettingsSection values = m_settings.section(SECTION);
    values.set_integer(QStringLiteral("trim_start_frame"), start);
    values.set_integer(QStringLiteral("trim_end_frame"), end);
    m_settings.write_section(SECTION, values, true);
    update_frame_label();
}

void TrimClipTab::on_frame_changed(int frame)
{
    SettingsSection values = m_settings.section(SECTION);
    values.set_integer(QStringLiteral("current_frame"), frame);
    m_settings.write_section(SECTION, values, true);
    update_frame_label();
    m_preview_timer->start();
}

void TrimClipTab::update_frame_label()
{
    const QString last = numbers::integer(m_slider->maximum());
    m_frame_label->setText(QStringLiteral("Trim start: %1/%4 | Trim end: %2/%4 | Current: %3/%4")
                               .arg(numbers::integer(m_slider->start_value()), numbers::integer(m_slider->end_value()),
                                    numbers::integer(m_slider->current_value()), last));
    m_export_button->setText(QString::fromLatin1(ICON_TEXT_PADDING) + QStringLiteral("Export frame ")
                             + numbers::integer(m_slider->current_value()));
}

double TrimClipTab::timestamp(std::optional<int> frame) const
{
    if (!m_info) {
        return 0.0;
    }
    return trim_clip::frame_time(frame.value_or(m_slider->current_value()), m_info->fps);
}

void TrimClipTab::update_preview()
{
    if (!m_info) {
        return;
    }
    try {
        // A frame past the last picture makes ffmpeg write nothing and still succeed: the
        // old picture must not be shown as this frame.
        const QString picture = trim_clip::preview_path();
        if (path_taken(picture) && !QFile::remove(picture)) {
            throw Error(QStringLiteral("Could not delete %1").arg(_native(picture)));
        }
        run_process(trim_clip::preview_args(_native(m_info->path), timestamp(), _native(picture)),
                    {.timeout_seconds = PREVIEW_TIMEOUT_SECONDS});
        m_preview_label->setPixmap(
            load_pixmap_fit(picture, std::max(1, m_preview_label->width()), std::max(1, m_preview_label->height())));
    } catch (const std::exception& error) {
        _log(QStringLiteral("Preview failed: %1").arg(error_message(error)));
    }
}

void TrimClipTab::do_trim_clip()
{
    if (!m_info) {
        return;
    }
    const double start = timestamp(m_slider->start_value());
    const double end = timestamp(m_slider->end_value());
    if (!(end > start)) {
        _log(QStringLiteral("End handle must be after start handle."));
        return;
    }
    const QFileInfo video(m_info->path);
    const auto [stem, suffix] = split_file_name(video.fileName());
    const QString wanted = video.dir().filePath(stem + QStringLiteral("_trimmed") + suffix);
    const std::optional<QString> output = _run_to_free_name(
        wanted, TRIM_TIMEOUT_SECONDS, false, [this](const QString& line) { _log(line); },
        [&](const QString& target, const QString& final_path) {
            // A camera's PCM sound cannot be copied into an .mp4; the picture still is.
            QStringList sound;
            if (sound_needs_encoding(m_info->audio_codecs, final_path) && m_info->has_audio) {
                sound = sound_copy_args(m_info->audio_codecs, final_path, [this](const QString& line) { _log(line); });
            }
            return trim_clip::trim_args(_native(m_info->path), start, end, target, sound, final_path);
        });
    if (!output) {
        return;
    }
    _log(QStringLiteral("Trim complete: %1").arg(_native(*output)));
}

void TrimClipTab::do_export_frame()
{
    if (!m_info) {
        return;
    }
    const QFileInfo video(m_info->path);
    const QString stem = split_file_name(video.fileName()).first;
    const QString wanted = video.dir().filePath(stem + QStringLiteral("_export_frame.jpg"));
    const std::optional<QString> output = _run_to_free_name(
        wanted, EXPORT_TIMEOUT_SECONDS, true, [this](const QString& line) { _log(line); },
        [&](const QString& target, const QString& final_path) {
            return trim_clip::export_frame_args(_native(m_info->path), timestamp(), target, final_path);
        });
    if (!output) {
        return;
    }
    _log(QStringLiteral("Frame export complete: %1").arg(_native(*output)));
}

void TrimClipTab::_step_frames(int delta)
{
    const long long target = static_cast<long long>(m_slider->current_value()) + delta;
    m_slider->setCurrentValue(int(std::clamp<long long>(target, m_slider->minimum(), m_slider->maximum())));
}

void TrimClipTab::_mark_start()
{
    if (m_slider->current_value() >= m_slider->end_value()) {
        _log(QStringLiteral("Start handle must be before end handle."));
        return;
    }
    m_slider->setValues(m_slider->current_value(), m_slider->end_value());
}

void TrimClipTab::_mark_end()
{
    if (m_slider->current_value() <= m_slider->start_value()) {
        _log(QStringLiteral("End handle must be after start handle."));
        return;
    }
    m_slider->setValues(m_slider->start_value(), m_slider->current_value());
}

void TrimClipTab::_add_shortcuts()
{
    // Page-wide; a focused line edit keeps its own editing keys through the shortcut override.
    const std::pair<QKeySequence, std::function<void()>> keys[] = {
        {QKeySequence(Qt::Key_Left), [this] { _step_frames(-1); }},
        {QKeySequence(Qt::Key_Right), [this] { _step_frames(1); }},
        {QKeySequence(Qt::SHIFT | Qt::Key_Left), [this] { _step_frames(-FRAME_JUMP); }},
        {QKeySequence(Qt::SHIFT | Qt::Key_Right), [this] { _step_frames(FRAME_JUMP); }},
        {QKeySequence(Qt::Key_Home), [this] { m_slider->setCurrentValue(0); }},
        {QKeySequence(Qt::Key_End), [this] { m_slider->setCurrentValue(m_slider->maximum()); }},
        {QKeySequence(Qt::Key_I), [this] { _mark_start(); }},
        {QKeySequence(Qt::Key_O), [this] { _mark_end(); }},
    };
    for (const auto& [sequence, action] : keys) {
        auto* shortcut = new QShortcut(sequence, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    }
}

} // namespace kvs
