/*
 * Checks how the main window's pages behave inside their scroll areas: controls can be scrolled
 * into view, pages that fit show no bars, and the wheel and drags over the image widgets do their
 * own work. Each test builds a fresh Window, activates a tab by its id and compares rectangles
 * mapped into the viewport, where the scroll offset is already counted in. Layouts settle through
 * the event loop, so sizes are read after processEvents or inside a QTRY macro.
 */
#include "app/app.h"
#include "app/main_window.h"
#include "core/config.h"
#include "support/window_fixture.h"
#include "tabs/crop_canvas.h"
#include "ui/widgets.h"
#include "ui/zoom_preview.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

using namespace kvs;

namespace {

struct Window : test::WindowFixture
{
    explicit Window(QSize size = QSize(1280, 900))
        : WindowFixture(TAB_SPECS())
    {
        open();
        // The size is set before the window is shown, so the first visible layout is already made
        // for it.
        window->resize(size);
        window->show();
        window->hide_splash();
    }

    // Null when the row is out of range or its page is not a QScrollArea, so callers check before
    // use.
    QScrollArea* area(int row) const { return qobject_cast<QScrollArea*>(stack()->widget(row)); }
};

// As ensureWidgetVisible, for the whole widget: a text area's own answer would bring only its
// text cursor into view.
void scroll_to(QScrollArea* area, QWidget* control)
{
    const QPoint centre = control->mapTo(area->widget(), control->rect().center());
    // The margins are half the control's size around its centre, and the extra 1 makes up for
    // integer division. A control 31 pixels high gets 31 / 2 + 1 = 16 above and below, which
    // covers it whole.
    area->ensureVisible(centre.x(), centre.y(), control->width() / 2 + 1, control->height() / 2 + 1);
}


// The kinds of widget a user operates or reads output from; labels and plain containers are passed
// over.
bool is_control(const QWidget* widget)
{
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLineEdit*>(widget)
        || qobject_cast<const QComboBox*>(widget) || qobject_cast<const LogPanel*>(widget);
}

} // namespace

class TestPageScroll : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void every_control_reachable_at_minimum_size();
    void image_effect_log_panel_reachable();
    void fitting_page_shows_no_scroll_bar();
    // QTest runs a slot ending in _data as the table for the test of the same name, not as a test,
    // so the two names must change together.
    void image_pages_fit_without_scrolling_data();
    void image_pages_fit_without_scrolling();
    void wheel_over_preview_zooms_without_scrolling();
    void drag_in_crop_canvas_moves_the_rectangle();
};

void TestPageScroll::every_control_reachable_at_minimum_size()
{
    Window w;
    // The loop below uses one index for both the stack and TAB_SPECS(), so equal counts keep it in
    // range. The comparison with current_page() then proves that both have the same order.
    QCOMPARE(w.stack()->count(), int(TAB_SPECS().size()));
    for (int row = 0; row < w.stack()->count(); ++row) {
        const QString tab_id = QString::fromUtf8(TAB_SPECS()[std::size_t(row)].tab_id);
        w.window->activate_tab(tab_id, false);
        QScrollArea* area = w.area(row);
        QVERIFY(area);
        QCOMPARE(w.window->current_page(), area->widget());
        QCoreApplication::processEvents();
        const QRect viewport = area->viewport()->rect();
        for (QWidget* control : area->widget()->findChildren<QWidget*>()) {
            // isVisibleTo leaves out controls that are hidden within the page itself, since no
            // amount of scrolling would show them.
            if (!is_control(control) || !control->isVisibleTo(area->widget())) {
                continue;
            }
            scroll_to(area, control);
            // Must be mapped after scrolling: a control at y 1000 of a page scrolled down by 400
            // lies at y 600 of the viewport.
            const QRect shown(control->mapTo(area->viewport(), QPoint(0, 0)), control->size());
            // A control taller than the viewport shows its top edge at least.
            const QRect needed = shown.height() > viewport.height() || shown.width() > viewport.width()
                ? QRect(shown.topLeft(), QSize(1, 1))
                : shown;
            QVERIFY2(viewport.contains(needed),
                     qPrintable(tab_id + QLatin1Char('/') + control->objectName() + QLatin1Char(' ')
                                + QString::fromLatin1(control->metaObject()->className())));
        }
    }
}

void TestPageScroll::image_effect_log_panel_reachable()
{
    Window w;
    w.window->activate_tab(QStringLiteral("image_effect"), false);
    QScrollArea* area = qobject_cast<QScrollArea*>(w.stack()->currentWidget());
    auto* log_panel = w.window->current_page()->findChild<LogPanel*>();
    // A failed QVERIFY returns from the test, so the pointers can be used freely below.
    QVERIFY(area && log_panel);
    scroll_to(area, log_panel);
    QCOMPARE(log_panel->height(), 140);
    // A lambda, because QTRY_VERIFY evaluates its expression again while events run, and each try
    // needs the panel's current position.
    const auto shown = [&] { return QRect(log_panel->mapTo(area->viewport(), QPoint(0, 0)), log_panel->size()); };
    QTRY_VERIFY(area->viewport()->rect().contains(shown()));
    // Only the height overflows: no horizontal bar once the layout has settled.
    QTRY_VERIFY(!area->horizontalScrollBar()->isVisible());
}

void TestPageScroll::fitting_page_shows_no_scroll_bar()
{
    Window w;
    w.window->activate_tab(QStringLiteral("encode_merge"), false);
    QCoreApplication::processEvents();
    auto* area = qobject_cast<QScrollArea*>(w.stack()->currentWidget());
    QVERIFY(area);
    QVERIFY(!area->verticalScrollBar()->isVisible());
    QVERIFY(!area->horizontalScrollBar()->isVisible());
    // The page is stretched to the viewport's exact width, with neither a gap beside it nor an
    // overflow.
    QCOMPARE(area->widget()->width(), area->viewport()->width());
}

void TestPageScroll::image_pages_fit_without_scrolling_data()
{
    QTest::addColumn<QString>("tab_id");
    QTest::addColumn<QSize>("size");
    // Two tabs at two sizes make four rows, each run with a window of its own.
    for (const char* tab : {"cropper", "image_effect"}) {
        QTest::addRow("%s at 1280x900", tab) << QString::fromLatin1(tab) << QSize(1280, 900);
        QTest::addRow("%s at 1920x1080", tab) << QString::fromLatin1(tab) << QSize(1920, 1080);
    }
}

void TestPageScroll::image_pages_fit_without_scrolling()
{
    QFETCH(QString, tab_id);
    QFETCH(QSize, size);
    Window w(size);
    w.window->activate_tab(tab_id, false);
    auto* area = qobject_cast<QScrollArea*>(w.stack()->currentWidget());
    QVERIFY(area);
    // Equal heights mean that the page fills the viewport exactly, so there is nothing to scroll.
    QTRY_COMPARE(area->widget()->height(), area->viewport()->height());
    QVERIFY(!area->verticalScrollBar()->isVisible());
    QVERIFY(!area->horizontalScrollBar()->isVisible());
    const QRect viewport = area->viewport()->rect();
    // Gathers every offending widget before failing, so that one run names them all.
    QStringList hidden;
    for (QWidget* widget : area->widget()->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(area->widget()) || widget->parentWidget() == nullptr) {
            continue;
        }
        const QRect shown(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size());
        if (!viewport.contains(shown)) {
            hidden.append(widget->objectName() + QLatin1Char(' ')
                          + QString::fromLatin1(widget->metaObject()->className()));
        }
    }
    QVERIFY2(hidden.isEmpty(), qPrintable(hidden.join(QStringLiteral(", "))));
    // The picture area takes the room that is left, at least its 560 pixels.
    QWidget* picture = tab_id == u"cropper" ? static_cast<QWidget*>(area->widget()->findChild<CropCanvas*>())
                                            : area->widget()->findChild<ZoomImagePreview*>();
    QVERIFY(picture && picture->height() >= 560);
}

void TestPageScroll::wheel_over_preview_zooms_without_scrolling()
{
    Window w;
    w.window->activate_tab(QStringLiteral("image_effect"), false);
    auto* area = qobject_cast<QScrollArea*>(w.stack()->currentWidget());
    auto* preview = w.window->current_page()->findChild<ZoomImagePreview*>();
    QVERIFY(area && preview);
    // A preview taller than the window, so that the page scrolls.
    preview->setMinimumHeight(1200);
    // The scroll bar's range is worked out again only when the new minimum height has gone through
    // the layout.
    QCoreApplication::processEvents();
    QVERIFY(area->verticalScrollBar()->maximum() > 0); // the page does scroll at this size
    const int scrolled = area->verticalScrollBar()->value();
    const QPointF at(preview->width() / 2.0, 20.0);
    // Angles count in eighths of a degree, so 120 is 15 degrees, one notch of a common wheel.
    QWheelEvent wheel(at, preview->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // sendEvent delivers before it returns, so the zoom can be read straight away.
    QApplication::sendEvent(preview, &wheel);
    QVERIFY(preview->zoom() > 1.0); // one notch up zooms in
    QCOMPARE(area->verticalScrollBar()->value(), scrolled);
}

void TestPageScroll::drag_in_crop_canvas_moves_the_rectangle()
{
    // Declared before the window, so it is destroyed after it and the picture file outlasts the
    // canvas that loaded it.
    QTemporaryDir pictures;
    QImage picture(600, 400, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString path = pictures.filePath(QStringLiteral("p.png"));
    QVERIFY(picture.save(path));
    Window w;
    w.window->activate_tab(QStringLiteral("cropper"), false);
    QCoreApplication::processEvents();
    auto* area = qobject_cast<QScrollArea*>(w.stack()->currentWidget());
    auto* canvas = w.window->current_page()->findChild<CropCanvas*>();
    QVERIFY(area && canvas);
    // The crop is given in the picture's own pixels, well inside its 600 by 400, which leaves room
    // to move left.
    canvas->load_image(path, QRect(100, 100, 200, 100));
    const int scrolled = area->verticalScrollBar()->value();
    // The mouse works in widget coordinates, hence the displayed rectangle and not crop_rect().
    const QPoint inside = canvas->displayed_crop().center();
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, inside);
    // A move event has no button of its own; the held left button goes into the buttons state,
    // which tells a drag from a hover.
    QMouseEvent move(QEvent::MouseMove, QPointF(inside + QPoint(-40, 0)),
                     canvas->mapToGlobal(QPointF(inside + QPoint(-40, 0))), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(canvas, &move);
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, inside + QPoint(-40, 0));
    // The 40 pixels are screen pixels. At a scale of 1 the left edge would go from 100 to 60, but
    // the scale depends on the layout, so only the direction is checked.
    QVERIFY2(canvas->crop_rect().left() < 100, qPrintable(QString::number(canvas->crop_rect().left())));
    // An unchanged size shows that the drag moved the rectangle and did not resize it.
    QCOMPARE(canvas->crop_rect().size(), QSize(200, 100));
    QCOMPARE(area->verticalScrollBar()->value(), scrolled);
}

QTEST_MAIN(TestPageScroll)
#include "tst_page_scroll.moc"
