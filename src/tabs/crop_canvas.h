#pragma once

// The Cropper's canvas: the picture fitted to the widget, the crop rectangle over it in green
// with purple guide lines, moved and resized by mouse and keys.

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <optional>

namespace kvs {

class CropCanvas : public QWidget
{
    Q_OBJECT
public:
    // Widget pixels on either side of the displayed outline in which a press resizes; inside,
    // so that a rectangle touching the widget's edge can still be grabbed.
    static constexpr int RESIZE_BAND = 6;

    explicit CropCanvas(QWidget* parent = nullptr);

    // Reads the picture (a file that cannot be read leaves none). The crop rectangle becomes
    // `saved` when given, fitted to the picture (fit_to_picture), else the whole picture when
    // one was read, else stays. Sends no crop_changed.
    void load_image(const QString& path, const std::optional<QRect>& saved = std::nullopt);
    // The whole picture as crop rectangle, sent as crop_changed; nothing without a picture.
    void reset_crop();
    // While on, a resize keeps the width-to-height ratio the rectangle had at the press.
    void set_keep_proportions(bool on);

    bool has_picture() const { return !m_picture.isNull(); }
    QSize picture_size() const { return m_picture.size(); }
    // The path last given to load_image, also when it was not readable.
    std::optional<QString> picture_path() const { return m_picture_path; }
    QRect crop_rect() const { return m_crop; }
    // True when the last load had to fit the saved rectangle to a smaller picture.
    bool saved_rect_fitted() const { return m_saved_fitted; }
    // Why the last file given to load_image shows no picture (the reader's reason); nothing
    // when it shows one.
    std::optional<QString> load_problem() const { return m_load_problem; }

    // `rect` as it lies on a picture of `picture`'s size: the part on the picture, or, when
    // none is, the rectangle at most the picture's size moved onto it. Never empty.
    static QRect fit_to_picture(const QRect& rect, const QSize& picture);
    bool dragging() const { return m_dragging; }

    // Where the fitted picture is drawn, and the crop rectangle on it, in widget pixels.
    QRect display_rect();
    QRect displayed_crop();

    // The painting without the fitted-picture cache; tests compare the cached painting to it.
    QImage render_uncached() const;

Q_SIGNALS:
    void crop_changed(int left, int top, int width, int height);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    enum Edge
    {
        LEFT = 1,
        RIGHT = 2,
        TOP = 4,
        BOTTOM = 8
    };

    const QImage& _fitted();
    static QRect _display_rect_for(const QSize& widget, const QSize& fitted);
    QRect _image_to_display(const QRect& rect, const QRect& display) const;
    void _paint(QPainter& painter, const QImage& fitted) const;
    void _constrain();
    int _edges_at(const QPoint& point, const QRect& shown) const;
    QRect _resized(int dx, int dy) const;
    void _update_cursor(const QPoint& point);
    void _send_crop();

    QImage m_picture;
    std::optional<QString> m_picture_path;
    QRect m_crop; // inside the picture, at least 1x1, whenever a picture is shown
    bool m_saved_fitted = false;
    std::optional<QString> m_load_problem;
    bool m_keep_proportions = false;

    bool m_dragging = false;
    int m_drag_edges = 0; // 0 moves; else the edges being resized
    QPoint m_drag_start;
    QRect m_drag_rect;

    // Scaling the full picture is what makes a repaint slow, so the fitted picture is kept
    // for the widget size it was made for.
    QImage m_fitted;
    QSize m_fitted_for;
};

} // namespace kvs
