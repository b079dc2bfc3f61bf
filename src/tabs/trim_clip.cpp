/*
 * Lets the user step through one video, cut a range out of it and export single frames, with the
 * slider as the one holder of the range and the current frame. A path goes from the field through
 * load_video and a background read to _loaded, which fills m_info and m_frames; the slider's
 * signals then save the settings, refresh the labels and ask the stream for a picture. Cutting and
 * exporting hand copies of that state to a job that begins in _start_job and ends in _end_job.
 * Between the two m_job_button is set, which makes the pressed button a Stop and silences the
 * page's keys.
 */
#include "tabs/trim_clip.h"

#include "core/background_call.h"
#include "core/config.h"
#include "core/errors.h"
#include "core/file_names.h"
#include "core/numbers.h"
#include "core/output_tracker.h"
#include "media/frame_stream.h"
#include "platform/platform.h"
#include "tabs/trim_clip_cut.h"
#include "tabs/trim_clip_options.h"
#include "ui/busy_lock.h"
#include "ui/job_tab.h"
#include "ui/jobs.h"
#include "ui/page_helpers.h"
#include "ui/trim_range_slider.h"
#include "ui/widgets.h"
#include "ui/zoom_preview.h"

#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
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

// Shared by the path field and the slider. Each change restarts a single-shot timer, so a burst of
// typing or dragging with gaps under 300 ms leads to one load or one preview request at its end.
constexpr int DEBOUNCE_MS = 300;
// Restarted by each resize of the preview, so the stream learns the new size once the label has
// held still for 100 ms.
constexpr int FIT_MS = 100;
constexpr int EXPORT_TIMEOUT_SECONDS = 60;
constexpr int FRAME_JUMP = 10;
// Below the picture pages' previews: the range slider and the cut controls fit under it.
constexpr int FRAME_PREVIEW_MIN_HEIGHT = 420;

} // namespace

// The order is fixed: filling needs the widgets, and connecting comes after filling. Because the
// path was filled in unconnected, no timer runs for it, so a stored video has to be loaded
// explicitly at the end.
TrimClipTab::TrimClipTab(SettingsStore& settings, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
{
    const trim_clip::Options stored = trim_clip::read_options(m_settings.section(trim_clip::SECTION));
    _make_widgets();
    _build_layout();
    // Filled before anything is connected, so filling it fires nothing.
    _fill(stored);
    _connect_signals();
    _set_tooltips();

    const QString stored_video = m_video_picker->text();
    if (!stored_video.isEmpty()) {
        if (const std::optional<QString> error = guarded_load([this] { load_video(); })) {
            m_info.reset();
            _log(QStringLiteral("Could not load %1: %2").arg(QFileInfo(stored_video).fileName(), *error));
        }
        // Set after the call because load_video clears the flag. It follows pending(), so a stored
        // path that was refused before any read began is not treated as a load under way.
        m_loading_stored = m_loader->pending();
    }
}

// Everything made here gets the page as its parent, so Qt deletes it with the page and the raw
// pointers need no cleanup.
void TrimClipTab::_make_widgets()
{
    m_video_picker = new PathPicker(QStringLiteral("Video:"), QStringLiteral("file"), this);
    m_trim_button = make_button(QStringLiteral("Trim clip"), QStringLiteral("trim"), this);
    m_export_button = make_button(QStringLiteral("Export frame"), QStringLiteral("export"), this);
    m_first_button = make_button(QStringLiteral("<<"), QStringLiteral("previous"), this);
    m_previous_button = make_button(QStringLiteral("<"), QStringLiteral("previous"), this);
    m_next_button = make_button(QStringLiteral(">"), QStringLiteral("next"), this);
    m_last_button = make_button(QStringLiteral(">>"), QStringLiteral("next"), this);
    m_slider = new TrimRangeSlider(this);
    m_frame_label = new QLabel(QStringLiteral("Trim start: 0/0 | Trim end: 0/0 | Current: 0/0"), this);
    m_cut_status_label = new QLabel(this);
    m_cut_status_label->setWordWrap(true);
    m_exact_cut_box = new QCheckBox(QStringLiteral("Exact cut"), this);
    m_preview_label = new QLabel(QStringLiteral("No preview"), this);
    m_preview_label->setMinimumHeight(FRAME_PREVIEW_MIN_HEIGHT);
    // The label draws a pixmap at its own size, centred; fitting to the label is left to the
    // stream's area and to fit_picture in eventFilter.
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
    m_fit_timer = new QTimer(this);
    m_fit_timer->setSingleShot(true);
    m_fit_timer->setInterval(FIT_MS);
    m_stream = new FrameStream(this);
    m_loader = new BackgroundCall(QStringLiteral("trim_clip_load"), this);

    m_video_picker->setObjectName(QStringLiteral("video_picker"));
    m_trim_button->setObjectName(QStringLiteral("trim_button"));
    m_export_button->setObjectName(QStringLiteral("export_button"));
    m_first_button->setObjectName(QStringLiteral("first_button"));
    m_previous_button->setObjectName(QStringLiteral("previous_button"));
    m_next_button->setObjectName(QStringLiteral("next_button"));
    m_last_button->setObjectName(QStringLiteral("last_button"));
    m_slider->setObjectName(QStringLiteral("trim_slider"));
    m_frame_label->setObjectName(QStringLiteral("frame_label"));
    m_cut_status_label->setObjectName(QStringLiteral("cut_status_label"));
    m_exact_cut_box->setObjectName(QStringLiteral("exact_cut_box"));
    m_preview_label->setObjectName(QStringLiteral("preview_label"));
    m_log_panel->setObjectName(QStringLiteral("log_panel"));
}

void TrimClipTab::_build_layout()
{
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
    auto* cut_row = new QHBoxLayout();
    cut_row->setSpacing(UI_SPACING);
    cut_row->addWidget(m_cut_status_label, 1);
    cut_row->addWidget(m_exact_cut_box);
    root->addLayout(cut_row);
    // The stretch factor sends spare height to the preview instead of the rows around it.
    root->addWidget(m_preview_label, 1);
    root->addWidget(m_log_panel);

    // A click on the slider or the preview takes the focus out of the path field, so the
    // page's keys work at once.
    setFocusPolicy(Qt::ClickFocus);
}

void TrimClipTab::_fill(const trim_clip::Options& stored)
{
    m_video_picker->setText(stored.video_path);
    // An absent stored choice shows as an unticked box but must stay absent: with m_exact_chosen
    // false, options() does not turn it into a stored "no".
    m_exact_chosen = stored.exact_cut.has_value();
    m_exact_cut_box->setChecked(stored.exact_cut.value_or(false));
    // A resize before the first video does nothing, since the filter checks both m_shown and
    // m_info.
    m_preview_label->installEventFilter(this);
}

void TrimClipTab::_connect_signals()
{
    connect(m_video_picker->edit(), &QLineEdit::editingFinished, this, [this] {
        // Qt also reports a focus-out after an edit; a path the timer has loaded since must
        // not be reloaded, which would reset the chosen range.
        if (m_typed_since_load) {
            load_video();
        }
    });
    connect(m_video_picker, &PathPicker::drop_note, m_log_panel, &LogPanel::append_line);
    // textChanged also fires for text set by code, so a path that was not typed takes the same
    // delayed route as a typed one.
    connect(m_video_picker->edit(), &QLineEdit::textChanged, this, [this] {
        m_typed_since_load = true;
        m_load_timer->start();
    });
    connect(m_load_timer, &QTimer::timeout, this, [this] { load_video(); });
    // Unpacks what the worker in load_video put into the QVariant. Both sides must name the same
    // type, because value() gives a default-constructed LoadedVideo on a mismatch.
    connect(m_loader, &BackgroundCall::answered, this,
            [this](quint64, const QVariant& result) { _loaded(result.value<trim_clip::LoadedVideo>()); });
    connect(m_loader, &BackgroundCall::failed, this,
            [this](quint64, const QString& message, const QString&) { _on_load_failed(message); });
    connect(m_preview_timer, &QTimer::timeout, this, [this] { update_preview(); });
    connect(m_fit_timer, &QTimer::timeout, this, [this] { m_stream->set_area(m_preview_label->size()); });
    connect(m_stream, &FrameStream::frame_ready, this, &TrimClipTab::_show_frame);
    connect(m_stream, &FrameStream::failed, this,
            [this](const QString& message) { _log(QStringLiteral("Preview failed: %1").arg(message)); });
    connect(m_slider, &TrimRangeSlider::rangeChanged, this, &TrimClipTab::on_range_changed);
    connect(m_slider, &TrimRangeSlider::positionChanged, this, &TrimClipTab::on_frame_changed);
    connect(m_first_button, &QPushButton::clicked, this, [this] { _move_to(0); });
    connect(m_previous_button, &QPushButton::clicked, this, [this] { _step_frames(-1); });
    connect(m_next_button, &QPushButton::clicked, this, [this] { _step_frames(1); });
    connect(m_last_button, &QPushButton::clicked, this, [this] { _move_to(m_slider->maximum()); });
    // Connected after _fill, so restoring the stored tick does not count as a choice. From the
    // first toggle on, the box's state is saved, even when it is back where it began.
    connect(m_exact_cut_box, &QCheckBox::toggled, this, [this] {
        m_exact_chosen = true;
        save_state();
    });
    connect(m_trim_button, &QPushButton::clicked, this, [this] { _on_output_button(m_trim_button); });
    connect(m_export_button, &QPushButton::clicked, this, [this] { _on_output_button(m_export_button); });
    _add_shortcuts();
}

void TrimClipTab::_set_tooltips()
{
    set_tooltips({
        {m_video_picker, field_of(trim_clip::option_fields(), &trim_clip::Options::video_path).help},
        {m_trim_button, QStringLiteral("Create a new clip from the green start handle to the purple end handle.")},
        {m_export_button, QStringLiteral("Export the currently selected frame as a still image.")},
        {m_first_button, QStringLiteral("Jump to the first frame.")},
        {m_previous_button, QStringLiteral("Move one frame backward.")},
        {m_next_button, QStringLiteral("Move one frame forward.")},
        {m_last_button, QStringLiteral("Jump to the last frame.")},
        {m_slider,
         QStringLiteral("Timeline range. Drag the green start handle and purple end handle to choose the "
                        "trim range.")},
        {m_exact_cut_box, field_of(trim_clip::option_fields(), &trim_clip::Options::exact_cut).help},
    });
}

// Answers the loader's failure in one of two ways: a stored video's failure becomes a log line on
// an empty page, any other is thrown on. In the second case m_info and m_frames are untouched, so
// the output buttons act on the video loaded before.
void TrimClipTab::_on_load_failed(const QString& message)
{
    _enable_outputs(true);
    const QString path = m_loading_path;
    // Read and cleared in one step, so a later failure of a video the user picks takes the
    // throwing branch.
    if (std::exchange(m_loading_stored, false)) {
        // The page starts empty, as when the stored video could not be loaded at once.
        if (const std::optional<QString> error = guarded_load([&] { throw MediaError(message); })) {
            _log(QStringLiteral("Could not load %1: %2").arg(QFileInfo(path).fileName(), *error));
        }
        return;
    }
    // As a failed probe always has: the error reaches the crash capture, the video stays.
    throw MediaError(message);
}

// Defined here because m_job and m_wake_lock are unique_ptrs to types the header only declares;
// deleting them needs the full types.
TrimClipTab::~TrimClipTab() = default;

// Tests the button and not m_job, because the finished job object is kept until the next one
// replaces it.
bool TrimClipTab::working() const
{
    return m_job_button != nullptr;
}

void TrimClipTab::_on_output_button(QPushButton* button)
{
    // While a run goes on, a press can only ask it to stop, and only once. The page stays locked
    // until the job's finished signal reaches _end_job.
    if (working()) {
        // The button that started the run is its Stop; the other one is locked meanwhile.
        if (button == m_job_button && !m_job->stop_requested()) {
            m_job->stop();
            _log(QStringLiteral("Stop requested."));
        }
        return;
    }
    run_reported([&] { button == m_trim_button ? do_trim_clip() : do_export_frame(); }, m_log_panel);
}

void TrimClipTab::_start_job(QPushButton* button, JobFn fn, const QString& name)
{
    // A path typed just before the press would otherwise start loading during the run, and
    // load_video disables both output buttons, the Stop among them.
    m_load_timer->stop();
    m_job_button = button;
    m_job_idle_text = button->text();
    button->setText(QStringLiteral("Stop"));
    apply_button_icon(button, QStringLiteral("stop"));
    if (BusyLock* lock = busy_lock_of(this)) {
        lock->set_app_busy(true, button);
    }
    // The window's lock knows the standard controls only; the timeline is locked here.
    m_slider->setEnabled(false);
    // Cleared for each run, or _end_job would announce an earlier run's error for this one.
    m_job_failure.clear();
    m_wake_lock = std::make_unique<platform::WakeLock>(QStringLiteral("A video is being cut"));
    // The old job has delivered its last signal; dropping it never waits.
    m_job = std::make_unique<TabJob>(std::move(fn), name);
    // The handlers are connected before start(), so no line or signal from the beginning of the
    // run is missed.
    JobSignals* const job_signals = m_job->job_signals();
    connect(job_signals, &JobSignals::log, m_log_panel, &LogPanel::append_line);
    connect(job_signals, &JobSignals::failed, this, [this](const QString& text) {
        m_job_failure = text;
        _log(QStringLiteral("ERROR: ") + text);
    });
    // A failure only records and logs its text; the page is unlocked by finished alone, so a
    // failed job has to send that signal as well.
    connect(job_signals, &JobSignals::finished, this, [this](const QVariant&) { _end_job(); });
    m_job->start();
}

// Undoes what _start_job locked. It runs in answer to the job's own signal, so it leaves m_job in
// place for the next start to replace.
void TrimClipTab::_end_job()
{
    if (BusyLock* lock = busy_lock_of(this)) {
        lock->set_app_busy(false);
    }
    m_slider->setEnabled(true);
    m_wake_lock.reset();
    announce_job_end(this, m_job_failure);
    // Must be null before update_frame_label runs, which leaves the export button's text alone
    // while that button is the job's. The local copy is still needed to restore the text and icon.
    QPushButton* const button = std::exchange(m_job_button, nullptr);
    button->setText(m_job_idle_text);
    apply_button_icon(button, button == m_trim_button ? QStringLiteral("trim") : QStringLiteral("export"));
    // The export button names the frame that is current now.
    update_frame_label();
}

void TrimClipTab::_log(const QString& text)
{
    m_log_panel->append_line(text);
}

// Built on top of the stored section, so the path without a loaded video and the exact-cut setting
// without a choice keep their stored values. The three frame numbers come from the slider in
// either case.
trim_clip::Options TrimClipTab::options() const
{
    // The stored video stays until another one is loaded.
    trim_clip::Options options = trim_clip::read_options(m_settings.section(trim_clip::SECTION));
    if (m_info) {
        options.video_path = native_path(m_info->path);
    }
    options.trim_start_frame = m_slider->start_value();
    options.trim_end_frame = m_slider->end_value();
    options.current_frame = m_slider->current_value();
    if (m_exact_chosen) {
        options.exact_cut = m_exact_cut_box->isChecked();
    }
    return options;
}

// Reads the whole section, writes the options into it and stores it back, so entries that
// write_options does not touch are carried over.
void TrimClipTab::save_state()
{
    SettingsSection values = m_settings.section(trim_clip::SECTION);
    trim_clip::write_options(options(), values);
    m_settings.write_section(trim_clip::SECTION, values, true);
}

void TrimClipTab::load_video()
{
    // Cleared before the path is checked, so leaving the field does not report the same refused
    // path a second time.
    m_typed_since_load = false;
    const QString path = m_video_picker->text();
    // A probe held by a pipe would hold the window with it.
    if (!probeable_path(path)) {
        // Nothing else changes here: a video loaded earlier stays on the page with its range.
        _log(QStringLiteral("Select a valid video."));
        return;
    }
    // Absolute, so the tools never read a name as an option ("-x.mp4") or a protocol.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Kept for _loaded and _on_load_failed, as neither answer carries the path.
    m_loading_path = absolute;
    m_loading_stored = false;
    // Off the GUI thread: the probe and the packet pass, answered in _loaded.
    m_loader->start([absolute](const CancelFlag& cancel) {
        trim_clip::LoadedVideo loaded;
        loaded.info = get_video_info(absolute, &cancel);
        loaded.frames = read_frame_index(absolute, loaded.info.fps, &cancel, trim_clip::INDEX_TIMEOUT_SECONDS);
        return QVariant::fromValue(loaded);
    });
    // Cutting or exporting the video the page still shows while another is read would surprise.
    _enable_outputs(false);
}

// Enabled does not mean that a video is loaded: after a stored video fails, the buttons are on
// with m_info empty, and both output methods return on that.
void TrimClipTab::_enable_outputs(bool enabled)
{
    m_trim_button->setEnabled(enabled);
    m_export_button->setEnabled(enabled);
}

// Takes over a finished read. m_info and m_frames are replaced before the slider is touched,
// because the slider's signals run save_state, _update_cut_status and the label code, which would
// otherwise mix the new range with the old video.
void TrimClipTab::_loaded(const trim_clip::LoadedVideo& loaded)
{
    _enable_outputs(true);
    m_loading_stored = false;
    const QString absolute = m_loading_path;
    const VideoInfo probed = loaded.info;
    const FrameIndex& frames = loaded.frames;
    m_info = probed;
    m_info->path = absolute;
    m_frames = frames;
    // Counted from the pictures themselves, so the last frame is a real one.
    const long long count = frames.count() > 0 ? frames.count() : probed.total_frames;
    // The highest frame number, counted from 0: 250 pictures give 249. An empty index falls back
    // on the probe's total, and a count of 1 or 0 is raised to a last value of 1, so the range has
    // room for two separate handles.
    const int last = int(std::clamp<long long>(count - 1, 1, INT_MAX));

    // The stream is switched to the new video and given its area before any frame is requested
    // from it.
    m_stream->open(absolute, QSize(probed.width, probed.height), frames);
    m_stream->set_area(m_preview_label->size());
    m_slider->setKeyframes(frames.keyframes());
    m_slider->setRange(0, last);
    m_slider->setValues(0, last);
    m_slider->setCurrentValue(0);
    // Called outright, so the new path is stored whether or not the slider calls above changed a
    // value and sent a signal.
    save_state();

    _log(QStringLiteral("Loaded %1: %2x%3, %4 fps")
             .arg(QFileInfo(absolute).fileName(), numbers::integer(probed.width), numbers::integer(probed.height),
                  numbers::fixed(probed.fps, 3)));
    // The frame shown now; the move of the current handle above must not render it again.
    m_preview_timer->stop();
    update_preview();
}

// Leaves the preview alone, because it shows the current frame and not the handles.
void TrimClipTab::on_range_changed(int, int)
{
    save_state();
    update_frame_label();
    _update_cut_status();
}

// Slider drags wait for the timer, while moves made through _move_to show at once. An immediate
// move also stops a waiting timer, which would only request the same frame again.
void TrimClipTab::on_frame_changed(int)
{
    save_state();
    update_frame_label();
    if (m_immediate) {
        m_preview_timer->stop();
        update_preview();
    } else {
        m_preview_timer->start();
    }
}

void TrimClipTab::_update_cut_status()
{
    // The text describes the lossless cut whatever the box says, so toggling the box needs no
    // update here. With a keyframe at 48 and the start at 50, it says that the start is 2 frames
    // after the keyframe.
    m_cut_status_label->setText(m_info ? trim_clip::cut_status(m_frames, m_slider->start_value(), m_slider->end_value())
                                       : QString());
}

void TrimClipTab::update_frame_label()
{
    const QString last = numbers::integer(m_slider->maximum());
    // The shared maximum fills %4 in three places. Start 10, end 90 and current 25 with a maximum
    // of 249 read "Trim start: 10/249 | Trim end: 90/249 | Current: 25/249".
    m_frame_label->setText(QStringLiteral("Trim start: %1/%4 | Trim end: %2/%4 | Current: %3/%4")
                               .arg(numbers::integer(m_slider->start_value()), numbers::integer(m_slider->end_value()),
                                    numbers::integer(m_slider->current_value()), last));
    // While it stands for Stop, the export button says so.
    if (m_job_button != m_export_button) {
        m_export_button->setText(QString::fromLatin1(ICON_TEXT_PADDING) + QStringLiteral("Export frame ")
                                 + numbers::integer(m_slider->current_value()));
    }
}

double TrimClipTab::timestamp(std::optional<int> frame) const
{
    if (!m_info) {
        return 0.0;
    }
    const int wanted = frame.value_or(m_slider->current_value());
    if (m_frames.count() == 0) {
        // Without an index the time is worked out from the rate: frame 50 at 25 fps is 2.0 s. The
        // floor of 0.001 keeps a rate of zero from dividing by zero.
        return double(wanted) / std::max(0.001, m_info->fps);
    }
    return m_frames.seek_time(wanted);
}

// Reads the slider when it runs and not when the timer was started, so a drag ends on the frame
// where it stopped.
void TrimClipTab::update_preview()
{
    if (!m_info) {
        return;
    }
    // Answered through _show_frame, at once when the frame is cached.
    m_stream->request(m_slider->current_value());
}

void TrimClipTab::_show_frame(int frame, const QImage& picture)
{
    // Pictures can arrive after the user has moved on. If frame 10 was requested and the slider
    // now stands at 12, the picture of 10 is dropped.
    if (frame != m_slider->current_value()) {
        return;
    }
    // A frame without a picture leaves the preview empty, never showing another frame.
    m_shown = picture;
    m_preview_label->setPixmap(picture.isNull() ? QPixmap() : QPixmap::fromImage(picture));
}

bool TrimClipTab::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_preview_label && event->type() == QEvent::Resize) {
        // The picture shown is re-fitted now; the stream follows at the new size shortly.
        if (!m_shown.isNull()) {
            // Fitted from m_shown and not from the pixmap on display, so repeated resizes do not
            // scale an already scaled picture. The label's Ignored size policy keeps the new
            // pixmap from causing another resize.
            m_preview_label->setPixmap(QPixmap::fromImage(fit_picture(m_shown, m_preview_label->size())));
        }
        if (m_info) {
            m_fit_timer->start();
        }
    }
    // The event is passed on, so the label still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void TrimClipTab::do_trim_clip()
{
    if (!m_info) {
        return;
    }
    // Starts from the saved options and replaces two fields for this run only; an unmade exact-cut
    // choice is not stored by cutting.
    trim_clip::Options cut = options();
    // The video the page shows, as loaded (absolute).
    cut.video_path = m_info->path;
    // The box as it stands, chosen or not.
    cut.exact_cut = m_exact_cut_box->isChecked();
    trim_clip::Trim trim;
    try {
        // Planning is done before the job starts, so an empty range, a video without indexed
        // pictures or the lack of a free output name ends here with a log line and the page is
        // never locked.
        trim = trim_clip::plan_trim(cut, m_frames, m_info->fps);
    } catch (const WorkflowError& error) {
        _log(error.message());
        return;
    }
    // Such a note tells the user, before the run, that a lossless cut will start or end away from
    // the handles. as_const keeps the loop from detaching the list.
    for (const QString& note : std::as_const(trim.notes)) {
        _log(note);
    }
    // The run gets copies: the page may load another video while it goes on.
    _start_job(
        m_trim_button,
        [trim, frames = m_frames, audio_codecs = m_info->audio_codecs](const CancelFlag& cancel, const LogFn& log,
                                                                       const ProgressFn&) {
            return QVariant(trim_clip::run_trim(trim, frames, audio_codecs, cancel, log));
        },
        QStringLiteral("trim_clip"));
}

void TrimClipTab::do_export_frame()
{
    if (!m_info) {
        return;
    }
    const QFileInfo video(m_info->path);
    const QString stem = split_file_name(video.fileName()).first;
    // The picture goes beside the video: clip.mp4 gives clip_export_frame.jpg, which
    // numbered_free_path then turns into a name that is free.
    const QString wanted = video.dir().filePath(stem + QStringLiteral("_export_frame.jpg"));
    const std::optional<QString> output = numbered_free_path(wanted);
    if (!output) {
        _log(QStringLiteral("No free output name for %1.").arg(QFileInfo(wanted).fileName()));
        return;
    }
    // Worked out here because it reads the slider, which belongs to the GUI thread. For files
    // sought by position, frame 130 after a keyframe at 120 gives the time of 120 and a skip of
    // 10; otherwise the frame's own time is used with no skip.
    const trim_clip::ExportSeek seek = trim_clip::export_seek(m_frames, m_slider->current_value(), timestamp());
    _start_job(
        m_export_button,
        [video = m_info->path, seek, output = *output](const CancelFlag& cancel, const LogFn& log, const ProgressFn&) {
            remove_leftovers(QFileInfo(video).absolutePath(), log);
            // Throws when no frame was written, so the completion line below is logged only once
            // the output is in place.
            trim_clip::run_export(native_path(video), seek, native_path(output), log, EXPORT_TIMEOUT_SECONDS, &cancel);
            log(QStringLiteral("Frame export complete: %1").arg(native_path(output)));
            return QVariant(native_path(output));
        },
        QStringLiteral("export_frame"));
}

// Does not clamp; the callers pass an end of the range, a clamped target or a keyframe from the
// index.
void TrimClipTab::_move_to(int frame)
{
    // Works because the slider's signal is delivered directly, inside setCurrentValue. Through a
    // queued connection on_frame_changed would run after the flag had been reset.
    const FlagScope immediate(m_immediate);
    m_slider->setCurrentValue(frame);
}

void TrimClipTab::_step_frames(int delta)
{
    // Added as long long, so the sum cannot overflow before it is clamped. From frame 3 a jump of
    // -10 gives -7, which becomes the slider's minimum, 0.
    const long long target = static_cast<long long>(m_slider->current_value()) + delta;
    _move_to(int(std::clamp<long long>(target, m_slider->minimum(), m_slider->maximum())));
}

void TrimClipTab::_to_keyframe(int direction)
{
    const int current = m_slider->current_value();
    const std::optional<int> keyframe =
        direction < 0 ? m_frames.previous_keyframe(current) : m_frames.next_keyframe(current);
    // With no keyframe on that side the frame stays where it is, without a message.
    if (keyframe) {
        _move_to(*keyframe);
    }
}

void TrimClipTab::_mark_start()
{
    // Equal is refused too, as the range would hold no frame. The other handle is passed back
    // unchanged, and the slider's signal does the saving and the labels.
    if (m_slider->current_value() >= m_slider->end_value()) {
        _log(QStringLiteral("Start handle must be before end handle."));
        return;
    }
    m_slider->setValues(m_slider->current_value(), m_slider->end_value());
}

// The end handle is the first frame left out: with an exact cut, start 40 and end 90 plan 90 - 40
// = 50 frames, 40 to 89.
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
        {QKeySequence(Qt::ALT | Qt::Key_Left), [this] { _to_keyframe(-1); }},
        {QKeySequence(Qt::ALT | Qt::Key_Right), [this] { _to_keyframe(1); }},
        {QKeySequence(Qt::Key_Home), [this] { _move_to(0); }},
        {QKeySequence(Qt::Key_End), [this] { _move_to(m_slider->maximum()); }},
        {QKeySequence(Qt::Key_I), [this] { _mark_start(); }},
        {QKeySequence(Qt::Key_O), [this] { _mark_end(); }},
    };
    // The array is local to this method, so each handler keeps its own copy of its action.
    for (const auto& [sequence, action] : keys) {
        auto* shortcut = new QShortcut(sequence, this);
        // The keys work only while the page or one of its children has the focus, so they do not
        // act from elsewhere in the window.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        // Locked with the rest of the page while a cut or an export runs.
        connect(shortcut, &QShortcut::activated, this, [this, action = action] {
            // Checked at each key press, because the shortcuts stay connected during a run.
            if (!working()) {
                action();
            }
        });
    }
}

} // namespace kvs
