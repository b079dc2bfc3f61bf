#pragma once

// The Image Effect page: a folder of pictures browsed in a zoomable preview, the five effect
// values tried on one picture (Test) or applied to the whole folder in a job.

#include "ui/job_tab.h"

#include <QImage>
#include <QMap>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QLineEdit;

namespace kvs {

// Paints one picture fitted to the widget, magnified by the wheel and dragged by the left
// button. Zoom and pan belong to the widget and are reset by every load.
class ZoomImagePreview : public QWidget
{
    Q_OBJECT
public:
    static constexpr double ZOOM_STEP = 1.15;
    static constexpr double ZOOM_MIN = 0.2;
    static constexpr double ZOOM_MAX = 3.0;

    explicit ZoomImagePreview(QWidget* parent = nullptr);

    void load_image(const QString& path);
    void set_empty_text(const QString& text);

    bool has_picture() const { return !m_picture.isNull(); }
    double zoom() const { return m_zoom; }
    QPoint pan() const { return m_pan; }
    QString empty_text() const { return m_empty_text; }

    // The picture as the next repaint draws it, and where; without the caches. Tests compare
    // the cached painting against it.
    QImage render_uncached() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void _drop_cache();
    const QImage& _shown();
    QPoint _top_left(const QSize& shown) const;

    QImage m_picture;
    double m_zoom = 1.0;
    QPoint m_pan;
    bool m_dragging = false;
    QPoint m_drag_start;
    QPoint m_pan_at_drag_start;
    QString m_empty_text;

    // Scaling a large picture is what makes a repaint slow, so the fitted picture is kept for
    // the current widget size and the magnified one for the current zoom as well.
    QImage m_base;
    QSize m_base_for;
    QImage m_shown_cache;
    double m_shown_zoom = 0.0;
};

class PathPicker;
class SettingsStore;

class ImageEffectTab : public JobTab
{
    Q_OBJECT
public:
    explicit ImageEffectTab(SettingsStore& settings, QWidget* parent = nullptr);

    // The five parsed values, keyed by saturation, noise, contrast, brightness, bloom.
    QMap<QString, double> settings_values() const;
    void save_state() override;

    void on_folder_changed();
    void navigate(int step);
    std::optional<QString> current_image() const;
    void load_preview();
    void run_test();

    // The batch, on the worker thread. It gets the folder and the values by value when the
    // job starts and touches neither the page nor the settings store.
    static QString run_process(const QString& folder, const QMap<QString, double>& values,
                               const CancelFlag& cancel, const LogFn& log,
                               const ProgressFn& progress);

    PathPicker* const folder;
    QLineEdit* const saturation_edit;
    QLineEdit* const noise_edit;
    QLineEdit* const contrast_edit;
    QLineEdit* const brightness_edit;
    QLineEdit* const bloom_edit;
    QPushButton* const previous_button;
    QPushButton* const next_button;
    QPushButton* const test_button;
    QPushButton* const original_button;
    ZoomImagePreview* const preview;

    const QStringList& images() const { return m_images; }
    int index() const { return m_index; }

protected:
    JobFn make_job_fn() override;
    void finished_extras(const QVariant& result) override;

private:
    SettingsStore& m_settings;
    QStringList m_images;
    int m_index = 0;
};

} // namespace kvs
