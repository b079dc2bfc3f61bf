#pragma once

// The Settings page: brand kits made from PNG pictures copied into the overlays folder, and a
// preview of the selected kit, drawn off the GUI thread; there is no job.

#include "tabs/brand_kits.h"

#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QComboBox;
class QFrame;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace kvs {

class BackgroundCall;
class LogPanel;
class PathPicker;
class SettingsSection;
class SettingsStore;

namespace brand_kits {
struct Options;
}

// A fixed 600 x 400 picture of a kit: the logo centred, the watermark at the bottom right.
// A kit picture may be huge, so it is read and drawn on a worker thread; the previous picture
// stays until the new one is drawn, and a newer kit supersedes one still being drawn.
class BrandPreview : public QLabel
{
    Q_OBJECT
public:
    using Draw = std::function<QImage(const std::optional<QString>& logo, const std::optional<QString>& watermark)>;

    explicit BrandPreview(QWidget* parent = nullptr);

    void show_brand(const std::optional<QString>& logo, const std::optional<QString>& watermark);
    // Whether a kit is still being drawn.
    bool pending() const;

    // The picture of a kit; a picture that is gone or cannot be read is left out. Safe on any thread.
    static QImage draw_kit(const std::optional<QString>& logo, const std::optional<QString>& watermark);

    // What the worker runs: draw_kit, or a test's stand-in.
    Draw draw = &BrandPreview::draw_kit;

private:
    BackgroundCall* m_drawer;
};

class SettingsTab : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsTab(SettingsStore& settings, QWidget* parent = nullptr);
    ~SettingsTab() override;

    void save_state();
    void on_brand_fields_changed();
    void update_create_button();
    // Checks the chosen pictures on a worker thread (a huge picture takes a while to decode),
    // with the fields and Create locked meanwhile; then asks, copies and says, as the import does.
    void create_new_brand();
    // Whether chosen pictures are still being checked.
    bool importing() const;
    void refresh_brands(const QString& select);
    void on_brand_selected(const QString& brand);

    // Asks whether the existing kit picture `file` (a file name) may be replaced. The default
    // shows the box below and waits for the user; a test answers in its place.
    std::function<QMessageBox::StandardButton(const QString& file)> ask_replace;

    // The replace question as the user sees it: title, text, Yes and No, No as the default.
    static std::unique_ptr<QMessageBox> make_replace_question(QWidget* parent, const QString& file);

    // What the worker runs on a kit about to be made: brand_kits::check_pictures, or a test's stand-in.
    std::function<void(brand_kits::CheckedKit& kit)> check_pictures = &brand_kits::check_pictures;

private:
    // The page's two explanation lines, which carry tooltips of their own.
    struct ExplanationLabels
    {
        QLabel* explanation = nullptr;
        QLabel* size_guide = nullptr;
    };

    void _name_widgets();
    ExplanationLabels _build_layout();
    void _fill(const brand_kits::Options& options);
    void _connect_signals();
    void _set_tooltips(const ExplanationLabels& labels);
    std::pair<QFrame*, QVBoxLayout*> _make_box(const QString& title);
    void _lock_fields(bool locked);
    void _on_checked(const QVariant& kit);
    void _on_check_failed(const QString& message);
    void _finish_import(const brand_kits::CheckedKit& kit);

    SettingsStore& m_settings;
    QLineEdit* const m_brand_name_edit;
    PathPicker* const m_logo_picker;
    PathPicker* const m_watermark_picker;
    QPushButton* const m_create_button;
    QComboBox* const m_brand_list;
    BrandPreview* const m_preview;
    LogPanel* const m_log_panel;
    BackgroundCall* const m_checker;
};

} // namespace kvs
