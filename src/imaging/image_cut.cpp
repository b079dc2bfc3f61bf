/*
 * Cuts a box out of a picture file and writes it in a pixel form close to the stored one.
 * cut_image runs the whole path: read_stored_picture decodes, cut_box copies the box, and
 * write_image_keeping_format picks a writer by the file name. The StoredPicture passed along
 * carries the image, the notes that keep grey with alpha, and the palette index to use for black.
 * GIFs with a colour map are read through giflib rather than Qt, so their palette indexes survive.
 */
#include "imaging/image_cut.h"

#include "core/picture_limits.h"
#include "imaging/image_file.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QSaveFile>
#include <QSize>

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace kvs {

namespace {


// The GIF's screen, the first frame's extent where the header gives none.
QSize _gif_screen_size(const GifFileType& gif)
{
    if (gif.SWidth > 0 && gif.SHeight > 0) {
        return QSize(gif.SWidth, gif.SHeight);
    }
    return QSize(gif.Image.Left + gif.Image.Width, gif.Image.Top + gif.Image.Height);
}

// The screen as Qt shows it around a smaller first frame, with the frame's colours: the
// transparent colour when there is one, else the background colour.
QImage _gif_screen(const GifFileType& gif, const ColorMapObject& map, int transparent, QSize size, const QString& path)
{
    const int count = std::clamp(map.ColorCount, 0, 256);
    QList<QRgb> table(count);
    for (int i = 0; i < count; ++i) {
        const GifColorType& colour = map.Colors[i];
        table[i] = qRgba(colour.Red, colour.Green, colour.Blue, i == transparent ? 0 : 255);
    }
    QImage screen(size, QImage::Format_Indexed8);
    if (screen.isNull()) {
        image_file::raise_read(path, QStringLiteral("Out of memory"));
    }
    screen.setColorTable(table);
    // An index outside the table is not used: with 4 colours, a transparent index of 7 is passed
    // over, and a background of 9 becomes entry 0.
    int around = transparent >= 0 && transparent < count ? transparent : gif.SBackGroundColor;
    if (around < 0 || around >= count) {
        around = 0;
    }
    screen.fill(uint(around));
    return screen;
}

// The first frame's rows, in picture order (an interlaced frame stores them in four passes).
std::vector<GifPixelType> _gif_frame_pixels(image_file::GifFirstFrame& reader)
{
    const GifImageDesc& frame = reader.gif()->Image;
    const int width = frame.Width;
    const int height = frame.Height;
    std::vector<GifPixelType> pixels(std::size_t(width) * std::size_t(height));
    const auto read_row = [&](int y) { reader.read_line(pixels.data() + std::size_t(y) * std::size_t(width), width); };
    if (frame.Interlace) {
        // For 10 rows the passes fill 0 8, then 4, then 2 6, then 1 3 5 7 9. Rows can only be
        // decoded in stored order, so the loops change where each one lands.
        static constexpr int START[] = {0, 4, 2, 1};
        static constexpr int STEP[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
            for (int y = START[pass]; y < height; y += STEP[pass]) {
                read_row(y);
            }
        }
    } else {
        for (int y = 0; y < height; ++y) {
            read_row(y);
        }
    }
    return pixels;
}

// The frame's pixels put on the screen at its place, cut to the screen.
void _place_frame(const GifImageDesc& frame, const std::vector<GifPixelType>& pixels, QImage& screen)
{
    const int width = frame.Width;
    // The visible columns run from x0 up to but not including x1: a frame 10 wide at Left 6 on a
    // screen 12 wide copies 6 pixels, columns 6 to 11. Without overlap x0 is not below x1 and
    // nothing is copied.
    const int x0 = std::max(0, frame.Left);
    const int x1 = std::min(screen.width(), frame.Left + width);
    for (int y = 0; y < frame.Height && x0 < x1; ++y) {
        const int sy = frame.Top + y;
        if (sy < 0 || sy >= screen.height()) {
            continue;
        }
        std::memcpy(screen.scanLine(sy) + x0, pixels.data() + std::size_t(y) * std::size_t(width) + (x0 - frame.Left),
                    std::size_t(x1 - x0));
    }
}

// The first frame of a GIF on its screen, as Indexed8 with the frame's colours; nothing when
// the file has no colour map at all (Qt's reader then supplies its own colours).
std::optional<QImage> _read_gif(const QString& path)
{
    image_file::GifFirstFrame reader(image_file::FileBytes(path).bytes(), path);
    const GifFileType& gif = *reader.gif();
    const GifImageDesc& frame = gif.Image;
    const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif.SColorMap;
    if (!map) {
        return std::nullopt;
    }
    const QSize size = _gif_screen_size(gif);
    // Both sizes are checked before their buffers are allocated, since a tiny file can claim huge
    // ones. The frame needs its own check because it may be larger than the screen; an empty frame
    // leaves just the filled screen.
    image_file::check_read_size(size.width(), size.height(), path);
    if (frame.Width > 0 && frame.Height > 0) {
        image_file::check_read_size(frame.Width, frame.Height, path);
    }
    QImage screen = _gif_screen(gif, *map, reader.transparent(), size, path);
    if (frame.Width > 0 && frame.Height > 0) {
        _place_frame(frame, _gif_frame_pixels(reader), screen);
    }
    return screen;
}

bool _is_gif(const QByteArray& head)
{
    return head.startsWith("GIF87a") || head.startsWith("GIF89a");
}

// A PNG whose header says grey (colour type 0), whatever form Qt gives it.
bool _is_grey_png(const QByteArray& head)
{
    static const QByteArray SIGNATURE("\x89PNG\r\n\x1a\n", 8);
    // The signature takes 8 bytes, the chunk length 4 and the name IHDR 4; after 4 bytes each of
    // width and height and one of bit depth, the colour type is byte 25.
    return head.size() >= 26 && head.startsWith(SIGNATURE) && head.mid(12, 4) == "IHDR" && head.at(25) == 0;
}

void _check_box(const QRect& box)
{
    // picture_size_problem rejects sides of zero or less as well as too many pixels, so an empty
    // box ends here too.
    if (const std::optional<QString> problem = picture_size_problem(box.width(), box.height())) {
        throw ImageError(QStringLiteral("Cannot cut the box: %1").arg(*problem));
    }
}

void _fill_span(QImage& image, int y, int x0, int x1, uint value)
{
    if (x0 >= x1) {
        return;
    }
    if (image.format() == QImage::Format_Indexed8) {
        std::memset(image.scanLine(y) + x0, int(value), std::size_t(x1 - x0));
        return;
    }
    // The mono formats pack eight pixels into a byte, so a span cannot be set bytewise; setPixel
    // takes the palette index and finds the bit.
    for (int x = x0; x < x1; ++x) {
        image.setPixel(x, y, value);
    }
}

void _write_indexed_gif(const QImage& image, QSaveFile& file, const QString& path)
{
    const int width = image.width();
    const int height = image.height();
    if (width > 0xFFFF || height > 0xFFFF) {
        image_file::raise_write(path, image_file::gif_error_text(E_GIF_ERR_DATA_TOO_BIG));
    }

    const QList<QRgb> table = image.colorTable();
    int used = std::max<int>(2, int(table.size()));
    for (int y = 0; y < height; ++y) {
        const uchar* line = image.constScanLine(y);
        // A pixel may hold an index beyond the table; counting it keeps every index inside the
        // written map.
        used = std::max(used, int(*std::max_element(line, line + width)) + 1);
    }
    // GIF colour maps hold a power of two entries: a table of 5 colours with a highest pixel index
    // of 9 needs 10, so 16 are written and entries 5 to 15 stay black.
    int size = 2;
    while (size < used) {
        size *= 2;
    }
    std::vector<GifColorType> colours(std::size_t(size), GifColorType{0, 0, 0});
    int transparent = NO_TRANSPARENT_COLOR;
    for (int i = 0; i < int(table.size()); ++i) {
        colours[i] =
            GifColorType{GifByteType(qRed(table[i])), GifByteType(qGreen(table[i])), GifByteType(qBlue(table[i]))};
        // GIF marks a single index as transparent, so the first fully transparent entry is taken;
        // partial alpha in a table is not kept.
        if (transparent == NO_TRANSPARENT_COLOR && qAlpha(table[i]) == 0) {
            transparent = i;
        }
    }
    std::unique_ptr<ColorMapObject, decltype(&GifFreeMapObject)> map(GifMakeMapObject(size, colours.data()),
                                                                     &GifFreeMapObject);
    if (!map) {
        image_file::raise_write(path, image_file::gif_error_text(E_GIF_ERR_NOT_ENOUGH_MEM));
    }

    std::vector<GifPixelType> row(static_cast<std::size_t>(width));
    image_file::write_gif_frame(file, path, *map, width, height, transparent, [&](int y) {
        // giflib takes a writable row.
        std::memcpy(row.data(), image.constScanLine(y), row.size());
        return row.data();
    });
}

// The picture as Indexed8 with its own colours, when it has a palette or is grey.
std::optional<QImage> _as_indexed(const QImage& image)
{
    // No value means a format that is neither palette nor 8-bit grey; a null image means memory
    // ran out. The caller tells them apart: the first goes to write_image, the second raises.
    switch (image.format()) {
    case QImage::Format_Indexed8:
        return image;
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        return image.convertToFormat(QImage::Format_Indexed8);
    case QImage::Format_Grayscale8: {
        QImage indexed(image.size(), QImage::Format_Indexed8);
        if (indexed.isNull()) {
            return QImage();
        }
        // Entry i is grey level i, so the grey bytes serve as indexes unchanged and can be copied
        // row by row.
        QList<QRgb> greys(256);
        for (int i = 0; i < 256; ++i) {
            greys[i] = qRgb(i, i, i);
        }
        indexed.setColorTable(greys);
        for (int y = 0; y < image.height(); ++y) {
            std::memcpy(indexed.scanLine(y), image.constScanLine(y), std::size_t(image.width()));
        }
        return indexed;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

StoredPicture read_stored_picture(const QString& path)
{
    QByteArray head;
    {
        // 32 bytes reach past the PNG colour type at byte 25. If the file does not open, head
        // stays empty, neither signature matches and read_image deals with the path.
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            head = file.read(32);
        }
    }
    StoredPicture picture;
    if (_is_gif(head)) {
        if (std::optional<QImage> gif = _read_gif(path)) {
            picture.image = std::move(*gif);
            return picture;
        }
    }
    picture.image = read_image(path, &picture.notes);
    const QImage::Format format = picture.image.format();
    const bool palette =
        format == QImage::Format_Mono || format == QImage::Format_MonoLSB || format == QImage::Format_Indexed8;
    // copy() fills what lies outside the picture with pixel value 0, which in a grey palette need
    // not be black: for a table of white, black the loop finds index 1. The mask leaves alpha out
    // of the comparison.
    if (palette && _is_grey_png(head)) {
        const QList<QRgb> table = picture.image.colorTable();
        for (int i = 0; i < int(table.size()); ++i) {
            if ((table[i] & 0xFFFFFFu) == 0) {
                picture.zero_pixel = uint(i);
                break;
            }
        }
    }
    return picture;
}

QImage cut_box(const StoredPicture& picture, const QRect& box)
{
    _check_box(box);
    // Checked before copy(): it hands back the whole picture for an empty box.
    QImage cut = picture.image.copy(box);
    if (cut.isNull()) {
        throw ImageError(QStringLiteral("Cannot cut the picture: out of memory"));
    }
    if (picture.zero_pixel != 0) {
        // The part of the box that the picture covers, in the cut's own coordinates. A 10x5 box
        // starting at x -2 on a 20x5 picture gives columns 2 to 9, so only columns 0 and 1 are
        // refilled.
        const QRect inside = box.intersected(picture.image.rect()).translated(-box.topLeft());
        for (int y = 0; y < cut.height(); ++y) {
            if (inside.isEmpty() || y < inside.top() || y > inside.bottom()) {
                _fill_span(cut, y, 0, cut.width(), picture.zero_pixel);
            } else {
                _fill_span(cut, y, 0, inside.left(), picture.zero_pixel);
                _fill_span(cut, y, inside.right() + 1, cut.width(), picture.zero_pixel);
            }
        }
    }
    return cut;
}

void write_image_keeping_format(const QImage& image, const QString& path, const QString& named_as,
                                const PictureNotes& notes)
{
    // Errors name the file the user will look for, not its temporary name.
    const QString shown = named_as.isEmpty() ? path : named_as;
    // The shown name decides the format, so `path` itself may carry a temporary ending.
    const QByteArray format = image_file::writer_format(shown);
    if (format.isEmpty()) {
        image_file::raise_write(shown, QStringLiteral("Unsupported image format"));
    }
    if (format == "gif") {
        const std::optional<QImage> indexed = _as_indexed(image);
        if (!indexed) {
            write_image(image, path, named_as);
            return;
        }
        if (indexed->isNull()) {
            image_file::raise_write(shown, QStringLiteral("Out of memory"));
        }
        QSaveFile file;
        image_file::open_for_replace(file, path, shown);
        _write_indexed_gif(*indexed, file, shown);
        image_file::commit(file, shown);
        return;
    }
    QSaveFile file;
    image_file::open_for_replace(file, path, shown);
    // The notes come from the caller separately from the image, so both must agree before a
    // grey-with-alpha writer is chosen; otherwise Qt writes the picture.
    if (format == "png" && notes.grey_alpha && image.hasAlphaChannel()) {
        image_file::write_grey_alpha_png(image, file, shown);
        return;
    }
    if (format == "tiff" && notes.grey_alpha && image.hasAlphaChannel()) {
        image_file::write_grey_alpha_tiff(image, file, shown);
        return;
    }
    image_file::write_with_qt(image, format, file, shown);
}

PictureNotes cut_image(const QString& source, const QRect& box, const QString& output, const QString& named_as)
{
    // cut_box checks again, but testing here refuses a bad box before the source is decoded.
    _check_box(box);
    const StoredPicture picture = read_stored_picture(source);
    write_image_keeping_format(cut_box(picture, box), output, named_as, picture.notes);
    return picture.notes;
}

} // namespace kvs
