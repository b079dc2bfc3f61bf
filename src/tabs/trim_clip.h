#pragma once

// Trim Clip: one video stepped through frame by frame with a still preview, the stretch
// between two frames cut out (a stream copy where that is exact, else as the "Exact cut" box
// says), or the current frame exported as a JPEG. The preview streams from a child of its own
// and never holds the window; the cut and the export run as a job off the GUI thread, the page
// locked meanwhile and the button that started it its Stop.

#include "core/job_types.h"
#include "media/frame_index.h"
#include "media/probe.h"
#include "tabs/trim_clip_options.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;

namespace kvs {

namespace platform {
class WakeLock;
}

class BackgroundCall;
class FrameStream;
class LogPanel;
class PathPicker;
class SettingsStore;
class TabJob;
class TrimRangeSlider;

namespace trim_clip {

// What a load reads off the GUI thread.
struct LoadedVideo
{
    VideoInfo info;
    FrameIndex frames;
};

} // namespace trim_clip

class TrimClipTab : public QWidget
{
    Q_OBJECT
public:
    explicit TrimClipTab(SettingsStore& settings, QWidget* parent = nullptr);
    ~TrimClipTab() override;

    // The frame values from the slider, the loaded video's path when there is one, and the
    // "Exact cut" choice once made.
    trim_clip::Options options() const;
    void save_state();

    // Starts reading the picked video off the GUI thread; the page follows once it is read.
    void load_video();
    void update_preview();
    // Both start a job; the page follows its lines and is locked until it ends.
    void do_trim_clip();
    void do_export_frame();
    // Whether a cut or an export runs.
    bool working() const;

    void on_range_changed(int start, int end);
    void on_frame_changed(int frame);
    void update_frame_label();

    // Seconds of `frame` (the current frame when absent); 0.0 without a video.
    double timestamp(std::optional<int> frame = std::nullopt) const;

    const std::optional<VideoInfo>& info() const { return m_info; }
    // Every picture of the loaded video.
    const FrameIndex& frames() const { return m_frames; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _make_widgets();
    void _build_layout();
    void _fill(const trim_clip::Options& stored);
    void _connect_signals();
    void _set_tooltips();
    void _loaded(const trim_clip::LoadedVideo& loaded);
    void _on_load_failed(const QString& message);
    void _enable_outputs(bool enabled);
    void _show_frame(int frame, const QImage& picture);
    void _update_cut_status();
    void _move_to(int frame);
    void _to_keyframe(int direction);
    void _step_frames(int delta);
    void _mark_start();
    void _mark_end();
    void _add_shortcuts();
    void _log(const QString& text);
    void _on_output_button(QPushButton* button);
    void _start_job(QPushButton* button, JobFn fn, const QString& name);
    void _end_job();

    SettingsStore& m_settings;
    std::optional<VideoInfo> m_info;
    // Set by typing in the path field, cleared by a load: leaving the field reloads only a
    // path that has not been loaded yet.
    bool m_typed_since_load = false;
    FrameIndex m_frames;
    // The "Exact cut" choice is written only once the user has made one.
    bool m_exact_chosen = false;
    // Set while a button or key moves the frame: those show it at once, drags after a pause.
    bool m_immediate = false;

    PathPicker* m_video_picker = nullptr;
    QPushButton* m_trim_button = nullptr;
    QPushButton* m_export_button = nullptr;
    QPushButton* m_first_button = nullptr;
    QPushButton* m_previous_button = nullptr;
    QPushButton* m_next_button = nullptr;
    QPushButton* m_last_button = nullptr;
    TrimRangeSlider* m_slider = nullptr;
    QLabel* m_frame_label = nullptr;
    QLabel* m_cut_status_label = nullptr;
    QCheckBox* m_exact_cut_box = nullptr;
    QLabel* m_preview_label = nullptr;
    LogPanel* m_log_panel = nullptr;
    QTimer* m_preview_timer = nullptr;
    QTimer* m_load_timer = nullptr;
    QTimer* m_fit_timer = nullptr;
    FrameStream* m_stream = nullptr;
    BackgroundCall* m_loader = nullptr;
    QString m_loading_path;
    // The load the construction started, whose failure leaves the page empty with one line.
    bool m_loading_stored = false;
    // The full picture behind the preview, for re-fitting it while the stream catches up.
    QImage m_shown;
    std::unique_ptr<TabJob> m_job;
    QString m_job_failure;
    // Held while a cut or an export runs, so the machine does not sleep under it.
    std::unique_ptr<platform::WakeLock> m_wake_lock;
    // The button that started the running job, which reads "Stop" until it ends.
    QPushButton* m_job_button = nullptr;
    QString m_job_idle_text;
};

} // namespace kvs

Q_DECLARE_METATYPE(kvs::trim_clip::LoadedVideo)
