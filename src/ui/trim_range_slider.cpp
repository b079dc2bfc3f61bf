/*
 * Draws a two-handle range over integer frames and turns mouse positions into frame numbers and
 * back. Both directions go through the same track rectangle, so painting and hit testing agree on
 * where a frame lies. A press picks the handle, which stays in m_dragging while moves shift it,
 * and the release clears it. The setters and the drag code clamp before they store, then emit and
 * ask for a repaint. Listeners therefore read values that already satisfy the range rules.
 */
#include "ui/trim_range_slider.h"

#include "core/numbers.h"
#include "ui/colors.h"
#include "ui/page_helpers.h"

#include <QColor>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>

namespace kvs {

namespace {

constexpr int TRACK_LEFT = 10;
constexpr const char* TRACK_COLOR = "#1a2230";
// Under the handles (which reach H / 2 + 6), clear of them.
constexpr int TICK_TOP = 9;
constexpr int TICK_HEIGHT = 5;
// The handles with the ticks under them.
constexpr int SLIDER_MIN_HEIGHT = 42;

} // namespace

TrimRangeSlider::TrimRangeSlider(QWidget* parent)
    : QWidget(parent)
{
    setMinimumHeight(SLIDER_MIN_HEIGHT);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

void TrimRangeSlider::setRange(int minimum, int maximum)
{
    // Room for minimum + 1 without overflow.
    m_minimum = std::min(minimum, INT_MAX - 1);
    // The range spans at least one step, since start and end must differ: setRange(5, 5) becomes 5
    // to 6. The old values are then clamped into the new range.
    m_maximum = std::max(maximum, m_minimum + 1);
    setValues(m_start_value, m_end_value);
}

void TrimRangeSlider::setValues(int start, int end)
{
    // Start is settled first and stops one below the maximum, which leaves room for end. With a
    // range of 0 to 100, setValues(100, 40) gives start 99 and end 100.
    m_start_value = std::max(m_minimum, std::min(start, m_maximum - 1));
    m_end_value = std::max(m_start_value + 1, std::min(end, m_maximum));
    // The current frame may move here without positionChanged; only rangeChanged is emitted.
    m_current_value = std::max(m_start_value, std::min(m_current_value, m_end_value));
    update();
    Q_EMIT rangeChanged(m_start_value, m_end_value);
}

void TrimRangeSlider::setCurrentValue(int value)
{
    m_current_value = std::max(m_minimum, std::min(value, m_maximum));
    Q_EMIT positionChanged(m_current_value);
    update();
}

void TrimRangeSlider::setKeyframes(std::vector<int> frames)
{
    m_keyframes = std::move(frames);
    update();
}

QRect TrimRangeSlider::_track_rect() const
{
    // The 20 is TRACK_LEFT on both sides. A width of at least 1 keeps the track usable in a very
    // narrow widget.
    return QRect(TRACK_LEFT, floor_half(height()) - 3, std::max(1, width() - 20), 6);
}

QRect TrimRangeSlider::_handle_rect(int x) const
{
    // Centred on x: five pixels wide, from x - 2 to x + 2.
    return QRect(x - 2, floor_half(height()) - 8, 5, 15);
}

QRect TrimRangeSlider::_hit_box(int x) const
{
    // Larger than the drawn handle, 15 by 27 pixels instead of 5 by 15, so that a thin handle is
    // easy to grab.
    return _handle_rect(x).adjusted(-5, -6, 5, 6);
}

int TrimRangeSlider::_value_to_x(int value) const
{
    const QRect track = _track_rect();
    // The subtraction is done in double because maximum - minimum can overflow an int. The lower
    // bound of 1 keeps the division defined.
    const double span = std::max(1.0, double(m_maximum) - double(m_minimum));
    const double ratio = (double(value) - double(m_minimum)) / span;
    return int(numbers::truncate(track.left() + ratio * track.width()));
}

int TrimRangeSlider::_x_to_value(int x) const
{
    const QRect track = _track_rect();
    // A drag can go on outside the widget, so x is pinned to the track before it becomes a ratio.
    const int clamped = std::clamp(x, track.left(), std::max(track.left(), track.right()));
    const double ratio = double(clamped - track.left()) / std::max(1, track.width());
    const double value = double(m_minimum) + ratio * (double(m_maximum) - double(m_minimum));
    return int(numbers::round_half_even(value));
}

void TrimRangeSlider::_move_handle(int x)
{
    const int value = _x_to_value(x);
    if (m_dragging == Handle::Start) {
        // The moving handle stops one frame short of the other and never pushes it: with end at
        // 50, dragging start to 80 leaves it at 49. The current frame follows the moved handle, so
        // the preview shows the new cut.
        m_start_value = std::max(m_minimum, std::min(value, m_end_value - 1));
        m_current_value = m_start_value;
    } else if (m_dragging == Handle::End) {
        m_end_value = std::min(m_maximum, std::max(value, m_start_value + 1));
        m_current_value = m_end_value;
    } else {
        return;
    }
    Q_EMIT rangeChanged(m_start_value, m_end_value);
    Q_EMIT positionChanged(m_current_value);
    update();
}

void TrimRangeSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(rect(), QColor(QLatin1String(BLACK)));
    const QRect track = _track_rect();
    painter.fillRect(track, QColor(QLatin1String(TRACK_COLOR)));
    const int start_x = _value_to_x(m_start_value);
    const int end_x = _value_to_x(m_end_value);
    // At least one pixel wide, so a short range on a long clip does not vanish when both ends map
    // to the same x.
    painter.fillRect(QRect(start_x, track.top(), std::max(1, end_x - start_x), track.height()),
                     QColor(QLatin1String(DARK_BLUE_2)));
    const QColor tick{QLatin1String(PALE_GRAY)};
    // Many keyframes can share one pixel column, and repeats in a row are painted once. INT_MIN is
    // no column on the track, so the first tick is drawn.
    int drawn = INT_MIN;
    for (const int frame : m_keyframes) {
        const int x = _value_to_x(frame);
        if (x != drawn) {
            painter.fillRect(QRect(x, floor_half(height()) + TICK_TOP, 1, TICK_HEIGHT), tick);
            drawn = x;
        }
    }
    painter.fillRect(_handle_rect(start_x), QColor(QLatin1String(FLASH_GREEN)));
    // Painted last, so the end handle covers the start handle where they overlap, although a press
    // there takes the start.
    painter.fillRect(_handle_rect(end_x), QColor(QLatin1String(MEDIUM_PURPLE)));
}

void TrimRangeSlider::mousePressEvent(QMouseEvent* event)
{
    const int x = int(numbers::round_half_even(event->position().x()));
    const int y = int(numbers::round_half_even(event->position().y()));
    const int start_x = _value_to_x(m_start_value);
    const int end_x = _value_to_x(m_end_value);
    // The start box is tried first, so it wins where the two overlap.
    if (_hit_box(start_x).contains(x, y)) {
        m_dragging = Handle::Start;
        // Grabbing a handle only brings the current frame to it. Calling _move_handle here would
        // shift the range by however far off centre the press was.
        setCurrentValue(m_start_value);
    } else if (_hit_box(end_x).contains(x, y)) {
        m_dragging = Handle::End;
        setCurrentValue(m_end_value);
    } else {
        // Outside both boxes the nearer handle jumps to the pointer, and a tie goes to start: with
        // handles at 100 and 200, a press at 150 moves start.
        const long long to_start = std::abs(static_cast<long long>(x) - start_x);
        const long long to_end = std::abs(static_cast<long long>(x) - end_x);
        m_dragging = to_start <= to_end ? Handle::Start : Handle::End;
        _move_handle(x);
    }
    event->accept();
}

void TrimRangeSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging != Handle::None) {
        _move_handle(int(numbers::round_half_even(event->position().x())));
    }
    event->accept();
}

void TrimRangeSlider::mouseReleaseEvent(QMouseEvent* event)
{
    m_dragging = Handle::None;
    event->accept();
}

} // namespace kvs
