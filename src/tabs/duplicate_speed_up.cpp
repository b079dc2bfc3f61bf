#include "tabs/duplicate_speed_up.h"
#include "tabs/duplicate_speed_up_pipeline.h"

#include "core/config.h"
#include "core/numbers.h"
#include "ui/page_helpers.h"
#include "ui/widgets.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <array>
#include <cstdint>

namespace kvs {

namespace {

const QString SECTION = QStringLiteral("duplicate_speed_up");
const QString CROP = QStringLiteral("crop");

struct FieldRow
{
    const char* key;
    const char* caption;
    bool in_crop;
    const char* tooltip;
};

const std::array<FieldRow, 8> FIELD_ROWS{{
    {"duplicates", "Duplicates", false, "How many duplicate rounds to create."},
    {"speed_up", "Speed up", false, "Percentage speed increase applied progressively to duplicates."},
    {"final", "Final", false, "How many final clips receive the final speed treatment."},
    {"final_speed", "FSpeed", false, "Final speed percentage for the selected final clips."},
    {"top", "Top", true, "Top crop percentage used for generated crop clips."},
    {"bottom", "Bottom", true, "Bottom crop percentage used for generated crop clips."},
    {"left", "Left", true, "Left crop percentage used for generated crop clips."},
    {"right", "Right", true, "Right crop percentage used for generated crop clips."},
}};

// A whole decimal number (blanks and a sign allowed, no fraction: "12.5" is unreadable), or
// the fallback.
std::int64_t _to_int(const QString& text, std::int64_t fallback)
{
    return numbers::parse_int(text).value_or(fallback);
}

JobTabTexts _job_texts()
{
    JobTabTexts texts;
    texts.idle_text = QStringLiteral("Duplicate");
    texts.stop_line = QStringLiteral("Stop requested.");
    texts.workflow_name = QStringLiteral("run_pipeline");
    texts.finished_status = QStringLiteral("{result}");
    return texts;
}

} // namespace

DuplicateSpeedUpTab::DuplicateSpeedUpTab(SettingsStore& settings, QWidget* parent)
    : JobTab(_job_texts(), parent)
    , m_settings(settings)
{
    const SettingsSection section = m_settings.section(SECTION);
    const SettingsSection crop = section.child(CROP);
    const SettingsSection defaults = default_section(SECTION);
    const SettingsSection default_crop = defaults.child(CROP);

    m_folder_picker = new PathPicker(QStringLiteral("Folder:"), QStringLiteral("folder"), this);
    m_folder_picker->setObjectName(QStringLiteral("folder_picker"));
    for (const FieldRow& row : FIELD_ROWS) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(row.key) + QStringLiteral("_field"));
        m_fields.append(edit);
    }
    m_revert_button = make_button(QStringLiteral("Revert"), QStringLiteral("revert"), this);
    m_revert_button->setObjectName(QStringLiteral("revert_button"));

    auto* root = new QVBoxLayout(this);
    root->setSpacing(UI_SPACING);
    root->addWidget(m_folder_picker);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(UI_SPACING);
    grid->setVerticalSpacing(LABEL_FIELD_SPACING);
    for (int column = 0; column < int(FIELD_ROWS.size()); ++column) {
        grid->addWidget(new QLabel(QString::fromLatin1(FIELD_ROWS[column].caption), this), 0, column);
        grid->addWidget(m_fields.at(column), 1, column);
    }
    root->addLayout(grid);
    auto* job_buttons = new QHBoxLayout();
    job_buttons->setSpacing(UI_SPACING);
    job_buttons->addWidget(process_button, 1);
    job_buttons->addWidget(open_folder_button);
    root->addLayout(job_buttons);
    root->addWidget(m_revert_button);
    root->addWidget(progress_bar);
    root->addWidget(run_label);
    root->addWidget(status_label);
    root->addWidget(log_panel, 1);

    // Filled before anything is connected, so building the page saves nothing.
    m_folder_picker->setText(section.text(QStringLiteral("folder_path")));
    for (int i = 0; i < int(FIELD_ROWS.size()); ++i) {
        const FieldRow& row = FIELD_ROWS[i];
        const SettingsSection& source = row.in_crop ? crop : section;
        const SettingsSection& fallback = row.in_crop ? default_crop : defaults;
        const QString key = QString::fromLatin1(row.key);
        m_fields.at(i)->setText(numbers::integer(source.integer(key, fallback.integer(key, 0))));
    }

    // The Duplicate button's click reaches on_process through JobTab.
    connect(m_revert_button, &QPushButton::clicked, this, [this] { run_reported([this] { on_revert(); }, log_panel); });
    const auto save = [this] { save_state(); };
    connect(m_folder_picker->edit, &QLineEdit::textChanged, this, save);
    connect(m_folder_picker, &PathPicker::drop_note, log_panel, &LogPanel::append_line);
    for (QLineEdit* edit : m_fields) {
        connect(edit, &QLineEdit::textChanged, this, save);
    }

    set_tooltips({
        {m_folder_picker, QStringLiteral("Folder containing the mp4 videos to duplicate and speed up.")},
        {process_button,
         QStringLiteral("Start duplicating and speeding up the selected video series, or stop the current job.")},
        {m_revert_button,
         QStringLiteral("Undo the duplicate-speed-up renaming and remove generated duplicate files when possible.")},
    });
    for (int i = 0; i < int(FIELD_ROWS.size()); ++i) {
        m_fields.at(i)->setToolTip(QString::fromLatin1(FIELD_ROWS[i].tooltip));
    }
}

DuplicateSpeedUpTab::~DuplicateSpeedUpTab() = default;

void DuplicateSpeedUpTab::save_state()
{
    SettingsSection values = m_settings.section(SECTION);
    values.set_text(QStringLiteral("folder_path"), m_folder_picker->text());
    // A new object: the margins are whatever the fields say, 0 for one that does not read.
    SettingsSection crop;
    for (int i = 0; i < int(FIELD_ROWS.size()); ++i) {
        const QString key = QString::fromLatin1(FIELD_ROWS[i].key);
        const QString text = m_fields.at(i)->text();
        if (FIELD_ROWS[i].in_crop) {
            crop.set_integer(key, _to_int(text, 0));
        } else {
            values.set_integer(key, _to_int(text, values.integer(key, 0)));
        }
    }
    values.set_child(CROP, crop);
    m_settings.write_section(SECTION, values, true);
}

void DuplicateSpeedUpTab::on_duplicate()
{
    on_process();
}

void DuplicateSpeedUpTab::on_revert()
{
    const LogFn log = [this](const QString& line) { log_panel->append_line(line); };
    log(duplicate_speed_up::revert_folder(m_folder_picker->text(), log));
}

JobFn DuplicateSpeedUpTab::make_job_fn()
{
    // A copy taken now, on the GUI thread: the worker never touches the store.
    const SettingsSection section = m_settings.section(SECTION);
    return [section](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) -> QVariant {
        return duplicate_speed_up::run_pipeline(section, cancel, log, progress);
    };
}

} // namespace kvs
