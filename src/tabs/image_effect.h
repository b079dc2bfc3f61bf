#pragma once

// The Image Effect page: a folder of pictures browsed in a zoomable preview, the five effect
// values tried on one picture (Test) or applied to the whole folder in a job.

#include "tabs/image_effect_options.h"
#include "ui/job_tab.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <optional>

class QLineEdit;

namespace kvs {

class ZoomImagePreview;
class PathPicker;
class SettingsStore;

class ImageEffectTab : public JobTab
{
    Q_OBJECT
public:
    explicit ImageEffectTab(SettingsStore& settings, QWidget* parent = nullptr);

    // The page's fields: the folder, the picture shown, the five parsed values.
    image_effect::Options options() const;
    void save_state() override;

    void on_folder_changed();
    void navigate(int step);
    std::optional<QString> current_image() const;
    void load_preview();
    void run_test();

    const QStringList& images() const { return m_images; }
    int index() const { return m_index; }

protected:
    JobFn make_job_fn() override;
    void finished_extras(const QVariant& result) override;

private:
    void _name_widgets();
    void _build_layout();
    void _fill(const SettingsSection& section);
    void _connect_signals();
    void _set_tooltips();
    // The five value fields, in the order of VALUE_FIELDS.
    std::array<QLineEdit*, 5> _value_edits() const;

    // Each control's object name is its member name without "m_".
    PathPicker* const m_folder;
    QLineEdit* const m_saturation_edit;
    QLineEdit* const m_noise_edit;
    QLineEdit* const m_contrast_edit;
    QLineEdit* const m_brightness_edit;
    QLineEdit* const m_bloom_edit;
    QPushButton* const m_previous_button;
    QPushButton* const m_next_button;
    QPushButton* const m_test_button;
    QPushButton* const m_original_button;
    ZoomImagePreview* const m_preview;
    SettingsStore& m_settings;
    QStringList m_images;
    int m_index = 0;
};

} // namespace kvs
