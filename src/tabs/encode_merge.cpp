/*
 * Shows the Encode Merge settings as a page of controls and hands a snapshot of them to the job
 * that merges the clips. The stored section fills the controls first; after that an edit leads to
 * save_state, which collects the page through options() and writes the section back. The number
 * fields are driven by one table whose order the layout, the filling and the reading share by
 * index. The preset list and the three wiggle controls change each other, so two flags tell a
 * change made by the code from one made by the user.
 */
#include "tabs/encode_merge.h"
#include "tabs/encode_merge_options.h"
#include "tabs/encode_merge_pipeline.h"

#include "core/numbers.h"
#include "ui/page_helpers.h"
#include "ui/widgets.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QVBoxLayout>

#include <array>

namespace kvs {

namespace {

using encode_merge::Options;
using encode_merge::SECTION;

// The wiggle fields sit inside the frame the style sheet draws around their panel, narrow
// enough that the encode fields beside them keep the row's larger share.
constexpr QMargins WIGGLE_PANEL_MARGINS{9, 7, 9, 7};
constexpr int WIGGLE_NUMBER_WIDTH = 74;
constexpr int WIGGLE_MODE_WIDTH = 105;

// Holds only what the options table lacks, the caption; the settings key and the tooltip are
// looked up through the member pointer.
struct NumberField
{
    std::int64_t Options::*member;
    const char* caption;
};

// The order is a contract: m_fields is built in it, and _fill, options and _set_tooltips pair the
// two by index. _build_layout puts indexes 0 to 4 in the encode panel and 5 and 6 in the wiggle
// panel, so a field inserted before cam_motion shifts those numbers too.
const std::array<NumberField, 7> NUMBER_FIELDS{{
    {&Options::width, "Width"},
    {&Options::height, "Height"},
    {&Options::fps, "FPS"},
    {&Options::cross_x, "CrossX"},
    {&Options::truncate, "Truncate"},
    {&Options::cam_motion, "%Wiggle"},
    {&Options::s_wiggle, "S.Wiggle"},
}};

// Looks up by member pointer because a key does not name one entry: cam_motion and
// custom_cam_motion both have the key "cam_motion".
template <class Value>
const OptionField<Options>& _field_of(Value Options::*member)
{
    return field_of(encode_merge::option_fields(), member);
}

JobTabTexts _job_texts()
{
    JobTabTexts texts;
    texts.idle_text = QStringLiteral("Process");
    texts.stop_line = QStringLiteral("Stop requested. Cancelling current ffmpeg step and cleaning generated files...");
    texts.stop_line_before_flag = true;
    texts.workflow_name = QStringLiteral("run_pipeline");
    texts.start_log = QStringLiteral("Encode Merge started.");
    texts.finished_status = QStringLiteral("Complete: {result}");
    texts.log_finished = true;
    return texts;
}


} // namespace

EncodeMergeTab::EncodeMergeTab(SettingsStore& settings_store, QWidget* parent)
    : JobTab(_job_texts(), parent)
    , m_settings(settings_store)
{
    const SettingsSection section = m_settings.section(SECTION);
    // Goes before the other steps, which use the pointers it sets and index into m_fields.
    _make_widgets();
    _build_layout();
    // Filled before anything is connected, so building the page saves nothing.
    _fill(section);
    _connect_signals();
    _set_tooltips();
}

EncodeMergeTab::~EncodeMergeTab() = default;

void EncodeMergeTab::_make_widgets()
{
    m_source = new PathPicker(QStringLiteral("Source folder:"), QStringLiteral("folder"), this);
    m_audio = new PathPicker(QStringLiteral("Audio file:"), QStringLiteral("file"), this);
    for (const NumberField& number : NUMBER_FIELDS) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(_field_of(number.member).key);
        // The key is kept beside the edit so that save_state can hold back a single setting and
        // field() can find one control.
        m_fields.append({_field_of(number.member).key, edit});
    }
    m_wiggle_mode = new QComboBox(this);
    m_wiggle_mode->addItems(_field_of(&Options::wiggle_mode).choices);
    m_wiggle_preset = new QComboBox(this);
    m_wiggle_preset->addItem(QStringLiteral("Custom"));
    // The same names stand in the choices of wiggle_preset in the options table, so a preset added
    // to one list has to be added to the other.
    for (const WigglePreset& preset : WIGGLE_PRESETS) {
        m_wiggle_preset->addItem(QString::fromLatin1(preset.name));
    }
    m_brand = new QComboBox(this);
    m_brand->addItems(_field_of(&Options::brand).choices);
    m_brand_intro_mode = new QComboBox(this);
    m_brand_intro_mode->addItems(_field_of(&Options::brand_intro_mode).choices);
    m_title = new QLineEdit(this);
    m_source->setObjectName(QStringLiteral("source"));
    m_audio->setObjectName(QStringLiteral("audio"));
    m_wiggle_mode->setObjectName(QStringLiteral("wiggle_mode"));
    m_wiggle_preset->setObjectName(QStringLiteral("wiggle_preset"));
    m_brand->setObjectName(QStringLiteral("brand"));
    m_brand_intro_mode->setObjectName(QStringLiteral("brand_intro_mode"));
    m_title->setObjectName(QStringLiteral("title"));
}

void EncodeMergeTab::_build_layout()
{
    auto* root = new QVBoxLayout(this);
    root->setSpacing(UI_SPACING);
    root->addWidget(m_source);
    root->addWidget(m_audio);

    auto* row = new QHBoxLayout();
    row->setSpacing(UI_SPACING);
    auto* encode_panel = new QWidget(this);
    auto* encode_grid = new QGridLayout(encode_panel);
    encode_grid->setContentsMargins(0, 0, 0, 0);
    encode_grid->setHorizontalSpacing(UI_SPACING);
    encode_grid->setVerticalSpacing(LABEL_FIELD_SPACING);
    for (int column = 0; column < 5; ++column) {
        encode_grid->addWidget(new QLabel(QString::fromLatin1(NUMBER_FIELDS[column].caption), encode_panel), 0, column);
        encode_grid->addWidget(m_fields.at(column).second, 1, column);
    }
    auto* wiggle_panel = new QFrame(this);
    wiggle_panel->setObjectName(QStringLiteral("WigglePanel"));
    auto* wiggle_grid = new QGridLayout(wiggle_panel);
    wiggle_grid->setContentsMargins(WIGGLE_PANEL_MARGINS);
    wiggle_grid->setHorizontalSpacing(UI_SPACING);
    wiggle_grid->setVerticalSpacing(LABEL_FIELD_SPACING);
    for (int column = 0; column < 2; ++column) {
        // Index 5 is cam_motion and 6 is s_wiggle; their captions come from the same positions of
        // NUMBER_FIELDS.
        QLineEdit* edit = m_fields.at(5 + column).second;
        edit->setMaximumWidth(WIGGLE_NUMBER_WIDTH);
        wiggle_grid->addWidget(new QLabel(QString::fromLatin1(NUMBER_FIELDS[5 + column].caption), wiggle_panel), 0,
                               column);
        wiggle_grid->addWidget(edit, 1, column);
    }
    m_wiggle_mode->setMaximumWidth(WIGGLE_MODE_WIDTH);
    wiggle_grid->addWidget(new QLabel(QStringLiteral("Mode"), wiggle_panel), 0, 2);
    wiggle_grid->addWidget(m_wiggle_mode, 1, 2);
    wiggle_grid->addWidget(new QLabel(QStringLiteral("Preset"), wiggle_panel), 0, 3);
    wiggle_grid->addWidget(m_wiggle_preset, 1, 3);
    row->addWidget(encode_panel, 3);
    row->addWidget(wiggle_panel, 2);
    root->addLayout(row);

    auto* brand_grid = new QGridLayout();
    brand_grid->setHorizontalSpacing(UI_SPACING);
    brand_grid->setVerticalSpacing(LABEL_FIELD_SPACING);
    brand_grid->addWidget(new QLabel(QStringLiteral("Brand"), this), 0, 0);
    brand_grid->addWidget(new QLabel(QStringLiteral("Intro"), this), 0, 1);
    brand_grid->addWidget(new QLabel(QStringLiteral("Title"), this), 0, 2);
    brand_grid->addWidget(m_brand, 1, 0);
    brand_grid->addWidget(m_brand_intro_mode, 1, 1);
    brand_grid->addWidget(m_title, 1, 2);
    brand_grid->setColumnStretch(0, 1);
    brand_grid->setColumnStretch(1, 1);
    // Stretches of 1, 1 and 5 give the title about five sevenths of the spare width.
    brand_grid->setColumnStretch(2, 5);
    root->addLayout(brand_grid);

    add_job_buttons(root);
    add_run_rows(root);
}

void EncodeMergeTab::_fill(const SettingsSection& section)
{
    const Options stored = encode_merge::read_options(section);
    const Options defaults;
    m_source->setText(stored.source_folder);
    m_audio->setText(stored.audio_path);
    for (int i = 0; i < int(NUMBER_FIELDS.size()); ++i) {
        m_fields.at(i).second->setText(numbers::integer(stored.*NUMBER_FIELDS[i].member));
    }
    select_item(m_wiggle_mode, stored.wiggle_mode, defaults.wiggle_mode);
    select_item(m_wiggle_preset, stored.wiggle_preset, defaults.wiggle_preset);
    select_item(m_brand, stored.brand, defaults.brand);
    select_item(m_brand_intro_mode, stored.brand_intro_mode, defaults.brand_intro_mode);
    m_title->setText(stored.title);
}

void EncodeMergeTab::_connect_signals()
{
    const auto save = [this] { save_state(); };
    connect(m_source->edit(), &QLineEdit::textChanged, this, save);
    connect(m_audio->edit(), &QLineEdit::textChanged, this, save);
    for (PathPicker* picker : {m_source, m_audio}) {
        connect(picker, &PathPicker::drop_note, log_panel, &LogPanel::append_line);
    }
    connect(m_title, &QLineEdit::textChanged, this, save);
    for (const auto& [key, edit] : m_fields) {
        connect(edit, &QLineEdit::textChanged, this, save);
        if (key == _field_of(&Options::cam_motion).key || key == _field_of(&Options::s_wiggle).key) {
            // textChanged also fires on setText, so this runs while a preset fills the fields;
            // m_applying_wiggle_preset is what makes it do nothing then.
            connect(edit, &QLineEdit::textChanged, this, [this] { mark_wiggle_custom(); });
        }
    }
    connect(m_wiggle_mode, &QComboBox::currentTextChanged, this, save);
    connect(m_wiggle_mode, &QComboBox::currentTextChanged, this, [this] { mark_wiggle_custom(); });
    // The list has no plain save connection like the other controls. Saving at once on a switch
    // from Low to Custom would store Low's 1 and 10 as the Custom values before
    // apply_wiggle_preset had read the kept ones; it saves by itself when the fields are set.
    connect(m_wiggle_preset, &QComboBox::currentTextChanged, this,
            [this](const QString& name) { apply_wiggle_preset(name); });
    connect(m_brand, &QComboBox::currentTextChanged, this, save);
    connect(m_brand_intro_mode, &QComboBox::currentTextChanged, this, save);
}

void EncodeMergeTab::_set_tooltips()
{
    m_source->setToolTip(_field_of(&Options::source_folder).help);
    m_audio->setToolTip(_field_of(&Options::audio_path).help);
    for (int i = 0; i < int(NUMBER_FIELDS.size()); ++i) {
        m_fields.at(i).second->setToolTip(_field_of(NUMBER_FIELDS[i].member).help);
    }
    m_wiggle_mode->setToolTip(_field_of(&Options::wiggle_mode).help);
    m_wiggle_preset->setToolTip(_field_of(&Options::wiggle_preset).help);
    m_brand->setToolTip(_field_of(&Options::brand).help);
    m_brand_intro_mode->setToolTip(_field_of(&Options::brand_intro_mode).help);
    m_title->setToolTip(_field_of(&Options::title).help);
    process_button->setToolTip(
        QStringLiteral("Start Encode Merge, or stop the current merge and clean generated temporary files."));
}

// Returns null for a key without a number field. The callers use the result unchecked, so
// cam_motion and s_wiggle have to stay in NUMBER_FIELDS.
QLineEdit* EncodeMergeTab::field(const QString& key) const
{
    for (const auto& [name, edit] : m_fields) {
        if (name == key) {
            return edit;
        }
    }
    return nullptr;
}

void EncodeMergeTab::save_state()
{
    const SettingsSection stored = m_settings.section(SECTION);
    // Starts as a copy of the stored section, so whatever write_options does not set is written
    // back as it was.
    SettingsSection values = stored;
    encode_merge::write_options(options(), values);
    // A number field that does not read leaves its key as held, whatever it holds.
    for (const auto& [key, edit] : m_fields) {
        if (!numbers::parse_int(edit->text())) {
            values.copy_from(stored, key);
        }
    }
    m_settings.write_section(SECTION, values, true);
}

// Runs when the user picks a preset and also when mark_wiggle_custom switches the list. Custom
// brings back the values kept in the custom_ options, a named preset puts in its own numbers and
// mode. A name that is neither changes nothing and saves nothing.
void EncodeMergeTab::apply_wiggle_preset(const QString& name)
{
    QLineEdit* const cam_motion = field(_field_of(&Options::cam_motion).key);
    QLineEdit* const s_wiggle = field(_field_of(&Options::s_wiggle).key);
    if (name == QLatin1String("Custom")) {
        // The switch came from a manual edit, so the controls already show the new Custom values;
        // loading the kept ones here would undo what the user just typed.
        if (m_marking_wiggle_custom) {
            save_state();
            return;
        }
        // Read once: every field set below saves, and would overwrite what is still to come.
        const Options stored = encode_merge::read_options(m_settings.section(SECTION));
        const std::int64_t cam = stored.custom_cam_motion;
        const std::int64_t wiggle = stored.custom_s_wiggle;
        const QString mode = stored.custom_wiggle_mode;
        {
            const FlagScope applying(m_applying_wiggle_preset);
            cam_motion->setText(numbers::integer(cam));
            s_wiggle->setText(numbers::integer(wiggle));
            m_wiggle_mode->setCurrentText(mode);
        }
        // Needed even though the fields save on change: if the kept values equal those shown,
        // setText emits nothing, and this call alone stores the new preset name.
        save_state();
        return;
    }
    for (const WigglePreset& preset : WIGGLE_PRESETS) {
        if (name == QLatin1String(preset.name)) {
            {
                // Picking Medium sets 3, 9 and Flow one after the other. Without the flag the
                // first change would reach mark_wiggle_custom, which would turn the list back to
                // Custom halfway through.
                const FlagScope applying(m_applying_wiggle_preset);
                cam_motion->setText(numbers::integer(preset.cam_motion));
                s_wiggle->setText(numbers::integer(preset.s_wiggle));
                m_wiggle_mode->setCurrentText(QString::fromLatin1(preset.wiggle_mode));
            }
            save_state();
            return;
        }
    }
}

// Follows the wiggle fields and the mode list. With Low selected (1, 10, Flow), changing the
// strength to 12 switches the list to Custom, and the save then keeps 12, 10 and Flow as the
// Custom values.
void EncodeMergeTab::mark_wiggle_custom()
{
    // Either a preset is filling the controls, or the list is at Custom already and the control's
    // own save connection stores the edit.
    if (m_applying_wiggle_preset || m_wiggle_preset->currentText() == QLatin1String("Custom")) {
        return;
    }
    {
        const FlagScope marking(m_marking_wiggle_custom);
        // The signal is delivered before setCurrentText returns, so apply_wiggle_preset runs
        // inside this scope and sees the flag.
        m_wiggle_preset->setCurrentText(QStringLiteral("Custom"));
    }
    save_state();
}

encode_merge::Options EncodeMergeTab::options() const
{
    // Begins with the stored section because the custom_ options have no controls of their own;
    // under a named preset they pass through unchanged.
    Options options = encode_merge::read_options(m_settings.section(SECTION));
    options.source_folder = m_source->text();
    options.audio_path = m_audio->text();
    options.title = m_title->text();
    options.wiggle_mode = m_wiggle_mode->currentText();
    options.wiggle_preset = m_wiggle_preset->currentText();
    options.brand = m_brand->currentText();
    options.brand_intro_mode = m_brand_intro_mode->currentText();
    // A number that does not read keeps what the section holds.
    for (int i = 0; i < int(NUMBER_FIELDS.size()); ++i) {
        std::int64_t& value = options.*NUMBER_FIELDS[i].member;
        value = numbers::parse_int(m_fields.at(i).second->text()).value_or(value);
    }
    // Only Custom updates the kept values. With High selected the page holds 10, 6 and Flow, while
    // the custom_ options stay as they were for the next return to Custom. A number that does not
    // read counts as 0 in these copies, unlike cam_motion and s_wiggle themselves, which keep the
    // stored value.
    if (options.wiggle_preset == QLatin1String("Custom")) {
        options.custom_cam_motion = numbers::parse_int(field(_field_of(&Options::cam_motion).key)->text()).value_or(0);
        options.custom_s_wiggle = numbers::parse_int(field(_field_of(&Options::s_wiggle).key)->text()).value_or(0);
        options.custom_wiggle_mode = options.wiggle_mode;
    }
    return options;
}

JobFn EncodeMergeTab::make_job_fn()
{
    // Taken now, on the GUI thread: the worker never touches the page or the store.
    return [options = options()](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) -> QVariant {
        // The result is the finished video's path, or two paths joined by ", " when the brand is
        // Both.
        return encode_merge::run_pipeline(options, cancel, log, progress);
    };
}


} // namespace kvs
