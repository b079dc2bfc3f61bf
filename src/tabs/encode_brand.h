#pragma once

// Encode Brand: one video given a logo intro and a translucent watermark from a brand kit,
// also for side-by-side 3D. Process, progress, status and log come from JobTab.

#include "tabs/encode_brand_options.h"
#include "ui/job_tab.h"

#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;

namespace kvs {

class PathPicker;
class SettingsStore;

class EncodeBrandTab : public JobTab
{
    Q_OBJECT
public:
    explicit EncodeBrandTab(SettingsStore& settings, QWidget* parent = nullptr);
    ~EncodeBrandTab() override;

    void save_state() override;
    // The page's fields.
    encode_brand::Options options() const;

protected:
    JobFn make_job_fn() override;
    // Kits imported on the Settings tab are listed the next time this page is shown.
    void showEvent(QShowEvent* event) override;

private:
    void _refresh_brands();

    SettingsStore& m_settings;
    PathPicker* const m_video_picker;
    QComboBox* const m_brand_list;
    QCheckBox* const m_logo_check;
    QCheckBox* const m_watermark_check;
    QCheckBox* const m_is_3d_check;
};

} // namespace kvs
