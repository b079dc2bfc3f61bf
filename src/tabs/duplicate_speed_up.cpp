/*
 * Shows a folder and eight whole numbers on a page and hands them to the duplicate pipeline as a
 * job. The constructor fills the widgets from the settings section and then connects them, so a
 * later edit runs save_state(), which stores what options() reads from the fields. make_job_fn()
 * packs a copy of the same options for the worker, while Revert works directly on the GUI thread.
 * The index in FIELD_ROWS is also the grid column and the place in m_fields, which keeps captions,
 * edits and members together.
 */
#include "tabs/duplicate_speed_up.h"
#include "tabs/duplicate_speed_up_options.h"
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

using duplicate_speed_up::Options;
using duplicate_speed_up::SECTION;

struct FieldRow
{
    std::int64_t Options::*member;
    const char* caption;
};

// The order here is the order on the page. Change the array size together with the rows: with
// fewer rows than the size, the rest would hold a null member pointer and a null caption, and the
// loops over the array would still use them.
const std::array<FieldRow, 8> FIELD_ROWS{{
    {&Options::duplicates, "Duplicates"},
    {&Options::speed_up, "Speed up"},
    {&Options::final_clips, "Final"},
    {&Options::final_speed, "FSpeed"},
    {&Options::crop_top, "Top"},
    {&Options::crop_bottom, "Bottom"},
    {&Options::crop_left, "Left"},
    {&Options::crop_right, "Right"},
}};

// Finds a field's entry by its member pointer, so key, group and help text are kept in the options
// table alone. A template, because the folder is a QString and the numbers are std::int64_t.
template <class Value>
const OptionField<Options>& _field_of(Value Options::*member)
{
    return field_of(duplicate_speed_up::option_fields(), member);
}

// A whole decimal number (blanks and a sign allowed, no fraction: "12.5" is unreadable), or
// the fallback.
std::int64_t _to_int(const QString& text, std::int64_t fallback)
{
    return numbers::parse_int(text).value_or(fallback);
}

// A free function, since the JobTab base needs the texts before any member of the page is
// constructed.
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
    const Options stored = duplicate_speed_up::read_options(m_settings.section(SECTION));

    m_folder_picker = new PathPicker(QStringLiteral("Folder:"), QStringLiteral("folder"), this);
    m_folder_picker->setObjectName(QStringLiteral("folder_picker"));
    for (const FieldRow& row : FIELD_ROWS) {
        auto* edit = new QLineEdit(this);
        // Named after the settings key, not the member: crop_top has the key "top", so its edit is
        // "top_field".
        edit->setObjectName(_field_of(row.member).key + QStringLiteral("_field"));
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
    add_job_buttons(root);
    root->addWidget(m_revert_button);
    add_run_rows(root);

    // Filled before anything is connected, so building the page saves nothing.
    m_folder_picker->setText(stored.folder_path);
    for (int i = 0; i < int(FIELD_ROWS.size()); ++i) {
        m_fields.at(i)->setText(numbers::integer(stored.*FIELD_ROWS[i].member));
    }

    // The Duplicate button's click reaches on_process through JobTab.
    connect(m_revert_button, &QPushButton::clicked, this, [this] { run_reported([this] { on_revert(); }, log_panel); });
    const auto save = [this] { save_state(); };
    connect(m_folder_picker->edit(), &QLineEdit::textChanged, this, save);
    connect(m_folder_picker, &PathPicker::drop_note, log_panel, &LogPanel::append_line);
    for (QLineEdit* edit : m_fields) {
        connect(edit, &QLineEdit::textChanged, this, save);
    }

    set_tooltips({
        {m_folder_picker, _field_of(&Options::folder_path).help},
        {process_button,
         QStringLiteral("Start duplicating and speeding up the selected video series, or stop the current job.")},
        {m_revert_button,
         QStringLiteral("Undo the duplicate-speed-up renaming and remove generated duplicate files when possible.")},
    });
    for (int i = 0; i < int(FIELD_ROWS.size()); ++i) {
        m_fields.at(i)->setToolTip(_field_of(FIELD_ROWS[i].member).help);
    }
}

DuplicateSpeedUpTab::~DuplicateSpeedUpTab() = default;

void DuplicateSpeedUpTab::save_state()
{
    // Starts from the stored section, so entries this page does not write are carried over.
    SettingsSection values = m_settings.section(SECTION);
    // The margins are a new object: whatever the fields say, 0 for one that does not read.
    values.set_child(_field_of(&Options::crop_top).group, SettingsSection());
    // options() reads the store again, which holds the previous values until write_section below.
    // That is where a count that is unreadable halfway through typing gets its fallback.
    duplicate_speed_up::write_options(options(), values);
    m_settings.write_section(SECTION, values, true);
}

// Takes the folder as it stands in the picker. The steps are logged as they happen, and the
// returned sentence, such as "No mapping file found.", becomes the last line.
void DuplicateSpeedUpTab::on_revert()
{
    const LogFn log = [this](const QString& line) { log_panel->append_line(line); };
    log(duplicate_speed_up::revert_folder(m_folder_picker->text(), log));
}

// An empty group in the options table marks a count, a filled one a margin. With 3 stored for
// duplicates, "12.5" in that field gives 3, while an emptied Top field gives 0 whatever was
// stored.
duplicate_speed_up::Options DuplicateSpeedUpTab::options() const
{
    const SettingsSection section = m_settings.section(SECTION);
    const Options stored = duplicate_speed_up::read_options(section);
    Options options = stored;
    options.folder_path = m_folder_picker->text();
    for (int i = 0; i < int(FIELD_ROWS.size()); ++i) {
        const OptionField<Options>& field = _field_of(FIELD_ROWS[i].member);
        // A count that does not read keeps what the section holds; a margin gives 0.
        const std::int64_t fallback = field.group.isEmpty() ? section.integer(field.key, 0) : 0;
        options.*FIELD_ROWS[i].member = _to_int(m_fields.at(i)->text(), fallback);
    }
    return options;
}

// Edits made while a job runs are saved, but they do not reach that job, which works on its own
// copy of the options.
JobFn DuplicateSpeedUpTab::make_job_fn()
{
    // Taken now, on the GUI thread: the worker never touches the page or the store.
    return [options = options()](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) -> QVariant {
        return duplicate_speed_up::run_pipeline(options, cancel, log, progress);
    };
}

} // namespace kvs
