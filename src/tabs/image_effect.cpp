/*
 * Builds the page where a user picks a folder, steps through its images, tunes five effect values,
 * tries them on the shown image and starts a batch run. The widgets hold the live values:
 * options() reads them on top of the stored settings, and save_state() writes the result back
 * after each edit or step. The image list and the current index are shared by browsing, preview
 * and test, and on_folder_changed() rebuilds both. A test runs directly in the button's handler,
 * while the batch works from a snapshot of the options in the job function. Construction must fill
 * the fields before connecting signals, and only then list the remembered folder.
 */
#include "tabs/image_effect.h"
#include "tabs/image_effect_pipeline.h"

#include "core/config.h"
#include "core/file_names.h"
#include "core/numbers.h"
#include "core/output_tracker.h"
#include "imaging/image_effects.h"
#include "imaging/image_io.h"
#include "ui/page_helpers.h"
#include "ui/widgets.h"
#include "ui/zoom_preview.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <initializer_list>

namespace kvs {

namespace {


// Room for the status line, the progress bar and the log lines beside the preview.
constexpr int SIDE_PANEL_WIDTH = 340;
// The side panel's log stays a few lines high under the run's status.
constexpr int LOG_PANEL_MAX_HEIGHT = 90;
// Written into the chosen folder itself under one fixed name, so each new test replaces the
// picture of the one before.
const QString TEST_FILE_NAME = QStringLiteral("EFFECT-TEST.png");

using image_effect::Options;

// Ties an option to its caption through a pointer to member, so one loop can read, store and
// describe all five values. Loops pair this table with the edits by index: its order must match
// _value_edits() and the array in options(), or a number typed in one field would land in another
// option.
struct ValueField
{
    double Options::*member;
    const char* caption;
};

// Left to right as on screen; the engine applies them in its own fixed order.
const std::array<ValueField, 5> VALUE_FIELDS{{
    {&Options::saturation, "Saturation"},
    {&Options::noise, "Noise"},
    {&Options::contrast, "Contrast"},
    {&Options::brightness, "Brightness"},
    {&Options::bloom, "Bloom"},
}};

// Finds the option's entry by its member pointer, so the settings key and the tooltip come from
// the shared option table and need no second copy here.
template <class Value>
const OptionField<Options>& _field_of(Value Options::*member)
{
    return field_of(image_effect::option_fields(), member);
}

// Text that yields no number counts as 0.0 instead of raising, because save_state() runs on every
// keystroke and meets half-typed values.
double _to_float(const QString& text)
{
    return numbers::parse_double(QStringView(text).trimmed(), true).value_or(0.0);
}

// A stored integer shows as an integer ("0", the default), a stored fraction in its shortest
// form ("0.0", once the tab has saved).
QString _stored_value_text(const SettingsSection& section, double Options::*member)
{
    const QString& key = _field_of(member).key;
    if (section.is_integer(key)) {
        return numbers::integer(section.integer(key, 0));
    }
    return QString::fromStdString(numbers::shortest_repr(section.number(key, 0.0)));
}

QString _position_text(const QString& path, int index, int count)
{
    return QStringLiteral("%1 (%2/%3)")
        .arg(QFileInfo(path).fileName(), numbers::integer(index + 1), numbers::integer(count));
}


// A free function because it runs in the constructor's initializer list, for the base class,
// before any member of the tab exists.
JobTabTexts _job_texts()
{
    JobTabTexts texts;
    texts.idle_text = QStringLiteral("Process");
    texts.stop_line = QStringLiteral("Stop requested.");
    // The worker thread's name ("KVS-run_process"), as crash reports know it.
    texts.workflow_name = QStringLiteral("run_process");
    texts.finished_status = QStringLiteral("{result}");
    return texts;
}


} // namespace


// ---------------------------------------------------------------------------------------------

ImageEffectTab::ImageEffectTab(SettingsStore& settings, QWidget* parent)
    : JobTab(_job_texts(), parent)
    , m_folder(new PathPicker(QStringLiteral("Folder:"), QStringLiteral("folder"), this))
    , m_saturation_edit(new QLineEdit(this))
    , m_noise_edit(new QLineEdit(this))
    , m_contrast_edit(new QLineEdit(this))
    , m_brightness_edit(new QLineEdit(this))
    , m_bloom_edit(new QLineEdit(this))
    , m_previous_button(make_button(QStringLiteral("Previous"), QStringLiteral("previous"), this))
    , m_next_button(make_button(QStringLiteral("Next"), QStringLiteral("next"), this))
    , m_test_button(make_button(QStringLiteral("Test"), QStringLiteral("image_effect"), this))
    , m_original_button(make_button(QStringLiteral("Show Original"), QStringLiteral("image_effect"), this))
    , m_preview(new ZoomImagePreview(this))
    , m_settings(settings)
{
    const SettingsSection section = m_settings.section(image_effect::SECTION);
    _name_widgets();
    _build_layout();
    // Filled before the wiring, so that filling them triggers no handler.
    _fill(section);
    _connect_signals();
    _set_tooltips();

    // A remembered folder that can no longer be listed must not stop the application: the
    // page says so in one line and starts empty. Later edits raise as usual.
    if (!m_folder->text().isEmpty()) {
        // Called by hand because the folder text was set before the signals were connected. On
        // failure the list and index are reset together, so current_image() reports no image
        // rather than a half-loaded state.
        if (const std::optional<QString> problem = guarded_load([this] { on_folder_changed(); })) {
            m_images.clear();
            m_index = 0;
            log_panel->append_line(*problem);
        }
    }
}

// Same order as VALUE_FIELDS, since callers match the two by index.
std::array<QLineEdit*, 5> ImageEffectTab::_value_edits() const
{
    return {m_saturation_edit, m_noise_edit, m_contrast_edit, m_brightness_edit, m_bloom_edit};
}

void ImageEffectTab::_name_widgets()
{
    m_folder->setObjectName(QStringLiteral("folder"));
    m_saturation_edit->setObjectName(QStringLiteral("saturation_edit"));
    m_noise_edit->setObjectName(QStringLiteral("noise_edit"));
    m_contrast_edit->setObjectName(QStringLiteral("contrast_edit"));
    m_brightness_edit->setObjectName(QStringLiteral("brightness_edit"));
    m_bloom_edit->setObjectName(QStringLiteral("bloom_edit"));
    m_previous_button->setObjectName(QStringLiteral("previous_button"));
    m_next_button->setObjectName(QStringLiteral("next_button"));
    m_test_button->setObjectName(QStringLiteral("test_button"));
    m_original_button->setObjectName(QStringLiteral("original_button"));
    m_preview->setObjectName(QStringLiteral("preview"));
    // Shown as the outputs come out: upright.
    m_preview->set_reader([](const QString& path) {
        // An unreadable picture becomes a null image here, so an ImageError does not travel out
        // through the preview widget. Other exception types still pass through.
        try {
            return read_image(path);
        } catch (const ImageError&) {
            return QImage();
        }
    });
}

void ImageEffectTab::_build_layout()
{
    const std::array<QLineEdit*, 5> edits = _value_edits();
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(UI_SPACING);
    layout->addWidget(m_folder);

    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(UI_SPACING);
    grid->setVerticalSpacing(LABEL_FIELD_SPACING);
    // The column number picks both the caption and the edit, so each label stands above its own
    // field.
    for (int column = 0; column < static_cast<int>(edits.size()); ++column) {
        grid->addWidget(new QLabel(QString::fromLatin1(VALUE_FIELDS[column].caption), this), 0, column);
        grid->addWidget(edits[column], 1, column);
    }
    layout->addLayout(grid);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(UI_SPACING);
    for (QPushButton* button :
         {m_previous_button, m_next_button, m_test_button, m_original_button, process_button, open_folder_button}) {
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);

    // The status, progress and log beside the preview rather than under it, so the page with
    // its 560-pixel preview fits a 900-pixel-high window.
    auto* work = new QHBoxLayout();
    work->setSpacing(UI_SPACING);
    // The stretch factor gives the preview all spare width, as the side panel beside it has a
    // fixed one.
    work->addWidget(m_preview, 1);
    auto* side_panel = new QWidget(this);
    side_panel->setObjectName(QStringLiteral("side_panel"));
    side_panel->setFixedWidth(SIDE_PANEL_WIDTH);
    auto* side = new QVBoxLayout(side_panel);
    side->setContentsMargins(0, 0, 0, 0);
    side->setSpacing(UI_SPACING);
    status_label->setWordWrap(true);
    side->addWidget(status_label);
    progress_bar->setRange(0, 100);
    progress_bar->reset();
    side->addWidget(progress_bar);
    run_label->setWordWrap(true);
    side->addWidget(run_label);
    // The panel's own minimum prevails over this maximum; saying so to the layout keeps the
    // page's minimum height true.
    log_panel->setMaximumHeight(std::max(LOG_PANEL_MAX_HEIGHT, log_panel->minimumHeight()));
    side->addWidget(log_panel);
    side->addStretch(1);
    work->addWidget(side_panel);
    layout->addLayout(work, 1);

    // Focus follows the screen: left to right, top to bottom.
    QWidget* previous = m_folder->edit();
    for (QWidget* next :
         std::initializer_list<QWidget*>{m_folder->button(), m_saturation_edit, m_noise_edit, m_contrast_edit,
                                         m_brightness_edit, m_bloom_edit, m_previous_button, m_next_button,
                                         m_test_button, m_original_button, process_button, open_folder_button,
                                         log_panel}) {
        // Each call links just two widgets, so the chain holds only if every step starts from the
        // widget linked last. A new control must be added to the list at its place on screen.
        setTabOrder(previous, next);
        previous = next;
    }
}

// The folder comes from the parsed options, but the numbers are read from the section itself,
// because a double would no longer tell a stored 0 from a stored 0.0.
void ImageEffectTab::_fill(const SettingsSection& section)
{
    const std::array<QLineEdit*, 5> edits = _value_edits();
    m_folder->setText(image_effect::read_options(section).folder_path);
    for (std::size_t i = 0; i < edits.size(); ++i) {
        edits[i]->setText(_stored_value_text(section, VALUE_FIELDS[i].member));
    }
}

void ImageEffectTab::_connect_signals()
{
    const std::array<QLineEdit*, 5> edits = _value_edits();
    // textChanged fires for typing and for setText() alike, so the folder is listed again on every
    // change of the text.
    connect(m_folder->edit(), &QLineEdit::textChanged, this, [this] { on_folder_changed(); });
    connect(m_folder, &PathPicker::drop_note, log_panel, &LogPanel::append_line);
    for (QLineEdit* edit : edits) {
        connect(edit, &QLineEdit::textChanged, this, [this] { save_state(); });
    }
    connect(m_previous_button, &QPushButton::clicked, this, [this] { navigate(-1); });
    connect(m_next_button, &QPushButton::clicked, this, [this] { navigate(1); });
    // run_test() can raise while reading or writing; the wrapper takes the log panel as the place
    // to report to.
    connect(m_test_button, &QPushButton::clicked, this, [this] { run_reported([this] { run_test(); }, log_panel); });
    connect(m_original_button, &QPushButton::clicked, this, [this] { load_preview(); });
    // Process is wired by JobTab to on_process.
}

void ImageEffectTab::_set_tooltips()
{
    const std::array<QLineEdit*, 5> edits = _value_edits();
    m_folder->setToolTip(_field_of(&Options::folder_path).help);
    for (std::size_t i = 0; i < edits.size(); ++i) {
        edits[i]->setToolTip(_field_of(VALUE_FIELDS[i].member).help);
    }
    m_previous_button->setToolTip(QStringLiteral("Show the previous image in the folder."));
    m_next_button->setToolTip(QStringLiteral("Show the next image in the folder."));
    m_test_button->setToolTip(QStringLiteral("Apply the current effect settings to a temporary preview image."));
    m_original_button->setToolTip(QStringLiteral("Return the preview to the original unprocessed image."));
    process_button->setToolTip(QStringLiteral("Batch-process all images in the folder, or stop the current batch."));
    m_preview->setToolTip(QStringLiteral("Image preview. Use the mouse wheel to zoom and left-drag to pan."));
}

// Starts from the stored options, so whatever has no widget here keeps its saved value. With no
// current image, the remembered image name stays as it was stored.
image_effect::Options ImageEffectTab::options() const
{
    Options options = image_effect::read_options(m_settings.section(image_effect::SECTION));
    options.folder_path = m_folder->text();
    if (const std::optional<QString> current = current_image()) {
        options.current_image_name = QFileInfo(*current).fileName();
    }
    const std::array<const QLineEdit*, 5> edits{m_saturation_edit, m_noise_edit, m_contrast_edit, m_brightness_edit,
                                                m_bloom_edit};
    for (std::size_t i = 0; i < edits.size(); ++i) {
        options.*VALUE_FIELDS[i].member = _to_float(edits[i]->text());
    }
    return options;
}

void ImageEffectTab::save_state()
{
    // The existing section is loaded first and then updated, so entries that write_options()
    // leaves alone are kept.
    SettingsSection values = m_settings.section(image_effect::SECTION);
    image_effect::write_options(options(), values);
    m_settings.write_section(image_effect::SECTION, values);
}

void ImageEffectTab::on_folder_changed()
{
    // If listing raises, the assignment never happens and the previous list and index stay paired.
    m_images = list_images(m_folder->text());
    for (const QString& line : undecodable_name_lines(m_folder->text(), &is_picture_name)) {
        log_panel->append_line(line);
    }
    // Must be read before save_state() below, which overwrites the stored name with that of the
    // image now current. If the name is not in the new folder, the index stays at 0 and the first
    // image becomes the remembered one.
    const QString remembered = image_effect::read_options(m_settings.section(image_effect::SECTION)).current_image_name;
    m_index = 0;
    for (int i = 0; i < m_images.size(); ++i) {
        if (QFileInfo(m_images[i]).fileName() == remembered) {
            m_index = i;
            break;
        }
    }
    save_state();
    load_preview();
}

void ImageEffectTab::navigate(int step)
{
    const int count = static_cast<int>(m_images.size());
    // Also protects the remainder below from a division by zero.
    if (count == 0) {
        return;
    }
    // Wraps at both ends. In C++ the remainder of a negative number is negative, hence the added
    // count: with 5 images, index 0 and step -1, -1 % 5 is -1, plus 5 is 4, the last image. From
    // index 4, step 1 gives 5 % 5 = 0.
    m_index = ((m_index + step) % count + count) % count;
    save_state();
    load_preview();
}

// Relies on m_index being within the list whenever the list is not empty; code that replaces
// m_images must set the index again before calling this.
std::optional<QString> ImageEffectTab::current_image() const
{
    if (m_images.isEmpty()) {
        return std::nullopt;
    }
    return m_images.at(m_index);
}

// Reads the source image from its path again, which is how Show Original replaces a test picture
// in the preview.
void ImageEffectTab::load_preview()
{
    const std::optional<QString> current = current_image();
    if (!current) {
        m_preview->set_empty_text(QStringLiteral("No images found."));
        return;
    }
    status_label->setText(_position_text(*current, m_index, static_cast<int>(m_images.size())));
    m_preview->load_image(*current);
}

void ImageEffectTab::run_test()
{
    const std::optional<QString> current = current_image();
    if (!current) {
        return;
    }
    const QString output = QDir(m_folder->text()).filePath(TEST_FILE_NAME);
    const LogFn log = [this](const QString& line) { log_panel->append_line(line); };
    // Comes before begin(), so the clean-up cannot meet the file this test is about to write.
    remove_leftovers(m_folder->text(), log);
    // The earlier test picture is replaced only by a whole new one.
    OutputTracker written(log);
    // The effects are written to the path begin() hands out, and commit() must follow before the
    // preview loads the final name. If this call raises, both are skipped and the preview keeps
    // its picture.
    apply_effects(*current, written.begin(output), options(), output);
    written.commit(output);
    m_preview->load_image(output);
    log_panel->append_line(QStringLiteral("Test complete: ") + QDir::toNativeSeparators(output));
}

JobFn ImageEffectTab::make_job_fn()
{
    // The options are copied when the job is made, and the lambda does not capture the tab. The
    // worker thread therefore touches no widgets, and edits made during a run do not affect it.
    return [options = options()](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
        return QVariant(image_effect::run_batch(options, cancel, log, progress));
    };
}

// Ignores the batch result and shows the current source image again, in place of any test picture
// left in the preview.
void ImageEffectTab::finished_extras(const QVariant&)
{
    load_preview();
}

} // namespace kvs
