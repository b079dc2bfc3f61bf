#include "tabs/encode_merge.h"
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
#include <QVBoxLayout>

#include <array>

namespace kvs {

namespace {

const QString SECTION = QStringLiteral("encode_merge");

struct NumberField
{
    const char* key;
    const char* caption;
    const char* tooltip;
};

const std::array<NumberField, 7> NUMBER_FIELDS{{
    {"width", "Width", "Width of the output video in pixels."},
    {"height", "Height", "Height of the output video in pixels."},
    {"fps", "FPS", "Frames per second of the output video."},
    {"cross_x", "CrossX", "Number of frames used to crossfade between clips. Use 0 for a sharp transition."},
    {"truncate", "Truncate", "Number of frames removed from the start of each source clip before encoding."},
    {"cam_motion", "%Wiggle", "Wiggle strength as a percent of the frame size."},
    {"s_wiggle", "S.Wiggle", "Wiggle duration in seconds before the motion changes."},
}};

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

    m_source = new PathPicker(QStringLiteral("Source folder:"), QStringLiteral("folder"), this);
    m_audio = new PathPicker(QStringLiteral("Audio file:"), QStringLiteral("file"), this);
    for (const NumberField& number : NUMBER_FIELDS) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(number.key));
        m_fields.append({QString::fromLatin1(number.key), edit});
    }
    m_wiggle_mode = new QComboBox(this);
    m_wiggle_mode->addItems({QStringLiteral("Flow"), QStringLiteral("Scatter")});
    m_wiggle_preset = new QComboBox(this);
    m_wiggle_preset->addItem(QStringLiteral("Custom"));
    for (const WigglePreset& preset : WIGGLE_PRESETS) {
        m_wiggle_preset->addItem(QString::fromLatin1(preset.name));
    }
    m_brand = new QComboBox(this);
    m_brand->addItems(
        {QStringLiteral("None"), QStringLiteral("Dorvane"), QStringLiteral("Unbranded"), QStringLiteral("Both")});
    m_brand_intro_mode = new QComboBox(this);
    m_brand_intro_mode->addItems({QStringLiteral("Overlay on first"), QStringLiteral("Duplicate first")});
    m_title = new QLineEdit(this);
    m_source->setObjectName(QStringLiteral("source"));
    m_audio->setObjectName(QStringLiteral("audio"));
    m_wiggle_mode->setObjectName(QStringLiteral("wiggle_mode"));
    m_wiggle_preset->setObjectName(QStringLiteral("wiggle_preset"));
    m_brand->setObjectName(QStringLiteral("brand"));
    m_brand_intro_mode->setObjectName(QStringLiteral("brand_intro_mode"));
    m_title->setObjectName(QStringLiteral("title"));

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
    wiggle_grid->setContentsMargins(9, 7, 9, 7);
    wiggle_grid->setHorizontalSpacing(UI_SPACING);
    wiggle_grid->setVerticalSpacing(LABEL_FIELD_SPACING);
    for (int column = 0; column < 2; ++column) {
        QLineEdit* edit = m_fields.at(5 + column).second;
        edit->setMaximumWidth(74);
        wiggle_grid->addWidget(new QLabel(QString::fromLatin1(NUMBER_FIELDS[5 + column].caption), wiggle_panel), 0,
                               column);
        wiggle_grid->addWidget(edit, 1, column);
    }
    m_wiggle_mode->setMaximumWidth(105);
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
    brand_grid->setColumnStretch(2, 5);
    root->addLayout(brand_grid);

    auto* job_buttons = new QHBoxLayout();
    job_buttons->setSpacing(UI_SPACING);
    job_buttons->addWidget(process_button, 1);
    job_buttons->addWidget(open_folder_button);
    root->addLayout(job_buttons);
    root->addWidget(progress_bar);
    root->addWidget(run_label);
    root->addWidget(status_label);
    root->addWidget(log_panel, 1);

    // Filled before anything is connected, so building the page saves nothing.
    m_source->setText(section.text(QStringLiteral("source_folder")));
    m_audio->setText(section.text(QStringLiteral("audio_path")));
    const SettingsSection defaults = default_section(SECTION);
    for (int i = 0; i < int(NUMBER_FIELDS.size()); ++i) {
        const QString key = QString::fromLatin1(NUMBER_FIELDS[i].key);
        m_fields.at(i).second->setText(numbers::integer(section.integer(key, defaults.integer(key, 0))));
    }
    select_item(m_wiggle_mode, section.text(QStringLiteral("wiggle_mode")), QStringLiteral("Flow"));
    select_item(m_wiggle_preset, section.text(QStringLiteral("wiggle_preset")), QStringLiteral("Custom"));
    select_item(m_brand, section.text(QStringLiteral("brand")), QStringLiteral("None"));
    select_item(m_brand_intro_mode, section.text(QStringLiteral("brand_intro_mode")),
                QStringLiteral("Overlay on first"));
    m_title->setText(section.text(QStringLiteral("title")));

    const auto save = [this] { save_state(); };
    connect(m_source->edit, &QLineEdit::textChanged, this, save);
    connect(m_audio->edit, &QLineEdit::textChanged, this, save);
    for (PathPicker* picker : {m_source, m_audio}) {
        connect(picker, &PathPicker::drop_note, log_panel, &LogPanel::append_line);
    }
    connect(m_title, &QLineEdit::textChanged, this, save);
    for (const auto& [key, edit] : m_fields) {
        connect(edit, &QLineEdit::textChanged, this, save);
        if (key == QLatin1String("cam_motion") || key == QLatin1String("s_wiggle")) {
            connect(edit, &QLineEdit::textChanged, this, [this] { mark_wiggle_custom(); });
        }
    }
    connect(m_wiggle_mode, &QComboBox::currentTextChanged, this, save);
    connect(m_wiggle_mode, &QComboBox::currentTextChanged, this, [this] { mark_wiggle_custom(); });
    connect(m_wiggle_preset, &QComboBox::currentTextChanged, this,
            [this](const QString& name) { apply_wiggle_preset(name); });
    connect(m_brand, &QComboBox::currentTextChanged, this, save);
    connect(m_brand_intro_mode, &QComboBox::currentTextChanged, this, save);

    m_source->setToolTip(QStringLiteral("Folder containing the mp4 clips to encode and merge."));
    m_audio->setToolTip(QStringLiteral("Optional audio file to loop and fade into the final merged video."));
    for (int i = 0; i < int(NUMBER_FIELDS.size()); ++i) {
        m_fields.at(i).second->setToolTip(QString::fromLatin1(NUMBER_FIELDS[i].tooltip));
    }
    m_wiggle_mode->setToolTip(
        QStringLiteral("Flow keeps motion continuous; Scatter starts each wiggle segment from a new position."));
    m_wiggle_preset->setToolTip(QStringLiteral(
        "Preset values for wiggle strength, duration, and mode. Manual edits switch this back to Custom."));
    m_brand->setToolTip(QStringLiteral("Branding mode for the merged output. None skips first-clip branding; "
                                       "Unbranded uses the unbranded overlay."));
    m_brand_intro_mode->setToolTip(QStringLiteral("Overlay on first brands the first clip itself. Duplicate first "
                                                  "creates a branded duplicate and places it before the original "
                                                  "first clip."));
    m_title->setToolTip(QStringLiteral("Title text placed on the branded intro clip."));
    process_button->setToolTip(
        QStringLiteral("Start Encode Merge, or stop the current merge and clean generated temporary files."));
}

EncodeMergeTab::~EncodeMergeTab() = default;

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
    SettingsSection values = m_settings.section(SECTION);
    values.set_text(QStringLiteral("source_folder"), m_source->text());
    values.set_text(QStringLiteral("audio_path"), m_audio->text());
    values.set_text(QStringLiteral("title"), m_title->text());
    values.set_text(QStringLiteral("wiggle_mode"), m_wiggle_mode->currentText());
    values.set_text(QStringLiteral("wiggle_preset"), m_wiggle_preset->currentText());
    values.set_text(QStringLiteral("brand"), m_brand->currentText());
    values.set_text(QStringLiteral("brand_intro_mode"), m_brand_intro_mode->currentText());
    for (const auto& [key, edit] : m_fields) {
        store_lenient_integer(values, key, edit->text());
    }
    if (m_wiggle_preset->currentText() == QLatin1String("Custom")) {
        SettingsSection custom;
        custom.set_integer(QStringLiteral("cam_motion"),
                           numbers::parse_int(field(QStringLiteral("cam_motion"))->text()).value_or(0));
        custom.set_integer(QStringLiteral("s_wiggle"),
                           numbers::parse_int(field(QStringLiteral("s_wiggle"))->text()).value_or(0));
        custom.set_text(QStringLiteral("wiggle_mode"), m_wiggle_mode->currentText());
        values.set_child(QStringLiteral("custom_wiggle"), custom);
    }
    m_settings.write_section(SECTION, values, true);
}

void EncodeMergeTab::apply_wiggle_preset(const QString& name)
{
    QLineEdit* const cam_motion = field(QStringLiteral("cam_motion"));
    QLineEdit* const s_wiggle = field(QStringLiteral("s_wiggle"));
    if (name == QLatin1String("Custom")) {
        if (m_marking_wiggle_custom) {
            save_state();
            return;
        }
        // Read once: every field set below saves, and would overwrite what is still to come.
        const SettingsSection custom = m_settings.section(SECTION).child(QStringLiteral("custom_wiggle"));
        const std::int64_t cam = custom.integer(QStringLiteral("cam_motion"), 0);
        const std::int64_t wiggle = custom.integer(QStringLiteral("s_wiggle"), 0);
        const QString mode = custom.text(QStringLiteral("wiggle_mode"), QStringLiteral("Flow"));
        {
            const FlagScope applying(m_applying_wiggle_preset);
            cam_motion->setText(numbers::integer(cam));
            s_wiggle->setText(numbers::integer(wiggle));
            m_wiggle_mode->setCurrentText(mode);
        }
        save_state();
        return;
    }
    for (const WigglePreset& preset : WIGGLE_PRESETS) {
        if (name == QLatin1String(preset.name)) {
            {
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

void EncodeMergeTab::mark_wiggle_custom()
{
    if (m_applying_wiggle_preset || m_wiggle_preset->currentText() == QLatin1String("Custom")) {
        return;
    }
    {
        const FlagScope marking(m_marking_wiggle_custom);
        m_wiggle_preset->setCurrentText(QStringLiteral("Custom"));
    }
    save_state();
}

JobFn EncodeMergeTab::make_job_fn()
{
    // A copy taken now, on the GUI thread: the worker never touches the store.
    const SettingsSection section = m_settings.section(SECTION);
    return [section](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) -> QVariant {
        return encode_merge::run_pipeline(section, cancel, log, progress);
    };
}


} // namespace kvs
