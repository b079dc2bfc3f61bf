#pragma once

// Encode Merge: a folder of clips encoded to one size and rate, the first clip branded and
// titled, all joined with cross-fades, and a looped, faded music track laid under the result.

#include "core/config.h"
#include "ui/job_tab.h"
#include "ui/jobs.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <QList>
#include <QPair>

#include <array>
#include <optional>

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

// The graph that stamps the logo (input 1) and the title on the first clip (input 0). The
// title is drawn exactly as given: it is escaped for the graph parser, the filter's option
// parser and drawtext's own expansion, so no title can change the graph.
QString first_clip_graph(int width, int height, QSize logo_size, const QString& title,
                         const QString& font_path);

// The title as it stands between the quotes of drawtext's text='...'.
QString escaped_title_text(const QString& title);

// A filter option value (a path) as it stands between single quotes in a graph.
QString escaped_filter_value(const QString& value);

// The first page. Process, progress, status and log come from JobTab.
class EncodeMergeTab : public JobTab
{
    Q_OBJECT
public:
    explicit EncodeMergeTab(SettingsStore& settings, QWidget* parent = nullptr);
    ~EncodeMergeTab() override;

    // The workflow, run on the job's thread with a copy of the "encode_merge" section taken
    // at Process. Returns the finished videos, in brand order, joined by ", ".
    static QString run_pipeline(const SettingsSection& section, const CancelFlag& cancel,
                                const LogFn& log, const ProgressFn& progress);

    void save_state() override;
    void apply_wiggle_preset(const QString& name);
    void mark_wiggle_custom();

    SettingsStore& settings;
    PathPicker* source = nullptr;
    PathPicker* audio = nullptr;
    // width, height, fps, cross_x, truncate, cam_motion, s_wiggle, in that order
    QList<QPair<QString, QLineEdit*>> fields;
    QLineEdit* field(const QString& key) const;
    QComboBox* wiggle_mode = nullptr;
    QComboBox* wiggle_preset = nullptr;
    QComboBox* brand = nullptr;
    QComboBox* brand_intro_mode = nullptr;
    QLineEdit* title = nullptr;

protected:
    JobFn make_job_fn() override;

private:
    struct RunState;

    static std::optional<QString> _prepare_first_clip(RunState& run, const QString& brand,
                                                      const QString& first_clip);
    static void _merge_files(RunState& run, const QStringList& clips, const QString& output,
                             const QString& brand);
    static void _add_audio(RunState& run, const QString& silent, const QString& audio_file,
                           const QString& output);

    bool _applying_wiggle_preset = false;
    bool _marking_wiggle_custom = false;
};

} // namespace kvs
