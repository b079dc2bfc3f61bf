#pragma once

// Trim Clip: one video stepped through frame by frame with a still preview, the stretch
// between two frames cut out by stream copy, or the current frame exported as a JPEG. No job:
// every tool run happens on the GUI thread and blocks the window while it lasts.

#include "media/probe.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QTimer;

namespace kvs {

class LogPanel;
class PathPicker;
class SettingsStore;
class TrimRangeSlider;

namespace trim_clip {

// The argument lists, ffmpeg's path first. Paths are passed as given (callers give absolute
// ones, so no name can pass for an option or a protocol); times are seconds. With
// `final_path`, `output` is its temporary name and "-f" with the muxer of `final_path` comes
// before it.
QStringList preview_args(const QString& video, double seconds, const QString& picture);
// `sound` (codec arguments) follows "-c copy" when the sound cannot be copied as it is.
QStringList trim_args(const QString& video, double start, double end, const QString& output,
                      const QStringList& sound = {}, const QString& final_path = QString());
QStringList export_frame_args(const QString& video, double seconds, const QString& output,
                              const QString& final_path = QString());

// A frame's time in seconds: frame / max(0.001, fps).
double frame_time(long long frame, double fps);

// The reused preview picture, in this process's private temporary folder.
QString preview_path();

} // namespace trim_clip

class TrimClipTab : public QWidget
{
    Q_OBJECT
public:
    explicit TrimClipTab(SettingsStore& settings, QWidget* parent = nullptr);
    ~TrimClipTab() override;

    // The frame values from the slider, and the loaded video's path when there is one.
    void save_state();

    void load_video();
    void update_preview();
    void do_trim_clip();
    void do_export_frame();

    void on_range_changed(int start, int end);
    void on_frame_changed(int frame);
    void update_frame_label();

    // Seconds of `frame` (the current frame when absent); 0.0 without a video.
    double timestamp(std::optional<int> frame = std::nullopt) const;

    const std::optional<VideoInfo>& info() const { return m_info; }

private:
    void _step_frames(int delta);
    void _mark_start();
    void _mark_end();
    void _add_shortcuts();
    void _log(const QString& text);

    SettingsStore& m_settings;
    std::optional<VideoInfo> m_info;
    // Set by typing in the path field, cleared by a load: leaving the field reloads only a
    // path that has not been loaded yet.
    bool m_typed_since_load = false;

    PathPicker* m_video_picker = nullptr;
    QPushButton* m_trim_button = nullptr;
    QPushButton* m_export_button = nullptr;
    QPushButton* m_first_button = nullptr;
    QPushButton* m_previous_button = nullptr;
    QPushButton* m_next_button = nullptr;
    QPushButton* m_last_button = nullptr;
    TrimRangeSlider* m_slider = nullptr;
    QLabel* m_frame_label = nullptr;
    QLabel* m_preview_label = nullptr;
    LogPanel* m_log_panel = nullptr;
    QTimer* m_preview_timer = nullptr;
    QTimer* m_load_timer = nullptr;
};

} // namespace kvs
