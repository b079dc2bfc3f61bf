/*
 * Runs the page that retimes and resizes a video, or the videos of a folder, and explains in words
 * what the job would do. A change of mode or path saves the section and probes a sample video; the
 * answer fills m_info and m_aspect, from which the field handlers compute linked values. They
 * write the linked fields through _write_synced, whose m_syncing flag keeps those fields from
 * answering back, then go through on_output_changed to refresh the suffix, the settings and the
 * explanation. The job takes its numbers from the settings section, not from the fields, so an
 * edit counts only once save_state has run.
 */
#include "tabs/interpolate.h"
#include "tabs/interpolate_options.h"
#include "tabs/interpolate_pipeline.h"

#include "core/config.h"
#include "core/errors.h"
#include "core/numbers.h"
#include "media/async_probe.h"
#include "ui/page_helpers.h"
#include "ui/widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kvs {

using interpolate::even_up;
using interpolate::fmt_number;
using interpolate::to_float;
using interpolate::to_int;

namespace {

// Room for the example run's lines of the explanation.
constexpr int EXPLANATION_MIN_HEIGHT = 170;
// Also the label's first text in the constructor, so the page reads the same before any probe as
// it does for a path that yields no video.
const QString NO_SAMPLE_LINE = QStringLiteral("Select a video or folder.");
const QString NO_SAMPLE_EXPLANATION =
    QStringLiteral("Select a valid video. For Folder mode, the first video is used as the example.");

JobTabTexts _job_texts()
{
    JobTabTexts texts;
    texts.idle_text = QStringLiteral("Process");
    texts.stop_line = QStringLiteral("Stop requested.");
    texts.workflow_name = QStringLiteral("run_pipeline");
    texts.start_log =
        QStringLiteral("Interpolate started. Controls are locked until the job finishes or Stop is pressed.");
    texts.finished_status = QStringLiteral("{result}");
    texts.log_finished = true;
    return texts;
}

// The parent owns the edit through Qt's object tree and deletes it with the page.
QLineEdit* _field(const char* name, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

// Finds a field by its member pointer instead of its key text, so a renamed member stops the build
// rather than failing a lookup at run time.
template <class Value>
const OptionField<interpolate::Options>& _field_of(Value interpolate::Options::*member)
{
    return field_of(interpolate::option_fields(), member);
}

// A stored number as the settings file holds it: 100 for an integer, 100.0 or 29.97 for a
// fraction; a hand-edited text shows as typed, anything else as the default.
QString _stored_number_text(const SettingsSection& section, double interpolate::Options::*member)
{
    const OptionField<interpolate::Options>& field = _field_of(member);
    const QString& key = field.key;
    if (!section.contains(key)) {
        return field_text(field, interpolate::Options{});
    }
    // Asked before the general number, so that a whole number keeps its integer spelling; the
    // branch below prints through a double.
    if (section.is_integer(key)) {
        return numbers::integer(section.integer(key, 0));
    }
    // NaN is the answer for "not a number", because an ordinary fallback such as 0 could also be a
    // value really stored.
    const double value = section.number(key, std::numeric_limits<double>::quiet_NaN());
    if (!std::isnan(value)) {
        return QString::fromStdString(numbers::shortest_repr(value));
    }
    return section.text(key, field_text(field, interpolate::Options{}));
}

// Zero means that no size has been chosen, and shows as an empty field. The way back is to_int
// with a fallback of 0, which saves the empty field as 0 again.
QString _size_text_or_empty(std::int64_t value)
{
    return value == 0 ? QString() : numbers::integer(value);
}

// A field that reads as a number gives it; an unreadable one keeps what its key holds, as
// held (a hand-edited word stays, for the job to refuse), or the default when absent.
void _take_number(double interpolate::Options::*member, const QString& text, const SettingsSection& stored,
                  interpolate::Options& options, QStringList& kept_keys)
{
    // The NaN fallback tells an unreadable text from a typed 0: "0" is taken as a value, while
    // "abc" goes to the branch below.
    const double parsed = to_float(text, std::numeric_limits<double>::quiet_NaN());
    if (!std::isnan(parsed)) {
        options.*member = parsed;
    } else if (stored.contains(_field_of(member).key)) {
        // Only the key is noted here; options still holds what read_options gave it, and
        // save_state later copies the stored entry over the written one. When the key is absent
        // nothing is noted, so the value from read_options is what gets written.
        kept_keys << _field_of(member).key;
    }
}

// Unlike _size_text_or_empty it prints zero as a digit, for counts and probed sizes where zero is
// a real answer.
QString _size_text(std::int64_t value)
{
    return numbers::integer(value);
}

} // namespace

// The order in the body matters: _build_layout gives the mode box its entries, _fill then selects
// among them, and the signals are connected last. Since filling fires nothing, on_mode_changed is
// called by hand at the end; it sets the picker's mode and caption and starts the first probe.
InterpolateTab::InterpolateTab(SettingsStore& settings, QWidget* parent)
    : JobTab(_job_texts(), parent)
    , m_settings(settings)
    , m_probe(new AsyncProbe(this))
    , m_source_type_box(new QComboBox(this))
    , m_path_picker(new PathPicker(QStringLiteral("Video:"), QStringLiteral("file"), this))
    , m_source_label(new QLabel(NO_SAMPLE_LINE, this))
    , m_duration_edit(_field("duration_edit", this))
    , m_speed_edit(_field("speed_edit", this))
    , m_fps_edit(_field("fps_edit", this))
    , m_width_edit(_field("width_edit", this))
    , m_height_edit(_field("height_edit", this))
    , m_resize_edit(_field("resize_edit", this))
    , m_lock_check(new QCheckBox(QStringLiteral("Lock proportions"), this))
    , m_suffix_edit(_field("suffix_edit", this))
    , m_explanation(new QTextEdit(this))
{
    const SettingsSection section = m_settings.section(interpolate::SECTION);
    _build_layout();
    _fill(section);
    _connect_signals();
    _set_tooltips();

    // Saves the section and probes the remembered source; nothing it raises leaves here.
    if (const std::optional<QString> failure =
            guarded_load([this] { on_mode_changed(m_source_type_box->currentText()); })) {
        // A failure while loading the remembered source ends up as a line in the page's log, and
        // the page still opens.
        log_panel->append_line(*failure);
    }
}

InterpolateTab::~InterpolateTab() = default;

void InterpolateTab::_build_layout()
{
    m_source_type_box->setObjectName(QStringLiteral("source_type_box"));
    // The entries come from the option field itself, and their text is the mode: _mode() passes it
    // on as it stands.
    m_source_type_box->addItems(_field_of(&interpolate::Options::mode).choices);
    m_path_picker->setObjectName(QStringLiteral("path_picker"));
    m_source_label->setObjectName(QStringLiteral("source_label"));
    m_source_label->setWordWrap(true);
    // It shows file names and error texts: never read as markup.
    m_source_label->setTextFormat(Qt::PlainText);
    m_lock_check->setObjectName(QStringLiteral("lock_check"));
    m_explanation->setObjectName(QStringLiteral("explanation"));
    m_explanation->setReadOnly(true);
    m_explanation->setMinimumHeight(EXPLANATION_MIN_HEIGHT);

    auto* root = new QVBoxLayout(this);
    root->setSpacing(UI_SPACING);

    auto* source_grid = new QGridLayout();
    source_grid->setHorizontalSpacing(UI_SPACING);
    source_grid->setVerticalSpacing(LABEL_FIELD_SPACING);
    source_grid->addWidget(new QLabel(QStringLiteral("Source type"), this), 0, 0);
    source_grid->addWidget(m_source_type_box, 1, 0);
    source_grid->addWidget(m_path_picker, 1, 1, 1, 4);
    source_grid->setColumnStretch(1, 1);
    root->addLayout(source_grid);

    root->addWidget(m_source_label);

    auto* value_grid = new QGridLayout();
    value_grid->setHorizontalSpacing(UI_SPACING);
    value_grid->setVerticalSpacing(LABEL_FIELD_SPACING);
    // Captions and value_fields run in parallel: entry n of each lands in column n, the caption in
    // row 0 and the edit in row 1. A new value needs both lists, the loop's bound and the suffix
    // field's span of six changed together.
    const QStringList captions{QStringLiteral("New duration"), QStringLiteral("Speed %"), QStringLiteral("Output FPS"),
                               QStringLiteral("Width"),        QStringLiteral("Height"),  QStringLiteral("Resize %")};
    QLineEdit* const value_fields[] = {m_duration_edit, m_speed_edit,  m_fps_edit,
                                       m_width_edit,    m_height_edit, m_resize_edit};
    for (int column = 0; column < 6; ++column) {
        value_grid->addWidget(new QLabel(captions.at(column), this), 0, column);
        value_grid->addWidget(value_fields[column], 1, column);
    }
    value_grid->addWidget(new QLabel(QStringLiteral("Filename suffix"), this), 2, 0);
    // Column 3, two wide: the lock sits under the Width and Height fields it ties together.
    value_grid->addWidget(m_lock_check, 2, 3, 1, 2);
    value_grid->addWidget(m_suffix_edit, 3, 0, 1, 6);
    root->addLayout(value_grid);

    root->addWidget(m_explanation);
    add_job_buttons(root);
    add_run_rows(root);
}

void InterpolateTab::_fill(const SettingsSection& section)
{
    // Filled before anything is connected, so filling fires nothing.
    const interpolate::Options stored = interpolate::read_options(section);
    select_item(m_source_type_box, stored.mode, interpolate::Options{}.mode);
    m_path_picker->setText(stored.path);
    m_duration_edit->setText(stored.duration);
    // The three fractional values are shown from the section rather than from stored, whose plain
    // doubles no longer tell how the number was spelled in the settings file.
    m_speed_edit->setText(_stored_number_text(section, &interpolate::Options::speed_percent));
    m_fps_edit->setText(_stored_number_text(section, &interpolate::Options::fps));
    m_width_edit->setText(_size_text_or_empty(stored.width));
    m_height_edit->setText(_size_text_or_empty(stored.height));
    m_resize_edit->setText(_stored_number_text(section, &interpolate::Options::resize_percent));
    m_lock_check->setChecked(stored.lock_aspect);
    m_suffix_edit->setText(stored.suffix);
}

void InterpolateTab::_connect_signals()
{
    m_probe->setObjectName(QStringLiteral("probe"));
    connect(m_probe, &AsyncProbe::probed, this, [this](quint64, const VideoInfo& probed) { _on_probed(probed); });
    connect(m_probe, &AsyncProbe::failed, this,
            [this](quint64, const QString&, const QString& message, const QString&) { _on_probe_failed(message); });
    connect(m_source_type_box, &QComboBox::currentTextChanged, this, &InterpolateTab::on_mode_changed);
    connect(m_path_picker->edit(), &QLineEdit::textChanged, this, [this] { on_path_changed(); });
    connect(m_path_picker, &PathPicker::drop_note, log_panel, &LogPanel::append_line);
    connect(m_duration_edit, &QLineEdit::textChanged, this, [this] { on_duration_changed(); });
    connect(m_speed_edit, &QLineEdit::textChanged, this, [this] { on_speed_changed(); });
    // The frame rate has no linked field to compute, so its edit goes straight to
    // on_output_changed.
    connect(m_fps_edit, &QLineEdit::textChanged, this, [this] { on_output_changed(); });
    connect(m_width_edit, &QLineEdit::textChanged, this, [this] { on_width_changed(); });
    connect(m_height_edit, &QLineEdit::textChanged, this, [this] { on_height_changed(); });
    connect(m_resize_edit, &QLineEdit::textChanged, this, [this] { on_resize_percent_changed(); });
    // Toggling the lock only saves. The sizes stay as they are until the width or the height is
    // next edited.
    connect(m_lock_check, &QCheckBox::toggled, this, [this] { save_state(); });
    // A suffix typed by hand is saved as typed, but holds only until on_output_changed next runs,
    // when update_default_suffix writes the field anew.
    connect(m_suffix_edit, &QLineEdit::textChanged, this, [this] { save_state(); });
}

void InterpolateTab::_set_tooltips()
{
    using interpolate::Options;
    set_tooltips({
        {m_source_type_box, _field_of(&Options::mode).help},
        {m_path_picker, _field_of(&Options::path).help},
        {m_duration_edit, _field_of(&Options::duration).help},
        {m_speed_edit, _field_of(&Options::speed_percent).help},
        {m_fps_edit, _field_of(&Options::fps).help},
        {m_width_edit, _field_of(&Options::width).help},
        {m_height_edit, _field_of(&Options::height).help},
        {m_resize_edit, _field_of(&Options::resize_percent).help},
        {m_lock_check, _field_of(&Options::lock_aspect).help},
        {m_suffix_edit, _field_of(&Options::suffix).help},
        {process_button, QStringLiteral("Process the selected video or all videos in the selected folder.")},
    });
}


QString InterpolateTab::_mode() const
{
    return m_source_type_box->currentText();
}

QString InterpolateTab::_path() const
{
    return m_path_picker->text();
}

// This method and the two after it pass the current mode and path to the functions of the same
// name in interpolate, so the page keeps no rules of its own for choosing videos or folders.
QStringList InterpolateTab::videos_to_process() const
{
    return interpolate::videos_to_process(_mode(), _path());
}

std::optional<QString> InterpolateTab::sample_video() const
{
    return interpolate::sample_video(_mode(), _path());
}

QString InterpolateTab::output_base_folder() const
{
    return interpolate::output_base_folder(_mode(), _path());
}

// Sets a field from code. setText emits textChanged before it returns, so that field's own handler
// runs inside this call, sees m_syncing and computes nothing back. Without the flag, speed and
// duration would each rewrite the other, and a rounded value could replace what the user is
// typing.
void InterpolateTab::_write_synced(QLineEdit* edit, const QString& text)
{
    const FlagScope syncing(m_syncing);
    edit->setText(text);
}

// Begins with the stored values and lays the controls over them, so an option without a control on
// this page keeps what the section holds. Keys whose field could not be read as a number are added
// to kept_keys, for the caller to restore.
interpolate::Options InterpolateTab::_options(const SettingsSection& stored, QStringList& kept_keys) const
{
    interpolate::Options options = interpolate::read_options(stored);
    options.mode = _mode();
    options.path = _path();
    options.duration = m_duration_edit->text().trimmed();
    _take_number(&interpolate::Options::speed_percent, m_speed_edit->text(), stored, options, kept_keys);
    _take_number(&interpolate::Options::fps, m_fps_edit->text(), stored, options, kept_keys);
    // An empty or unreadable size becomes 0, which _on_probed takes as leave to fill in the
    // sample's size.
    options.width = to_int(m_width_edit->text(), 0);
    options.height = to_int(m_height_edit->text(), 0);
    _take_number(&interpolate::Options::resize_percent, m_resize_edit->text(), stored, options, kept_keys);
    options.lock_aspect = m_lock_check->isChecked();
    const QString suffix = m_suffix_edit->text().trimmed();
    // Only the saved value gets this word; the field itself stays empty on screen.
    options.suffix = suffix.isEmpty() ? QStringLiteral("_interpolated") : suffix;
    return options;
}

// Writes the page over a copy of the stored section, so entries that write_options does not touch
// survive the save.
void InterpolateTab::save_state()
{
    const SettingsSection stored = m_settings.section(interpolate::SECTION);
    QStringList kept_keys;
    const interpolate::Options options = _options(stored, kept_keys);
    SettingsSection values = stored;
    interpolate::write_options(options, values);
    for (const QString& key : kept_keys) {
        // This has to follow write_options, which has just put a number under the key. With "fast"
        // stored as the speed and still shown in the field, options carries a double, and the copy
        // puts "fast" back.
        values.copy_from(stored, key);
    }
    m_settings.write_section(interpolate::SECTION, values, true);
}

// Brings the picker in line with the mode, then saves and loads the sample anew, since the same
// path means something else in the other mode. Any text other than "Folder" counts as a single
// video.
void InterpolateTab::on_mode_changed(const QString& mode)
{
    const bool folder = mode == QLatin1String("Folder");
    m_path_picker->set_mode(folder ? QStringLiteral("folder") : QStringLiteral("file"));
    m_path_picker->label()->setText(folder ? QStringLiteral("Folder:") : QStringLiteral("Video:"));
    save_state();
    load_source();
}

void InterpolateTab::on_path_changed()
{
    save_state();
    load_source();
}

// Chooses the sample for the current mode and path and asks for its details. The answer comes
// later, through _on_probed or _on_probe_failed.
void InterpolateTab::load_source()
{
    const std::optional<QString> sample = sample_video();
    // The old sample's numbers go first, because the handlers and the explanation take a filled
    // m_info to mean that the sample is known.
    m_info.reset();
    if (!sample) {
        // A probe still under way for the earlier path would otherwise fill a page that no longer
        // has a sample.
        m_probe->cancel();
        m_source_label->setText(NO_SAMPLE_LINE);
        update_explanation();
        return;
    }
    // Kept for _on_probed, which takes the sample's path and displayed name from here.
    m_sample = *sample;
    m_source_label->setText(QStringLiteral("Reading video info: %1").arg(QFileInfo(*sample).fileName()));
    // With m_info empty this shows the no-sample text, so the previous video's figures do not stay
    // on screen while the new one is read.
    update_explanation();
    // Absolute, so that no file name can read as an option of the tool.
    m_probe->probe(QFileInfo(*sample).absoluteFilePath());
}

// The value fields keep their text. With m_info empty, the linked fields stop following each other
// until a later probe succeeds.
void InterpolateTab::_on_probe_failed(const QString& message)
{
    m_info.reset();
    m_source_label->setText(QStringLiteral("Could not read video info: ") + message);
    update_explanation();
}

// Takes in the sample's details: they become the basis for the linked fields, and fill the size
// and the frame rate where the user has not set their own.
void InterpolateTab::_on_probed(const VideoInfo& probed)
{
    m_info = probed;
    m_info->path = m_sample;
    const VideoInfo& info = *m_info;
    // The lower bound of 1 avoids a division by zero. A sample of 0x0 gives a proportion of 0,
    // which on_width_changed tests for before dividing by it.
    m_aspect = double(info.width) / double(std::max(1, info.height));

    const std::pair<std::int64_t, std::int64_t> shown{to_int(m_width_edit->text(), 0),
                                                      to_int(m_height_edit->text(), 0)};
    const std::pair<std::int64_t, std::int64_t> sample_size{info.width, info.height};
    // The sample's size is written when either side is missing, or when the fields still show the
    // size taken from the sample before. If 1920x1080 came from the first video, a second one of
    // 1280x720 replaces it; a typed 640x360 stays. An empty m_taken_size equals no size, so it
    // never causes a replacement.
    if (shown.first == 0 || shown.second == 0 || shown == m_taken_size) {
        _write_synced(m_width_edit, _size_text(info.width));
        _write_synced(m_height_edit, _size_text(info.height));
        // The path's change saved the previous sample's size; the job must not use it.
        if (shown == m_taken_size && shown != sample_size) {
            // An explicit save is needed: the width and height handlers return at once while
            // m_syncing is set, so writing the two fields has saved nothing.
            save_state();
        }
    }
    // A size typed by the user is theirs; only one that is the sample's own follows the next.
    const std::pair<std::int64_t, std::int64_t> now{to_int(m_width_edit->text(), 0), to_int(m_height_edit->text(), 0)};
    // Only the numbers are compared, so a size typed by hand that happens to equal the sample's
    // counts as the sample's own and follows the next video.
    m_taken_size =
        now == std::pair<std::int64_t, std::int64_t>{info.width, info.height} ? std::optional(now) : std::nullopt;
    // A rate of zero or an unreadable one is replaced by the sample's. Plain setText is used,
    // without m_syncing, so that on_output_changed runs and the suffix and settings take up the
    // new rate.
    if (to_float(m_fps_edit->text(), 0.0) == 0.0) {
        m_fps_edit->setText(fmt_number(info.fps));
    }
    // All the strings go in through one arg call, which replaces the places in a single pass. With
    // chained calls, a "%2" inside a file name would be taken for a place.
    m_source_label->setText(QStringLiteral("Sample: %1 | Duration: %2 | FPS: %3 | Size: %4x%5 | Frames: %6")
                                .arg(QFileInfo(m_sample).fileName(), interpolate::format_duration(info.duration),
                                     fmt_number(info.fps), _size_text(info.width), _size_text(info.height),
                                     _size_text(info.total_frames)));
    update_explanation();
}

// Derives the speed from the wanted length. During a sync the speed is already being set by the
// other handler, and without a sample there is no length to divide, so in both cases the edit is
// only saved.
void InterpolateTab::on_duration_changed()
{
    if (m_syncing || !m_info) {
        save_state();
        return;
    }
    const std::optional<double> seconds = interpolate::parse_duration(m_duration_edit->text());
    if (seconds && *seconds > 0) {
        // A 10 s sample with a new duration of 20 s gives 10 / 20 * 100 = 50 percent. A zero,
        // negative or unreadable duration leaves the speed field alone.
        _write_synced(m_speed_edit, fmt_number(m_info->duration / *seconds * 100.0));
    }
    on_output_changed();
}

void InterpolateTab::on_speed_changed()
{
    if (m_syncing || !m_info) {
        save_state();
        return;
    }
    const double percent = to_float(m_speed_edit->text(), 0.0);
    if (percent > 0) {
        // The reverse of on_duration_changed: a 10 s sample at 50 percent gives 10 / 0.5 = 20 s.
        _write_synced(m_duration_edit, interpolate::format_duration(m_info->duration / (percent / 100.0)));
    }
    on_output_changed();
}

void InterpolateTab::on_width_changed()
{
    if (m_syncing) {
        // Nothing is saved on this way out. The method that is writing the field does that itself
        // once both sizes are in place, so a half-updated pair is not stored from here.
        return;
    }
    if (m_lock_check->isChecked() && m_info) {
        const std::int64_t width = to_int(m_width_edit->text(), 0);
        // A sample without a picture (sound only) has no proportion to keep.
        if (width != 0 && m_aspect > 0) {
            // For a 1920x1080 sample, a width of 1280 gives 1280 / 1.778 = 720. The floor of 2 on
            // the next line covers very small widths, whose height would round to almost nothing.
            const std::int64_t height = even_up(numbers::round_half_even(double(width) / m_aspect));
            _write_synced(m_height_edit, _size_text(std::max<std::int64_t>(2, height)));
        }
    }
    on_output_changed();
}

void InterpolateTab::on_height_changed()
{
    if (m_syncing) {
        return;
    }
    if (m_lock_check->isChecked() && m_info) {
        const std::int64_t height = to_int(m_height_edit->text(), 0);
        if (height != 0) {
            // The counterpart of on_width_changed, multiplying instead of dividing: for a
            // 1920x1080 sample, a height of 720 gives 720 * 1.778 = 1280.
            const std::int64_t width = even_up(numbers::round_half_even(double(height) * m_aspect));
            _write_synced(m_width_edit, _size_text(std::max<std::int64_t>(2, width)));
        }
    }
    on_output_changed();
}

// Scales the sample's own size, not the size shown, so successive edits do not compound: for
// 1920x1080, 50 gives 960x540 and a following 25 gives 480x270. The lock is not consulted, since
// both sides take the same factor. Typing a width or height does not write the percent back.
void InterpolateTab::on_resize_percent_changed()
{
    if (m_syncing || !m_info) {
        save_state();
        return;
    }
    const double percent = to_float(m_resize_edit->text(), 0.0);
    if (percent > 0) {
        const auto scaled = [percent](int size) {
            return std::max<std::int64_t>(2, even_up(numbers::round_half_even(double(size) * percent / 100.0)));
        };
        _write_synced(m_width_edit, _size_text(scaled(m_info->width)));
        _write_synced(m_height_edit, _size_text(scaled(m_info->height)));
    }
    on_output_changed();
}

// The common end of the value handlers. The suffix comes first so that the save includes it.
// Writing a changed suffix already saves through its own signal, but an edit of the size leaves
// the suffix text alike, and then the explicit save is what stores the edit.
void InterpolateTab::on_output_changed()
{
    update_default_suffix();
    save_state();
    update_explanation();
}

void InterpolateTab::update_default_suffix()
{
    if (m_syncing) {
        return;
    }
    // Both values pass through the job's own functions, so the suffix names what the job will use
    // rather than the raw text. The speed is a fraction with 1.0 as the original pace, hence the
    // factor of 100 for the token.
    const double speed = interpolate::job_speed(to_float(m_speed_edit->text(), 100.0));
    const double fps = interpolate::job_fps(to_float(m_fps_edit->text(), 30.0));
    _write_synced(m_suffix_edit, QLatin1Char('_') + interpolate::folder_token(speed * 100.0, fps));
}

// Rebuilds the whole text from the sample and the fields at each call, and changes nothing but the
// explanation box.
void InterpolateTab::update_explanation()
{
    if (!m_info) {
        m_explanation->setPlainText(NO_SAMPLE_EXPLANATION);
        return;
    }
    const VideoInfo& info = *m_info;
    // The numbers as the job will use them.
    const double speed = interpolate::job_speed(to_float(m_speed_edit->text(), 100.0));
    const double fps = interpolate::job_fps(to_float(m_fps_edit->text(), info.fps));
    const double duration = info.duration / speed;
    const std::int64_t source_frames = info.total_frames;
    // For a 10 s sample of 300 frames at half speed and 60 fps, the duration is 20 s and the
    // output 20 * 60 = 1200 frames, so about 900 are added. A very short result still counts as
    // one frame.
    const std::int64_t output_frames = std::max<std::int64_t>(1, numbers::round_half_even(duration * fps));
    const std::int64_t difference = output_frames - source_frames;
    // An unreadable size falls back to the sample's own, side by side with it in job_size, so an
    // empty field is explained against the original dimensions.
    const std::int64_t width = interpolate::job_size(to_int(m_width_edit->text(), info.width), info.width);
    const std::int64_t height = interpolate::job_size(to_int(m_height_edit->text(), info.height), info.height);
    const QString pace = speed < 1.0 ? QStringLiteral("slower")
        : speed > 1.0                ? QStringLiteral("faster")
                                     : QStringLiteral("at the same speed");

    QString sentence;
    if (difference > 0) {
        sentence = QStringLiteral("This will add about %1 interpolated frames.").arg(_size_text(difference));
    } else if (difference < 0) {
        const std::int64_t removed = -difference;
        // With 300 source frames and 200 in the output, 100 are removed, and 300 / 100 gives one
        // out of every 3.
        const std::int64_t every = std::max<std::int64_t>(
            1, numbers::round_half_even(double(source_frames) / double(std::max<std::int64_t>(1, removed))));
        sentence = QStringLiteral("This will remove about %1 frames, roughly one out of every %2 frames.")
                       .arg(_size_text(removed), _size_text(every));
    } else {
        sentence = QStringLiteral("This keeps approximately the same total frame count.");
    }

    QStringList lines;
    lines << QStringLiteral("This will play the video %1 at %2% speed.").arg(pace, fmt_number(speed * 100.0));
    const bool same = width == info.width && height == info.height;
    lines << QStringLiteral("New duration: %1. Output FPS: %2. Output size: %3x%4%5.")
                 .arg(interpolate::format_duration(duration), fmt_number(fps), _size_text(width), _size_text(height),
                      same ? QStringLiteral(" (same as original)") : QString());
    lines << QStringLiteral("Source frames: %1. Estimated output frames: %2. %3")
                 .arg(_size_text(source_frames), _size_text(output_frames), sentence);
    lines << (info.has_audio ? QStringLiteral("Audio will be copied back unchanged. If the video duration changes, the "
                                              "original audio may no longer fit the new timing.")
                             : QStringLiteral("No audio stream was detected."));
    if (_mode() == QLatin1String("Folder")) {
        lines << QStringLiteral("Folder mode: every video in the folder will use this one output size. If other "
                                "videos have different dimensions, they will be resized to match these settings.");
    }
    // One larger side is enough for the note, even if the other side shrinks.
    if (width > info.width || height > info.height) {
        lines << QStringLiteral("Larger output dimensions are a simple resize. This is not AI upscaling and will not "
                                "invent new detail.");
    }
    // The folder is named by the same folder_token as the suffix, without the underscore that
    // update_default_suffix puts in front.
    lines << QStringLiteral("Output files will be written inside a subfolder named %1. If that folder already exists, "
                            "(1), (2), etc. will be added to the folder name.")
                 .arg(interpolate::folder_token(speed * 100.0, fps));
    m_explanation->setPlainText(lines.join(QLatin1Char('\n')));
}

JobFn InterpolateTab::make_job_fn()
{
    // The busy lock keeps the controls as they are while the job runs.
    const JobOptions<interpolate::Options> options([this] {
        // The numbers come from the saved section, so a hand-edited word that save_state kept
        // reaches read_job_options as it is stored. Mode and path are then taken from the
        // controls.
        interpolate::Options job = interpolate::read_job_options(m_settings.section(interpolate::SECTION));
        job.mode = _mode();
        job.path = _path();
        return job;
    });
    // The options object is captured by value, because the local one is gone by the time the job
    // calls this function.
    return [options](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) -> QVariant {
        return interpolate::run_pipeline(options.get(), cancel, log, progress);
    };
}

} // namespace kvs
