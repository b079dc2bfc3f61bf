#pragma once

// The Trim Clip timeline: a track over integer frame numbers with a green start handle and a
// purple end handle, plus a current frame that is not drawn but drives the page's preview.
// Keyframes show as ticks under the track. Mouse only: no keys, no wheel, no focus.

#include <QRect>
#include <QWidget>

#include <vector>

class QMouseEvent;
class QPaintEvent;

namespace kvs {

class TrimRangeSlider : public QWidget
{
    Q_OBJECT
public:
    explicit TrimRangeSlider(QWidget* parent = nullptr);

    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }
    int start_value() const { return m_start_value; }
    int end_value() const { return m_end_value; }
    int current_value() const { return m_current_value; }

    // Clamp into minimum <= start < end <= maximum, start <= current <= end; each emits
    // every time, also when nothing changed.
    void setRange(int minimum, int maximum);
    void setValues(int start, int end);
    // Keeps only minimum <= current <= maximum: the current frame may lie outside the range.
    void setCurrentValue(int value);
    // Frames drawn as ticks; changes no value and emits nothing.
    void setKeyframes(std::vector<int> frames);
    const std::vector<int>& keyframes() const { return m_keyframes; }

Q_SIGNALS:
    void rangeChanged(int start, int end);
    void positionChanged(int current);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    enum class Handle
    {
        None,
        Start,
        End
    };

    QRect _track_rect() const;
    QRect _handle_rect(int x) const;
    QRect _hit_box(int x) const;
    int _value_to_x(int value) const;
    int _x_to_value(int x) const;
    void _move_handle(int x);

    int m_minimum = 0;
    int m_maximum = 1;
    int m_start_value = 0;
    int m_end_value = 1;
    int m_current_value = 0;
    Handle m_dragging = Handle::None;
    std::vector<int> m_keyframes;
};

} // namespace kvs
