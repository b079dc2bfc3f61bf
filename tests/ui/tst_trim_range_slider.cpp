// The trim timeline: its clamps and signals, its painted geometry and its mouse rules.

#include "ui/trim_range_slider.h"

#include <QImage>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace kvs;

namespace {

using Values = QList<int>;

// The order is fixed: 0 minimum, 1 maximum, 2 start, 3 end, 4 current. The data tables write their
// expected rows this way, and the tests take state[2], state[3] and state[4] as expected signal
// arguments, so a new order here has to be carried through all of them.
Values _state(const TrimRangeSlider& slider)
{
    return {slider.minimum(), slider.maximum(), slider.start_value(), slider.end_value(), slider.current_value()};
}

// The arguments of every emission, in order.
QList<Values> _emitted(const QSignalSpy& spy)
{
    // A rangeChanged emission becomes a pair such as {7, 8}, a positionChanged emission a single
    // value such as {10}. Comparing the whole list checks count, order and arguments at once.
    QList<Values> all;
    for (const QList<QVariant>& arguments : spy) {
        Values one;
        for (const QVariant& argument : arguments) {
            one << argument.toInt();
        }
        all << one;
    }
    return all;
}

} // namespace

// Qt Test runs init() and cleanup() around each data row, not just around each test, so no row
// inherits handles, a current value or an unfinished drag from the one before.
class TestTrimRangeSlider : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void starts_as_the_smallest_range();
    void set_range_data();
    void set_range();
    void set_values_data();
    void set_values();
    void set_current_value_keeps_only_the_outer_range();
    void painted_geometry_data();
    void painted_geometry();
    void press_data();
    void press();
    void dragging_stops_one_frame_short_of_the_other_handle_data();
    void dragging_stops_one_frame_short_of_the_other_handle();

private:
    std::unique_ptr<TrimRangeSlider> m_slider;
};

void TestTrimRangeSlider::init()
{
    m_slider = std::make_unique<TrimRangeSlider>();
    // The painted and pressed coordinates in the tables are worked out from this size. It is
    // checked again once the window is shown, because a window system may give a window another
    // size.
    m_slider->resize(420, 42);
    m_slider->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_slider.get()));
    QCOMPARE(m_slider->width(), 420);
    QCOMPARE(m_slider->height(), 42);
}

void TestTrimRangeSlider::cleanup()
{
    m_slider.reset();
}

void TestTrimRangeSlider::starts_as_the_smallest_range()
{
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE(_state(*m_slider), (Values{0, 1, 0, 1, 0}));
    QCOMPARE(m_slider->minimumHeight(), 42);
    QCOMPARE(m_slider->focusPolicy(), Qt::NoFocus);
}

void TestTrimRangeSlider::set_range_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<Values>("state");
    // The result equals the state of a fresh slider, yet set_range() still expects one
    // rangeChanged with {0, 1}: the signal does not depend on a change.
    QTest::newRow("empty range widens to one frame") << 0 << 0 << Values{0, 1, 0, 1, 0};
    QTest::newRow("maximum below minimum") << 5 << 3 << Values{5, 6, 5, 6, 5};
    // A wider range leaves the end at 1, not at 299. Code that wants everything selected has to
    // call setValues() as well.
    QTest::newRow("ordinary") << 0 << 299 << Values{0, 299, 0, 1, 0};
}

void TestTrimRangeSlider::set_range()
{
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(Values, state);
    QSignalSpy ranges(m_slider.get(), &TrimRangeSlider::rangeChanged);
    QSignalSpy positions(m_slider.get(), &TrimRangeSlider::positionChanged);
    m_slider->setRange(minimum, maximum);
    QCOMPARE(_state(*m_slider), state);
    QCOMPARE(_emitted(ranges), (QList<Values>{{state[2], state[3]}}));
    // The current value can move here, from 0 to 5 in the second row, but positionChanged stays
    // silent about it.
    QCOMPARE(positions.count(), 0);
}

void TestTrimRangeSlider::set_values_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<Values>("state");
    // On the range 0 to 10, current value first set as given.
    QTest::newRow("equal values part by one") << 0 << 7 << 7 << Values{0, 10, 7, 8, 7};
    // There is no room to push the end up to 11, so the start gives way instead.
    QTest::newRow("equal values at the top") << 0 << 10 << 10 << Values{0, 10, 9, 10, 9};
    QTest::newRow("outside on both sides") << 4 << -5 << 99 << Values{0, 10, 0, 10, 4};
    QTest::newRow("current pulled down into the range") << 9 << 2 << 5 << Values{0, 10, 2, 5, 5};
    QTest::newRow("current pulled up into the range") << 1 << 3 << 6 << Values{0, 10, 3, 6, 3};
}

void TestTrimRangeSlider::set_values()
{
    QFETCH(int, current);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(Values, state);
    m_slider->setRange(0, 10);
    // setRange() leaves just 0 to 1 selected. Selecting everything first puts each row's current
    // value inside the handles, so that the call under test is what pulls it.
    m_slider->setValues(0, 10);
    m_slider->setCurrentValue(current);
    QSignalSpy ranges(m_slider.get(), &TrimRangeSlider::rangeChanged);
    QSignalSpy positions(m_slider.get(), &TrimRangeSlider::positionChanged);
    m_slider->setValues(start, end);
    QCOMPARE(_state(*m_slider), state);
    // Again with the same values: emitted again; the current value never is.
    m_slider->setValues(start, end);
    QCOMPARE(_state(*m_slider), state);
    QCOMPARE(_emitted(ranges), (QList<Values>{{state[2], state[3]}, {state[2], state[3]}}));
    QCOMPARE(positions.count(), 0);
}

void TestTrimRangeSlider::set_current_value_keeps_only_the_outer_range()
{
    m_slider->setRange(0, 10);
    m_slider->setValues(3, 6);
    QSignalSpy ranges(m_slider.get(), &TrimRangeSlider::rangeChanged);
    QSignalSpy positions(m_slider.get(), &TrimRangeSlider::positionChanged);
    // 12 is clamped to the maximum of 10 although the end handle is at 6, so after this call the
    // current value may lie outside the handles.
    m_slider->setCurrentValue(12);
    QCOMPARE(_state(*m_slider), (Values{0, 10, 3, 6, 10}));
    // Nothing changes here, but the signal is still expected, hence {10} twice in the list below.
    m_slider->setCurrentValue(10);
    m_slider->setCurrentValue(-4);
    QCOMPARE(_state(*m_slider), (Values{0, 10, 3, 6, 0}));
    QCOMPARE(_emitted(positions), (QList<Values>{{10}, {10}, {0}}));
    QCOMPARE(ranges.count(), 0);
}

void TestTrimRangeSlider::painted_geometry_data()
{
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("start_x");
    QTest::addColumn<int>("end_x");
    // Track 10 to 409, width 400; the maximum lands on 410, past the track's right edge.
    QTest::newRow("halfway and the maximum") << 100 << 50 << 100 << 210 << 410;
    QTest::newRow("the minimum") << 1000 << 0 << 500 << 10 << 210;
    // A handle's x is 10 + value * 400 / maximum with the fraction dropped. Rounding would put the
    // second handle on 277.
    QTest::newRow("fractions truncate") << 3 << 1 << 2 << 143 << 276; // 143.3 and 276.7
}

void TestTrimRangeSlider::painted_geometry()
{
    QFETCH(int, maximum);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(int, start_x);
    QFETCH(int, end_x);
    m_slider->setRange(0, maximum);
    m_slider->setValues(start, end);
    const QImage picture = m_slider->grab().toImage();
    // name() gives lower-case #rrggbb text, so the expected colours have to be written in lower
    // case.
    const auto colour = [&picture](int x, int y) { return picture.pixelColor(x, y).name(); };
    const QString background = QStringLiteral("#05070d");
    const QString track = QStringLiteral("#1a2230");
    const QString selected = QStringLiteral("#0b2a58");
    const QString green = QStringLiteral("#39ff88");
    const QString purple = QStringLiteral("#7a4dff");

    // Handles: 5 wide around x, rows 13 to 27 of a 42-pixel height.
    for (int x = start_x - 2; x <= start_x + 2; ++x) {
        QCOMPARE(colour(x, 13), green);
        QCOMPARE(colour(x, 27), green);
        QCOMPARE(colour(x, 12), background);
        QCOMPARE(colour(x, 28), background);
    }
    for (int x = end_x - 2; x <= end_x + 2; ++x) {
        QCOMPARE(colour(x, 21), purple);
    }
    // Track rows 18 to 23: plain track outside the selection, the selection between handles.
    const int before = start_x - 3;
    // With the start at the minimum this pixel is x 7, left of the track; with the start at x 210
    // it is x 207, on the plain track.
    QCOMPARE(colour(before, 18), before >= 10 ? track : background);
    QCOMPARE(colour(start_x + 3, 18), selected);
    QCOMPARE(colour(end_x - 3, 23), selected);
    QCOMPARE(colour(start_x + 3, 17), background);
    QCOMPARE(colour(start_x + 3, 24), background);
    QCOMPARE(colour(9, 21), start_x - 2 <= 9 ? green : background);
    // A handle at x 410 covers 408 to 412 and so hides the track's last pixel; in the other rows
    // that pixel is plain track.
    QCOMPARE(colour(409, 21), end_x + 2 >= 409 ? purple : track);
    QCOMPARE(colour(419, 21), background);
}

void TestTrimRangeSlider::press_data()
{
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<Values>("state");
    QTest::addColumn<bool>("moved");
    // A press maps back as (x - 10) * maximum / 400, rounded with ties to even: 399 * 100 / 400 =
    // 99.75 gives 100. The current value follows the moved handle.
    QTest::newRow("end moves to the right edge, 99.75 rounded")
        << 100 << 0 << 50 << QPoint(409, 21) << Values{0, 100, 0, 100, 100} << true;
    QTest::newRow("997.5 rounds to even: the end never reaches 1000")
        << 1000 << 0 << 500 << QPoint(409, 21) << Values{0, 1000, 0, 998, 998} << true;
    QTest::newRow("beyond the widget clamps to the track")
        << 1000 << 0 << 500 << QPoint(419, 21) << Values{0, 1000, 0, 998, 998} << true;
    // x 170 is 80 pixels from both handles, at x 90 and x 250, and a tie goes to the start.
    QTest::newRow("halfway between the handles takes the start")
        << 100 << 20 << 60 << QPoint(170, 21) << Values{0, 100, 40, 60, 40} << true;
    // 82 * 100 / 400 = 20.5 becomes 20, where rounding halves up would give 21. The start at x 130
    // is the nearer handle.
    QTest::newRow("above the boxes moves the nearer handle, 20.5 to even")
        << 100 << 30 << 60 << QPoint(92, 2) << Values{0, 100, 20, 60, 20} << true;
    // The handle is painted from x 88 to 92, rows 13 to 27, so its box for the mouse is larger
    // than the picture. The current value becomes the handle's own 20, not the 21.5 under the
    // pointer.
    QTest::newRow("on the start box: current only")
        << 100 << 20 << 60 << QPoint(96, 8) << Values{0, 100, 20, 60, 20} << false;
    QTest::newRow("on the end box: current only")
        << 100 << 20 << 60 << QPoint(244, 33) << Values{0, 100, 20, 60, 60} << false;
    // The handles are at x 210 and x 218. The press is nearer the end, but inside both boxes the
    // start wins.
    QTest::newRow("overlapping boxes take the start")
        << 100 << 50 << 52 << QPoint(215, 21) << Values{0, 100, 50, 52, 50} << false;
}

void TestTrimRangeSlider::press()
{
    QFETCH(int, maximum);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QPoint, at);
    QFETCH(Values, state);
    QFETCH(bool, moved);
    m_slider->setRange(0, maximum);
    m_slider->setValues(start, end);
    // Created after the setup, so that the signals of setRange() and setValues() are not counted.
    QSignalSpy ranges(m_slider.get(), &TrimRangeSlider::rangeChanged);
    QSignalSpy positions(m_slider.get(), &TrimRangeSlider::positionChanged);
    QTest::mousePress(m_slider.get(), Qt::RightButton, Qt::NoModifier, at);
    QCOMPARE(_state(*m_slider), state);
    QCOMPARE(_emitted(positions), (QList<Values>{{state[4]}}));
    const QList<Values> range_emitted = moved ? QList<Values>{{state[2], state[3]}} : QList<Values>{};
    QCOMPARE(_emitted(ranges), range_emitted);
    QTest::mouseRelease(m_slider.get(), Qt::RightButton, Qt::NoModifier, at);
}

void TestTrimRangeSlider::dragging_stops_one_frame_short_of_the_other_handle_data()
{
    QTest::addColumn<QPoint>("grab");
    QTest::addColumn<int>("to");
    QTest::addColumn<Values>("state");
    // Range 0 to 100 with the handles at 20 (x 90) and 60 (x 250).
    QTest::newRow("start past the end") << QPoint(90, 21) << 400 << Values{0, 100, 59, 60, 59};
    // x 0 counts as the track's left edge, value 0, and the end stops at 21. The current value
    // follows the stopped handle, not the pointer.
    QTest::newRow("end past the start") << QPoint(250, 21) << 0 << Values{0, 100, 20, 21, 21};
}

void TestTrimRangeSlider::dragging_stops_one_frame_short_of_the_other_handle()
{
    QFETCH(QPoint, grab);
    QFETCH(int, to);
    QFETCH(Values, state);
    m_slider->setRange(0, 100);
    m_slider->setValues(20, 60);
    QTest::mousePress(m_slider.get(), Qt::LeftButton, Qt::NoModifier, grab);
    // The press emits positionChanged by itself; spies created after it see the drag alone.
    QSignalSpy ranges(m_slider.get(), &TrimRangeSlider::rangeChanged);
    QSignalSpy positions(m_slider.get(), &TrimRangeSlider::positionChanged);
    QMouseEvent move(QEvent::MouseMove, QPointF(to, 21), m_slider->mapToGlobal(QPointF(to, 21)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_slider.get(), &move);
    QCOMPARE(_state(*m_slider), state);
    QCOMPARE(_emitted(ranges), (QList<Values>{{state[2], state[3]}}));
    QCOMPARE(_emitted(positions), (QList<Values>{{state[4]}}));

    // After the release a move drags nothing.
    QTest::mouseRelease(m_slider.get(), Qt::LeftButton, Qt::NoModifier, QPoint(to, 21));
    // This event still says the left button is held, so the slider has to go by its own drag
    // state, which the release ended. x 200 means 47.5, far from both expected states, so a drag
    // that went on would show.
    QMouseEvent later(QEvent::MouseMove, QPointF(200, 21), m_slider->mapToGlobal(QPointF(200, 21)), Qt::NoButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_slider.get(), &later);
    QCOMPARE(_state(*m_slider), state);
    QCOMPARE(ranges.count(), 1);
}

QTEST_MAIN(TestTrimRangeSlider)
#include "tst_trim_range_slider.moc"
