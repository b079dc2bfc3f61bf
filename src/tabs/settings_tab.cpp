/*
 * Lets the user turn a brand name and one or two PNG files into a kit in the overlays folder, and
 * shows the selected kit. A click on Create plans the kit on the GUI thread, has its pictures
 * checked by a BackgroundCall, then asks and copies back on the GUI thread. Field edits and list
 * selections are written to the settings section as they happen. Refreshing the list ends in the
 * same handler as a user's selection, which stores the kit name and redraws the preview.
 */
#include "tabs/settings_tab.h"

#include "core/background_call.h"
#include "core/config.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/resources.h"
#include "tabs/brand_kits_options.h"
#include "ui/page_helpers.h"
#include "ui/widgets.h"

#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QImage>
#include <QLineEdit>
#include <QMargins>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>


namespace kvs {

namespace {

using brand_kits::Options;
using brand_kits::SECTION;
// The picture limits in draw_kit are fractions of this size: 450 x 180 for a logo, 90 x 40 for a
// watermark.
constexpr int PREVIEW_WIDTH = 600;
constexpr int PREVIEW_HEIGHT = 400;
// Inside the border the style sheet draws around a panel, a little more room below.
constexpr QMargins PANEL_MARGINS{10, 8, 10, 10};
// The log under the kit panel stays short; the panel takes the page's height.
constexpr int LOG_PANEL_MAX_HEIGHT = 110;

// Names an option by its struct member, so its key and help text come from the options table
// instead of being repeated here.
template <class Value>
const OptionField<Options>& _field_of(Value Options::*member)
{
    return field_of(brand_kits::option_fields(), member);
}

} // namespace

BrandPreview::BrandPreview(QWidget* parent)
    : QLabel(parent)
    , m_drawer(new BackgroundCall(QStringLiteral("brand_preview"), this))
{
    setFixedSize(PREVIEW_WIDTH, PREVIEW_HEIGHT);
    setAlignment(Qt::AlignCenter);
    // The worker hands over a QImage because a QPixmap belongs to the GUI thread; with `this` as
    // context, the conversion runs in the widget's own thread.
    connect(m_drawer, &BackgroundCall::answered, this,
            [this](quint64, const QVariant& picture) { setPixmap(QPixmap::fromImage(picture.value<QImage>())); });
    // Drawing reads files that may vanish; what cannot be read is left out, so a failure here
    // is memory running out: the empty frame is shown rather than a kit that is not the chosen one.
    connect(m_drawer, &BackgroundCall::failed, this,
            [this](quint64, const QString&, const QString&) { setPixmap(QPixmap::fromImage(draw_kit({}, {}))); });
}

void BrandPreview::show_brand(const std::optional<QString>& logo, const std::optional<QString>& watermark)
{
    // The drawing function and both paths are copied into the lambda, so the worker touches no
    // member of the widget.
    m_drawer->start(
        [draw_fn = draw, logo, watermark](const CancelFlag&) { return QVariant(draw_fn(logo, watermark)); });
}

bool BrandPreview::pending() const
{
    return m_drawer->pending();
}

QImage BrandPreview::draw_kit(const std::optional<QString>& logo, const std::optional<QString>& watermark)
{
    QImage canvas(PREVIEW_WIDTH, PREVIEW_HEIGHT, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(QColor(QStringLiteral("#07101e")));
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setPen(QPen(QColor(QStringLiteral("#12305d")), 1));
    painter.setBrush(Qt::NoBrush);
    // A one pixel pen draws the right and bottom edges just past the rectangle's size, so a 599 x
    // 399 rectangle puts them on the last column and row of the canvas.
    painter.drawRect(canvas.rect().adjusted(0, 0, -1, -1));

    if (logo && QFileInfo::exists(*logo)) {
        // Multiplying before dividing matters in whole numbers: 400 * 45 / 100 is 180, while 45 /
        // 100 alone would be 0.
        const QImage picture = load_picture_fit(*logo, PREVIEW_WIDTH * 3 / 4, PREVIEW_HEIGHT * 45 / 100);
        if (!picture.isNull()) {
            painter.drawImage(floor_half(PREVIEW_WIDTH - picture.width()),
                              floor_half(PREVIEW_HEIGHT - picture.height()), picture);
        }
    }
    if (watermark && QFileInfo::exists(*watermark)) {
        const QImage picture = load_picture_fit(*watermark, PREVIEW_WIDTH * 15 / 100, PREVIEW_HEIGHT / 10);
        if (!picture.isNull()) {
            // Keeps 10 pixels free to the right and below: a 90 x 18 watermark is drawn at 500,
            // 372.
            painter.drawImage(PREVIEW_WIDTH - picture.width() - 10, PREVIEW_HEIGHT - picture.height() - 10, picture);
        }
    }
    // Painting has to end before the image is returned, since the painter would otherwise still be
    // active on it while the return value is made.
    painter.end();
    return canvas;
}

// The order of the steps matters: the stored options are read before refresh_brands writes the
// selection back, and the fields are filled before the signals are connected.
SettingsTab::SettingsTab(SettingsStore& settings, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_brand_name_edit(new QLineEdit(this))
    , m_logo_picker(new PathPicker(QStringLiteral("Logo PNG:"), QStringLiteral("file"), this))
    , m_watermark_picker(new PathPicker(QStringLiteral("Watermark PNG:"), QStringLiteral("file"), this))
    , m_create_button(make_button(QStringLiteral("Create New Brand"), QStringLiteral("process"), this))
    , m_brand_list(new QComboBox(this))
    , m_preview(new BrandPreview(this))
    , m_log_panel(new LogPanel(this))
    , m_checker(new BackgroundCall(QStringLiteral("brand_import"), this))
{
    const SettingsSection section = m_settings.section(SECTION);
    _name_widgets();
    ask_replace = [this](const QString& file) {
        const std::unique_ptr<QMessageBox> box = make_replace_question(this, file);
        return static_cast<QMessageBox::StandardButton>(box->exec());
    };

    const ExplanationLabels labels = _build_layout();
    // Filled before the wiring, so filling them triggers no handler.
    const Options stored = brand_kits::read_options(section);
    _fill(stored);
    _connect_signals();
    _set_tooltips(labels);

    // No handler ran while the fields were filled, so the button's state is worked out here.
    update_create_button();
    const QString selected = stored.selected_brand;
    // A failure to list the kits goes to the log, and the page still opens.
    if (const std::optional<QString> failure = guarded_load([this, selected] { refresh_brands(selected); })) {
        m_log_panel->append_line(*failure);
    }
}

SettingsTab::~SettingsTab() = default;

void SettingsTab::_name_widgets()
{
    m_brand_name_edit->setObjectName(QStringLiteral("brand_name"));
    m_logo_picker->setObjectName(QStringLiteral("logo_path"));
    m_watermark_picker->setObjectName(QStringLiteral("watermark_path"));
    // The kits are PNG pictures: a dropped file must be one, as the import requires.
    m_logo_picker->set_drop_suffixes({QStringLiteral("png")});
    m_watermark_picker->set_drop_suffixes({QStringLiteral("png")});
    m_create_button->setObjectName(QStringLiteral("create_button"));
    m_brand_list->setObjectName(QStringLiteral("brand_list"));
    m_preview->setObjectName(QStringLiteral("brand_preview"));
    m_log_panel->setObjectName(QStringLiteral("log_panel"));
    m_create_button->setEnabled(false);
}

SettingsTab::ExplanationLabels SettingsTab::_build_layout()
{
    auto* root = new QVBoxLayout(this);
    root->setSpacing(UI_SPACING);
    const auto [panel, rows] = _make_box(QStringLiteral("Brands"));
    auto* explanation =
        new QLabel(QStringLiteral("Create brand kits from transparent PNG files. The logo is centered on "
                                  "the first video/intro overlay; the watermark is placed at the bottom "
                                  "right."),
                   panel);
    explanation->setWordWrap(true);
    auto* size_guide = new QLabel(QStringLiteral("Recommended PNG sizes: logos roughly 635x109 to 2608x1102 px; "
                                                 "watermarks roughly 100x20 to 260x52 px."),
                                  panel);
    size_guide->setWordWrap(true);
    rows->addWidget(explanation);
    rows->addWidget(size_guide);
    auto* form = new QGridLayout();
    form->setHorizontalSpacing(UI_SPACING);
    form->setVerticalSpacing(LABEL_FIELD_SPACING);
    // Only the middle column takes spare width; the pickers and the preview span all three
    // columns.
    form->setColumnStretch(1, 1);
    form->addWidget(new QLabel(QStringLiteral("Brand name"), panel), 0, 0);
    form->addWidget(m_brand_name_edit, 0, 1, 1, 2);
    form->addWidget(m_logo_picker, 1, 0, 1, 3);
    form->addWidget(m_watermark_picker, 2, 0, 1, 3);
    form->addWidget(m_create_button, 3, 2);
    form->addWidget(new QLabel(QStringLiteral("Existing brand"), panel), 4, 0);
    form->addWidget(m_brand_list, 4, 1, 1, 2);
    form->addWidget(m_preview, 5, 0, 1, 3);
    rows->addLayout(form);
    root->addWidget(panel, 1);
    // The panel's own minimum prevails; the layout is told so, to keep the page's minimum
    // height true.
    m_log_panel->setMaximumHeight(std::max(LOG_PANEL_MAX_HEIGHT, m_log_panel->minimumHeight()));
    root->addWidget(m_log_panel);
    return {explanation, size_guide};
}

// The selected brand is not set here, because the list is still empty; the constructor passes it
// to refresh_brands.
void SettingsTab::_fill(const brand_kits::Options& options)
{
    m_brand_name_edit->setText(options.brand_name);
    m_logo_picker->setText(options.logo_path);
    m_watermark_picker->setText(options.watermark_path);
}

void SettingsTab::_connect_signals()
{
    const auto fields_changed = [this] { on_brand_fields_changed(); };
    // textChanged also fires for text set by code, so clearing the fields after an import is saved
    // through this handler too.
    connect(m_brand_name_edit, &QLineEdit::textChanged, this, fields_changed);
    connect(m_logo_picker->edit(), &QLineEdit::textChanged, this, fields_changed);
    connect(m_watermark_picker->edit(), &QLineEdit::textChanged, this, fields_changed);
    for (PathPicker* picker : {m_logo_picker, m_watermark_picker}) {
        connect(picker, &PathPicker::drop_note, m_log_panel, &LogPanel::append_line);
    }
    connect(m_create_button, &QPushButton::clicked, this,
            [this] { run_reported([this] { create_new_brand(); }, m_log_panel); });
    // This signal also fires when code changes the list, which is why refresh_brands blocks it
    // while refilling.
    connect(m_brand_list, &QComboBox::currentTextChanged, this,
            [this](const QString& brand) { on_brand_selected(brand); });
    connect(m_checker, &BackgroundCall::answered, this, [this](quint64, const QVariant& kit) { _on_checked(kit); });
    connect(m_checker, &BackgroundCall::failed, this,
            [this](quint64, const QString& message, const QString&) { _on_check_failed(message); });
}

void SettingsTab::_set_tooltips(const ExplanationLabels& labels)
{
    set_tooltips({
        {labels.explanation, QStringLiteral("Brand kits are saved in %1.").arg(kit_folder_text(resource_layout()))},
        {labels.size_guide, QStringLiteral("Size guidance is based on the existing overlay files.")},
        {m_brand_name_edit, _field_of(&Options::brand_name).help},
        {m_logo_picker, _field_of(&Options::logo_path).help},
        {m_watermark_picker, _field_of(&Options::watermark_path).help},
        {m_create_button,
         QStringLiteral("Create a brand kit from the entered brand name and the selected logo and/or "
                        "watermark PNG.")},
        {m_brand_list, _field_of(&Options::selected_brand).help},
        {m_preview, QStringLiteral("Preview of the selected brand kit: logo centered, watermark at bottom right.")},
    });
}

// The caller owns the box although it has a parent, so it must be destroyed before that parent.
// Escape counts as No, the only button with a rejecting role.
std::unique_ptr<QMessageBox> SettingsTab::make_replace_question(QWidget* parent, const QString& file)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Question, QStringLiteral("Overwrite brand image?"),
                                             QStringLiteral("%1 already exists. Overwrite it?").arg(file),
                                             QMessageBox::Yes | QMessageBox::No, parent);
    box->setDefaultButton(QMessageBox::No);
    return box;
}

// The panel is not yet in a layout; the caller adds it to the page and fills the returned rows
// below the heading.
std::pair<QFrame*, QVBoxLayout*> SettingsTab::_make_box(const QString& title)
{
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel"));
    auto* rows = new QVBoxLayout(panel);
    rows->setContentsMargins(PANEL_MARGINS);
    rows->setSpacing(UI_SPACING);
    auto* heading = new QLabel(title, panel);
    heading->setObjectName(QStringLiteral("SectionTitle"));
    rows->addWidget(heading);
    return {panel, rows};
}

// Starts from the stored section and writes the options over it. The selected brand is read from
// the list, so this must not run before refresh_brands has filled it, or an empty name would
// replace the stored one.
void SettingsTab::save_state()
{
    Options options;
    options.brand_name = m_brand_name_edit->text().trimmed();
    options.logo_path = m_logo_picker->text();
    options.watermark_path = m_watermark_picker->text();
    options.selected_brand = m_brand_list->currentText();
    SettingsSection values = m_settings.section(SECTION);
    brand_kits::write_options(options, values);
    m_settings.write_section(SECTION, values, true);
}

void SettingsTab::on_brand_fields_changed()
{
    save_state();
    update_create_button();
}

// Create needs a name that is not empty after safe_brand_name and at least one valid PNG; a logo
// alone or a watermark alone is enough. During a check it stays off whatever the fields hold.
void SettingsTab::update_create_button()
{
    m_create_button->setEnabled(
        !importing() && !brand_kits::safe_brand_name(m_brand_name_edit->text()).isEmpty()
        && (brand_kits::valid_png(m_logo_picker->text()) || brand_kits::valid_png(m_watermark_picker->text())));
}

bool SettingsTab::importing() const
{
    return m_checker->pending();
}

void SettingsTab::_lock_fields(bool locked)
{
    for (QWidget* field : std::initializer_list<QWidget*>{m_brand_name_edit, m_logo_picker, m_watermark_picker}) {
        field->setEnabled(!locked);
    }
    // Unlocking leaves Create off, since the fields may not allow it; callers follow with
    // update_create_button.
    if (locked) {
        m_create_button->setEnabled(false);
    }
}

void SettingsTab::create_new_brand()
{
    if (importing()) {
        return;
    }
    save_state();
    brand_kits::CheckedKit kit = brand_kits::plan_kit(ResourceLocator().overlays_dir(), m_brand_name_edit->text(),
                                                      m_logo_picker->text(), m_watermark_picker->text());
    // A refused plan or one without pictures leaves nothing to check, so it goes straight to the
    // import step, with the fields never locked.
    if (!kit.refusal.isEmpty() || kit.pictures.empty()) {
        _finish_import(kit);
        return;
    }
    // The fields stay as they were chosen until the kit is made from them.
    _lock_fields(true);
    // The worker gets its own kit and its own copy of the check function. The check changes that
    // kit in place, hence `mutable`, and the result travels back as the answer.
    m_checker->start([check = check_pictures, kit = std::move(kit)](const CancelFlag&) mutable {
        check(kit);
        return QVariant::fromValue(kit);
    });
}

void SettingsTab::_on_checked(const QVariant& kit)
{
    // Unlocked first, so the fields are usable again even if the import reports an error.
    _lock_fields(false);
    run_reported([this, &kit] { _finish_import(kit.value<brand_kits::CheckedKit>()); }, m_log_panel);
    // After a refusal or an error the fields keep their contents, so Create must be switched on
    // again here. This relies on the check no longer being pending.
    update_create_button();
}

// Checking says what cannot be read, so a failure here is memory running out: said and recorded
// as an error of the click would be.
void SettingsTab::_on_check_failed(const QString& message)
{
    _lock_fields(false);
    run_reported([&message] { throw Error(message); }, m_log_panel);
    update_create_button();
}

void SettingsTab::_finish_import(const brand_kits::CheckedKit& kit)
{
    // Any answer other than Yes counts as a refusal to overwrite.
    const std::optional<QString> brand = brand_kits::import_checked_kit(
        kit, [this](const QString& file) { return ask_replace(file) == QMessageBox::Yes; },
        [this](const QString& line) { m_log_panel->append_line(line); });
    // Without a brand nothing was made, so the fields stay as they are for another try.
    if (!brand) {
        return;
    }
    // Clearing saves the state while the list still shows the old selection; refresh_brands then
    // stores the new brand, so it has to come afterwards.
    m_brand_name_edit->clear();
    m_logo_picker->setText(QString());
    m_watermark_picker->setText(QString());
    refresh_brands(*brand);
    update_create_button();
}

void SettingsTab::refresh_brands(const QString& select)
{
    {
        // Clearing and refilling would otherwise fire the selection handler for passing values,
        // storing an empty or wrong brand and drawing its preview.
        const QSignalBlocker blocker(m_brand_list);
        m_brand_list->clear();
        m_brand_list->addItems(brand_kits::brand_names(ResourceLocator().overlays_dir()));
        // An empty or unknown name falls back to the first kit: with Acme and Beta listed, "Beta"
        // gives 1 and "Gone" gives -1, then 0. In an empty list index 0 selects nothing and the
        // current text is empty.
        const int index = select.isEmpty() ? -1 : m_brand_list->findText(select);
        m_brand_list->setCurrentIndex(index >= 0 ? index : 0);
    }
    // Called by hand because the signals were blocked, and also needed when the name is unchanged,
    // as the kit's files may be new.
    on_brand_selected(m_brand_list->currentText());
}

void SettingsTab::on_brand_selected(const QString& brand)
{
    SettingsSection values = m_settings.section(SECTION);
    // Only this key changes in the copy of the section, so the stored name and paths are kept.
    values.set_text(_field_of(&Options::selected_brand).key, brand);
    m_settings.write_section(SECTION, values, true);
    // A kit may lack either picture; the preview leaves out the one that is absent.
    const brand_kits::BrandFiles files = brand_kits::strict_brand_files(ResourceLocator().overlays_dir(), brand);
    m_preview->show_brand(files.logo, files.watermark);
}

} // namespace kvs
