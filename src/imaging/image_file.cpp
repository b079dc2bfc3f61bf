#include "imaging/image_file.h"

#include "core/numbers.h"
#include "imaging/image_io.h"

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>

#include <filesystem>
#include <memory>
#include <system_error>

namespace kvs::image_file {

QByteArray writer_format(const QString& path)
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

void open_for_replace(QSaveFile& file, const QString& path)
{
    const QString dir = QFileInfo(path).absolutePath();
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(dir.toStdU16String()), error);
    if (error) {
        throw ImageError(QStringLiteral("Cannot create folder \"%1\": %2")
                             .arg(QDir::toNativeSeparators(dir), QString::fromStdString(error.message())));
    }
    file.setFileName(path);
    if (!file.open(QIODevice::WriteOnly))
        raise_write(path, file.errorString());
}

void commit(QSaveFile& file, const QString& path)
{
    if (!file.commit())
        raise_write(path, file.errorString());
}

void raise_read(const QString& path, const QString& text)
{
    throw ImageError(QStringLiteral("Cannot read picture \"%1\": %2").arg(QDir::toNativeSeparators(path), text));
}

void write_with_qt(const QImage& image, const QByteArray& format, QSaveFile& file, const QString& path)
{
    QImageWriter writer(&file, format);
    if (format == "jpeg")
        writer.setQuality(75);
    if (!writer.write(image)) {
        const QString text = writer.errorString();
        file.cancelWriting();
        raise_write(path, text);
    }
    commit(file, path);
}

QString gif_error_text(int code)
{
    const char* text = GifErrorString(code);
    return text ? QString::fromLatin1(text) : QStringLiteral("GIF error %1").arg(numbers::integer(code));
}

void raise_write(const QString& path, const QString& text)
{
    throw ImageError(QStringLiteral("Cannot write picture \"%1\": %2").arg(QDir::toNativeSeparators(path), text));
}

int gif_output(GifFileType* gif, const GifByteType* data, int length)
{
    auto* file = static_cast<QSaveFile*>(gif->UserData);
    return static_cast<int>(file->write(reinterpret_cast<const char*>(data), length));
}

void write_gif_frame(QSaveFile& file, const QString& path, const ColorMapObject& map, int width, int height,
                     int transparent, const std::function<GifPixelType*(int y)>& row)
{
    int error = 0;
    std::unique_ptr<GifFileType, GifWriteCloser> gif(EGifOpen(&file, &gif_output, &error));
    if (!gif)
        raise_write(path, gif_error_text(error));
    const auto check = [&](int result) {
        if (result != GIF_OK) {
            const QString device = file.errorString();
            raise_write(path,
                        gif_error_text(gif->Error)
                            + (device.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(device)));
        }
    };
    EGifSetGifVersion(gif.get(), transparent != NO_TRANSPARENT_COLOR);
    check(EGifPutScreenDesc(gif.get(), width, height, map.BitsPerPixel, 0, &map));
    if (transparent != NO_TRANSPARENT_COLOR) {
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSAL_UNSPECIFIED;
        control.UserInputFlag = false;
        control.DelayTime = 0;
        control.TransparentColor = transparent;
        GifByteType block[4];
        const std::size_t length = EGifGCBToExtension(&control, block);
        check(EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, int(length), block));
    }
    check(EGifPutImageDesc(gif.get(), 0, 0, width, height, false, nullptr));
    for (int y = 0; y < height; ++y)
        check(EGifPutLine(gif.get(), row(y), width));
    GifFileType* raw = gif.release();
    if (EGifCloseFile(raw, &error) != GIF_OK)
        raise_write(path, gif_error_text(error));
}

} // namespace kvs::image_file
