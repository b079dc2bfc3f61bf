// The crop canvas driven by mouse and key events as a user sends them: what it paints, where
// the rectangle goes and what it sends.

#include "support/controls.h"
#include "tabs/crop_canvas.h"
#include "ui/colors.h"

#include <QColor>
#include <QImage>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace kvs;

namespace {

// Red grows by one with each column and green with each row, so a picture drawn one pixel off does
// not match. Values wrap at 256: with red 10, column 246 is 0 again. PNG keeps the pixels exactly,
// so a test can read the file back to compare.
QString _picture(const QTemporaryDir& dir, const QString& name, QSize size, QRgb colour)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            image.setPixel(x, y, qRgb((qRed(colour) + x) % 256, (qGreen(colour) + y) % 256, qBlue(colour)));
        }
    }
    const QString path = dir.filePath(name);
    image.save(path);
    return path;
}

QList<int> _rect_list(const QRect& r)
{
    return {r.x(), r.y(), r.width(), r.height()};
}

// The signal carries x, y, width and height as four numbers; as a list they compare directly with
// _rect_list. The index has to be below the spy's count.
QList<int> _sent(const QSignalSpy& spy, qsizetype i)
{
    const QList<QVariant> args = spy.at(i);
    return {args.at(0).toInt(), args.at(1).toInt(), args.at(2).toInt(), args.at(3).toInt()};
}

// Images in different formats can compare as unequal although they look the same, so both sides of
// a comparison are brought to one format without alpha.
QImage _rgb(const QImage& image)
{
    return image.convertToFormat(QImage::Format_RGB32);
}

} // namespace

// Each test builds its canvas with _make, loads a picture and then sends events to it. The
// QSignalSpy is set up after the loading, except in the last test, so it counts what the events
// under test send.
class TestCropCanvas : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void load_sets_the_rectangle_data();
    void load_sets_the_rectangle();
    void displayed_rectangle_truncates_data();
    void displayed_rectangle_truncates();
    void painting_shows_outline_and_guides();
    void cached_painting_matches_rescaling();
    void drag_moves_through_the_clamp_data();
    void drag_moves_through_the_clamp();
    void band_resizes_data();
    void band_resizes();
    void hover_shows_resize_cursors_data();
    void hover_shows_resize_cursors();
    void arrow_keys_data();
    void arrow_keys();
    void double_click_and_reset_send_the_rectangle();

private:
    // Not a slot, so Qt Test does not run it as a test. In the default widget the 300x200 picture
    // shows at its own size with its top at (560 - 200) / 2 = 180, so a picture point (x, y) lies
    // at (x, y + 180) in the widget. Most positions in the tables rest on this.
    void _make(QSize widget = QSize(300, 560));

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QWidget> m_window;
    // Owned by m_window as its child, so it is valid only from one _make until the window goes or
    // is replaced.
    CropCanvas* m_canvas = nullptr;
    QString m_picture; // 300x200
};

void TestCropCanvas::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_picture = _picture(*m_dir, QStringLiteral("a.png"), QSize(300, 200), qRgb(10, 20, 30));
}

// The canvas goes with the window. The folder stays until the next init replaces it.
void TestCropCanvas::cleanup()
{
    m_window.reset();
}

// In a window of its own, as on a page: a top-level widget keeps its cursor attribute.
void TestCropCanvas::_make(QSize widget)
{
    // Deletes the window of an earlier call together with its canvas, so a loop can begin each
    // round with a new one.
    m_window = std::make_unique<QWidget>();
    m_canvas = new CropCanvas(m_window.get());
    // There is no layout, so the canvas and its window are sized one by one.
    m_canvas->resize(widget);
    m_window->resize(widget);
    m_window->show();
}

void TestCropCanvas::load_sets_the_rectangle_data()
{
    QTest::addColumn<bool>("readable");
    // Empty when there is no saved rectangle, which is not the same as an empty rectangle.
    QTest::addColumn<std::optional<QRect>>("saved");
    QTest::addColumn<QRect>("expected");
    // Whether the canvas reports that it had to change the saved rectangle to fit the picture.
    QTest::addColumn<bool>("fitted");
    // Before each load the canvas shows a.png with (1, 2, 3, 4); b.png is 120x80.
    QTest::newRow("picture, nothing saved: whole picture")
        << true << std::optional<QRect>() << QRect(0, 0, 120, 80) << false;
    QTest::newRow("picture, saved rectangle inside it")
        << true << std::optional(QRect(10, 20, 30, 40)) << QRect(10, 20, 30, 40) << false;
    // Columns -5 to 894 are cut to 0 to 119, which gives 120 wide; rows 10 to 59 lie on the
    // picture and stay.
    QTest::newRow("picture, saved rectangle larger than it: the part on it")
        << true << std::optional(QRect(-5, 10, 900, 50)) << QRect(0, 10, 120, 50) << true;
    // The picture ends at 120 and 80, so 20 columns from 100 and 30 rows from 50 are left.
    QTest::newRow("picture, saved rectangle over its corner: the part on it")
        << true << std::optional(QRect(100, 50, 100, 100)) << QRect(100, 50, 20, 30) << true;
    // No part of it lies on the picture, so cutting would leave nothing. It moves to 120 - 50 = 70
    // and 80 - 40 = 40 instead.
    QTest::newRow("picture, saved rectangle beyond it: moved onto it at its size")
        << true << std::optional(QRect(500, 300, 50, 40)) << QRect(70, 40, 50, 40) << true;
    QTest::newRow("picture, saved rectangle without area: one pixel wide")
        << true << std::optional(QRect(50, 40, 0, 30)) << QRect(50, 40, 1, 30) << true;
    // Without a picture there is no size to fit to, so a rectangle is taken or kept as it is and
    // does not count as fitted.
    QTest::newRow("unreadable, nothing saved: rectangle stays")
        << false << std::optional<QRect>() << QRect(1, 2, 3, 4) << false;
    QTest::newRow("unreadable, saved rectangle")
        << false << std::optional(QRect(7, 8, 9, 10)) << QRect(7, 8, 9, 10) << false;
}

void TestCropCanvas::load_sets_the_rectangle()
{
    QFETCH(bool, readable);
    QFETCH(std::optional<QRect>, saved);
    QFETCH(QRect, expected);
    QFETCH(bool, fitted);
    _make();
    // Gives the canvas an earlier picture and rectangle, so that what the second load keeps or
    // replaces can be seen.
    m_canvas->load_image(m_picture, QRect(1, 2, 3, 4));
    QSignalSpy sent(m_canvas, &CropCanvas::crop_changed);

    QString path = _picture(*m_dir, QStringLiteral("b.png"), QSize(120, 80), qRgb(90, 0, 0));
    if (!readable) {
        path = m_dir->filePath(QStringLiteral("broken.png"));
        // The file exists but cannot be decoded. It is closed at the end of this block, so the
        // text is on disk before the canvas reads it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
    }
    m_canvas->load_image(path, saved);

    QCOMPARE(m_canvas->crop_rect(), expected);
    QCOMPARE(m_canvas->saved_rect_fitted(), fitted);
    QCOMPARE(m_canvas->has_picture(), readable);
    // The path is kept even when the picture could not be read.
    QCOMPARE(m_canvas->picture_path(), std::optional(path));
    // Loading sends nothing, even when the rectangle was fitted; saved_rect_fitted is how a caller
    // learns of that.
    QCOMPARE(sent.count(), 0);
}

void TestCropCanvas::displayed_rectangle_truncates_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("widget");
    // In picture pixels, while the two columns after it are in widget pixels: where the whole
    // picture shows, and where the rectangle shows on it.
    QTest::addColumn<QRect>("crop");
    QTest::addColumn<QRect>("display");
    QTest::addColumn<QRect>("shown");
    // 300x200 into 500x560: 500x333 at (0, 113); sx = 5/3, sy = 1.665. Rounding would give
    // left 2 and width 499.
    QTest::newRow("products truncated") << QSize(300, 200) << QSize(500, 560) << QRect(1, 1, 299, 199)
                                        << QRect(0, 113, 500, 333) << QRect(1, 114, 498, 331);
    // 200x300 into 500x560: 373x560 at (63, 0); the left gap halves down from 127.
    QTest::newRow("tall picture centred") << QSize(200, 300) << QSize(500, 560) << QRect(10, 3, 100, 100)
                                          << QRect(63, 0, 373, 560) << QRect(81, 5, 186, 186);
    // At scale 1, columns 250 to 299 and rows 0 to 29 are on the picture; 180 is added to the top.
    QTest::newRow("rectangle beyond the picture: its part on it")
        << QSize(300, 200) << QSize(300, 560) << QRect(250, -20, 100, 50) << QRect(0, 180, 300, 200)
        << QRect(250, 180, 50, 30);
}

void TestCropCanvas::displayed_rectangle_truncates()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, widget);
    QFETCH(QRect, crop);
    QFETCH(QRect, display);
    QFETCH(QRect, shown);
    _make(widget);
    m_canvas->load_image(_picture(*m_dir, QStringLiteral("p.png"), picture, qRgb(0, 0, 0)), crop);
    QCOMPARE(m_canvas->display_rect(), display);
    // Each side has its own scale. For the tall picture, 373 / 200 = 1.865 across and 560 / 300 =
    // 1.867 down: left is 63 + 18 from 18.65, top is 5 from 5.6, and both sizes are 186, from
    // 186.5 and 186.67.
    QCOMPARE(m_canvas->displayed_crop(), shown);
}

void TestCropCanvas::painting_shows_outline_and_guides()
{
    _make();
    // Displayed (40, 200, 100, 52): right 139, bottom 251; Qt's centre (89, 225), one short of
    // left + width / 2 and top + height / 2.
    m_canvas->load_image(m_picture, QRect(40, 20, 100, 52));
    // The pixels below are read at widget positions, which fits as long as one widget pixel is one
    // pixel of the image.
    const QImage frame = _rgb(m_canvas->grab().toImage());
    const QRgb green = QColor(QLatin1String(FLASH_GREEN)).rgb();
    const QRgb purple = QColor(QLatin1String(MEDIUM_PURPLE)).rgb();
    const QRgb background = QColor(QLatin1String(CANVAS_BACKGROUND)).rgb();
    // One point on each side of the outline, away from the corners and the guides, so no other
    // line can supply the colour.
    QCOMPARE(frame.pixel(40, 210), green);
    QCOMPARE(frame.pixel(139, 240), green);
    QCOMPARE(frame.pixel(60, 200), green);
    QCOMPARE(frame.pixel(60, 251), green);
    QCOMPARE(frame.pixel(89, 212), purple);
    QCOMPARE(frame.pixel(60, 225), purple);
    // One pixel further the guide has to be gone, which would show a guide drawn too wide or at
    // left + width / 2 = 90.
    QVERIFY(frame.pixel(90, 212) != purple);
    QVERIFY(frame.pixel(60, 226) != purple);
    // Neither filled nor dimmed: the picture shows inside and outside as it is.
    const QImage picture = _rgb(QImage(m_picture));
    // The picture begins at row 180, so widget row 210 is picture row 30 and row 300 is row 120.
    // The first point is inside the rectangle, the second outside.
    QCOMPARE(frame.pixel(70, 210), picture.pixel(70, 30));
    QCOMPARE(frame.pixel(200, 300), picture.pixel(200, 120));
    QCOMPARE(frame.pixel(5, 5), background);

    m_canvas->load_image(m_dir->filePath(QStringLiteral("missing.png")));
    const QImage empty = _rgb(m_canvas->grab().toImage());
    QCOMPARE(empty.pixel(5, 5), background);
    // Without a picture the canvas writes a text. Its shape depends on the font, so the test asks
    // only that something differs from the background.
    int text_pixels = 0;
    for (int y = 0; y < empty.height(); ++y) {
        for (int x = 0; x < empty.width(); ++x) {
            text_pixels += empty.pixel(x, y) != background;
        }
    }
    QVERIFY(text_pixels > 0);
}

void TestCropCanvas::cached_painting_matches_rescaling()
{
    _make(QSize(640, 560));
    // The same size as a.png but other colours, for the last step below.
    const QString other = _picture(*m_dir, QStringLiteral("b.png"), QSize(300, 200), qRgb(200, 100, 0));
    m_canvas->load_image(m_picture);
    QCOMPARE(_rgb(m_canvas->grab().toImage()), _rgb(m_canvas->render_uncached()));
    // Nothing has changed since the first grab, so this one shows what the canvas kept from it.
    QCOMPARE(_rgb(m_canvas->grab().toImage()), _rgb(m_canvas->render_uncached()));

    // The picture now has to be scaled to 451 wide instead of 640; one kept from before would not
    // fit.
    m_canvas->resize(451, 600);
    QCOMPARE(_rgb(m_canvas->grab().toImage()), _rgb(m_canvas->render_uncached()));

    // A picture of the same size in a widget of the same size: remembering the scaled picture by
    // size alone would still show the old one.
    m_canvas->load_image(other, QRect(0, 0, 10, 10));
    QCOMPARE(_rgb(m_canvas->grab().toImage()), _rgb(m_canvas->render_uncached()));
}

void TestCropCanvas::drag_moves_through_the_clamp_data()
{
    QTest::addColumn<QSize>("widget");
    QTest::addColumn<QRect>("start");
    QTest::addColumn<QPoint>("press");
    // Each offset counts from the press, not from the move before it.
    QTest::addColumn<QList<QPoint>>("moves");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<QRect>("expected");
    // Wide enough to show the picture at its own size, so widget and picture pixels are equal.
    const QSize one(300, 560);
    const QRect whole(0, 0, 300, 200);
    QTest::newRow("whole picture 100 left: stays whole")
        << one << whole << QPoint(150, 280) << QList<QPoint>{{-100, 0}} << Qt::LeftButton << whole;
    QTest::newRow("whole picture 100 right: stays whole")
        << one << whole << QPoint(150, 280) << QList<QPoint>{{100, 0}} << Qt::LeftButton << whole;
    // The left would be 100 - 150 = -50 and stops at 0. The width stays 100: a drag moves the
    // rectangle and does not cut it.
    QTest::newRow("against the left border: stops there at its size")
        << one << QRect(100, 50, 100, 50) << QPoint(150, 255) << QList<QPoint>{{-150, 0}} << Qt::LeftButton
        << QRect(0, 50, 100, 50);
    // The furthest left is 300 - 100 = 200. The second move goes on beyond it and must change
    // nothing more.
    QTest::newRow("past the right border and further: stops there at its size")
        << one << QRect(100, 50, 100, 50) << QPoint(150, 255) << QList<QPoint>{{300, 0}, {600, 0}} << Qt::LeftButton
        << QRect(200, 50, 100, 50);
    QTest::newRow("past the bottom-right corner")
        << one << QRect(100, 50, 100, 50) << QPoint(150, 255) << QList<QPoint>{{250, 400}} << Qt::LeftButton
        << QRect(200, 150, 100, 50);
    QTest::newRow("inside the picture: moved at its size")
        << one << QRect(50, 40, 100, 50) << QPoint(100, 245) << QList<QPoint>{{30, -20}} << Qt::LeftButton
        << QRect(80, 20, 100, 50);
    // The last offset alone counts: 50 + 5 and 40 + 7. Added up, the moves would end at 85.
    QTest::newRow("each move from the press")
        << one << QRect(50, 40, 100, 50) << QPoint(100, 245) << QList<QPoint>{{30, 0}, {5, 7}} << Qt::LeftButton
        << QRect(55, 47, 100, 50);
    // The top would be 40 - 95 = -55, with the whole rectangle above the picture; it still stops
    // at 0 with its height of 50.
    QTest::newRow("pushed up past its height") << one << QRect(50, 40, 100, 50) << QPoint(100, 245)
                                               << QList<QPoint>{{0, -95}} << Qt::LeftButton << QRect(50, 0, 100, 50);
    // Shown at 600x400, scale 0.5: 3 widget pixels are 1.5 picture pixels, truncated to 1
    // (and -1.5 to -1, not floored to -2).
    QTest::newRow("fraction of a picture pixel truncated")
        << QSize(600, 560) << QRect(50, 40, 100, 50) << QPoint(200, 210) << QList<QPoint>{{3, -3}} << Qt::LeftButton
        << QRect(51, 39, 100, 50);
    // The rectangle shows from (50, 220) to (149, 269), and the press is well outside it and its
    // resize band.
    QTest::newRow("press outside does nothing") << one << QRect(50, 40, 100, 50) << QPoint(250, 350)
                                                << QList<QPoint>{{-30, 0}} << Qt::LeftButton << QRect(50, 40, 100, 50);
    QTest::newRow("right button does nothing") << one << QRect(50, 40, 100, 50) << QPoint(100, 245)
                                               << QList<QPoint>{{30, 0}} << Qt::RightButton << QRect(50, 40, 100, 50);
}

void TestCropCanvas::drag_moves_through_the_clamp()
{
    QFETCH(QSize, widget);
    QFETCH(QRect, start);
    QFETCH(QPoint, press);
    QFETCH(QList<QPoint>, moves);
    QFETCH(Qt::MouseButton, button);
    QFETCH(QRect, expected);
    // A move is the same with Keep proportions on or off.
    for (const bool locked : {false, true}) {
        _make(widget);
        m_canvas->set_keep_proportions(locked);
        m_canvas->load_image(m_picture, start);
        QSignalSpy sent(m_canvas, &CropCanvas::crop_changed);
        // Worked out before the press, because the rectangle shown moves with the drag.
        const bool taken = button == Qt::LeftButton && m_canvas->displayed_crop().contains(press);

        test::send_mouse(m_canvas, QEvent::MouseButtonPress, press, button);
        for (const QPoint& by : moves) {
            test::send_mouse(m_canvas, QEvent::MouseMove, press + by, button);
        }
        // The release comes at the place of the last move and must not send once more, which the
        // count below shows.
        test::send_mouse(m_canvas, QEvent::MouseButtonRelease, press + moves.last(), button);

        QCOMPARE(m_canvas->crop_rect(), expected);
        QCOMPARE(m_canvas->dragging(), false);
        // Every move of a drag sends, also one that the border stops.
        QCOMPARE(sent.count(), taken ? moves.size() : 0);
        if (taken) {
            // The last signal has to carry the final rectangle, since a receiver knows only what
            // was sent.
            QCOMPARE(_sent(sent, sent.count() - 1), _rect_list(expected));
        }
    }
}

void TestCropCanvas::band_resizes_data()
{
    QTest::addColumn<QRect>("start");
    QTest::addColumn<QPoint>("press");
    // How far the mouse moves from the press; the side moves by the same amount, wherever in the
    // band it was taken.
    QTest::addColumn<QPoint>("by");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QRect>("expected");
    // At scale 1 the rectangle (50, 40, 100, 50) shows at (50, 220): right 149, bottom 269.
    const QRect r(50, 40, 100, 50);
    QTest::newRow("right side") << r << QPoint(149, 245) << QPoint(30, 0) << false << QRect(50, 40, 130, 50);
    // Taken 4 pixels inside the side. The left goes from 50 to 30, not to the mouse at 34, so the
    // side does not jump at the first move.
    QTest::newRow("left side, inner half of the band")
        << r << QPoint(54, 245) << QPoint(-20, 0) << false << QRect(30, 40, 120, 50);
    // 5 pixels outside the rectangle, where a press in the middle of nowhere would do nothing, the
    // band still takes it.
    QTest::newRow("left side, outer half of the band")
        << r << QPoint(45, 245) << QPoint(-20, 0) << false << QRect(30, 40, 120, 50);
    QTest::newRow("bottom-right corner") << r << QPoint(151, 271) << QPoint(20, 10) << false << QRect(50, 40, 120, 60);
    QTest::newRow("top-left corner") << r << QPoint(50, 220) << QPoint(-10, -5) << false << QRect(40, 35, 110, 55);
    QTest::newRow("right side stops at the border")
        << r << QPoint(149, 245) << QPoint(500, 0) << false << QRect(50, 40, 250, 50);
    // The right side stays at column 149, so the left stops there and one column is left.
    QTest::newRow("left side past the right edge keeps one pixel")
        << r << QPoint(50, 245) << QPoint(500, 0) << false << QRect(149, 40, 1, 50);
    // The bottom edge stays: the 40 rows gained above make the height 90.
    QTest::newRow("top side stops at the border")
        << r << QPoint(100, 220) << QPoint(0, -100) << false << QRect(50, 0, 100, 90);
    QTest::newRow("left side stops at the border")
        << r << QPoint(50, 245) << QPoint(-100, 0) << false << QRect(0, 40, 150, 50);
    QTest::newRow("bottom side past the top edge keeps one pixel")
        << r << QPoint(100, 269) << QPoint(0, -300) << false << QRect(50, 40, 100, 1);
    // The rectangle is 2:1, so a width of 130 gives a height of 65. For the bottom side it is the
    // other way round: a height of 61 gives a width of 122.
    QTest::newRow("locked right side") << r << QPoint(149, 245) << QPoint(30, 0) << true << QRect(50, 40, 130, 65);
    QTest::newRow("locked bottom side") << r << QPoint(100, 269) << QPoint(0, 11) << true << QRect(50, 40, 122, 61);
    // 101 / 2 = 50.5 goes to 50, and in the next row 103 / 2 = 51.5 goes to 52. Rounding halves up
    // would give 51 here.
    QTest::newRow("locked, half a pixel rounds to even: down")
        << r << QPoint(149, 245) << QPoint(1, 0) << true << QRect(50, 40, 101, 50);
    QTest::newRow("locked, half a pixel rounds to even: up")
        << r << QPoint(149, 245) << QPoint(3, 0) << true << QRect(50, 40, 103, 52);
    // At a corner the side that changed more leads: a width of 120 gives a height of 60, not the
    // 52 that the mouse asks for.
    QTest::newRow("locked corner, width changed more")
        << r << QPoint(149, 269) << QPoint(20, 2) << true << QRect(50, 40, 120, 60);
    QTest::newRow("locked corner, height changed more")
        << r << QPoint(149, 269) << QPoint(2, 20) << true << QRect(50, 40, 140, 70);
    // The opposite corner stays at (150, 90), so a size of 120x60 puts the top-left corner at (30,
    // 30).
    QTest::newRow("locked top-left corner")
        << r << QPoint(50, 220) << QPoint(-20, -1) << true << QRect(30, 30, 120, 60);
    // There are 200 - 100 = 100 rows below the top. That limits the width to 200, although 250
    // columns are free.
    QTest::newRow("locked, height stops at the bottom border: width follows")
        << QRect(50, 100, 100, 50) << QPoint(149, 305) << QPoint(300, 0) << true << QRect(50, 100, 200, 100);
    // The ratio is 50:1, so a width of 2 would give a height of 0.04, which is raised to 1.
    QTest::newRow("locked, never below one pixel")
        << QRect(50, 40, 100, 2) << QPoint(149, 221) << QPoint(-98, 0) << true << QRect(50, 40, 2, 1);
    QTest::newRow("locked, left side stops at the border: ratio kept")
        << r << QPoint(50, 245) << QPoint(-100, 0) << true << QRect(0, 40, 150, 75);
    // Column 0 would allow a width of 150 and so a height of 75, but only 60 rows are free below
    // 140. The width goes back to 120, and with the right side staying at 150 the left is 30.
    QTest::newRow("locked, left side at the border with little room below: both follow")
        << QRect(50, 140, 100, 50) << QPoint(50, 345) << QPoint(-100, 0) << true << QRect(30, 140, 120, 60);
    // The 250 free columns give a height of 125, which fits into the 160 free rows, so here the
    // width sets the limit.
    QTest::newRow("locked corner past the picture's corner: inside, ratio kept")
        << r << QPoint(149, 269) << QPoint(400, 400) << true << QRect(50, 40, 250, 125);
}

void TestCropCanvas::band_resizes()
{
    QFETCH(QRect, start);
    QFETCH(QPoint, press);
    QFETCH(QPoint, by);
    QFETCH(bool, locked);
    QFETCH(QRect, expected);
    _make();
    m_canvas->set_keep_proportions(locked);
    m_canvas->load_image(m_picture, start);
    QSignalSpy sent(m_canvas, &CropCanvas::crop_changed);

    test::send_mouse(m_canvas, QEvent::MouseButtonPress, press);
    test::send_mouse(m_canvas, QEvent::MouseMove, press + by);
    test::send_mouse(m_canvas, QEvent::MouseButtonRelease, press + by);

    QCOMPARE(m_canvas->crop_rect(), expected);
    // One signal, for the one move: neither press nor release sends.
    QCOMPARE(sent.count(), 1);
    QCOMPARE(_sent(sent, 0), _rect_list(expected));
}

void TestCropCanvas::hover_shows_resize_cursors_data()
{
    QTest::addColumn<QPoint>("at");
    // Empty where the canvas must have no cursor of its own.
    QTest::addColumn<std::optional<Qt::CursorShape>>("shape");
    // (50, 40, 100, 50) shows at (50, 220)-(149, 269).
    QTest::newRow("top-left corner") << QPoint(48, 222) << std::optional(Qt::SizeFDiagCursor);
    QTest::newRow("bottom-right corner") << QPoint(153, 266) << std::optional(Qt::SizeFDiagCursor);
    QTest::newRow("top-right corner") << QPoint(149, 220) << std::optional(Qt::SizeBDiagCursor);
    QTest::newRow("bottom-left corner") << QPoint(51, 268) << std::optional(Qt::SizeBDiagCursor);
    QTest::newRow("left side") << QPoint(46, 240) << std::optional(Qt::SizeHorCursor);
    QTest::newRow("right side") << QPoint(145, 240) << std::optional(Qt::SizeHorCursor);
    QTest::newRow("top side") << QPoint(100, 216) << std::optional(Qt::SizeVerCursor);
    // 5 pixels below the bottom row 269, still in the band.
    QTest::newRow("bottom side") << QPoint(100, 274) << std::optional(Qt::SizeVerCursor);
    QTest::newRow("inside") << QPoint(100, 245) << std::optional<Qt::CursorShape>();
    // 8 pixels beyond the right column 149, so the band reaches less far than that.
    QTest::newRow("beyond the band") << QPoint(157, 245) << std::optional<Qt::CursorShape>();
}

void TestCropCanvas::hover_shows_resize_cursors()
{
    QFETCH(QPoint, at);
    QFETCH(std::optional<Qt::CursorShape>, shape);
    _make();
    m_canvas->load_image(m_picture, QRect(50, 40, 100, 50));
    // From a place with a resize cursor, so that an unset is seen.
    test::send_mouse(m_canvas, QEvent::MouseMove, QPoint(149, 245), Qt::NoButton);
    // Without this check, a canvas that never sets a cursor would pass the rows that expect none.
    QVERIFY(m_canvas->testAttribute(Qt::WA_SetCursor));
    QSignalSpy sent(m_canvas, &CropCanvas::crop_changed);

    test::send_mouse(m_canvas, QEvent::MouseMove, at, Qt::NoButton);

    // The attribute is asked because cursor() gives the parent's cursor when the widget has none
    // of its own.
    QCOMPARE(m_canvas->testAttribute(Qt::WA_SetCursor), shape.has_value());
    if (shape) {
        QCOMPARE(m_canvas->cursor().shape(), *shape);
    }
    QCOMPARE(m_canvas->crop_rect(), QRect(50, 40, 100, 50));
    QCOMPARE(sent.count(), 0);

    // Sent directly, since no real mouse leaves the widget. A resize cursor must not remain after
    // it.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(m_canvas, &leave);
    QVERIFY(!m_canvas->testAttribute(Qt::WA_SetCursor));
}

void TestCropCanvas::arrow_keys_data()
{
    // Empty for the plain case; the other two values name a state in which the keys must do
    // nothing.
    QTest::addColumn<QString>("state");
    QTest::addColumn<QRect>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("shift");
    QTest::addColumn<int>("presses");
    QTest::addColumn<QRect>("expected");
    const QRect r(50, 40, 100, 50);
    QTest::newRow("right by one") << "" << r << int(Qt::Key_Right) << false << 1 << QRect(51, 40, 100, 50);
    QTest::newRow("up by one") << "" << r << int(Qt::Key_Up) << false << 1 << QRect(50, 39, 100, 50);
    QTest::newRow("shift down by ten") << "" << r << int(Qt::Key_Down) << true << 1 << QRect(50, 50, 100, 50);
    QTest::newRow("shift left by ten") << "" << r << int(Qt::Key_Left) << true << 1 << QRect(40, 40, 100, 50);
    QTest::newRow("left at the border stays")
        << "" << QRect(0, 40, 100, 50) << int(Qt::Key_Left) << false << 1 << QRect(0, 40, 100, 50);
    QTest::newRow("right at the border stays")
        << "" << QRect(200, 40, 100, 50) << int(Qt::Key_Right) << false << 1 << QRect(200, 40, 100, 50);
    // The border is reached after 15 presses of 10; the other 15 change nothing.
    QTest::newRow("30 shift lefts: stops at the border at its size")
        << "" << QRect(150, 40, 100, 50) << int(Qt::Key_Left) << true << 30 << QRect(0, 40, 100, 50);
    // 5 - 10 would be -5. It stops at 0 and the width stays 20 instead of shrinking to the part on
    // the picture.
    QTest::newRow("four shift lefts from 5: stops at 0, 20 wide")
        << "" << QRect(5, 100, 20, 20) << int(Qt::Key_Left) << true << 4 << QRect(0, 100, 20, 20);
    // The lowest top is 200 - 50 = 150, reached after 11 presses.
    QTest::newRow("shift downs past the bottom")
        << "" << r << int(Qt::Key_Down) << true << 30 << QRect(50, 150, 100, 50);
    QTest::newRow("bare shift") << "" << r << int(Qt::Key_Shift) << true << 1 << r;
    QTest::newRow("while dragging") << "dragging" << r << int(Qt::Key_Right) << false << 1 << r;
    QTest::newRow("without a picture") << "no picture" << r << int(Qt::Key_Right) << false << 1 << r;
}

void TestCropCanvas::arrow_keys()
{
    QFETCH(QString, state);
    QFETCH(QRect, start);
    QFETCH(int, key);
    QFETCH(bool, shift);
    QFETCH(int, presses);
    QFETCH(QRect, expected);
    for (const bool locked : {false, true}) {
        _make();
        m_canvas->set_keep_proportions(locked);
        // The canvas gets keys only when it has the focus, which this policy allows by Tab and by
        // click.
        QCOMPARE(m_canvas->focusPolicy(), Qt::StrongFocus);
        m_canvas->load_image(m_picture, start);
        // The failed load takes the picture away but keeps the rectangle, so there is something
        // that the key could wrongly move.
        if (state == u"no picture") {
            m_canvas->load_image(m_dir->filePath(QStringLiteral("missing.png")), start);
        }
        // Pressed inside the rectangle, shown at (50, 220), and not released, so the drag is still
        // on while the keys come.
        if (state == u"dragging") {
            test::send_mouse(m_canvas, QEvent::MouseButtonPress, QPoint(100, 245));
        }
        QSignalSpy sent(m_canvas, &CropCanvas::crop_changed);

        for (int i = 0; i < presses; ++i) {
            QTest::keyClick(m_canvas, Qt::Key(key), shift ? Qt::ShiftModifier : Qt::NoModifier);
        }

        QCOMPARE(m_canvas->crop_rect(), expected);
        // A press that the border stops sends nothing.
        QCOMPARE(sent.isEmpty(), expected == start);
        if (expected != start) {
            QCOMPARE(_sent(sent, sent.count() - 1), _rect_list(expected));
        }
    }
}

void TestCropCanvas::double_click_and_reset_send_the_rectangle()
{
    _make();
    QSignalSpy sent(m_canvas, &CropCanvas::crop_changed);
    // Without a picture neither sends anything.
    m_canvas->load_image(m_dir->filePath(QStringLiteral("missing.png")));
    // One spy runs through the whole test, so the counts add up: 0 here, 1 after the double click
    // and 2 after the reset.
    m_canvas->reset_crop();
    test::send_mouse(m_canvas, QEvent::MouseButtonDblClick, QPoint(100, 245));
    QCOMPARE(sent.count(), 0);

    m_canvas->load_image(m_picture, QRect(5, 6, 7, 8));
    // This point is above the picture, which begins at row 180: a double click sends the rectangle
    // from anywhere on the canvas and leaves it as it is.
    test::send_mouse(m_canvas, QEvent::MouseButtonDblClick, QPoint(10, 10));
    QCOMPARE(sent.count(), 1);
    QCOMPARE(_sent(sent, 0), (QList<int>{5, 6, 7, 8}));
    QCOMPARE(m_canvas->crop_rect(), QRect(5, 6, 7, 8));

    // Goes back to the whole picture and sends that at once, without a double click.
    m_canvas->reset_crop();
    QCOMPARE(sent.count(), 2);
    QCOMPARE(_sent(sent, 1), (QList<int>{0, 0, 300, 200}));
    QCOMPARE(m_canvas->crop_rect(), QRect(0, 0, 300, 200));
}

// Widgets need a full QApplication, which this macro creates. The moc file is included because the
// test class is defined in this .cpp.
QTEST_MAIN(TestCropCanvas)
#include "tst_crop_canvas.moc"
