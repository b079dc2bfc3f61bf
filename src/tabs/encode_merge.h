#pragma once

// Encode Merge: a folder of clips encoded to one size and rate, the first clip branded and
// titled, all joined with cross-fades, and a looped, faded music track laid under the result.

#include "core/config.h"
#include "tabs/encode_merge_options.h"
#include "ui/job_tab.h"

#include <QList>
#include <QPair>
#include <QString>

#include <array>

class QComboBox;
class QLineEdit;

namespace kvs {

class PathPicker;
class SettingsStore;

struct WigglePreset
{
    const char* name;
    int cam_motion;
    int s_wiggle;
    const char* wiggle_mode;
};

inline constexpr std::array<WigglePreset, 4> WIGGLE_PRESETS{{
    {"Low", 1, 10, "Flow"},
    {"Medium", 3, 9, "Flow"},
    {"High", 10, 6, "Flow"},
    {"Scatter", 12, 5, "Scatter"},
}};

// The first page. Process, progress, status and log come from JobTab.
class EncodeMergeTab : public JobTab
{
    Q_OBJECT
public:
    explicit EncodeMergeTab(SettingsStore& settings, QWidget* parent = nullptr);
    ~EncodeMergeTab() override;

    void save_state() override;
    // The page's fields over its section.
    encode_merge::Options options() const;
    void apply_wiggle_preset(const QString& name);
    void mark_wiggle_custom();

protected:
    JobFn make_job_fn() override;

private:
    void _make_widgets();
    void _build_layout();
    void _fill(const SettingsSection& section);
    void _connect_signals();
    void _set_tooltips();
    QLineEdit* field(const QString& key) const;

    // Each control's object name is its member name without "m_" (a number field: its key).
    SettingsStore& m_settings;
    PathPicker* m_source = nullptr;
    PathPicker* m_audio = nullptr;
    // width, height, fps, cross_x, truncate, cam_motion, s_wiggle, in that order
    QList<QPair<QString, QLineEdit*>> m_fields;
    QComboBox* m_wiggle_mode = nullptr;
    QComboBox* m_wiggle_preset = nullptr;
    QComboBox* m_brand = nullptr;
    QComboBox* m_brand_intro_mode = nullptr;
    QLineEdit* m_title = nullptr;
    bool m_applying_wiggle_preset = false;
    bool m_marking_wiggle_custom = false;
};

} // namespace kvs
