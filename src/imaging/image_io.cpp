#include "imaging/image_io.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QList>
#include <QRgba64>
#include <QSaveFile>

#include <gif_lib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace kvs {

namespace {

QString _native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// Qt format name of the writer for a suffix; empty when none.
QByteArray _writer_format(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"jpg" || suffix == u"jpeg")
        return "jpeg";
    if (suffix == u"png")
        return "png";
    if (suffix == u"tif" || suffix == u"tiff")
        return "tiff";
    if (suffix == u"bmp")
        return "bmp";
    if (suffix == u"gif")
        return "gif";
    return {};
}

void _make_parent_dirs(const QString& path)
{
    const QString dir = QFileInfo(path).absolutePath();
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(dir.toStdU16String()), error);
    if (error) {
        throw ImageError(QStringLiteral("Cannot create folder \"%1\": %2")
                             .arg(_native(dir), QString::fromStdString(error.message())));
    }
}

[[noreturn]] void _raise_write(const QString& path, const QString& text)
{
    throw ImageError(QStringLiteral("Cannot write picture \"%1\": %2").arg(_native(path), text));
}

void _commit(QSaveFile& file, const QString& path)
{
    if (!file.commit())
        _raise_write(path, file.errorString());
}

int _gif_output(GifFileType* gif, const GifByteType* data, int length)
{
    auto* file = static_cast<QSaveFile*>(gif->UserData);
    return static_cast<int>(file->write(reinterpret_cast<const char*>(data), length));
}

struct GifCloser
{
    void operator()(GifFileType* gif) const { EGifCloseFile(gif, nullptr); }
};

void _write_gif(const QImage& image, QSaveFile& file, const QString& path)
{
    const int width = image.width();
    const int height = image.height();
    if (width > 0xFFFF || height > 0xFFFF)
        _raise_write(path, QString::fromLatin1(GifErrorString(E_GIF_ERR_DATA_TOO_BIG)));

    const std::size_t count = std::size_t(width) * std::size_t(height);
    std::vector<GifByteType> red(count), green(count), blue(count), indices(count);
    for (int y = 0; y < height; ++y) {
        const uchar* line = image.constScanLine(y);
        const std::size_t base = std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x) {
            red[base + x] = line[3 * x];
            green[base + x] = line[3 * x + 1];
            blue[base + x] = line[3 * x + 2];
        }
    }
    GifColorType palette[256];
    std::memset(palette, 0, sizeof(palette));
    int palette_size = 256;
    if (GifQuantizeBuffer(unsigned(width), unsigned(height), &palette_size, red.data(), green.data(),
                          blue.data(), indices.data(), palette)
        != GIF_OK)
        _raise_write(path, QString::fromLatin1(GifErrorString(E_GIF_ERR_NOT_ENOUGH_MEM)));
    red = {};
    green = {};
    blue = {};

    std::unique_ptr<ColorMapObject, decltype(&GifFreeMapObject)> map(GifMakeMapObject(256, palette),
                                                                     &GifFreeMapObject);
    if (!map)
        _raise_write(path, QString::fromLatin1(GifErrorString(E_GIF_ERR_NOT_ENOUGH_MEM)));

    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(EGifOpen(&file, &_gif_output, &error));
    if (!gif)
        _raise_write(path, QString::fromLatin1(GifErrorString(error)));
    auto check = [&](int result) {
        if (result != GIF_OK) {
            const QString device = file.errorString();
            _raise_write(path, QString::fromLatin1(GifErrorString(gif->Error))
                                   + (device.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(device)));
        }
    };
    check(EGifPutScreenDesc(gif.get(), width, height, 8, 0, map.get()));
    check(EGifPutImageDesc(gif.get(), 0, 0, width, height, false, nullptr));
    for (int y = 0; y < height; ++y)
        check(EGifPutLine(gif.get(), indices.data() + std::size_t(y) * std::size_t(width), width));
    GifFileType* raw = gif.release();
    if (EGifCloseFile(raw, &error) != GIF_OK)
        _raise_write(path, QString::fromLatin1(GifErrorString(error)));
}

} // namespace

QImage read_image(const QString& path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        throw ImageError(QStringLiteral("Cannot read picture \"%1\": %2")
                             .arg(_native(path), reader.errorString()));
    }
    return image;
}

QImage to_working_rgb(QImage image)
{
    const QImage::Format format = image.format();
    if (format == QImage::Format_RGB888)
        return image;

    // Straight (not premultiplied) sources are copied channel by channel, alpha left out, so
    // the colour stored under a transparent pixel shows.
    const bool rgb32 = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32;
    const bool rgba8888 = format == QImage::Format_RGBX8888 || format == QImage::Format_RGBA8888;
    const bool rgba64 = format == QImage::Format_RGBX64 || format == QImage::Format_RGBA64;
    const bool indexed = format == QImage::Format_Indexed8;
    if (!rgb32 && !rgba8888 && !rgba64 && !indexed) {
        if (image.hasAlphaChannel())
            image.convertTo(QImage::Format_ARGB32);
        else
            image.convertTo(QImage::Format_RGB888);
        if (image.isNull())
            throw ImageError(QStringLiteral("Cannot convert picture to RGB: out of memory"));
        return to_working_rgb(std::move(image));
    }

    QImage out(image.size(), QImage::Format_RGB888);
    if (out.isNull())
        throw ImageError(QStringLiteral("Cannot convert picture to RGB: out of memory"));
    const int width = image.width();
    const QList<QRgb> table = image.colorTable();
    for (int y = 0; y < image.height(); ++y) {
        uchar* dst = out.scanLine(y);
        if (rgb32) {
            const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < width; ++x) {
                const QRgb p = src[x];
                dst[3 * x] = uchar(p >> 16);
                dst[3 * x + 1] = uchar(p >> 8);
                dst[3 * x + 2] = uchar(p);
            }
        } else if (rgba8888) {
            const uchar* src = image.constScanLine(y);
            for (int x = 0; x < width; ++x) {
                dst[3 * x] = src[4 * x];
                dst[3 * x + 1] = src[4 * x + 1];
                dst[3 * x + 2] = src[4 * x + 2];
            }
        } else if (rgba64) {
            const auto* src = reinterpret_cast<const QRgba64*>(image.constScanLine(y));
            for (int x = 0; x < width; ++x) {
                dst[3 * x] = src[x].red8();
                dst[3 * x + 1] = src[x].green8();
                dst[3 * x + 2] = src[x].blue8();
            }
        } else {
            const uchar* src = image.constScanLine(y);
            for (int x = 0; x < width; ++x) {
                const QRgb p = src[x] < table.size() ? table[src[x]] : 0;
                dst[3 * x] = uchar(qRed(p));
                dst[3 * x + 1] = uchar(qGreen(p));
                dst[3 * x + 2] = uchar(qBlue(p));
            }
        }
    }
    return out;
}

QImage read_working_rgb(const QString& path)
{
    return to_working_rgb(read_image(path));
}

void write_image(const QImage& image, const QString& path)
{
    const QByteArray format = _writer_format(path);
    if (format.isEmpty())
        _raise_write(path, QStringLiteral("Unsupported image format"));
    _make_parent_dirs(path);

    // Written beside the target and renamed over it, so a failed write leaves no half file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        _raise_write(path, file.errorString());

    const QImage rgb = image.format() == QImage::Format_RGB888
                           ? image
                           : image.convertToFormat(QImage::Format_RGB888);
    if (format == "gif") {
        _write_gif(rgb, file, path);
        _commit(file, path);
        return;
    }
    QImageWriter writer(&file, format);
    if (format == "jpeg")
        writer.setQuality(75);
    if (!writer.write(rgb)) {
        const QString text = writer.errorString();
        file.cancelWriting();
        _raise_write(path, text);
    }
    _commit(file, path);
}

} // namespace kvs
