/*
 * Shows a picture fitted to the widget and lets the user move or resize a crop rectangle over it.
 * The rectangle is kept in picture pixels; painting and hit tests convert it to widget pixels, and
 * mouse movements are converted back. A press records the starting point and rectangle, each move
 * works out the new rectangle from that record, and a release ends the drag. User changes go out
 * through one signal, while loading a picture stays silent. The scaled picture is cached per
 * widget size, so a new picture has to clear it.
 */
#include "tabs/crop_canvas.h"

#include "core/numbers.h"
#include "imaging/image_io.h"
#include "ui/colors.h"
#include "ui/page_helpers.h"
#include "ui/widgets.h"
#include "ui/zoom_preview.h"

#include <QColor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace kvs {

namespace {

// Bounded, so that a saved rectangle far larger than a small, enlarged picture cannot
// overflow the conversion.
int _trunc_product(int value, double scale)
{
    // The limit is half of int's range, so a widget offset can still be added to the result.
    // Truncation goes towards zero on both sides: 7 * 0.5 gives 3 and -7 * 0.5 gives -3.
    constexpr double LIMIT = 1 << 30;
    return static_cast<int>(std::clamp(std::trunc(value * scale), -LIMIT, LIMIT));
}

} // namespace

CropCanvas::CropCanvas(QWidget* parent)
    : QWidget(parent)
{
    setMinimumHeight(PREVIEW_MIN_HEIGHT);
    setMouseTracking(true); // hover shows the resize cursors
    // Key events reach only the focused widget, so the arrow keys need focus that can come by
    // click as well as by Tab.
    setFocusPolicy(Qt::StrongFocus);
}

// Replaces picture, rectangle and cache together. With a saved rectangle but no readable picture
// the rectangle is kept unfitted, since there is no size to fit it to.
void CropCanvas::load_image(const QString& path, const std::optional<QRect>& saved)
{
    m_picture_path = path;
    QImage picture;
    m_load_problem.reset();
    try {
        picture = read_image(path);
    } catch (const ImageError& error) {
        // The canvas shows no picture; the page says why.
        m_load_problem = error.message();
    }
    m_picture = display_format(std::move(picture));
    m_saved_fitted = false;
    if (saved && !m_picture.isNull()) {
        // A saved 800x600 rectangle at 0,0 becomes 640x480 on a 640x480 picture, and the flag
        // tells the page that it differs from what was stored.
        m_crop = fit_to_picture(*saved, m_picture.size());
        m_saved_fitted = m_crop != *saved;
    } else if (saved) {
        m_crop = *saved;
    } else if (!m_picture.isNull()) {
        m_crop = m_picture.rect();
    }
    // A drag under way holds a starting rectangle measured on the previous picture, so it cannot
    // go on over this one.
    m_dragging = false;
    m_drag_edges = 0;
    // The cache is checked by widget size alone. Without this reset a new picture in an unchanged
    // widget would be painted as the old one; the default QSize is -1 by -1, which no widget has.
    m_fitted = QImage();
    m_fitted_for = QSize();
    update();
}

void CropCanvas::reset_crop()
{
    if (m_picture.isNull()) {
        return;
    }
    m_crop = m_picture.rect();
    _send_crop();
    update();
}

// The rectangle itself does not change here; _resized reads the flag at the next mouse move, even
// in the middle of a drag.
void CropCanvas::set_keep_proportions(bool on)
{
    m_keep_proportions = on;
}

const QImage& CropCanvas::_fitted()
{
    if (m_fitted_for != size()) {
        m_fitted = fit_picture(m_picture, size());
        m_fitted_for = size();
    }
    return m_fitted;
}

// Painting and mouse handling both take the picture's place from here, so a press lands on the
// outline that is seen. A 600-pixel-wide picture in an 800-pixel-wide widget starts at x = 100.
QRect CropCanvas::_display_rect_for(const QSize& widget, const QSize& fitted)
{
    return QRect(QPoint(floor_half(widget.width() - fitted.width()), floor_half(widget.height() - fitted.height())),
                 fitted);
}

QRect CropCanvas::display_rect()
{
    return _display_rect_for(size(), _fitted().size());
}

QRect CropCanvas::displayed_crop()
{
    return _image_to_display(m_crop, display_rect());
}

QRect CropCanvas::_image_to_display(const QRect& rect, const QRect& display) const
{
    // The lower bound of 1 avoids a division by zero when there is no picture. For a
    // 1000-pixel-wide picture shown 400 wide the factor is 0.4, so a left edge of 101 lies 40
    // pixels into the display and a width of 333 becomes 133.
    const double sx = display.width() / double(std::max(1, m_picture.width()));
    const double sy = display.height() / double(std::max(1, m_picture.height()));
    return QRect(display.left() + _trunc_product(rect.left(), sx), display.top() + _trunc_product(rect.top(), sy),
                 _trunc_product(rect.width(), sx), _trunc_product(rect.height(), sy));
}

// Takes the fitted picture as an argument, so that the cached and the uncached painting run
// through the same drawing code.
void CropCanvas::_paint(QPainter& painter, const QImage& fitted) const
{
    painter.fillRect(rect(), QColor(QLatin1String(CANVAS_BACKGROUND)));
    if (m_picture.isNull()) {
        painter.setPen(QColor(QLatin1String(CANVAS_TEXT)));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("No image selected"));
        return;
    }
    if (fitted.isNull()) {
        return;
    }
    const QRect display = _display_rect_for(size(), fitted.size());
    painter.drawImage(display.topLeft(), fitted);

    const QRect shown = _image_to_display(m_crop, display);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(QLatin1String(FLASH_GREEN)), 2));
    painter.drawRect(shown);
    painter.setPen(QPen(QColor(QLatin1String(MEDIUM_PURPLE)), 1));
    const QPoint centre = shown.center();
    painter.drawLine(centre.x(), shown.top(), centre.x(), shown.bottom());
    painter.drawLine(shown.left(), centre.y(), shown.right(), centre.y());
}

void CropCanvas::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    _paint(painter, _fitted());
}

QImage CropCanvas::render_uncached() const
{
    // A new QImage of a given size has uninitialised pixels; _paint fills the whole area first,
    // before any of its early returns.
    QImage frame(size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&frame);
    _paint(painter, fit_picture(m_picture, size()));
    return frame;
}

// Returns the edges a press at this point would resize, combined as bits, or 0 when it is on none.
// Since 0 also covers points outside, the caller has to test for the inside itself.
int CropCanvas::_edges_at(const QPoint& point, const QRect& shown) const
{
    const auto pick = [](int at, int low, int high, int low_edge, int high_edge) {
        // With edges at 100 and 200 and a band of 6, 93 gives -1, 95 the low edge, 150 gives 0 and
        // 194 the high edge. The min and max matter when the outline is less than a widget pixel
        // wide: QRect then puts right at left - 1, so low is above high.
        if (at < std::min(low, high) - RESIZE_BAND || at > std::max(low, high) + RESIZE_BAND) {
            return -1; // outside the band's reach on this axis
        }
        const int to_low = std::abs(at - low);
        const int to_high = std::abs(at - high);
        if (to_low > RESIZE_BAND && to_high > RESIZE_BAND) {
            return 0;
        }
        // Outside the outline the side decides, not the distance. With low 100 and high 99, a
        // press at 97 is nearer to high but still has to take the low edge.
        if (at < low) {
            return low_edge;
        }
        if (at > high) {
            return high_edge;
        }
        // On a narrow outline both edges can be in reach and the nearer one wins; a tie goes to
        // the high edge, as at 102 between 100 and 104.
        return to_low < to_high ? low_edge : high_edge;
    };
    const int horizontal = pick(point.x(), shown.left(), shown.right(), LEFT, RIGHT);
    const int vertical = pick(point.y(), shown.top(), shown.bottom(), TOP, BOTTOM);
    // Being out of reach on one axis cancels the other as well. Otherwise a point level with the
    // left edge but far below the rectangle would count as that edge.
    if (horizontal < 0 || vertical < 0) {
        return 0;
    }
    return horizontal | vertical;
}

void CropCanvas::_update_cursor(const QPoint& point)
{
    const int edges = m_picture.isNull() ? 0 : _edges_at(point, displayed_crop());
    switch (edges) {
    case LEFT | TOP:
    case RIGHT | BOTTOM:
        setCursor(Qt::SizeFDiagCursor);
        break;
    case RIGHT | TOP:
    case LEFT | BOTTOM:
        setCursor(Qt::SizeBDiagCursor);
        break;
    case LEFT:
    case RIGHT:
        setCursor(Qt::SizeHorCursor);
        break;
    case TOP:
    case BOTTOM:
        setCursor(Qt::SizeVerCursor);
        break;
    default:
        unsetCursor();
    }
}

void CropCanvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_picture.isNull()) {
        return;
    }
    const QPoint point = event->position().toPoint();
    const QRect shown = displayed_crop();
    const int edges = _edges_at(point, shown);
    // No edge and not inside means the press is beside the rectangle, and no drag starts.
    if (edges == 0 && !shown.contains(point)) {
        return;
    }
    m_dragging = true;
    m_drag_edges = edges;
    m_drag_start = point;
    // Later moves measure from this copy, while m_crop changes under the mouse.
    m_drag_rect = m_crop;
}

void CropCanvas::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (!m_dragging) {
        _update_cursor(point);
        return;
    }
    const QRect display = display_rect();
    const double scale_x = m_picture.width() / double(std::max(1, display.width()));
    const double scale_y = m_picture.height() / double(std::max(1, display.height()));
    // Distances are taken from the press, not from the last move, so truncation does not add up.
    // At a scale of 0.5 three single-pixel steps would each give 0, whereas the whole distance of
    // 3 gives 1. At a scale of 4, ten widget pixels are forty picture pixels.
    const int dx = _trunc_product(point.x() - m_drag_start.x(), scale_x);
    const int dy = _trunc_product(point.y() - m_drag_start.y(), scale_y);
    if (m_drag_edges == 0) {
        m_crop = m_drag_rect.translated(dx, dy);
        _constrain();
    } else {
        m_crop = _resized(dx, dy);
    }
    _send_crop();
    update();
}

// Sends nothing, because each move of the drag has already sent its rectangle.
void CropCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    m_dragging = false;
    m_drag_edges = 0;
    _update_cursor(event->position().toPoint());
}

// Sends the rectangle again unchanged, so one that was never touched can be stored too. QWidget's
// own handler would treat the second click as a press; this one starts no drag.
void CropCanvas::mouseDoubleClickEvent(QMouseEvent*)
{
    // Without a picture there is no rectangle worth keeping for every later picture.
    if (!m_picture.isNull()) {
        _send_crop();
    }
}

void CropCanvas::keyPressEvent(QKeyEvent* event)
{
    int dx = 0;
    int dy = 0;
    switch (event->key()) {
    case Qt::Key_Left:
        dx = -1;
        break;
    case Qt::Key_Right:
        dx = 1;
        break;
    case Qt::Key_Up:
        dy = -1;
        break;
    case Qt::Key_Down:
        dy = 1;
        break;
    default:
        // The base class ignores keys it does not use, which lets them travel on to the parent
        // widget.
        QWidget::keyPressEvent(event);
        return;
    }
    // During a drag the next mouse move computes from m_drag_rect and would throw a key step away.
    if (m_dragging || m_picture.isNull()) {
        event->ignore();
        return;
    }
    // Steps are in picture pixels, so on a picture shown reduced a single step may not be visible.
    const int step = event->modifiers().testFlag(Qt::ShiftModifier) ? 10 : 1;
    const QRect before = m_crop;
    m_crop.translate(dx * step, dy * step);
    _constrain();
    if (m_crop == before) {
        return; // at the border: nothing to save
    }
    _send_crop();
    update();
}

void CropCanvas::leaveEvent(QEvent* event)
{
    // Qt keeps sending mouse moves to the pressed widget outside its borders, so the resize cursor
    // stays until the release.
    if (!m_dragging) {
        unsetCursor();
    }
    QWidget::leaveEvent(event);
}

// On a 1000x800 picture, 200x200 at 900,100 is cut to 100x200 at 900,100. One of 300x200 at
// 1200,100 misses the picture and is moved to 700,100 at its full size.
QRect CropCanvas::fit_to_picture(const QRect& rect, const QSize& picture)
{
    if (picture.isEmpty()) {
        return rect;
    }
    // QRect would turn a rectangle of negative size around first.
    const QRect inside = rect.isEmpty() ? QRect() : rect.intersected(QRect(QPoint(0, 0), picture));
    if (!inside.isEmpty()) {
        return inside;
    }
    // Nothing of it lies on the picture: as large as it was (at least a pixel), as far as the
    // picture allows, moved in just enough.
    const int width = std::clamp(rect.width(), 1, picture.width());
    const int height = std::clamp(rect.height(), 1, picture.height());
    return QRect(std::clamp(rect.x(), 0, picture.width() - width), std::clamp(rect.y(), 0, picture.height() - height),
                 width, height);
}

void CropCanvas::_constrain()
{
    // A move stops at the border; the size stays.
    const int width = std::clamp(m_crop.width(), 1, std::max(1, m_picture.width()));
    const int height = std::clamp(m_crop.height(), 1, std::max(1, m_picture.height()));
    m_crop = QRect(std::clamp(m_crop.x(), 0, std::max(0, m_picture.width() - width)),
                   std::clamp(m_crop.y(), 0, std::max(0, m_picture.height() - height)), width, height);
}

// Works out the rectangle for a resize from m_drag_rect and the distance since the press, without
// changing any state. The 64-bit edges leave room for adding a large distance before it is
// clamped.
QRect CropCanvas::_resized(int dx, int dy) const
{
    const std::int64_t picture_width = m_picture.width();
    const std::int64_t picture_height = m_picture.height();
    const QRect& start = m_drag_rect;
    // Edges as left/top inclusive, right/bottom exclusive.
    std::int64_t left = start.left();
    std::int64_t top = start.top();
    std::int64_t right = left + start.width();
    std::int64_t bottom = top + start.height();
    if (m_drag_edges & LEFT) {
        // The edge stops at the border and one pixel before the opposite edge, so the rectangle
        // never turns over. With left 100, right 300 and dx 250, 350 is cut back to 299.
        left = std::min(std::clamp<std::int64_t>(left + dx, 0, picture_width), right - 1);
    }
    if (m_drag_edges & RIGHT) {
        right = std::max(std::clamp<std::int64_t>(right + dx, 0, picture_width), left + 1);
    }
    if (m_drag_edges & TOP) {
        top = std::min(std::clamp<std::int64_t>(top + dy, 0, picture_height), bottom - 1);
    }
    if (m_drag_edges & BOTTOM) {
        bottom = std::max(std::clamp<std::int64_t>(bottom + dy, 0, picture_height), top + 1);
    }

    if (m_keep_proportions && start.width() > 0 && start.height() > 0) {
        const double height_per_width = start.height() / double(start.width());
        const bool horizontal = m_drag_edges & (LEFT | RIGHT);
        const bool vertical = m_drag_edges & (TOP | BOTTOM);
        bool width_leads = horizontal;
        if (horizontal && vertical) {
            // At a corner the side that changed more, relative to its length, leads.
            const double width_change = std::abs((right - left) / double(start.width()) - 1.0);
            // A 400x200 rectangle pulled out by 40 both ways changes by 0.1 in width and 0.2 in
            // height. The height leads, and the width becomes 240 / 0.5 = 480.
            const double height_change = std::abs((bottom - top) / double(start.height()) - 1.0);
            width_leads = width_change >= height_change;
        }
        const auto dependent = [](std::int64_t leading, double ratio) {
            return std::max<std::int64_t>(1, numbers::round_half_even(double(leading) * ratio));
        };
        if (width_leads) {
            // The height follows at the dragged vertical edge, or at the bottom for a side.
            const bool at_top = m_drag_edges & TOP;
            std::int64_t width = right - left;
            std::int64_t height = dependent(width, height_per_width);
            // The room runs from the edge that stays put to the border. Take 400x200 at 100,400 on
            // a 1000x600 picture, pulled to 600 wide: the height would be 300 but only 200 fit, so
            // the width goes back to 400 and right ends at 500.
            const std::int64_t room = at_top ? bottom : picture_height - top;
            if (room >= 1 && height > room) {
                // No room below the border: the height stops there and the width follows it.
                height = room;
                width = std::min(width, dependent(height, 1.0 / height_per_width));
                // The width is taken back at the dragged edge, so the opposite edge does not move.
                if (m_drag_edges & LEFT) {
                    left = right - width;
                } else {
                    right = left + width;
                }
            }
            if (at_top) {
                top = bottom - height;
            } else {
                bottom = top + height;
            }
        } else {
            // The same steps with the axes exchanged. When only the top or bottom is dragged, the
            // left edge stays and the right edge follows.
            const bool at_left = m_drag_edges & LEFT;
            std::int64_t height = bottom - top;
            std::int64_t width = dependent(height, 1.0 / height_per_width);
            const std::int64_t room = at_left ? right : picture_width - left;
            if (room >= 1 && width > room) {
                width = room;
                height = std::min(height, dependent(width, height_per_width));
                if (m_drag_edges & TOP) {
                    top = bottom - height;
                } else {
                    bottom = top + height;
                }
            }
            if (at_left) {
                left = right - width;
            } else {
                right = left + width;
            }
        }
    }
    // The exclusive edges give the size by plain subtraction; QRect's own right() would be one
    // less.
    return QRect(int(left), int(top), int(right - left), int(bottom - top));
}

void CropCanvas::_send_crop()
{
    Q_EMIT crop_changed(m_crop.x(), m_crop.y(), m_crop.width(), m_crop.height());
}

} // namespace kvs
