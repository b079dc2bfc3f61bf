#pragma once

// The Interpolate page: one video or a folder of videos, a new duration or speed, an output
// frame rate and size, a plain-language explanation of the result, and the job that writes it.
// The fields keep each other in step (duration with speed, width with height under the lock,
// the resize percent with both sizes) behind one re-entrancy flag.

#include "media/probe.h"
#include "tabs/interpolate_options.h"
#include "ui/job_tab.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTextEdit;

namespace kvs {

class AsyncProbe;
class PathPicker;
class SettingsStore;

class InterpolateTab : public JobTab
{
    Q_OBJECT
public:
    explicit InterpolateTab(SettingsStore& settings, QWidget* parent = nullptr);
    ~InterpolateTab() override;

    void save_state() override;

    // Source selection over the page's current mode and path.
    QStringList videos_to_process() const;
    std::optional<QString> sample_video() const;
    QString output_base_folder() const;

    // The probed sample, or nothing.
    const std::optional<VideoInfo>& info() const { return m_info; }

    // Starts the probe of the sample (answered in on_probed or on_probe_failed), or clears the
    // sample when there is none.
    void load_source();
    void update_explanation();
    void update_default_suffix();

    void on_mode_changed(const QString& mode);
    void on_path_changed();
    void on_duration_changed();
    void on_speed_changed();
    void on_output_changed();
    void on_width_changed();
    void on_height_changed();
    void on_resize_percent_changed();

protected:
    JobFn make_job_fn() override;

private:
    // The steps of construction, in this order.
    void _build_layout();
    void _fill(const SettingsSection& section);
    void _connect_signals();
    void _set_tooltips();
    void _on_probed(const VideoInfo& probed);
    void _on_probe_failed(const QString& message);
    QString _mode() const;
    QString _path() const;
    // The page's fields over the stored section; `kept_keys` gets the number keys whose field
    // does not read, which keep what the section holds.
    interpolate::Options _options(const SettingsSection& stored, QStringList& kept_keys) const;
    // Writes a field with the re-entrancy flag set, so its handler does not answer.
    void _write_synced(QLineEdit* edit, const QString& text);

    SettingsStore& m_settings;
    std::optional<VideoInfo> m_info;
    AsyncProbe* const m_probe;
    // The sample as the page named it, for the answer to its probe.
    QString m_sample;
    bool m_syncing = false;
    double m_aspect = 1.0;
    // The size last taken from a sample into Width and Height; while the fields still hold it,
    // the next sample's size replaces it.
    std::optional<std::pair<std::int64_t, std::int64_t>> m_taken_size;

    QComboBox* const m_source_type_box;
    PathPicker* const m_path_picker;
    QLabel* const m_source_label;
    QLineEdit* const m_duration_edit;
    QLineEdit* const m_speed_edit;
    QLineEdit* const m_fps_edit;
    QLineEdit* const m_width_edit;
    QLineEdit* const m_height_edit;
    QLineEdit* const m_resize_edit;
    QCheckBox* const m_lock_check;
    QLineEdit* const m_suffix_edit;
    QTextEdit* const m_explanation;
};

} // namespace kvs
