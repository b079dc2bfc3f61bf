#pragma once

// The Settings page: brand kits made from PNG pictures copied into the overlays folder, and a
// preview of the selected kit. Everything runs on the GUI thread; there is no job.

#include "tabs/brand_kits.h"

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

class LogPanel;
class PathPicker;
class SettingsStore;

// A fixed 600 x 400 picture of a kit: the logo centred, the watermark at the bottom right.
class BrandPreview : public QLabel
{
    Q_OBJECT
public:
    explicit BrandPreview(QWidget* parent = nullptr);

    void show_brand(const std::optional<QString>& logo, const std::optional<QString>& watermark);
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
    void create_new_brand();
    void refresh_brands(const QString& select);
    void on_brand_selected(const QString& brand);

    // Asks whether the existing kit picture `file` (a file name) may be replaced. The default
    // shows the box below and waits for the user; a test answers in its place.
    std::function<QMessageBox::StandardButton(const QString& file)> ask_replace;

    // The replace question as the user sees it: title, text, Yes and No, No as the default.
    static std::unique_ptr<QMessageBox> make_replace_question(QWidget* parent, const QString& file);

private:
    std::pair<QFrame*, QVBoxLayout*> _make_box(const QString& title);
    bool _copy_png(const QString& source, const QString& destination, const QString& label);

    static QStringList _brand_names(const QString& folder);
    static brand_kits::BrandFiles _brand_files(const QString& folder, const QString& brand);
    static QString _safe_brand_name(const QString& text);
    static bool _valid_png(const QString& text);

    SettingsStore& m_settings;
    QLineEdit* const brand_name_edit;
    PathPicker* const logo_picker;
    PathPicker* const watermark_picker;
    QPushButton* const create_button;
    QComboBox* const brand_list;
    BrandPreview* const preview;
    LogPanel* const log_panel;
};

} // namespace kvs
