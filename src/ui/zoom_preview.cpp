/*
 * Shows one picture fitted to the widget, with wheel zoom and drag panning. Zoom 1 means the
 * fitted size, not the picture's own pixels. Painting takes one of two ways: up to one widget
 * pixel for each picture pixel beyond the fit, it draws a cached scaled copy, and past that it
 * draws the visible part straight from the picture. The cache depends on the widget size and the
 * zoom but not on the pan, so dragging only moves the copy. Loading a picture, switching to the
 * empty text and resizing each drop it.
 */
#include "ui/zoom_preview.h"

#include "ui/colors.h"
#include "ui/page_helpers.h"
#include "ui/widgets.h"

#include <QColor>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kvs {

namespace {

const QColor PREVIEW_BACKGROUND(QString::fromLatin1(CANVAS_BACKGROUND));
const QColor PREVIEW_TEXT(QString::fromLatin1(CANVAS_TEXT));

QImage _magnify(const QImage& base, double zoom)
{
    if (base.isNull()) {
        return {};
    }
    // Truncated to whole pixels but at least 1 x 1, so a strong zoom out never asks for an empty
    // image.
    const QSize size(std::max(1, static_cast<int>(std::trunc(base.width() * zoom))),
                     std::max(1, static_cast<int>(std::trunc(base.height() * zoom))));
    // At the same size the base is returned as it is, which shares its pixels and avoids a
    // needless resample.
    if (size == base.size()) {
        return base;
    }
    return base.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}
} // namespace

QImage display_format(QImage picture)
{
    if (picture.isNull()) {
        return picture;
    }
    // Converted once at load to formats QPainter draws quickly, rather than at each repaint. Alpha
    // is kept only where the picture has it.
    return picture.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                             : QImage::Format_RGB32);
}

QImage fit_picture(const QImage& picture, const QSize& area)
{
    if (picture.isNull() || area.isEmpty()) {
        return {};
    }
    return picture.scaled(area, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

ZoomImagePreview::ZoomImagePreview(QWidget* parent)
    : QWidget(parent)
    , m_reader(&read_limited_picture)
    , m_empty_text(QStringLiteral("No image preview"))
{
    setMinimumHeight(PREVIEW_MIN_HEIGHT);
}

void ZoomImagePreview::set_reader(PictureReader reader)
{
    m_reader = std::move(reader);
}

void ZoomImagePreview::load_image(const QString& path)
{
    m_picture = display_format(m_reader(path));
    // A new picture starts fitted and centred, whatever the view of the last one was.
    m_zoom = 1.0;
    m_pan = QPoint();
    _drop_cache();
    update();
}

void ZoomImagePreview::set_empty_text(const QString& text)
{
    m_picture = QImage();
    m_empty_text = text;
    _drop_cache();
    update();
}

void ZoomImagePreview::_drop_cache()
{
    m_base = QImage();
    // A default QSize is invalid and equals no widget size, so the next _shown() must build the
    // fitted base again.
    m_base_for = QSize();
    m_shown_cache = QImage();
    m_shown_zoom = 0.0;
}

QSize ZoomImagePreview::_fitted_size() const
{
    if (m_picture.isNull() || size().isEmpty()) {
        return {};
    }
    return m_picture.size().scaled(size(), Qt::KeepAspectRatio);
}

QSize ZoomImagePreview::_zoomed_size() const
{
    const QSize fitted = _fitted_size();
    // Each side is at least 1, even with no picture, so callers can divide by it or scale to it.
    return QSize(std::max(1, static_cast<int>(std::trunc(fitted.width() * m_zoom))),
                 std::max(1, static_cast<int>(std::trunc(fitted.height() * m_zoom))));
}

double ZoomImagePreview::max_zoom() const
{
    const QSize fitted = _fitted_size();
    if (fitted.isEmpty()) {
        return ZOOM_MAX;
    }
    // Widget pixels for each picture pixel at zoom 1. A picture 4000 wide fitted to 1000 has a
    // scale of 0.25, so the limit becomes 4 * DETAIL_MAX if that exceeds ZOOM_MAX. Large pictures
    // can thus be zoomed until their single pixels are visible.
    const double fit_scale = fitted.width() / double(m_picture.width());
    return std::max(ZOOM_MAX, DETAIL_MAX / fit_scale);
}

bool ZoomImagePreview::_drawn_directly() const
{
    // A picture 2000 wide fitted to 1000 is drawn from a scaled copy up to zoom 2 and directly
    // beyond it. One smaller than the widget is already enlarged by the fit, so it changes over
    // just above zoom 1.
    return m_zoom > 1.0 && _zoomed_size().width() > m_picture.width();
}

// Past the fitted size and up to one widget pixel a picture pixel: the full picture scaled
// down, so detail finer than the fitted size still shows.
QImage ZoomImagePreview::_scaled_uncached() const
{
    if (m_zoom <= 1.0) {
        return _magnify(fit_picture(m_picture, size()), m_zoom);
    }
    // The target already has the right proportions. Ignoring the ratio makes the copy exactly
    // _zoomed_size(), with no second rounding.
    return m_picture.scaled(_zoomed_size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Beyond one widget pixel a picture pixel: only the part in `area`, each picture pixel a
// block, never the whole magnified picture.
void ZoomImagePreview::_draw_directly(QPainter& painter, const QRect& area) const
{
    const QSize shown = _zoomed_size();
    const QRect target(_top_left(shown), shown);
    const QRect visible = target.intersected(area);
    if (visible.isEmpty()) {
        return;
    }
    const double sx = shown.width() / double(m_picture.width());
    const double sy = shown.height() / double(m_picture.height());
    // Maps the visible widget area back into picture coordinates. With sx = 4 and the target
    // starting at -200, widget x 0 reads from picture x 50. The fractions are kept so that blocks
    // cut by the edge line up.
    const QRectF source((visible.x() - target.x()) / sx, (visible.y() - target.y()) / sy, visible.width() / sx,
                        visible.height() / sy);
    // Without smoothing each picture pixel stays a sharp block.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRectF(visible), m_picture, source);
}

const QImage& ZoomImagePreview::_shown()
{
    // Two levels: the fitted base depends on the widget size, the shown copy on the zoom as well.
    // Zooming out reuses the base instead of scaling the full picture again. The returned
    // reference points at the cache and holds only until that is dropped or rebuilt.
    if (m_base_for != size()) {
        m_base = fit_picture(m_picture, size());
        m_base_for = size();
        m_shown_cache = QImage();
        m_shown_zoom = 0.0;
    }
    if (m_shown_cache.isNull() || m_shown_zoom != m_zoom) {
        m_shown_cache = m_zoom <= 1.0 ? _magnify(m_base, m_zoom) : _scaled_uncached();
        m_shown_zoom = m_zoom;
    }
    return m_shown_cache;
}

QPoint ZoomImagePreview::_top_left(const QSize& shown) const
{
    // The difference is negative once the picture outgrows the widget: 800 - 1001 = -201 gives
    // -101. Rounding down in both cases keeps the centring consistent.
    return QPoint(floor_half(width() - shown.width()) + m_pan.x(), floor_half(height() - shown.height()) + m_pan.y());
}

// Produces the frame from the current zoom and pan without reading or filling the caches, which
// lets it be const. With no picture it returns the bare background, without the empty text.
QImage ZoomImagePreview::render_uncached() const
{
    QImage frame(size(), QImage::Format_RGB32);
    frame.fill(PREVIEW_BACKGROUND);
    if (m_picture.isNull()) {
        return frame;
    }
    QPainter painter(&frame);
    if (_drawn_directly()) {
        _draw_directly(painter, frame.rect());
        return frame;
    }
    const QImage shown = _scaled_uncached();
    if (shown.isNull()) {
        return frame;
    }
    painter.drawImage(_top_left(shown.size()), shown);
    return frame;
}

void ZoomImagePreview::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(rect(), PREVIEW_BACKGROUND);
    if (m_picture.isNull()) {
        painter.setPen(PREVIEW_TEXT);
        painter.drawText(rect(), Qt::AlignCenter, m_empty_text);
        return;
    }
    if (_drawn_directly()) {
        _draw_directly(painter, event->rect());
        return;
    }
    const QImage& shown = _shown();
    if (shown.isNull()) {
        return;
    }
    // Only the part that needs repainting is drawn: a pan at zoom 3 copies the visible pixels,
    // not the whole magnified picture.
    const QRect target(_top_left(shown.size()), shown.size());
    const QRect dirty = target.intersected(event->rect());
    if (!dirty.isEmpty()) {
        // The source rectangle is relative to the scaled copy, so the target's corner is
        // subtracted from the widget coordinates.
        painter.drawImage(dirty.topLeft(), shown, dirty.translated(-target.topLeft()));
    }
}

void ZoomImagePreview::resizeEvent(QResizeEvent* event)
{
    _drop_cache();
    QWidget::resizeEvent(event);
}

void ZoomImagePreview::wheelEvent(QWheelEvent* event)
{
    // Each step multiplies or divides the zoom and is clamped to its limits. The pan stays as it
    // is, so the picture grows about its own centre, not about the pointer.
    const double zoom =
        event->angleDelta().y() > 0 ? std::min(max_zoom(), m_zoom * ZOOM_STEP) : std::max(ZOOM_MIN, m_zoom / ZOOM_STEP);
    event->accept();
    // At a limit the event is still consumed, but nothing is repainted.
    if (zoom == m_zoom) {
        return;
    }
    m_zoom = zoom;
    update();
}

void ZoomImagePreview::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    m_dragging = true;
    m_drag_start = event->position().toPoint();
    m_pan_at_drag_start = m_pan;
}

void ZoomImagePreview::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging) {
        return;
    }
    // Measured from the press, not from the previous move, so rounding cannot add up: a pan of 10
    // with the pointer moved from 100 to 130 gives 40.
    m_pan = m_pan_at_drag_start + (event->position().toPoint() - m_drag_start);
    update();
}

void ZoomImagePreview::mouseReleaseEvent(QMouseEvent*)
{
    m_dragging = false;
}

} // namespace kvs
