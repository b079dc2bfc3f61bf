#pragma once

// The zoomable picture preview of the image pages.

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>

namespace kvs {

// `picture` scaled smoothly to fit `area`, keeping its proportions; null for no picture or
// an empty area. What every fitted picture area shows (the crop canvas too).
QImage fit_picture(const QImage& picture, const QSize& area);

// `picture` in the one format every picture area keeps (premultiplied ARGB with alpha, RGB32
// without), so scaling and drawing take their fast paths; a null picture stays null.
QImage display_format(QImage picture);

// Paints one picture fitted to the widget, magnified by the wheel and dragged by the left
// button. Zoom and pan belong to the widget and are reset by every load.
class ZoomImagePreview : public QWidget
{
    Q_OBJECT
public:
    static constexpr double ZOOM_STEP = 1.15;
    static constexpr double ZOOM_MIN = 0.2;
    static constexpr double ZOOM_MAX = 3.0;
    // A large picture zooms on past ZOOM_MAX until one picture pixel covers this many widget
    // pixels; past the fitted size it is drawn from its full resolution.
    static constexpr double DETAIL_MAX = 8.0;

    // Reads a picture file for load_image: a null picture for one that cannot be read.
    using PictureReader = std::function<QImage(const QString& path)>;

    explicit ZoomImagePreview(QWidget* parent = nullptr);

    // The page's own reader (upright, as its outputs are), instead of Qt's plain one.
    void set_reader(PictureReader reader);
    void load_image(const QString& path);
    void set_empty_text(const QString& text);

    bool has_picture() const { return !m_picture.isNull(); }
    QSize picture_size() const { return m_picture.size(); }
    // The largest zoom for the current picture and widget size.
    double max_zoom() const;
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
    QSize _fitted_size() const;
    QSize _zoomed_size() const;
    // Widget pixels per picture pixel when zoomed: above 1, the picture is drawn pixel by
    // pixel where it shows instead of being scaled whole.
    bool _drawn_directly() const;
    void _draw_directly(QPainter& painter, const QRect& area) const;
    QImage _scaled_uncached() const;

    PictureReader m_reader;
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

} // namespace kvs
