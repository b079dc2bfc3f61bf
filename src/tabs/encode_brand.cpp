/*
 * Shows the form for one branding job and keeps it in step with the settings store. The
 * constructor loads the kit names and the stored options into the widgets and only then connects
 * them, so that from there on an edit goes through save_state() into the "encode_brand" section.
 * options() is the one place where the widgets are read, for saving and for starting a job alike.
 * A job gets its own copy of those values and passes them to encode_brand::run_pipeline.
 */
#include "tabs/encode_brand.h"

#include "core/config.h"
#include "core/resources.h"
#include "tabs/brand_kits.h"
#include "tabs/encode_brand_options.h"
#include "tabs/encode_brand_pipeline.h"
#include "ui/page_helpers.h"
#include "ui/widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace kvs {

namespace {

using encode_brand::Options;
using encode_brand::SECTION;

// Looks the text up by member pointer in option_fields(), so a tooltip can't drift from the
// option's own help.
template <class Value>
const QString& _help(Value Options::*member)
{
    return field_of(encode_brand::option_fields(), member).help;
}

// A free function because its result goes to the JobTab constructor, before any member of the page
// exists.
JobTabTexts _job_texts()
{
    JobTabTexts job_texts;
    job_texts.idle_text = QStringLiteral("Process Video");
    job_texts.stop_line = QStringLiteral("Stop requested.");
    job_texts.workflow_name = QStringLiteral("run_pipeline");
    job_texts.finished_status = QStringLiteral("Complete: {result}");
    return job_texts;
}

} // namespace

EncodeBrandTab::EncodeBrandTab(SettingsStore& settings, QWidget* parent)
    : JobTab(_job_texts(), parent)
    , m_settings(settings)
    , m_video_picker(new PathPicker(QStringLiteral("Video:"), QStringLiteral("file"), this))
    , m_brand_list(new QComboBox(this))
    , m_logo_check(new QCheckBox(QStringLiteral("Intro logo"), this))
    , m_watermark_check(new QCheckBox(QStringLiteral("Watermark"), this))
    , m_is_3d_check(new QCheckBox(QStringLiteral("3D side-by-side"), this))
{
    const SettingsSection section = m_settings.section(SECTION);
    m_video_picker->setObjectName(QStringLiteral("video"));
    m_brand_list->setObjectName(QStringLiteral("brand"));
    m_logo_check->setObjectName(QStringLiteral("include_logo"));
    m_watermark_check->setObjectName(QStringLiteral("include_watermark"));
    m_is_3d_check->setObjectName(QStringLiteral("is_3d"));

    auto* root = new QVBoxLayout(this);
    root->setSpacing(UI_SPACING);
    root->addWidget(m_video_picker);
    auto* options = new QGridLayout();
    options->setHorizontalSpacing(UI_SPACING);
    options->addWidget(new QLabel(QStringLiteral("Brand"), this), 0, 0);
    options->addWidget(m_brand_list, 1, 0);
    options->addWidget(m_logo_check, 1, 1);
    options->addWidget(m_watermark_check, 1, 2);
    options->addWidget(m_is_3d_check, 1, 3);
    root->addLayout(options);
    add_job_buttons(root);
    add_run_rows(root);

    // Filled again each time the page is shown (showEvent).
    if (const std::optional<QString> failure = guarded_load(
            [this] { m_brand_list->addItems(brand_kits::brand_names(ResourceLocator().overlays_dir())); })) {
        // A failed listing is reported here and the page still opens.
        log_panel->append_line(*failure);
    }
    const Options stored = encode_brand::read_options(section);
    m_video_picker->setText(stored.video_path);
    // A stored kit that is gone shows the first one; the key keeps its name until a save.
    const int kit = m_brand_list->findText(stored.brand);
    // findText gives -1 for a missing name, which would leave nothing selected. With no kits at
    // all, index 0 selects nothing either and the current text stays empty.
    m_brand_list->setCurrentIndex(kit >= 0 ? kit : 0);
    m_logo_check->setChecked(stored.include_logo);
    m_watermark_check->setChecked(stored.include_watermark);
    m_is_3d_check->setChecked(stored.is_3d);

    // Connected after the stored values are in place. Connected earlier, setText on the picker
    // would already save, with the check boxes still unticked, and overwrite the stored choices.
    const auto save = [this] { save_state(); };
    connect(m_video_picker->edit(), &QLineEdit::textChanged, this, save);
    connect(m_video_picker, &PathPicker::drop_note, log_panel, &LogPanel::append_line);
    connect(m_brand_list, &QComboBox::currentTextChanged, this, save);
    connect(m_logo_check, &QCheckBox::toggled, this, save);
    connect(m_watermark_check, &QCheckBox::toggled, this, save);
    connect(m_is_3d_check, &QCheckBox::toggled, this, save);

    set_tooltips({
        {m_video_picker, _help(&Options::video_path)},
        {m_brand_list, _help(&Options::brand)},
        {m_logo_check, _help(&Options::include_logo)},
        {m_watermark_check, _help(&Options::include_watermark)},
        {m_is_3d_check, _help(&Options::is_3d)},
        {process_button, QStringLiteral("Start branding the selected video, or stop the current branding job.")},
    });
}

EncodeBrandTab::~EncodeBrandTab() = default;

void EncodeBrandTab::showEvent(QShowEvent* event)
{
    JobTab::showEvent(event);
    if (const std::optional<QString> failure = guarded_load([this] { _refresh_brands(); })) {
        log_panel->append_line(*failure);
    }
}

// The chosen kit stays chosen; the list changing underneath it is no edit of the user's, so
// nothing is saved.
void EncodeBrandTab::_refresh_brands()
{
    const QStringList names = brand_kits::brand_names(ResourceLocator().overlays_dir());
    QStringList listed;
    for (int i = 0; i < m_brand_list->count(); ++i) {
        listed << m_brand_list->itemText(i);
    }
    // The comparison includes the order, so a reordered list is filled again too. An unchanged one
    // leaves the widget alone.
    if (names == listed) {
        return;
    }
    // Taken before clear(), which empties the current text.
    const QString chosen = m_brand_list->currentText();
    // Holds until the function returns, so it covers clear(), addItems() and setCurrentIndex().
    // Without it, clear() alone would save an empty brand. If the chosen kit is gone, the first
    // one shows while the settings keep the old name until the next edit.
    const QSignalBlocker blocker(m_brand_list);
    m_brand_list->clear();
    m_brand_list->addItems(names);
    const int index = m_brand_list->findText(chosen);
    m_brand_list->setCurrentIndex(index >= 0 ? index : 0);
}

// Writes the fields over a copy of the stored section rather than into an empty one.
void EncodeBrandTab::save_state()
{
    SettingsSection values = m_settings.section(SECTION);
    encode_brand::write_options(options(), values);
    m_settings.write_section(SECTION, values, true);
}

// The initialisers must follow the member order of Options. A member left out here would compile,
// take its default, and be saved and run with that value.
encode_brand::Options EncodeBrandTab::options() const
{
    return {.video_path = m_video_picker->text(),
            .brand = m_brand_list->currentText(),
            .include_logo = m_logo_check->isChecked(),
            .include_watermark = m_watermark_check->isChecked(),
            .is_3d = m_is_3d_check->isChecked()};
}

JobFn EncodeBrandTab::make_job_fn()
{
    // The fields are read now, when the function is made, and captured by value: the job touches
    // no widget, and edits during a run count for the next one.
    return [options = options()](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) -> QVariant {
        return encode_brand::run_pipeline(options, cancel, log, progress);
    };
}

} // namespace kvs
