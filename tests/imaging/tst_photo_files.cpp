// Photos as cameras and phones make them, through the three ways a picture leaves the image
// pages: the Image Effect Test (always PNG), its batch (the source's format) and the Cropper's
// cut. Each output is read by another program's reader (Qt's, libtiff's) and compared with
// the source as that reader sees it: upright with no orientation tag left, the colour profile
// kept, and, for the cut, the source's mode.

#include "imaging/image_cut.h"
#include "imaging/image_effects.h"
#include "imaging/image_io.h"
#include "support/photo_fixtures.h"
#include "support/pictures.h"

#include <QColorSpace>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

#include <tiffio.h>

#include <cstdlib>
#include <functional>
#include <memory>

using namespace kvs;

namespace {

// Three data-driven tests share one pattern: write a source picture into a temporary folder, run
// it through apply_effects or cut_image, then read the files back with readers that don't belong
// to the code under test. The _data slots fill the tables, and the slot of the same name runs once
// for each row. The helpers here measure pixel differences, so lossy formats can be given a
// tolerance, and tag pictures with a colour space. The mode test goes further and keeps functions
// in its table: one writes the source, the other judges the output.
int _distance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                     std::abs(qAlpha(a) - qAlpha(b))});
}

// The largest channel difference between two pictures of one size.
int _max_difference(const QImage& a, const QImage& b)
{
    // The loops follow the size of a, so b must be at least as large. An empty a gives 0, which is
    // why a size check belongs before this call where the size is in question.
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            worst = std::max(worst, _distance(a.pixel(x, y), b.pixel(x, y)));
        }
    }
    return worst;
}

// The image comes by value, so the caller's picture stays untagged. setColorSpace only attaches
// the space and leaves the pixel values alone; convertToColorSpace would rewrite them.
QImage _with_space(QImage image, QColorSpace::NamedColorSpace space)
{
    image.setColorSpace(QColorSpace(space));
    return image;
}

} // namespace

// Qt Test finds the private slots by name: X_data supplies the rows for X, and init runs before
// each row. Renaming one half of a pair cuts the test off from its table.
class TestPhotoFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void pictures_come_out_upright_data();
    void pictures_come_out_upright();
    void colour_profiles_are_kept_data();
    void colour_profiles_are_kept();
    void cut_keeps_the_mode_data();
    void cut_keeps_the_mode();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // Deletes the folder and its contents when it is replaced or destroyed, so no output outlives
    // its row.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Gives every row a new, empty folder. Rows reuse names such as EFFECT-TEST.png, and a file left
// by an earlier row could otherwise pass for the output of this one. A failure here keeps the row
// from running.
void TestPhotoFiles::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestPhotoFiles::pictures_come_out_upright_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<bool>("big_endian");
    QTest::addColumn<QString>("upright");
    // The quadrants as Pillow's exif_transpose shows a 48x32 picture stored "RG/BW".
    const char* const UPRIGHT[] = {"RG/BW", "GR/WB", "WB/GR", "BW/RG", "RB/GW", "BR/WG", "WG/BR", "GW/RB"};
    // 24 rows, with orientation n taking entry n - 1. For orientation 6, stored "RG/BW" is turned
    // clockwise: the left column read from the bottom becomes the top row, B then R, and the right
    // column becomes W then G, giving "BR/WG".
    for (const char* suffix : {"jpg", "png", "tif"}) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            QTest::addRow("%s orientation %d", suffix, orientation)
                << QString::fromLatin1(suffix) << orientation << false << QString::fromLatin1(UPRIGHT[orientation - 1]);
        }
    }
    // EXIF numbers may be stored in either byte order. Orientations 6 and 8 are opposite quarter
    // turns, so a turn in the wrong direction shows up in the quadrants.
    QTest::newRow("jpg orientation 6, big-endian EXIF")
        << QStringLiteral("jpg") << 6 << true << QStringLiteral("BR/WG");
    QTest::newRow("png orientation 8, big-endian EXIF")
        << QStringLiteral("png") << 8 << true << QStringLiteral("GW/RB");
}

void TestPhotoFiles::pictures_come_out_upright()
{
    QFETCH(QString, suffix);
    QFETCH(int, orientation);
    QFETCH(bool, big_endian);
    QFETCH(QString, upright);
    const QString source = path(QStringLiteral("phone.") + suffix);
    const QImage stored = test::quadrants(48, 32);
    // A TIFF carries its orientation in a tag of its own, so it is written with the picture. JPEG
    // and PNG are saved plain first and get the EXIF block afterwards, because insert_exif works
    // on an existing file.
    if (suffix == u"tif") {
        test::write_tiff(source,
                         {.width = 48, .height = 32, .orientation = orientation, .sample = [&](int x, int y, int s) {
                              const QRgb p = stored.pixel(x, y);
                              // Samples 0, 1 and 2 of a pixel are its red, green and blue.
                              return std::uint16_t(s == 0 ? qRed(p) : s == 1 ? qGreen(p) : qBlue(p));
                          }});
    } else {
        QVERIFY(stored.save(source, nullptr, 95));
        test::insert_exif(source, test::exif_block(orientation, big_endian));
    }
    // A failed Qt Test check inside a helper returns from that helper only. Without this test the
    // row would go on with a broken source and report misleading errors.
    if (QTest::currentTestFailed()) {
        return;
    }
    if (suffix != u"png") { // Qt reads no PNG orientation: the fixture is checked where it can be
        QCOMPARE(test::stored_orientation(source), orientation);
    }
    // Orientations 5 to 8 swap the axes, so 48x32 as stored becomes 32x48 upright; 1 to 4 keep the
    // size.
    const bool turned = orientation >= 5;
    const QSize upright_size = turned ? QSize(32, 48) : QSize(48, 32);

    // What the canvas and the preview show.
    const QImage read = read_image(source);
    QCOMPARE(read.size(), upright_size);
    QCOMPARE(test::quadrant_colours(read), upright);

    // Test, batch and a cut of the upright right half.
    const QString test_output = path(QStringLiteral("EFFECT-TEST.png"));
    // Nothing in this test creates the "Effect applied" folder, so apply_effects has to do it for
    // the output to be there to read.
    const QString batch_output = path(QStringLiteral("Effect applied/phone.") + suffix);
    const QString cut_output = path(QStringLiteral("phone_cropped.") + suffix);
    apply_effects(source, test_output);
    apply_effects(source, batch_output);
    // The rectangle is in upright coordinates, not stored ones. For orientation 6 it is (16, 0,
    // 16, 48), which would not even fit the stored 48x32 picture.
    const QRect right_half(upright_size.width() / 2, 0, upright_size.width() / 2, upright_size.height());
    cut_image(source, right_half, cut_output);

    for (const QString& output : {test_output, batch_output}) {
        // The tag and the pixels are checked together. Upright pixels with the old tag left in
        // would be turned a second time by a viewer that honours it.
        QCOMPARE(test::stored_orientation(output), 1);
        const QImage shown = test::qt_read(output);
        QCOMPARE(shown.size(), upright_size);
        QCOMPARE(test::quadrant_colours(shown), upright);
    }
    QCOMPARE(test::stored_orientation(cut_output), 1);
    const QImage cut = test::qt_read(cut_output);
    QCOMPARE(cut.size(), right_half.size());
    // Left and right halves of the cut are the right-hand quadrants of the upright picture.
    const QString expected_cut = QString(upright.at(1)) + upright.at(1) + u'/' + upright.at(4) + upright.at(4);
    QCOMPARE(test::quadrant_colours(cut), expected_cut);
}

void TestPhotoFiles::colour_profiles_are_kept_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("space");
    QTest::addColumn<int>("tolerance");
    // JPEG loses a little each time it is saved, hence its tolerance of 12; the other formats must
    // match exactly. Only the first entry names std::pair, which fixes the element type for the
    // bare braces after it.
    for (const auto& [suffix, tolerance] : {std::pair{"jpg", 12}, {"png", 0}, {"tif", 0}, {"bmp", 0}}) {
        QTest::addRow("%s sRGB", suffix) << QString::fromLatin1(suffix) << int(QColorSpace::SRgb) << tolerance;
        QTest::addRow("%s Adobe RGB", suffix) << QString::fromLatin1(suffix) << int(QColorSpace::AdobeRgb) << tolerance;
    }
}

void TestPhotoFiles::colour_profiles_are_kept()
{
    QFETCH(QString, suffix);
    QFETCH(int, space);
    QFETCH(int, tolerance);
    const auto named = QColorSpace::NamedColorSpace(space);
    const QByteArray icc = QColorSpace(named).iccProfile();
    // With an empty expected profile, an output that lost its profile would compare equal.
    QVERIFY(!icc.isEmpty());
    const QString source = path(QStringLiteral("photo.") + suffix);
    QImage picture(16, 12, QImage::Format_RGB32);
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Green runs from 60 to 104 down the picture and blue from 40 to 100 across it. Each
            // step to a neighbour changes a channel by 4, so in the lossless formats a cut taken
            // one pixel off is noticed, while the slope stays gentle enough for JPEG.
            picture.setPixel(x, y, qRgb(200, 60 + 4 * y, 40 + 4 * x));
        }
    }
    if (suffix == u"bmp") {
        test::write_rgba_bmp(source, picture, icc);
    } else {
        QVERIFY(_with_space(picture, named).save(source, nullptr, 95));
    }
    if (QTest::currentTestFailed()) {
        return;
    }

    // BMP profiles are fetched by the fixture's own reader, the rest through the colour space Qt
    // attaches to the image.
    const auto profile_of = [](const QString& file) {
        if (QFileInfo(file).suffix() == u"bmp") {
            return test::bmp_profile(file);
        }
        return test::qt_read(file).colorSpace().iccProfile();
    };
    // Checks the fixture first, so that a profile missing from the source isn't blamed on the code
    // under test.
    QCOMPARE(profile_of(source), icc);

    const QString test_output = path(QStringLiteral("EFFECT-TEST.png"));
    const QString batch_output = path(QStringLiteral("Effect applied/photo.") + suffix);
    const QString cut_output = path(QStringLiteral("photo_cropped.") + suffix);
    apply_effects(source, test_output);
    apply_effects(source, batch_output);
    cut_image(source, QRect(4, 2, 8, 6), cut_output);

    // The profile goes along and the stored values stay: no conversion between spaces.
    const QImage before = test::qt_read(source).convertToFormat(QImage::Format_RGB32);
    for (const QString& output : {test_output, batch_output}) {
        QCOMPARE(profile_of(output), icc);
        const QImage after = test::qt_read(output).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(after.size(), before.size());
        QVERIFY2(_max_difference(after, before) <= tolerance, qPrintable(output));
    }
    QCOMPARE(profile_of(cut_output), icc);
    const QImage cut = test::qt_read(cut_output).convertToFormat(QImage::Format_RGB32);
    QVERIFY(_max_difference(cut, before.copy(4, 2, 8, 6)) <= tolerance);
}

// The rows outlive this function, so the lambdas stored in them must capture locals such as box by
// value; a reference would dangle by the time the test runs. Each lambda is wrapped in
// std::function because the type put into a row must match its column exactly.
void TestPhotoFiles::cut_keeps_the_mode_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<std::function<void(const QString&)>>("make");
    QTest::addColumn<bool>("cmyk");
    // The output as another program reads it, against the source read the same way.
    QTest::addColumn<std::function<void(const QString&, const QString&)>>("check");

    // Must stay equal to the rectangle that cut_keeps_the_mode passes to cut_image. In a 6x5
    // picture it covers columns 1 to 4 and rows 1 to 3.
    const QRect box(1, 1, 4, 3);
    const auto tiff_of = [](int bits, int extra) {
        return [=](const QString& file) {
            test::write_tiff(file,
                             {.width = 6,
                              .height = 5,
                              .bits = bits,
                              .samples = 4,
                              .extra = extra,
                              .sample = [=](int x, int y, int s) {
                                  // Multiplying by 257 stretches 8 bits over the full 16-bit
                                  // range: 255 * 257 = 65535. The cap at 255 below keeps the
                                  // product within uint16_t.
                                  const int scale = bits == 16 ? 257 : 1;
                                  // Alpha 0 on the left column: the colour under it is kept.
                                  const int value = s == 3 ? (x == 0 ? 0 : 40 * x + 35) : 20 + 30 * s + 10 * y;
                                  return std::uint16_t(std::min(255, value) * scale);
                              }});
        };
    };
    // Compares the samples as stored, so no reader's conversion can hide a change. The extra field
    // tells straight alpha from associated alpha, which the numbers alone would not.
    const auto same_tiff_samples = [=](const QString& source, const QString& output) {
        const test::TiffContent before = test::read_tiff(source);
        const test::TiffContent after = test::read_tiff(output);
        QCOMPARE(after.photometric, before.photometric);
        QCOMPARE(after.bits, before.bits);
        QCOMPARE(after.samples, before.samples);
        QCOMPARE(after.extra, before.extra);
        QCOMPARE(after.width, box.width());
        for (int y = 0; y < box.height(); ++y) {
            for (int x = 0; x < box.width(); ++x) {
                for (int s = 0; s < before.samples; ++s) {
                    // Samples lie interleaved, row after row. Output pixel (0, 0) is source pixel
                    // (1, 1): with a width of 6 and 4 samples, its first value is at (1 * 6 + 1) *
                    // 4 = 28.
                    QCOMPARE(after.values.at((y * after.width + x) * after.samples + s),
                             before.values.at(((y + box.y()) * before.width + x + box.x()) * before.samples + s));
                }
            }
        }
    };
    // The format is compared before the conversion to ARGB32, which would wipe out the difference
    // between straight and premultiplied alpha.
    const auto same_pixels_as_qt_reads = [=](QImage::Format format) {
        return [=](const QString& source, const QString& output) {
            const QImage before = test::qt_read(source);
            const QImage after = test::qt_read(output);
            QCOMPARE(after.format(), format);
            QCOMPARE(after.size(), box.size());
            QCOMPARE(after.convertToFormat(QImage::Format_ARGB32),
                     before.copy(box).convertToFormat(QImage::Format_ARGB32));
        };
    };

    QTest::newRow("straight alpha TIFF, 8 bits")
        << QStringLiteral("s.tif") << std::function<void(const QString&)>(tiff_of(8, EXTRASAMPLE_UNASSALPHA)) << false
        << std::function<void(const QString&, const QString&)>(same_tiff_samples);
    QTest::newRow("straight alpha TIFF, 16 bits")
        << QStringLiteral("s16.tif") << std::function<void(const QString&)>(tiff_of(16, EXTRASAMPLE_UNASSALPHA))
        << false << std::function<void(const QString&, const QString&)>(same_tiff_samples);
    QTest::newRow("associated alpha TIFF")
        << QStringLiteral("a.tif") << std::function<void(const QString&)>([](const QString& file) {
               test::write_tiff(file,
                                {.width = 6,
                                 .height = 5,
                                 .samples = 4,
                                 .extra = EXTRASAMPLE_ASSOCALPHA,
                                 .sample = [](int x, int, int s) { return std::uint16_t(s == 3 ? 255 : 40 * x); }});
           })
        << false
        << std::function<void(const QString&, const QString&)>([=](const QString& source, const QString& output) {
               QCOMPARE(test::read_tiff(output).extra, int(EXTRASAMPLE_ASSOCALPHA));
               same_pixels_as_qt_reads(QImage::Format_ARGB32_Premultiplied)(source, output);
           });
    QTest::newRow("RGBA BMP") << QStringLiteral(
        "a.bmp") << std::function<void(const QString&)>([](const QString& file) {
        QImage image(6, 5, QImage::Format_ARGB32);
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 6; ++x) {
                // Column 1 is transparent but has colour, and it is the first column of the cut.
                // ARGB32 images compare by their raw bits, so losing the colour under alpha 0
                // fails the row.
                image.setPixel(x, y, qRgba(30 * x, 40 * y, 200, x == 1 ? 0 : 50 * y));
            }
        }
        test::write_rgba_bmp(file, image);
    }) << false << std::function<void(const QString&, const QString&)>(same_pixels_as_qt_reads(QImage::Format_ARGB32));
    QTest::newRow("grey JPEG") << QStringLiteral("g.jpg")
                               << std::function<void(const QString&)>([](const QString& file) {
                                      QImage image(6, 5, QImage::Format_Grayscale8);
                                      image.fill(128);
                                      QVERIFY(image.save(file, nullptr, 95));
                                  })
                               << false
                               << std::function<void(const QString&, const QString&)>(
                                      [=](const QString& source, const QString& output) {
                                          const QImage after = test::qt_read(output);
                                          QCOMPARE(after.format(), QImage::Format_Grayscale8);
                                          // The flat grey leaves JPEG little to distort, so a
                                          // difference of 2 is enough room for the second
                                          // compression.
                                          QVERIFY(_max_difference(after, test::qt_read(source).copy(box)) <= 2);
                                      });
    QTest::newRow("16-bit PNG") << QStringLiteral(
        "d.png") << std::function<void(const QString&)>([](const QString& file) {
        QImage image(6, 5, QImage::Format_RGBA64);
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 6; ++x) {
                image.setPixelColor(x, y,
                                    QColor::fromRgba64(QRgba64::fromRgba64(1000 * x + 7, 3000 * y + 1, 65535, 40000)));
            }
        }
        QVERIFY(image.save(file));
    }) << false
                                << std::function<void(const QString&, const QString&)>(
                                       [=](const QString& source, const QString& output) {
                                           const QImage before = test::qt_read(source);
                                           const QImage after = test::qt_read(output);
                                           QCOMPARE(after.depth(), 64);
                                           QCOMPARE(after.convertToFormat(QImage::Format_RGBA64),
                                                    before.copy(box).convertToFormat(QImage::Format_RGBA64));
                                       });
    const auto grey_alpha = [](int bits) {
        return [=](const QString& file) {
            test::write_grey_alpha_png(file, 6, 5, bits, [=](int x, int y, int s) {
                const int value = s == 0 ? 30 * x + 20 * y : (x == 2 ? 0 : 40 * y + 50); // grey under alpha 0 too
                // Adding x makes the low byte differ from the high one. Grey at (3, 1) is 110 *
                // 257 + 3 = 28273, and going through 8 bits would return 28270.
                return std::uint16_t(bits == 16 ? value * 257 + x : value);
            });
        };
    };
    const auto same_grey_alpha = [=](const QString& source, const QString& output) {
        // QImage has no format for grey with alpha, so Qt's view can't show whether the file
        // became RGBA; the mode is taken from the PNG itself.
        QCOMPARE(test::png_mode(output), test::png_mode(source));
        const QImage before = test::qt_read(source);
        const QImage after = test::qt_read(output);
        QCOMPARE(after.size(), box.size());
        QCOMPARE(after.convertToFormat(QImage::Format_RGBA64), before.copy(box).convertToFormat(QImage::Format_RGBA64));
    };
    const auto grey_alpha_tiff = [](int bits, int extra) {
        return [=](const QString& file) {
            test::write_tiff(file,
                             {.width = 6,
                              .height = 5,
                              .bits = bits,
                              .photometric = PHOTOMETRIC_MINISBLACK,
                              .samples = 2,
                              .extra = extra,
                              .sample = [=](int x, int y, int s) {
                                  const int alpha = x == 2 ? 0 : 40 * y + 50; // grey under alpha 0 too
                                  // Associated grey is already multiplied by its alpha and must
                                  // not exceed it. As x is at most 5, alpha * x / 6 stays below or
                                  // at alpha: at (3, 1) it is 90 * 3 / 6 = 45.
                                  const int grey = extra == EXTRASAMPLE_ASSOCALPHA ? alpha * x / 6 : 30 * x + 20 * y;
                                  const int value = s == 0 ? grey : alpha;
                                  return std::uint16_t(bits == 16 ? value * 257 + (s == 0 ? 0 : x) : value);
                              }});
        };
    };
    QTest::newRow("grey and alpha TIFF, straight, 8 bits")
        << QStringLiteral("la.tif") << std::function<void(const QString&)>(grey_alpha_tiff(8, EXTRASAMPLE_UNASSALPHA))
        << false << std::function<void(const QString&, const QString&)>(same_tiff_samples);
    QTest::newRow("grey and alpha TIFF, straight, 16 bits")
        << QStringLiteral("la16.tif")
        << std::function<void(const QString&)>(grey_alpha_tiff(16, EXTRASAMPLE_UNASSALPHA)) << false
        << std::function<void(const QString&, const QString&)>(same_tiff_samples);
    // Compared by stored samples, so dividing by alpha and multiplying again on the way would show
    // as rounding errors.
    QTest::newRow("grey and alpha TIFF, associated")
        << QStringLiteral("pa.tif") << std::function<void(const QString&)>(grey_alpha_tiff(8, EXTRASAMPLE_ASSOCALPHA))
        << false << std::function<void(const QString&, const QString&)>(same_tiff_samples);
    QTest::newRow("grey and alpha PNG, 8 bits")
        << QStringLiteral("la.png") << std::function<void(const QString&)>(grey_alpha(8)) << false
        << std::function<void(const QString&, const QString&)>(same_grey_alpha);
    QTest::newRow("grey and alpha PNG, 16 bits")
        << QStringLiteral("la16.png") << std::function<void(const QString&)>(grey_alpha(16)) << false
        << std::function<void(const QString&, const QString&)>(same_grey_alpha);
    // One bit a pixel, turned upright: the bits stay bits. The stored picture is an L of black
    // (left column and top row) on white.
    const auto ell = [](int x, int y) { return x == 0 || y == 0; };
    // The caller says how to get the source upright, since the two formats need different means.
    // Pixels are compared as RGB32 because bit 0 may stand for black in one file and white in
    // another.
    const auto one_bit_as = [=](const std::function<QImage(const QString&)>& upright) {
        return [=](const QString& source, const QString& output) {
            const QImage after = test::qt_read(output);
            QCOMPARE(after.format(), QImage::Format_Mono);
            QCOMPARE(after.size(), box.size());
            QCOMPARE(after.convertToFormat(QImage::Format_RGB32),
                     upright(source).copy(box).convertToFormat(QImage::Format_RGB32));
        };
    };
    QTest::newRow("1-bit PNG mirrored (orientation 2)")
        << QStringLiteral("m.png") << std::function<void(const QString&)>([=](const QString& file) {
               QImage image(6, 5, QImage::Format_Mono);
               image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
               for (int y = 0; y < 5; ++y) {
                   for (int x = 0; x < 6; ++x) {
                       // In a Mono image setPixel takes an index into the colour table, not a
                       // colour: 0 is black here and 1 is white.
                       image.setPixel(x, y, ell(x, y) ? 0 : 1);
                   }
               }
               QVERIFY(image.save(file));
               test::insert_exif(file, test::exif_block(2));
           })
        << false
        << std::function<void(const QString&, const QString&)>([=](const QString& source, const QString& output) {
               QCOMPARE(test::png_mode(output), test::png_mode(source));
               // Orientation 2 is a left-right mirror. It is applied by hand because Qt doesn't do
               // it for a PNG.
               one_bit_as([](const QString& file) { return test::qt_read(file).mirrored(true, false); })(source,
                                                                                                         output);
           });
    QTest::newRow("1-bit TIFF turned a quarter (orientation 6)")
        << QStringLiteral("m.tif") << std::function<void(const QString&)>([=](const QString& file) {
               // Stored 5 wide and 6 high, so the quarter turn gives the 6x5 picture that the box
               // is meant for. With MINISWHITE a 1 is black, the reverse of the PNG row above.
               test::write_tiff(file,
                                {.width = 5,
                                 .height = 6,
                                 .bits = 1,
                                 .photometric = PHOTOMETRIC_MINISWHITE,
                                 .samples = 1,
                                 .orientation = 6,
                                 .sample = [=](int x, int y, int) { return std::uint16_t(ell(x, y) ? 1 : 0); }});
           })
        << false << std::function<void(const QString&, const QString&)>(one_bit_as([](const QString& file) {
               QImageReader reader(file);
               reader.setAutoTransform(true);
               return reader.read();
           }));
    // CMYK is the one mode that changes, to plain RGB. The alpha check catches a fourth ink taken
    // for transparency, and the colours may differ by 3 from Qt's own conversion of the source.
    const auto rgb_of_cmyk = [=](const QString& source, const QString& output) {
        const QImage after = test::qt_read(output);
        QVERIFY(!after.hasAlphaChannel());
        QVERIFY(!after.isGrayscale());
        QCOMPARE(after.size(), box.size());
        QVERIFY(_max_difference(after.convertToFormat(QImage::Format_RGB32),
                                test::qt_read(source).copy(box).convertToFormat(QImage::Format_RGB32))
                <= 3);
    };
    QTest::newRow("CMYK JPEG") << QStringLiteral("c.jpg")
                               << std::function<void(const QString&)>([](const QString& file) {
                                      const uchar ink[4] = {200, 120, 60, 230};
                                      test::write_cmyk_jpeg(file, 6, 5, ink);
                                  })
                               << true << std::function<void(const QString&, const QString&)>(rgb_of_cmyk);
    QTest::newRow("CMYK TIFF") << QStringLiteral(
        "c.tif") << std::function<void(const QString&)>([](const QString& file) {
        test::write_tiff(file,
                         {.width = 6,
                          .height = 5,
                          .photometric = PHOTOMETRIC_SEPARATED,
                          .samples = 4,
                          .sample = [](int x, int, int s) { return std::uint16_t(s == 3 ? 30 : 40 * x + 10 * s); }});
    }) << true
                               << std::function<void(const QString&, const QString&)>(
                                      [=](const QString& source, const QString& output) {
                                          const test::TiffContent after = test::read_tiff(output);
                                          QCOMPARE(after.photometric, int(PHOTOMETRIC_RGB));
                                          QCOMPARE(after.extra, -1);
                                          rgb_of_cmyk(source, output);
                                      });
}

void TestPhotoFiles::cut_keeps_the_mode()
{
    QFETCH(QString, name);
    QFETCH(std::function<void(const QString&)>, make);
    QFETCH(bool, cmyk);
    QFETCH(std::function<void(const QString&, const QString&)>, check);
    // The row's file name picks the format, and the output below keeps the same suffix, so source
    // and cut are of one type.
    const QString source = path(name);
    make(source);
    if (QTest::currentTestFailed()) {
        return;
    }
    const QFileInfo info(source);
    const QString output = path(info.completeBaseName() + QStringLiteral("_cropped.") + info.suffix());
    const PictureNotes notes = cut_image(source, QRect(1, 1, 4, 3), output);
    // The note must be set for the CMYK rows and clear for all the others, so a false alarm fails
    // as well.
    QCOMPARE(notes.cmyk, cmyk);
    // The checks return nothing; Qt Test records a failure inside them against the current row.
    check(source, output);
}

// Runs on QCoreApplication, so the test needs no display. The moc file is included because the
// Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPhotoFiles)
#include "tst_photo_files.moc"
