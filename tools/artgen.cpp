// Draws the project's own icons and splash picture into the resources folder given as the
// first argument. Flat shapes in the theme's colours, drawn on a 100-unit grid and scaled, so
// the 15 px and 25 px icons are the same drawing.
#include "../src/ui/colors.h"

#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QtMath>

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace {

// QColor is a plain value that needs no QGuiApplication, so these can be built before main() runs.
const QColor _green(kvs::FLASH_GREEN);
const QColor _purple(kvs::MEDIUM_PURPLE);
const QColor _gray(kvs::PALE_GRAY);
const QColor _blue(kvs::DARK_BLUE);
const QColor _blue_2(kvs::DARK_BLUE_2);
const QColor _black(kvs::BLACK);
const QColor _canvas(kvs::CANVAS_BACKGROUND);

constexpr double STROKE = 11.0;

QPen _pen(const QColor& colour, double width = STROKE, Qt::PenCapStyle cap = Qt::RoundCap)
{
    return QPen(colour, width, Qt::SolidLine, cap, Qt::RoundJoin);
}

// Switches the outline off, or the shape would be edged with the pen of an earlier _stroke(). Both
// helpers change lasting painter state, so whatever is drawn next uses it until another call
// replaces it.
void _fill(QPainter& p, const QColor& colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
}

// Clears the brush as well, because drawPath() would otherwise fill the area inside an open curve.
void _stroke(QPainter& p, const QColor& colour, double width = STROKE, Qt::PenCapStyle cap = Qt::RoundCap)
{
    p.setPen(_pen(colour, width, cap));
    p.setBrush(Qt::NoBrush);
}

// A filled triangle whose tip is `length` beyond `at` in the direction `angle_deg` (screen
// angle, 0 = right, counter-clockwise positive).
void _arrow_head(QPainter& p, QPointF at, double angle_deg, double length, double half_width, const QColor& colour)
{
    const double a = qDegreesToRadians(angle_deg);
    // Screen y grows downwards, hence the minus. For angle 0, at (70, 50), length 22 and half
    // width 17, the direction is (1, 0): the tip is (92, 50) and the base corners are (70, 67) and
    // (70, 33).
    const QPointF dir(qCos(a), -qSin(a));
    const QPointF normal(-dir.y(), dir.x());
    const QPolygonF head({at + dir * length, at + normal * half_width, at - normal * half_width});
    _fill(p, colour);
    p.drawPolygon(head);
}

void _draw_merge(QPainter& p)
{
    QPainterPath inputs;
    inputs.moveTo(12, 18);
    inputs.cubicTo(36, 18, 36, 50, 58, 50);
    // A second moveTo() starts a separate curve in the same path. Both curves end at (58, 50),
    // level, so they run smoothly into the green line drawn over them.
    inputs.moveTo(12, 82);
    inputs.cubicTo(36, 82, 36, 50, 58, 50);
    _stroke(p, _gray);
    p.drawPath(inputs);
    _stroke(p, _green);
    p.drawLine(QPointF(50, 50), QPointF(72, 50));
    _arrow_head(p, QPointF(70, 50), 0, 22, 17, _green);
}

void _draw_speed(QPainter& p)
{
    const QRectF dial(10, 18, 80, 80);
    _stroke(p, _gray);
    // Qt counts arc angles in sixteenths of a degree, with negative spans clockwise. This one runs
    // from 200 degrees over the top to -20 and leaves the dial open at the bottom.
    p.drawArc(dial, 200 * 16, -220 * 16);
    _stroke(p, _green, 10);
    const QPointF centre = dial.center();
    p.drawLine(centre, centre + QPointF(26, -26));
    _fill(p, _green);
    p.drawEllipse(centre, 10, 10);
}

void _draw_trim(QPainter& p)
{
    _stroke(p, _green, 10);
    p.drawLine(QPointF(36, 60), QPointF(72, 8));
    p.drawLine(QPointF(64, 60), QPointF(28, 8));
    _stroke(p, _gray, 10);
    // Drawn after the blades, so that the rings cover the blades' lower ends.
    p.drawEllipse(QPointF(30, 74), 15, 15);
    p.drawEllipse(QPointF(70, 74), 15, 15);
}

void _sparkle(QPainter& p, QPointF c, double r, const QColor& colour)
{
    // The control points lie close to the centre, which pulls the sides inwards. At 0.5 they would
    // lie on the straight lines between the tips and the star would become a plain diamond.
    const double w = r * 0.28;
    QPainterPath star;
    star.moveTo(c + QPointF(0, -r));
    star.quadTo(c + QPointF(w, -w), c + QPointF(r, 0));
    star.quadTo(c + QPointF(w, w), c + QPointF(0, r));
    star.quadTo(c + QPointF(-w, w), c + QPointF(-r, 0));
    star.quadTo(c + QPointF(-w, -w), c + QPointF(0, -r));
    _fill(p, colour);
    p.drawPath(star);
}

void _draw_image_effect(QPainter& p)
{
    _stroke(p, _gray, 9);
    p.drawRoundedRect(QRectF(8, 30, 66, 58), 8, 8);
    _fill(p, _purple);
    p.drawPolygon(QPolygonF({QPointF(16, 80), QPointF(36, 54), QPointF(48, 68), QPointF(56, 60), QPointF(68, 80)}));
    _sparkle(p, QPointF(74, 24), 22, _green);
}

void _draw_crop(QPainter& p)
{
    // Square caps add half the line width at each end: the line from y 8 begins at 2.5 and the one
    // to x 92 ends at 97.5, still inside the grid.
    _stroke(p, _gray, STROKE, Qt::SquareCap);
    p.drawPolyline(QPolygonF({QPointF(28, 8), QPointF(28, 72), QPointF(92, 72)}));
    _stroke(p, _green, STROKE, Qt::SquareCap);
    p.drawPolyline(QPolygonF({QPointF(8, 28), QPointF(72, 28), QPointF(72, 92)}));
}

QPolygonF _star(QPointF c, double outer, double inner)
{
    QPolygonF points;
    // Even points lie on the outer circle and odd ones on the inner, 36 degrees apart, beginning
    // at the top. With centre (50, 48) and radius 27 the first is (50, 21).
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 == 0 ? outer : inner;
        const double a = qDegreesToRadians(90.0 + 36.0 * i);
        points << c + QPointF(r * qCos(a), -r * qSin(a));
    }
    return points;
}

void _draw_brand(QPainter& p)
{
    QPainterPath shield;
    shield.moveTo(50, 6);
    shield.lineTo(88, 18);
    shield.lineTo(86, 50);
    shield.quadTo(80, 80, 50, 95);
    shield.quadTo(20, 80, 14, 50);
    shield.lineTo(12, 18);
    shield.closeSubpath();
    _fill(p, _purple);
    p.drawPath(shield);
    _fill(p, _green);
    p.drawPolygon(_star(QPointF(50, 48), 27, 11));
}

void _draw_settings(QPainter& p)
{
    const QPointF c(50, 50);
    QPainterPath gear;
    gear.addEllipse(c, 32, 32);
    for (int i = 0; i < 8; ++i) {
        QPainterPath tooth;
        // The tooth is built around the origin, from 22 to 46 units above it, so it reaches 10
        // units into the disc of radius 32 and leaves no gap.
        tooth.addRoundedRect(QRectF(-9, -46, 18, 24), 3, 3);
        QTransform t;
        // Points are turned first and moved afterwards, although translate() is called first. With
        // the calls swapped the teeth would swing round the grid's corner instead of the gear's
        // centre.
        t.translate(c.x(), c.y());
        t.rotate(45.0 * i);
        gear = gear.united(t.map(tooth));
    }
    QPainterPath hole;
    hole.addEllipse(c, 13, 13);
    _fill(p, _gray);
    // The hole is cut out of the shape, so the background shows through. The green ring then
    // covers its edge from radius 9.5 to 16.5.
    p.drawPath(gear.subtracted(hole));
    _stroke(p, _green, 7);
    p.drawEllipse(c, 13, 13);
}

void _draw_play(QPainter& p)
{
    // A pen in the fill's colour rounds the corners and grows the triangle by 4 units on each
    // side, so the left edge is at 24 and not 28.
    p.setPen(_pen(_green, 8));
    p.setBrush(_green);
    p.drawPolygon(QPolygonF({QPointF(28, 14), QPointF(86, 50), QPointF(28, 86)}));
}

void _draw_stop(QPainter& p)
{
    _fill(p, _gray);
    p.drawRoundedRect(QRectF(18, 18, 64, 64), 10, 10);
}

void _draw_browse(QPainter& p)
{
    _fill(p, _purple);
    p.drawRoundedRect(QRectF(8, 16, 40, 24), 5, 5);
    p.drawRoundedRect(QRectF(8, 26, 84, 60), 6, 6);
    _fill(p, _gray);
    QPainterPath front;
    front.moveTo(20, 44);
    front.lineTo(96, 44);
    front.lineTo(86, 86);
    front.lineTo(8, 86);
    front.closeSubpath();
    p.drawPath(front);
    _fill(p, _green);
    p.drawRect(QRectF(12, 78, 78, 8));
}

void _draw_previous(QPainter& p)
{
    _fill(p, _gray);
    p.drawRoundedRect(QRectF(12, 16, 14, 68), 3, 3);
    // The outline adds 3 units, so the tip reaches x 31 and a gap of 5 remains to the bar, which
    // ends at 26.
    p.setPen(_pen(_green, 6));
    p.setBrush(_green);
    p.drawPolygon(QPolygonF({QPointF(88, 16), QPointF(34, 50), QPointF(88, 84)}));
}

void _draw_next(QPainter& p)
{
    p.save();
    // Together with the scale this maps x to 100 - x, so the tip at 34 lands on 66. Changes to
    // _draw_previous() show up here mirrored; save() and restore() keep the mirroring from later
    // drawing.
    p.translate(100, 0);
    p.scale(-1, 1);
    _draw_previous(p);
    p.restore();
}

void _draw_revert(QPainter& p)
{
    const QRectF ring(16, 20, 68, 68);
    constexpr double start = 140.0;
    _stroke(p, _gray);
    // Runs clockwise from 140 degrees to -130, which leaves a quarter of the circle open on the
    // left for the arrow head.
    p.drawArc(ring, int(start * 16), -270 * 16);
    // Head at the start of the arc, pointing on round the circle the other way.
    const double a = qDegreesToRadians(start);
    const QPointF tip = ring.center() + QPointF(34 * qCos(a), -34 * qSin(a));
    // The head's base sits on the arc's start, about (24, 32). Adding 90 degrees gives the
    // circle's tangent there, down and to the left.
    _arrow_head(p, tip - QPointF(0, 0), start + 90.0, 20, 17, _green);
}

void _draw_export(QPainter& p)
{
    _stroke(p, _gray);
    p.drawPolyline(QPolygonF({QPointF(14, 56), QPointF(14, 88), QPointF(86, 88), QPointF(86, 56)}));
    _stroke(p, _green);
    p.drawLine(QPointF(50, 70), QPointF(50, 34));
    // The base at y 36 overlaps the shaft, which ends at 34, so no seam shows. The tip is at y 8.
    _arrow_head(p, QPointF(50, 36), 90, 28, 20, _green);
}

void _draw_process(QPainter& p)
{
    p.setPen(_pen(_green, 5));
    p.setBrush(_green);
    p.drawPolygon(QPolygonF({QPointF(60, 6), QPointF(20, 56), QPointF(46, 56), QPointF(38, 94), QPointF(80, 40),
                             QPointF(54, 40), QPointF(64, 6)}));
}

// The name becomes the file name, as in icons/25px/merge.png, and each entry is rendered in both
// sizes by main().
const std::vector<std::pair<const char*, std::function<void(QPainter&)>>> ICONS = {
    {"merge", _draw_merge},       {"speed", _draw_speed},
    {"trim", _draw_trim},         {"image_effect", _draw_image_effect},
    {"crop", _draw_crop},         {"brand", _draw_brand},
    {"settings", _draw_settings}, {"play", _draw_play},
    {"stop", _draw_stop},         {"browse", _draw_browse},
    {"previous", _draw_previous}, {"next", _draw_next},
    {"revert", _draw_revert},     {"export", _draw_export},
    {"process", _draw_process},
};

QImage _render_icon(const std::function<void(QPainter&)>& draw, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it has to be cleared before anything is drawn on it.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Dividing by 100.0 matters: 25 / 100 in whole numbers is 0 and nothing would show.
    p.scale(size / 100.0, size / 100.0);
    draw(p);
    // Painting has to be finished before the image is handed out.
    p.end();
    return image;
}

// The splash emblem alone: the application's icon in the window and the desktop's menus.
void _draw_app(QPainter& p)
{
    const QRectF tile(6, 6, 88, 88);
    p.setPen(_pen(_purple, 4));
    p.setBrush(_blue);
    p.drawRoundedRect(tile, 18, 18);
    p.setPen(_pen(_green, 7));
    p.setBrush(_green);
    p.drawPolygon(QPolygonF(
        {tile.center() + QPointF(-17, -26), tile.center() + QPointF(28, 0), tile.center() + QPointF(-17, 26)}));
    _sparkle(p, tile.topRight() + QPointF(-14, 16), 16, _gray);
}

QImage _render_splash()
{
    constexpr int w = 1200;
    constexpr int h = 800;
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(_canvas);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);

    // Two diagonal bands behind everything.
    _fill(p, _blue);
    // From here on coordinates are pixels, since no scale is set. The second band lies wholly
    // inside this one: 640 to 710 within 560 to 800 on the left, 330 to 400 within 180 to 470 on
    // the right.
    p.drawPolygon(QPolygonF({QPointF(0, 560), QPointF(w, 180), QPointF(w, 470), QPointF(0, h)}));
    _fill(p, _blue_2);
    p.drawPolygon(QPolygonF({QPointF(0, 640), QPointF(w, 330), QPointF(w, 400), QPointF(0, 710)}));

    // A film strip across the lower third.
    const QRectF strip(0, 600, w, 90);
    _fill(p, _black);
    p.drawRect(strip);
    _stroke(p, _purple, 3, Qt::FlatCap);
    p.drawLine(strip.topLeft(), strip.topRight());
    p.drawLine(strip.bottomLeft(), strip.bottomRight());
    _fill(p, _purple);
    // Gives 25 holes per row; the last begins at 14 + 24 * 48 = 1166 and ends at 1188.
    for (int x = 14; x < w; x += 48) {
        p.drawRoundedRect(QRectF(x, strip.top() + 10, 22, 14), 3, 3);
        p.drawRoundedRect(QRectF(x, strip.bottom() - 24, 22, 14), 3, 3);
    }
    for (int i = 0; i < 9; ++i) {
        // The frames fill rows 630 to 660, between the hole rows that end at 624 and begin at 666.
        // The ninth spans 1100 to 1220, so the picture's edge cuts it off.
        const QRectF frame(12 + i * 136, strip.top() + 30, 120, 30);
        // Just the brush changes; the frames have no outline because _fill() above switched the
        // pen off.
        p.setBrush(i % 3 == 1 ? _blue_2 : _blue);
        p.drawRect(frame);
    }

    // The emblem: a rounded tile with the play mark and a sparkle.
    const QRectF tile(w / 2.0 - 90, 120, 180, 180);
    p.setPen(_pen(_purple, 6));
    p.setBrush(_blue);
    p.drawRoundedRect(tile, 36, 36);
    p.setPen(_pen(_green, 14));
    p.setBrush(_green);
    p.drawPolygon(QPolygonF(
        {tile.center() + QPointF(-34, -52), tile.center() + QPointF(56, 0), tile.center() + QPointF(-34, 52)}));
    _sparkle(p, tile.topRight() + QPointF(-6, 10), 34, _gray);

    // The name, with a green rule under it.
    QFont font(QStringLiteral("DejaVu Sans"));
    // If this family is not installed, Qt picks another and the name comes out in a different
    // width. The size is in pixels, so it does not depend on the screen's resolution.
    font.setPixelSize(118);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    p.setFont(font);
    // Text is drawn with the pen, and _sparkle() has just left the painter without one, so the
    // name would not appear without this line.
    p.setPen(_gray);
    const QRectF name_box(0, 318, w, 150);
    p.drawText(name_box, Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("Korvessa"));
    _fill(p, _green);
    p.drawRoundedRect(QRectF(w / 2.0 - 160, 478, 320, 10), 5, 5);
    _fill(p, _purple);
    p.drawRoundedRect(QRectF(w / 2.0 - 90, 500, 180, 6), 3, 3);

    p.end();
    return image;
}

bool _save(const QImage& image, const QString& path)
{
    // The file suffix chooses the format. A failure is reported here and returned, not fatal, so
    // the caller decides whether to go on.
    if (image.save(path)) {
        return true;
    }
    std::fprintf(stderr, "artgen: cannot write %s\n", qPrintable(path));
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // Drawing the splash text needs this object. It also takes Qt's own options out of argc and
    // argv, so it has to come before the argument check.
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: kvs_artgen <assets folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    bool ok = QDir().mkpath(out + QStringLiteral("/icons/25px")) && QDir().mkpath(out + QStringLiteral("/icons/15px"))
        && QDir().mkpath(out + QStringLiteral("/icons/app")) && QDir().mkpath(out + QStringLiteral("/splash"));
    for (const auto& [name, draw] : ICONS) {
        for (const int size : {25, 15}) {
            const QString path = out + QStringLiteral("/icons/%1px/%2.png").arg(size).arg(QLatin1String(name));
            // _save() stands on the left so that it runs even after an earlier failure, and each
            // file that cannot be written is reported. The splash is the other way round: it is
            // not written once something has failed.
            ok = _save(_render_icon(draw, size), path) && ok;
        }
    }
    for (const int size : {48, 128, 256}) {
        ok = _save(_render_icon(_draw_app, size), out + QStringLiteral("/icons/app/korvessa_%1.png").arg(size)) && ok;
    }
    // Written last: the build knows the artwork is current by this file.
    ok = ok && _save(_render_splash(), out + QStringLiteral("/splash/korvessa-splash.png"));
    // 1 means a folder or picture could not be written, as against 2 for a missing argument.
    return ok ? 0 : 1;
}
