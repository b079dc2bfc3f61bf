// Cuts that keep the picture's format: mode, palette and pixels inside and outside the source,
// read back both by Qt (what the canvas shows) and as stored; and the refused boxes.

#include "imaging/image_cut.h"
#include "imaging/image_io.h"
#include "support/pictures.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QList>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <gif_lib.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

using namespace kvs;

namespace {

// A GIF as giflib writes it: one frame on a screen, optionally with its own colour map,
// interlaced row order and a transparent index.
struct GifFixture
{
    QSize screen = {};
    int background = 0;
    QList<QRgb> global_map = {};
    // Placed on the screen in screen pixels; it may leave part of the screen uncovered.
    QRect frame = {};
    QList<QRgb> local_map = {}; // empty: none
    // An index of 0 or more adds a graphics control block and makes the file GIF89a; -1 means
    // neither.
    int transparent = -1;
    bool interlaced = false;
    // Takes coordinates counted from the frame's own corner, not the screen's, and has to be set,
    // as an empty function would throw when called.
    std::function<int(int, int)> index = {}; // frame pixel -> colour index
};

// Builds a giflib colour map that the caller releases with GifFreeMapObject. The entries are
// copied, so the local vector may go. giflib accepts only a power of two as the count and returns
// null otherwise, so fixtures use 2 or 4 colours.
ColorMapObject* _map(const QList<QRgb>& colours)
{
    std::vector<GifColorType> entries;
    for (QRgb c : colours) {
        entries.push_back(GifColorType{GifByteType(qRed(c)), GifByteType(qGreen(c)), GifByteType(qBlue(c))});
    }
    return GifMakeMapObject(int(entries.size()), entries.data());
}

// Writes the fixture through giflib's sequential calls, whose order is fixed: version, screen,
// control block, frame descriptor, rows. A failing check here only leaves this function, so the
// test has to look at currentTestFailed afterwards.
void _write_gif(const QString& path, const GifFixture& fixture)
{
    int error = 0;
    GifFileType* gif = EGifOpenFileName(QFile::encodeName(path).constData(), false, &error);
    QVERIFY(gif);
    // Has to come before the screen descriptor, since that call writes the six signature bytes.
    EGifSetGifVersion(gif, fixture.transparent >= 0);
    ColorMapObject* global = _map(fixture.global_map);
    QCOMPARE(EGifPutScreenDesc(gif, fixture.screen.width(), fixture.screen.height(), 8, fixture.background, global),
             GIF_OK);
    // giflib keeps its own copy of the map, so ours is released at once.
    GifFreeMapObject(global);
    // The control block applies to the frame that follows it, so it goes out before the frame
    // descriptor.
    if (fixture.transparent >= 0) {
        GraphicsControlBlock control{};
        control.TransparentColor = fixture.transparent;
        GifByteType block[4];
        EGifGCBToExtension(&control, block);
        QCOMPARE(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block), GIF_OK);
    }
    // A null map makes the frame use the global colours.
    ColorMapObject* local = fixture.local_map.isEmpty() ? nullptr : _map(fixture.local_map);
    const QRect& f = fixture.frame;
    QCOMPARE(EGifPutImageDesc(gif, f.x(), f.y(), f.width(), f.height(), fixture.interlaced, local), GIF_OK);
    if (local) {
        GifFreeMapObject(local);
    }
    // giflib stores rows in the order they are handed over, even for an interlaced frame, so the
    // row order is worked out here.
    std::vector<int> rows;
    if (fixture.interlaced) {
        // Start and step of the four GIF passes. With 11 rows they give 0, 8, then 4, then 2, 6,
        // 10, then 1, 3, 5, 7, 9.
        for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
            for (int y = start; y < f.height(); y += step) {
                rows.push_back(y);
            }
        }
    } else {
        for (int y = 0; y < f.height(); ++y) {
            rows.push_back(y);
        }
    }
    for (int y : rows) {
        std::vector<GifPixelType> line(static_cast<std::size_t>(f.width()));
        for (int x = 0; x < f.width(); ++x) {
            line[std::size_t(x)] = GifPixelType(fixture.index(x, y));
        }
        QCOMPARE(EGifPutLine(gif, line.data(), f.width()), GIF_OK);
    }
    QCOMPARE(EGifCloseFile(gif, &error), GIF_OK);
}

// Builds one PNG chunk: big-endian length, type, data, checksum. The length counts the data alone,
// while the checksum covers the type and the data.
QByteArray _chunk(const char* type, const QByteArray& data)
{
    QByteArray body = QByteArray(type, 4) + data;
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), out.data());
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(test::png_crc32(body), crc.data());
    return out + body + crc;
}

// A 1-bit grey PNG (colour type 0), which Qt cannot write: a stored 1 is white.
void _write_grey1_png(const QString& path, int width, int height, const std::function<bool(int, int)>& white)
{
    // Starts as zeros, so the last three bytes (compression, filter and interlace methods) need no
    // assignment.
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(width), header.data());
    qToBigEndian<quint32>(quint32(height), header.data() + 4);
    header[8] = 1; // bit depth
    header[9] = 0; // grey
    QByteArray raw;
    for (int y = 0; y < height; ++y) {
        raw.append('\0'); // no filter
        // Each row is padded to whole bytes: 11 pixels take (11 + 7) / 8 = 2.
        QByteArray row((width + 7) / 8, '\0');
        for (int x = 0; x < width; ++x) {
            if (white(x, y)) {
                // The leftmost pixel sits in the highest bit: x = 9 sets 0x40 in byte 1.
                row[x / 8] = char(quint8(row[x / 8]) | (0x80 >> (x % 8)));
            }
        }
        raw.append(row);
    }
    // qCompress puts a four-byte length before the zlib stream; IDAT holds the bare stream, hence
    // mid(4).
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + _chunk("IHDR", header)
        + _chunk("IDAT", qCompress(raw).mid(4)) + _chunk("IEND", QByteArray());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(png), png.size());
}

// Tells the formats whose pixels are colour table indexes; only for these are the table checks
// run.
bool _palette_format(QImage::Format format)
{
    return format == QImage::Format_Indexed8 || format == QImage::Format_Mono || format == QImage::Format_MonoLSB;
}

// Alpha counts like the colours, so a transparent black and an opaque black are 255 apart.
int _channel_distance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                     std::abs(qAlpha(a) - qAlpha(b))});
}

const QRgb TOMATO = qRgb(200, 30, 40); // index 0 of the palettes: not black
const QList<QRgb> MAP4{TOMATO, qRgb(20, 180, 60), qRgb(30, 40, 220), qRgb(250, 250, 250)};

// One row of the format test. The cases are filled by position, so the order of the fields here
// has to match every initialiser below.
struct FormatCase
{
    const char* name;
    const char* file;
    std::function<void(const QString&)> make;
    // In source pixels, and reaching past the source's right and bottom edges in these cases so
    // that both kinds of output pixel occur.
    QRect box;
    QImage::Format stored_format;
    // Left empty for pictures without a palette, which skips the index comparison.
    std::optional<int> outside_index; // palette pictures
    QRgb outside_colour;              // as Qt shows the output
    int tolerance = 0;                // JPEG
    int margin = 0;                   // pixels next to the source's edge left unchecked (JPEG)
    int transparent = -1;             // the GIF output's transparent index
};

// Both the data function and the test build this list, and only the row number travels between
// them. The order therefore has to be the same on each call.
std::vector<FormatCase> _format_cases()
{
    // Uses all four indexes: row 0 starts 0, 1, 2, 3 and row 1 starts 2, 3, 0, 1.
    const auto pattern = [](int x, int y) { return (x + 2 * y) % 4; };
    std::vector<FormatCase> cases;
    // The box starts at (1, 1) in a 5x4 source, so output columns 0 to 3 and rows 0 to 2 come from
    // the source and the rest of the 7x6 is index 0.
    cases.push_back(
        {"palette GIF", "p.gif",
         [=](const QString& path) {
             _write_gif(path, {.screen = {5, 4}, .global_map = MAP4, .frame = {0, 0, 5, 4}, .index = pattern});
         },
         QRect(1, 1, 7, 6), QImage::Format_Indexed8, 0, TOMATO});
    cases.push_back(
        {"GIF with transparency", "t.gif",
         [=](const QString& path) {
             _write_gif(
                 path,
                 {.screen = {5, 4}, .global_map = MAP4, .frame = {0, 0, 5, 4}, .transparent = 2, .index = pattern});
         },
         QRect(1, 1, 7, 6), QImage::Format_Indexed8, 0, TOMATO, 0, 0, 2});
    // Eleven rows put data into all four interlace passes; a reader that kept the stored order
    // would show rows in the wrong place.
    cases.push_back({"interlaced GIF", "i.gif",
                     [](const QString& path) {
                         _write_gif(path,
                                    {.screen = {3, 11},
                                     .global_map = MAP4,
                                     .frame = {0, 0, 3, 11},
                                     .interlaced = true,
                                     .index = [](int x, int y) { return (y + x) % 4; }});
                     },
                     QRect(0, 1, 4, 12), QImage::Format_Indexed8, 0, TOMATO});
    // The frame covers only 2x3 of the 6x5 screen. Background index 3 differs from the fill index
    // 0, so the uncovered screen and the area outside the source can be told apart by index.
    cases.push_back(
        {"GIF frame smaller than its screen", "s.gif",
         [=](const QString& path) {
             _write_gif(
                 path,
                 {.screen = {6, 5}, .background = 3, .global_map = MAP4, .frame = {2, 1, 2, 3}, .index = pattern});
         },
         QRect(0, 0, 8, 7), QImage::Format_Indexed8, 0, TOMATO});
    cases.push_back({"GIF frame smaller than its screen, transparent around", "st.gif",
                     [=](const QString& path) {
                         _write_gif(path,
                                    {.screen = {6, 5},
                                     .background = 3,
                                     .global_map = MAP4,
                                     .frame = {2, 1, 2, 3},
                                     .transparent = 1,
                                     .index = pattern});
                     },
                     QRect(0, 0, 8, 7), QImage::Format_Indexed8, 0, TOMATO, 0, 0, 1});
    // The global map holds two near-black colours, so a cut that took it in place of the frame's
    // own map would fail the colour check.
    cases.push_back({"GIF local colour map", "l.gif",
                     [=](const QString& path) {
                         _write_gif(path,
                                    {.screen = {4, 4},
                                     .global_map = {qRgb(0, 0, 0), qRgb(1, 1, 1)},
                                     .frame = {0, 0, 4, 4},
                                     .local_map = MAP4,
                                     .index = pattern});
                     },
                     QRect(2, 2, 4, 4), QImage::Format_Indexed8, 0, TOMATO});
    // Saved as PNG whatever its name says.
    const auto palette_png = [](const QString& path) {
        // Three entries, the last fully transparent. Written as GIF, the table has to grow to
        // four, and entry 2 is expected to become the transparent index.
        QImage image(6, 4, QImage::Format_Indexed8);
        image.setColorTable({TOMATO, qRgb(0, 0, 255), qRgba(0, 255, 0, 0)});
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 6; ++x) {
                image.setPixel(x, y, uint((x + y) % 3));
            }
        }
        QVERIFY(image.save(path, "PNG"));
    };
    cases.push_back({"palette PNG", "p.png", palette_png, QRect(2, 1, 6, 5), QImage::Format_Indexed8, 0, TOMATO});
    cases.push_back({"palette PNG named GIF", "n.gif", palette_png, QRect(2, 1, 6, 5), QImage::Format_Indexed8, 0,
                     TOMATO, 0, 0, 2});
    // In the file a set bit is white, but in the picture read back index 1 is expected to be
    // black: the two numberings run opposite ways.
    cases.push_back(
        {"1-bit grey PNG", "m.png",
         [](const QString& path) { _write_grey1_png(path, 11, 3, [](int x, int y) { return (x + y) % 3 == 0; }); },
         QRect(3, 1, 12, 4), QImage::Format_Mono, 1, qRgb(0, 0, 0)});
    // Greys run from 20 to 180, so no source pixel equals the black expected outside.
    cases.push_back({"grey PNG", "g.png",
                     [](const QString& path) {
                         QImage image(5, 4, QImage::Format_Grayscale8);
                         for (int y = 0; y < 4; ++y) {
                             for (int x = 0; x < 5; ++x) {
                                 image.setPixel(x, y, qRgb(40 * x + 20, 40 * x + 20, 40 * x + 20));
                             }
                         }
                         QVERIFY(image.save(path));
                     },
                     QRect(1, 0, 6, 6), QImage::Format_Grayscale8, std::nullopt, qRgb(0, 0, 0)});
    // Stored alpha runs from 10 to 250 and never reaches 0, which keeps source pixels distinct
    // from the fully transparent outside.
    cases.push_back({"RGBA PNG", "a.png",
                     [](const QString& path) {
                         QImage image(5, 4, QImage::Format_ARGB32);
                         for (int y = 0; y < 4; ++y) {
                             for (int x = 0; x < 5; ++x) {
                                 image.setPixel(x, y, qRgba(50 * x, 60 * y, 90, 60 * x + 10));
                             }
                         }
                         QVERIFY(image.save(path));
                     },
                     QRect(1, 1, 6, 6), QImage::Format_ARGB32, std::nullopt, qRgba(0, 0, 0, 0)});
    cases.push_back({"JPEG", "j.jpg",
                     [](const QString& path) {
                         QImage image(32, 32, QImage::Format_RGB32);
                         image.fill(qRgb(100, 150, 200));
                         QVERIFY(image.save(path));
                     },
                     QRect(8, 8, 64, 64), QImage::Format_RGB888, std::nullopt, qRgb(0, 0, 0), 12, 16});
    return cases;
}

} // namespace

class TestImageCut : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each data row, so every case starts in a fresh, empty folder.
    void init();
    void cut_keeps_the_format_data();
    void cut_keeps_the_format();
    void refused_boxes_write_nothing_data();
    void refused_boxes_write_nothing();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestImageCut::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestImageCut::cut_keeps_the_format_data()
{
    QTest::addColumn<int>("row");
    const std::vector<FormatCase> cases = _format_cases();
    for (int i = 0; i < int(cases.size()); ++i) {
        QTest::newRow(cases[std::size_t(i)].name) << i;
    }
}

// Cuts one case's picture and reads source and output in two ways. The shown pictures are compared
// by colour, the stored ones by format, table and index, because a reordered palette could look
// the same and still be a different file.
void TestImageCut::cut_keeps_the_format()
{
    QFETCH(int, row);
    const FormatCase c = _format_cases()[std::size_t(row)];
    const QString source = m_dir->filePath(QString::fromLatin1(c.file));
    c.make(source);
    // The checks inside the maker return only from the maker, so its failure has to be picked up
    // here.
    if (QTest::currentTestFailed()) {
        return;
    }
    const QFileInfo info(source);
    // The suffix is carried over, since it takes part in choosing the output format: "n.gif"
    // becomes "n_cut.gif".
    const QString output = m_dir->filePath(info.completeBaseName() + QStringLiteral("_cut.") + info.suffix());

    cut_image(source, c.box, output);

    const StoredPicture before = read_stored_picture(source);
    const StoredPicture after = read_stored_picture(output);
    const QImage shown_before = test::qt_read(source);
    const QImage shown_after = test::qt_read(output);
    QCOMPARE(after.image.format(), c.stored_format);
    QCOMPARE(after.image.size(), c.box.size());
    QCOMPARE(shown_after.size(), c.box.size());
    // The cut reads the picture where the canvas shows it.
    QCOMPARE(before.image.size(), shown_before.size());

    if (_palette_format(c.stored_format)) {
        const QList<QRgb> source_table = before.image.colorTable();
        const QList<QRgb> table = after.image.colorTable();
        // The output may add entries, but only behind the source's, otherwise the old indexes
        // would change their colours.
        QVERIFY(table.size() >= source_table.size());
        QCOMPARE(table.mid(0, source_table.size()), source_table);
        if (info.suffix() == u"gif") {
            // A power of two shares no bit with the number below it: 4 & 3 is 0, while 3 & 2 is 2.
            QVERIFY((table.size() & (table.size() - 1)) == 0); // a power of two
        }
    }

    // The source's rectangle in output coordinates. For a 5x4 source and a box at (1, 1) it spans
    // x from -1 to 3 and y from -1 to 2.
    const QRect inside = QRect(QPoint(0, 0), shown_before.size()).translated(-c.box.topLeft());
    for (int y = 0; y < c.box.height(); ++y) {
        for (int x = 0; x < c.box.width(); ++x) {
            const QPoint at(x, y);
            const bool in = inside.contains(at);
            if (c.margin > 0
                && (inside.adjusted(-c.margin, -c.margin, c.margin, c.margin).contains(at)
                    && !inside.adjusted(c.margin, c.margin, -c.margin, -c.margin).contains(at))) {
                continue;
            }
            const QRgb expected = in ? shown_before.pixel(at + c.box.topLeft()) : c.outside_colour;
            const QRgb actual = shown_after.pixel(at);
            if (_channel_distance(actual, expected) > c.tolerance) {
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) %3: %4, expected %5")
                                     .arg(x)
                                     .arg(y)
                                     .arg(in ? QStringLiteral("inside") : QStringLiteral("outside"))
                                     .arg(actual, 8, 16, QLatin1Char('0'))
                                     .arg(expected, 8, 16, QLatin1Char('0'))));
            }
            if (c.outside_index) {
                const int index = after.image.pixelIndex(at);
                QCOMPARE(index, in ? before.image.pixelIndex(at + c.box.topLeft()) : *c.outside_index);
            }
        }
    }

    if (info.suffix() == u"gif") {
        // What the file itself says: one plain frame, GIF89a exactly when it carries a
        // transparent index.
        QFile file(output);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.read(6), QByteArray(c.transparent >= 0 ? "GIF89a" : "GIF87a"));
        file.close();
        int error = 0;
        GifFileType* gif = DGifOpenFileName(QFile::encodeName(output).constData(), &error);
        QVERIFY(gif);
        // Loads the whole file; the frame count and the saved frames read below are filled in by
        // this call.
        QCOMPARE(DGifSlurp(gif), GIF_OK);
        QCOMPARE(gif->ImageCount, 1);
        QVERIFY(!gif->SavedImages[0].ImageDesc.Interlace);
        GraphicsControlBlock control{};
        // Set beforehand because giflib leaves the block untouched when the frame carries none.
        // The result is then -1, the same value the cases use for no transparency.
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, 0, &control);
        const int transparent = control.TransparentColor;
        DGifCloseFile(gif, &error);
        QCOMPARE(transparent, c.transparent);
    }
}

void TestImageCut::refused_boxes_write_nothing_data()
{
    QTest::addColumn<QRect>("box");
    QTest::newRow("0x0") << QRect(0, 0, 0, 0);
    QTest::newRow("zero width") << QRect(2, 2, 0, 5);
    // A rectangle with a negative side must be refused as it is, not turned round into a valid
    // one.
    QTest::newRow("negative width") << QRect(10, 0, -4, 5);
    QTest::newRow("negative height") << QRect(0, 10, 5, -1);
    // Both sides are positive, but together they ask for 400 million pixels.
    QTest::newRow("above the size limit") << QRect(0, 0, 20000, 20000);
}

void TestImageCut::refused_boxes_write_nothing()
{
    QFETCH(QRect, box);
    const QString source = m_dir->filePath(QStringLiteral("s.png"));
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(source));
    const QString output = m_dir->filePath(QStringLiteral("s_cropped.png"));

    QVERIFY_THROWS_EXCEPTION(ImageError, cut_image(source, box, output));
    QVERIFY(!QFileInfo::exists(output));
    // Looks at the whole folder, so a partly written file left under some other name would show up
    // too.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("s.png")});
}

QTEST_GUILESS_MAIN(TestImageCut)
#include "tst_image_cut.moc"
