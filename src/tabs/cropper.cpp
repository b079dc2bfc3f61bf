/*
 * Steps through the pictures of a folder and saves a cropped copy of the one on show. A change of
 * the folder text lists the images again and picks the remembered one, which is then loaded into
 * the canvas with the stored crop rectangle. Rectangle changes on the canvas go straight to the
 * settings section, and the other controls are saved together by save_state, so the section is the
 * state shared between pictures. Cropping takes the canvas's path and rectangle and hands them to
 * crop_picture, with a callback that decides what happens when the output name is taken.
 */
#include "tabs/cropper.h"
#include "tabs/cropper_options.h"

#include "core/config.h"
#include "core/errors.h"
#include "core/file_names.h"
#include "core/logging_setup.h"
#include "core/numbers.h"
#include "imaging/image_effects.h"
#include "tabs/crop_canvas.h"
#include "tabs/cropper_cut.h"
#include "ui/page_helpers.h"
#include "ui/widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QRect>
#include <QVBoxLayout>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

namespace kvs {

namespace {

using cropper::MODE_ASK;
using cropper::MODE_OVERWRITE;
using cropper::Options;
using cropper::SECTION;

// Taken from a default Options, so an emptied suffix field is stored with the same default the
// option reader starts from.
const QString DEFAULT_SUFFIX = Options{}.suffix;

// The pointer to member picks the table row, and its value type is deduced, so one helper serves
// text, flag and choice options alike.
template <class Value>
const QString& _help(Value Options::*member)
{
    return field_of(cropper::option_fields(), member).help;
}

} // namespace

CropperTab::CropperTab(SettingsStore& settings, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_folder_picker(new PathPicker(QStringLiteral("Folder:"), QStringLiteral("folder"), this))
    , m_suffix_edit(new QLineEdit(this))
    , m_keep_proportions_check(new QCheckBox(QStringLiteral("Keep proportions"), this))
    , m_overwrite_mode_list(new QComboBox(this))
    , m_status_label(new QLabel(this))
    , m_canvas(new CropCanvas(this))
    , m_first_button(make_button(QStringLiteral("<<"), QStringLiteral("previous"), this))
    , m_previous_button(make_button(QStringLiteral("<"), QStringLiteral("previous"), this))
    , m_next_button(make_button(QStringLiteral(">"), QStringLiteral("next"), this))
    , m_last_button(make_button(QStringLiteral(">>"), QStringLiteral("next"), this))
    , m_reset_crop_button(make_button(QStringLiteral("Reset crop"), QStringLiteral("revert"), this))
    , m_crop_button(make_button(QStringLiteral("Crop"), QStringLiteral("crop"), this))
{
    const SettingsSection section = m_settings.section(SECTION);
    // Has to come before _fill: it also puts the choices into the overwrite list, and a stored
    // mode can only be selected once its entry exists.
    _name_widgets();
    _build_layout();
    // Filled before the wiring, so that filling triggers no handler.
    _fill(section);
    _connect_signals();
    _set_tooltips();

    // exec() waits in its own event loop until the box is closed. The box has this page as parent
    // but is deleted here, after its answer has been read, so no boxes collect on the page.
    ask_existing = [this](const QString& file) {
        const std::unique_ptr<QMessageBox> box = make_existing_question(this, file);
        box->exec();
        return existing_answer(*box);
    };

    // The folder text was set before the wiring, so textChanged loaded nothing and the first load
    // has to be started here. A problem goes to the status line and the page still opens.
    if (!m_folder_picker->text().isEmpty()) {
        if (const std::optional<QString> problem = guarded_load([this] { load_folder(); })) {
            m_status_label->setText(*problem);
        }
    }
}

void CropperTab::_name_widgets()
{
    m_folder_picker->setObjectName(QStringLiteral("folder_picker"));
    m_suffix_edit->setObjectName(QStringLiteral("suffix_edit"));
    m_keep_proportions_check->setObjectName(QStringLiteral("keep_proportions_check"));
    m_overwrite_mode_list->setObjectName(QStringLiteral("overwrite_mode_list"));
    m_status_label->setObjectName(QStringLiteral("status_label"));
    m_canvas->setObjectName(QStringLiteral("crop_canvas"));
    m_first_button->setObjectName(QStringLiteral("first_button"));
    m_previous_button->setObjectName(QStringLiteral("previous_button"));
    m_next_button->setObjectName(QStringLiteral("next_button"));
    m_last_button->setObjectName(QStringLiteral("last_button"));
    m_reset_crop_button->setObjectName(QStringLiteral("reset_crop_button"));
    m_crop_button->setObjectName(QStringLiteral("crop_button"));
    // The entries come from the option table, and their texts are the mode values: save_state
    // stores currentText, and crop_current compares it with the mode constants.
    m_overwrite_mode_list->addItems(field_of(cropper::option_fields(), &Options::overwrite_mode).choices);
}

void CropperTab::_build_layout()
{
    // Rows kept few, so the page with its canvas fits a 900-pixel-high window: the options on
    // one row, the buttons on one row below the canvas.
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(UI_SPACING);
    layout->addWidget(m_folder_picker);
    auto* options = new QHBoxLayout();
    options->setSpacing(UI_SPACING);
    auto* suffix_caption = new QLabel(QStringLiteral("Suffix:"), this);
    auto* suffix = new QHBoxLayout();
    suffix->setSpacing(LABEL_FIELD_SPACING);
    suffix->addWidget(suffix_caption);
    suffix->addWidget(m_suffix_edit, 1);
    options->addLayout(suffix, 1);
    options->addWidget(m_keep_proportions_check);
    auto* mode_caption = new QLabel(QStringLiteral("If the file exists:"), this);
    mode_caption->setBuddy(m_overwrite_mode_list);
    auto* mode = new QHBoxLayout();
    mode->setSpacing(LABEL_FIELD_SPACING);
    mode->addWidget(mode_caption);
    mode->addWidget(m_overwrite_mode_list);
    options->addLayout(mode);
    layout->addLayout(options);
    layout->addWidget(m_status_label);
    // The canvas is the only row with a stretch factor, so extra window height goes to the
    // picture.
    layout->addWidget(m_canvas, 1);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(UI_SPACING);
    for (QPushButton* button :
         {m_first_button, m_previous_button, m_next_button, m_last_button, m_reset_crop_button, m_crop_button}) {
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
}

void CropperTab::_fill(const SettingsSection& section)
{
    const Options stored = cropper::read_options(section);
    m_folder_picker->setText(stored.folder_path);
    m_suffix_edit->setText(stored.suffix);
    m_keep_proportions_check->setChecked(stored.keep_proportions);
    select_item(m_overwrite_mode_list, stored.overwrite_mode, MODE_ASK);
    // The check box is not yet connected to the canvas, so its state is passed on by hand once.
    m_canvas->set_keep_proportions(m_keep_proportions_check->isChecked());
}

void CropperTab::_connect_signals()
{
    // Runs at each change of the text, so a path typed by hand is listed again at every keystroke.
    connect(m_folder_picker->edit(), &QLineEdit::textChanged, this, [this] { load_folder(); });
    connect(m_folder_picker, &PathPicker::drop_note, m_status_label, &QLabel::setText);
    connect(m_suffix_edit, &QLineEdit::textChanged, this, [this] { save_state(); });
    connect(m_keep_proportions_check, &QCheckBox::toggled, this, [this] { save_state(); });
    connect(m_keep_proportions_check, &QCheckBox::toggled, m_canvas, &CropCanvas::set_keep_proportions);
    connect(m_overwrite_mode_list, &QComboBox::currentIndexChanged, this, [this] { save_state(); });
    // The canvas reports rectangles in picture pixels, and they are stored unconverted.
    connect(m_canvas, &CropCanvas::crop_changed, this, &CropperTab::on_crop_changed);
    connect(m_first_button, &QPushButton::clicked, this, [this] { go(0, true); });
    connect(m_previous_button, &QPushButton::clicked, this, [this] { go(-1, false); });
    connect(m_next_button, &QPushButton::clicked, this, [this] { go(1, false); });
    // The size is read at the click, not at the wiring. An empty list gives position -1, which go
    // never uses because it returns first.
    connect(m_last_button, &QPushButton::clicked, this, [this] { go(int(m_images.size()) - 1, true); });
    connect(m_reset_crop_button, &QPushButton::clicked, m_canvas, &CropCanvas::reset_crop);
    // A failed crop never leaves an earlier success on show.
    connect(m_crop_button, &QPushButton::clicked, this, [this] {
        run_reported([this] { crop_current(); },
                     [this](const QString& reason) {
                         m_status_label->setText(QStringLiteral("Crop failed: ") + reason);
                     });
    });
}

void CropperTab::_set_tooltips()
{
    // Controls that stand for an option show the option table's help text; the canvas and the
    // buttons have none there and get theirs here.
    set_tooltips({
        {m_folder_picker, _help(&Options::folder_path)},
        {m_suffix_edit, _help(&Options::suffix)},
        {m_keep_proportions_check, _help(&Options::keep_proportions)},
        {m_overwrite_mode_list, _help(&Options::overwrite_mode)},
        {m_canvas, QStringLiteral("Crop preview. Drag inside the green rectangle to position the crop region.")},
        {m_first_button, QStringLiteral("Jump to the first image in the folder.")},
        {m_previous_button, QStringLiteral("Show the previous image.")},
        {m_next_button, QStringLiteral("Show the next image.")},
        {m_last_button, QStringLiteral("Jump to the last image in the folder.")},
        {m_reset_crop_button, QStringLiteral("Reset the crop rectangle to the full image.")},
        {m_crop_button, QStringLiteral("Save the current crop for the selected image.")},
    });
}

// Builds the question without showing it. The object names given to the buttons are what
// existing_answer reads, so a name changed here has to change there as well.
std::unique_ptr<QMessageBox> CropperTab::make_existing_question(QWidget* parent, const QString& file)
{
    auto box = std::make_unique<QMessageBox>(
        QMessageBox::Question, QStringLiteral("Cropped image exists"),
        QStringLiteral("%1 already exists. Overwrite it, or save an extra copy beside it?").arg(file),
        QMessageBox::NoButton, parent);
    box->addButton(QStringLiteral("Overwrite"), QMessageBox::DestructiveRole)
        ->setObjectName(QStringLiteral("overwrite"));
    box->addButton(QStringLiteral("Extra copy"), QMessageBox::AcceptRole)->setObjectName(QStringLiteral("extra_copy"));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancel"));
    // Cancel is both the default and the escape button, so neither Enter nor Escape pressed in
    // haste replaces a file.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    return box;
}

CropperTab::ExistingOutput CropperTab::existing_answer(const QMessageBox& box)
{
    const QAbstractButton* clicked = box.clickedButton();
    // A box closed without a button, or never shown, has no clicked button and counts as a cancel.
    if (!clicked) {
        return ExistingOutput::CANCEL;
    }
    if (clicked->objectName() == u"overwrite") {
        return ExistingOutput::OVERWRITE;
    }
    if (clicked->objectName() == u"extra_copy") {
        return ExistingOutput::EXTRA_COPY;
    }
    return ExistingOutput::CANCEL;
}

// Lists the folder again and chooses the picture to show. The choice goes by file name, because a
// stored position would point at another picture once files were added or removed; a name that is
// gone leaves the first picture.
void CropperTab::load_folder()
{
    m_images = list_images(m_folder_picker->text());
    // Read before load_current, which saves the page and thereby replaces the remembered name.
    const QString remembered = cropper::read_options(m_settings.section(SECTION)).current_image_name;
    m_index = 0;
    for (int i = 0; i < int(m_images.size()); ++i) {
        if (QFileInfo(m_images[i]).fileName() == remembered) {
            m_index = i;
            break;
        }
    }
    load_current();
    // The page has no log: the status line under the picture says what was left out.
    const QStringList skipped = undecodable_name_lines(m_folder_picker->text(), &is_picture_name);
    if (!skipped.isEmpty()) {
        m_status_label->setText(m_status_label->text() + QLatin1Char('\n') + skipped.join(QLatin1Char('\n')));
    }
}

// Shows the picture at m_index, which has to be a valid position unless the list is empty.
void CropperTab::load_current()
{
    if (m_images.isEmpty()) {
        m_status_label->setText(QStringLiteral("No images found."));
        // Returns before save_state, so a half-typed folder path that holds no images is not
        // stored from here.
        return;
    }
    const QString& current = m_images.at(m_index);
    // The rectangle comes from the settings, not from the canvas, and load_image sends no signal.
    // A stored 800x600 is therefore cut to 640x480 on a picture of that size, yet is 800x600 again
    // on the next larger one.
    m_canvas->load_image(current, cropper::read_options(m_settings.section(SECTION)).crop_rect);
    // For the third of twelve pictures this ends in "(3/12)". All values go into one arg call,
    // which fills the places in a single pass, so a file name containing "%2" is not taken for a
    // place.
    QString status =
        QStringLiteral("%1 (%2/%3)")
            .arg(QFileInfo(current).fileName(), numbers::integer(m_index + 1), numbers::integer(m_images.size()));
    if (m_canvas->saved_rect_fitted()) {
        // The saved rectangle stays as it is for the next pictures; this one gets its part of it.
        const QSize picture = m_canvas->picture_size();
        status += QStringLiteral(", crop rectangle fitted to the %1x%2 picture")
                      .arg(numbers::integer(picture.width()), numbers::integer(picture.height()));
    }
    if (const std::optional<QString> problem = m_canvas->load_problem()) {
        status += QLatin1Char('\n') + *problem;
    }
    m_status_label->setText(status);
    // Stores the name of the picture now on show, which load_folder looks for the next time.
    save_state();
}

// Moves to a position or by a distance, as `is_position` says, and stops at the ends without
// wrapping. With five pictures and the index at 4, a step of 1 stays at 4 and loads that picture
// again.
void CropperTab::go(int number, bool is_position)
{
    const int count = int(m_images.size());
    if (count == 0) {
        return;
    }
    // Added in 64 bits, so the sum cannot overflow before it is clamped.
    const std::int64_t target = is_position ? std::int64_t(number) : std::int64_t(m_index) + number;
    m_index = int(std::clamp<std::int64_t>(target, 0, count - 1));
    load_current();
}

// Reads the section, changes the rectangle alone and writes it back, so the other options keep
// their stored values. A drag calls this at every mouse move.
void CropperTab::on_crop_changed(int left, int top, int width, int height)
{
    SettingsSection values = m_settings.section(SECTION);
    Options options = cropper::read_options(values);
    options.crop_rect = QRect(left, top, width, height);
    cropper::write_options(options, values);
    m_settings.write_section(SECTION, values);
}

// Writes the controls and the current picture to the settings. The rectangle is left as it was
// read, since on_crop_changed is its only writer on this page and the canvas may hold a version
// fitted to one picture.
void CropperTab::save_state()
{
    SettingsSection values = m_settings.section(SECTION);
    Options options = cropper::read_options(values);
    options.folder_path = m_folder_picker->text();
    const QString suffix = m_suffix_edit->text();
    options.suffix = suffix.isEmpty() ? DEFAULT_SUFFIX : suffix;
    options.keep_proportions = m_keep_proportions_check->isChecked();
    options.overwrite_mode = m_overwrite_mode_list->currentText();
    // With an empty list there is no picture to name, and at() would be out of range; the name
    // stored earlier stays and can be found again later.
    if (!m_images.isEmpty()) {
        options.current_image_name = QFileInfo(m_images.at(m_index)).fileName();
        options.current_image_index = m_index;
    }
    cropper::write_options(options, values);
    m_settings.write_section(SECTION, values);
}

// Cuts the picture on show and names the result in the status line. Errors are not caught here;
// the button's handler turns them into the failure message.
void CropperTab::crop_current()
{
    const std::optional<QString> source = m_canvas->picture_path();
    if (!source) {
        return;
    }
    // crop_picture is given this callback for a taken output name, so the user is asked only in
    // that case and only in the ask mode.
    const auto when_taken = [this](const QString& file) {
        const QString mode = m_overwrite_mode_list->currentText();
        // Every mode except overwriting starts as an extra copy, which leaves the existing file
        // alone; in the ask mode the answer then replaces this value.
        ExistingOutput answer = mode == MODE_OVERWRITE ? ExistingOutput::OVERWRITE : ExistingOutput::EXTRA_COPY;
        if (mode == MODE_ASK) {
            answer = ask_existing(file);
        }
        switch (answer) {
        case ExistingOutput::OVERWRITE:
            return cropper::WhenTaken::Overwrite;
        case ExistingOutput::EXTRA_COPY:
            return cropper::WhenTaken::ExtraCopy;
        case ExistingOutput::CANCEL:
            break;
        }
        return cropper::WhenTaken::Cancel;
    };
    // Only what the picture holds is cut: nothing made up around it.
    QRect box = m_canvas->crop_rect();
    // Without a picture the size is empty and the intersection would be empty too, so the
    // rectangle is then passed on as it is.
    if (m_canvas->has_picture()) {
        box = box.intersected(QRect(QPoint(0, 0), m_canvas->picture_size()));
    }
    // spdlog::get returns null when no logger of that name is registered; the lines are then
    // dropped and the crop still runs.
    const std::shared_ptr<spdlog::logger> app_logger = spdlog::get(LOGGER_NAME);
    const LogFn log = [&](const QString& line) {
        if (app_logger) {
            // The line is passed as an argument and not as the format, so braces in a file name
            // are not read as placeholders.
            SPDLOG_LOGGER_INFO(app_logger, "{}", log_text(line));
        }
    };
    const std::optional<QString> output = cropper::crop_picture(*source, box, m_suffix_edit->text(), when_taken, log);
    // No output means there is no file to name, and the status line is not touched here.
    if (output) {
        m_status_label->setText(QStringLiteral("Image cropped: %1").arg(QFileInfo(*output).fileName()));
    }
}

} // namespace kvs
