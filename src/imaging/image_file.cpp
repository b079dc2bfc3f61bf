/*
 * Encodes pictures as JPEG, PNG, TIFF, BMP or GIF into a QSaveFile, and reads whole files, first
 * GIF frames and embedded BMP profiles. A caller runs open_for_replace, then one writer; the
 * target changes only when commit succeeds, so an exception on the way leaves an older file as it
 * was. The writers call commit themselves, except write_gif_frame, which leaves it to its caller.
 * TIFF and the formats encoded by Qt are built in memory and sent through write_all, while PNG and
 * GIF reach the file through library callbacks. Those callbacks turn library errors into text that
 * ends up in an ImageError.
 */
#include "imaging/image_file.h"

#include "core/file_names.h"
#include "core/numbers.h"
#include "core/picture_limits.h"
#include "imaging/image_io.h"
#include "platform/platform.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QRgba64>

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

#include <png.h>
#include <tiffio.h>

namespace kvs::image_file {

QByteArray writer_format(const QString& path)
{
    // Only the part after the last dot counts, in any case: "scan.old.JPG" gives "jpg" and so
    // "jpeg".
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"jpg" || suffix == u"jpeg") {
        return "jpeg";
    }
    if (suffix == u"png") {
        return "png";
    }
    if (suffix == u"tif" || suffix == u"tiff") {
        return "tiff";
    }
    if (suffix == u"bmp") {
        return "bmp";
    }
    if (suffix == u"gif") {
        return "gif";
    }
    return {};
}

void open_for_replace(QSaveFile& file, const QString& path, const QString& shown)
{
    const QString dir = QFileInfo(path).absolutePath();
    std::error_code error;
    // An already existing folder sets no error, so the error code is tested and not the return
    // value, which is false in that case too.
    std::filesystem::create_directories(fs_path(dir), error);
    if (error) {
        throw ImageError(QStringLiteral("Cannot create folder \"%1\": %2")
                             .arg(QDir::toNativeSeparators(dir), platform::system_error_text(error)));
    }
    // QSaveFile writes to a temporary file from here on; `path` itself is replaced only in commit.
    // `shown` matters when `path` is a name the user never chose.
    file.setFileName(path);
    if (!file.open(QIODevice::WriteOnly)) {
        raise_write(shown.isEmpty() ? path : shown, file.errorString());
    }
}

QString write_error_text(QSaveFile& file)
{
    // The result is ignored on purpose: the call is made only so that the file records the
    // system's error. Call this before cancelWriting, which puts its own text in place of that
    // error.
    file.flush();
    return file.errorString();
}

void write_all(QSaveFile& file, const QByteArray& bytes, const QString& path)
{
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    // An empty array skips the loop and succeeds, which write_bmp relies on when it passes an
    // empty profile.
    while (left > 0) {
        // A short write is tried again for the rest, which meets the system's error.
        const qint64 written = file.write(data, left);
        if (written <= 0) {
            // The text is fetched first because cancelWriting overwrites it. After the cancel, a
            // later commit can no longer replace the target.
            const QString text = write_error_text(file);
            file.cancelWriting();
            raise_write(path, text);
        }
        data += written;
        left -= written;
    }
}

void commit(QSaveFile& file, const QString& path)
{
    // What is still buffered goes out first, so that a failure there says why.
    if (!file.flush()) {
        const QString text = write_error_text(file);
        file.cancelWriting();
        raise_write(path, text);
    }
    // This is the step that replaces the target. If it fails, the older file at `path` stays.
    if (!file.commit()) {
        raise_write(path, file.errorString());
    }
}

void raise_read(const QString& path, const QString& text)
{
    throw ImageError(QStringLiteral("Cannot read picture \"%1\": %2").arg(QDir::toNativeSeparators(path), text));
}

void check_read_size(std::int64_t width, std::int64_t height, const QString& path)
{
    // The limits themselves live in picture_size_problem; it returns a text only when the size
    // breaks one, and nothing when the size may be read.
    if (const std::optional<QString> problem = picture_size_problem(width, height)) {
        raise_read(path, *problem);
    }
}

void write_with_qt(const QImage& image, const QByteArray& format, QSaveFile& file, const QString& path)
{
    if (format == "bmp" && needs_own_bmp(image)) {
        // write_bmp writes and commits on its own, so nothing may be written to `file` after it.
        write_bmp(image, file, path);
        return;
    }
    // Encoded in memory, then written out here: Qt's writers pass over a write the system cut
    // short (TIFF's commits a truncated file) or report it as "Unknown error".
    QByteArray encoded;
    // Room for the uncompressed size, so the buffer never copies itself while growing; pages
    // that the encoder leaves untouched cost nothing.
    encoded.reserve(qsizetype(std::min<qint64>(image.sizeInBytes() + 65536, std::numeric_limits<int>::max())));
    {
        // The inner block ends the writer and the buffer before `encoded` is used, so write_all
        // sees the finished bytes.
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        if (format == "jpeg") {
            writer.setQuality(75);
        }
        if (!writer.write(image)) {
            // Nothing has reached the file yet, so the encoder's own text is the whole reason and
            // write_error_text is not asked.
            file.cancelWriting();
            raise_write(path, writer.errorString());
        }
    }
    write_all(file, encoded, path);
    commit(file, path);
}

namespace {

// Both sizes are in bytes. Together they put the first pixel at offset 138, and bmp_icc_profile
// adds the same 14 to turn header offsets into file offsets.
constexpr int BMP_FILE_HEADER = 14;
constexpr int BMP_V5_HEADER = 124;
constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint32_t BI_BITFIELDS = 3;
constexpr std::uint32_t LCS_SRGB = 0x73524742;         // 'sRGB'
constexpr std::uint32_t PROFILE_EMBEDDED = 0x4D424544; // 'MBED'
constexpr std::uint32_t LCS_GM_IMAGES = 4;

// BMP numbers are little-endian whatever the host: 0x1234 is appended as 34 12. Bits above the low
// 16 are dropped.
void _put16(QByteArray& bytes, std::uint32_t value)
{
    bytes.append(char(value & 0xFF));
    bytes.append(char(value >> 8 & 0xFF));
}

void _put32(QByteArray& bytes, std::uint32_t value)
{
    // The low half goes first, so 0x11223344 becomes 44 33 22 11.
    _put16(bytes, value & 0xFFFF);
    _put16(bytes, value >> 16);
}

// Reads back what _put32 writes, from the highest byte down: 8A 00 00 00 gives 138. The caller
// must make sure that four bytes exist at `at`.
std::uint32_t _get32(const QByteArray& bytes, qsizetype at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        // Without the uchar cast a byte of 0x80 or more could be sign-extended and spoil the
        // higher bits.
        value = value << 8 | uchar(bytes.at(at + i));
    }
    return value;
}

} // namespace

bool needs_own_bmp(const QImage& image)
{
    // Pictures of 8 bits a pixel or less stay with Qt's writer, since write_bmp would turn their
    // palette indices into full colours.
    return image.depth() > 8 && (image.hasAlphaChannel() || image.colorSpace().isValid());
}

// Builds the complete header first, from sizes worked out in 64 bits, then streams one row at a
// time, so that beyond the converted picture only a single row is held. The header fields are
// appended in file order and must add up to exactly 14 + 124 bytes; adding, dropping or moving one
// shifts everything after it.
void write_bmp(const QImage& image, QSaveFile& file, const QString& path)
{
    const bool alpha = image.hasAlphaChannel();
    // Format_ARGB32 is not premultiplied, so a premultiplied source is divided back here. A null
    // result means the conversion could not get its memory.
    const QImage pixels = image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB888);
    if (pixels.isNull()) {
        raise_write(path, QStringLiteral("out of memory"));
    }
    const QByteArray profile = image.colorSpace().isValid() ? image.colorSpace().iccProfile() : QByteArray();
    const std::int64_t width = pixels.width();
    const std::int64_t height = pixels.height();
    // Rows are padded to a multiple of 4 bytes. At width 5 the 15 colour bytes give (15 + 3) / 4 *
    // 4 = 16; at width 4 the 12 bytes stay 12. With alpha a row is a multiple of 4 already.
    const std::int64_t row = alpha ? 4 * width : (3 * width + 3) / 4 * 4;
    const std::int64_t data_size = row * height;
    const std::int64_t data_at = BMP_FILE_HEADER + BMP_V5_HEADER;
    const std::int64_t total = data_at + data_size + profile.size();
    // The size and offset fields hold 32 bits. This check comes before the casts below, which
    // would otherwise cut a larger value silently.
    if (total > 0xFFFFFFFFLL) {
        raise_write(path, QStringLiteral("the picture is too large for BMP"));
    }

    QByteArray head;
    head.append("BM", 2);
    _put32(head, std::uint32_t(total));
    _put32(head, 0);
    _put32(head, std::uint32_t(data_at));
    _put32(head, BMP_V5_HEADER);
    _put32(head, std::uint32_t(width));
    _put32(head, std::uint32_t(height)); // bottom-up, as most readers expect
    _put16(head, 1);
    _put16(head, alpha ? 32 : 24);
    // With alpha the four masks further down tell a reader where each channel lies, which needs
    // BI_BITFIELDS; 24-bit pixels have a fixed layout and zero masks.
    _put32(head, alpha ? BI_BITFIELDS : BI_RGB);
    _put32(head, std::uint32_t(data_size));
    _put32(head, std::uint32_t(std::max(0, pixels.dotsPerMeterX())));
    _put32(head, std::uint32_t(std::max(0, pixels.dotsPerMeterY())));
    _put32(head, 0); // colours used
    _put32(head, 0); // important colours
    _put32(head, alpha ? 0x00FF0000u : 0);
    _put32(head, alpha ? 0x0000FF00u : 0);
    _put32(head, alpha ? 0x000000FFu : 0);
    _put32(head, alpha ? 0xFF000000u : 0);
    // A picture without a profile is labelled sRGB. With one, the offset and size near the end of
    // the header must point at the bytes written after the pixels.
    _put32(head, profile.isEmpty() ? LCS_SRGB : PROFILE_EMBEDDED);
    head.append(QByteArray(36 + 12, '\0')); // end points and gamma: unused
    _put32(head, LCS_GM_IMAGES);
    // The profile follows the pixels; its offset counts from the start of this header.
    _put32(head, profile.isEmpty() ? 0 : std::uint32_t(BMP_V5_HEADER + data_size));
    _put32(head, std::uint32_t(profile.size()));
    _put32(head, 0);
    const auto put = [&](const QByteArray& bytes) { write_all(file, bytes, path); };
    put(head);
    // The buffer is reused for each row. Its padding bytes are never touched by the loop, so they
    // stay zero.
    QByteArray line(qsizetype(row), '\0');
    // The positive height in the header promises the last row first, hence the walk from height -
    // 1 down to 0.
    for (std::int64_t y = height - 1; y >= 0; --y) {
        const uchar* from = pixels.constScanLine(int(y));
        char* to = line.data();
        if (alpha) {
            std::memcpy(to, from, std::size_t(row)); // ARGB32 lies in memory as B, G, R, A
        } else {
            // RGB888 holds red, green, blue, while the file wants blue, green, red, so the outer
            // two swap places.
            for (std::int64_t x = 0; x < width; ++x) {
                to[3 * x] = char(from[3 * x + 2]);
                to[3 * x + 1] = char(from[3 * x + 1]);
                to[3 * x + 2] = char(from[3 * x]);
            }
        }
        put(line);
    }
    put(profile);
    commit(file, path);
}

namespace {

// Output function for libpng. png_error does not return: it ends in _png_fail, which jumps back to
// the setjmp in write_grey_alpha_png.
void _png_write(png_structp png, png_bytep data, png_size_t length)
{
    auto* file = static_cast<QSaveFile*>(png_get_io_ptr(png));
    if (file->write(reinterpret_cast<const char*>(data), qint64(length)) != qint64(length)) {
        png_error(png, "write failed");
    }
}

// Nothing to do, as commit flushes the file once the picture is complete.
void _png_flush(png_structp) { }

// Stores libpng's message in the QString given to png_create_write_struct, then jumps. The
// temporary string is destroyed at the end of the assignment, before the jump, which runs no
// destructors.
[[noreturn]] void _png_fail(png_structp png, png_const_charp message)
{
    *static_cast<QString*>(png_get_error_ptr(png)) = QString::fromUtf8(message);
    png_longjmp(png, 1);
}

void _png_warn(png_structp, png_const_charp) { }

} // namespace

// Packs grey and alpha into one block of rows, then hands it to libpng in a single call.
// Everything that owns memory is created before the setjmp, so that the exception thrown after a
// jump back releases it in the ordinary way.
void write_grey_alpha_png(const QImage& image, QSaveFile& file, const QString& path)
{
    // 64-bit pixels carry 16 bits a channel, so a pixel takes 4 output bytes; otherwise it takes
    // 2.
    const bool wide = image.depth() == 64;
    const QImage pixels = image.convertToFormat(wide ? QImage::Format_RGBA64 : QImage::Format_ARGB32);
    if (pixels.isNull()) {
        raise_write(path, QStringLiteral("out of memory"));
    }
    const int width = pixels.width();
    const int height = pixels.height();
    const int bytes = wide ? 4 : 2; // grey and alpha
    // Each factor is widened before multiplying, since the product of three ints could overflow
    // for a large picture.
    std::vector<png_byte> rows(std::size_t(width) * std::size_t(bytes) * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        png_byte* to = rows.data() + std::size_t(y) * std::size_t(width) * std::size_t(bytes);
        if (wide) {
            const auto* from = reinterpret_cast<const QRgba64*>(pixels.constScanLine(y));
            for (int x = 0; x < width; ++x, to += 4) {
                // PNG stores 16-bit samples big-endian.
                to[0] = png_byte(from[x].red() >> 8);
                to[1] = png_byte(from[x].red() & 0xFF);
                to[2] = png_byte(from[x].alpha() >> 8);
                to[3] = png_byte(from[x].alpha() & 0xFF);
            }
        } else {
            const auto* from = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
            for (int x = 0; x < width; ++x, to += 2) {
                to[0] = png_byte(qRed(from[x]));
                to[1] = png_byte(qAlpha(from[x]));
            }
        }
    }
    // Must be fetched here and not beside png_set_iCCP, because a jump would skip the destructor
    // of an array made there.
    const QByteArray profile = image.colorSpace().isValid() ? image.colorSpace().iccProfile() : QByteArray();

    QString error;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, &_png_fail, &_png_warn);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Covers both failures: when `png` is null `info` is null too, and the destroy call accepts a
    // null structure.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        raise_write(path, QStringLiteral("out of memory"));
    }
    // The pointers lead into `rows`, which must not be resized until png_write_png has returned.
    std::vector<png_bytep> row_pointers(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        row_pointers[std::size_t(y)] = rows.data() + std::size_t(y) * std::size_t(width) * std::size_t(bytes);
    }
    // libpng reports errors by a long jump: nothing with a destructor is made from here on.
    if (setjmp(png_jmpbuf(png))) {
        // Reached only by the jump from _png_fail. `png` and `info` are not changed after the
        // setjmp, so their values are still good here.
        png_destroy_write_struct(&png, &info);
        file.cancelWriting();
        raise_write(path, error);
    }
    png_set_write_fn(png, &file, &_png_write, &_png_flush);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), wide ? 16 : 8, PNG_COLOR_TYPE_GRAY_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!profile.isEmpty()) {
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(profile.constData()), png_uint_32(profile.size()));
    }
    // A density is stored only when both axes have one; zero or negative means unknown and leaves
    // the chunk out.
    if (pixels.dotsPerMeterX() > 0 && pixels.dotsPerMeterY() > 0) {
        png_set_pHYs(png, info, png_uint_32(pixels.dotsPerMeterX()), png_uint_32(pixels.dotsPerMeterY()),
                     PNG_RESOLUTION_METER);
    }
    png_set_rows(png, info, row_pointers.data());
    // Writes the header, the chunks set above, the rows and the end of the file, so the settings
    // must come before it.
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    commit(file, path);
}

namespace {

// Gives at most what is left. With 10 bytes and position 8, a request for 4 returns 2 and moves to
// 10; at position 12 the available count is -2, which the clamp turns into 0.
tmsize_t _memory_read(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* sink = static_cast<TiffMemory*>(handle);
    const tmsize_t available = tmsize_t(sink->bytes.size()) - tmsize_t(sink->position);
    const tmsize_t count = std::clamp<tmsize_t>(available, 0, size);
    if (count > 0) {
        std::memcpy(buffer, sink->bytes.constData() + sink->position, std::size_t(count));
    }
    sink->position += toff_t(count);
    return count;
}

// Overwrites bytes inside the array and grows it only when the write passes its end, so libtiff
// can go back and patch an earlier offset without cutting off what follows. Returning 0 reports
// the write as failed.
tmsize_t _memory_write(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* sink = static_cast<TiffMemory*>(handle);
    const toff_t end = sink->position + toff_t(size);
    if (end > toff_t(std::numeric_limits<qsizetype>::max())) {
        return 0;
    }
    if (end > toff_t(sink->bytes.size())) {
        sink->bytes.resize(qsizetype(end));
    }
    std::memcpy(sink->bytes.data() + sink->position, buffer, std::size_t(size));
    sink->position = end;
    return size;
}

// toff_t is unsigned, so a negative offset arrives wrapped and the addition wraps it back: -4 from
// position 10 gives 6. Positions past the end are accepted; a read there returns 0 bytes and a
// write grows the array.
toff_t _memory_seek(thandle_t handle, toff_t offset, int whence)
{
    auto* sink = static_cast<TiffMemory*>(handle);
    if (whence == SEEK_CUR) {
        offset += sink->position;
    } else if (whence == SEEK_END) {
        offset += toff_t(sink->bytes.size());
    }
    sink->position = offset;
    return offset;
}

// The memory belongs to the caller of open_tiff_memory and outlives the TIFF, so closing frees
// nothing here.
int _memory_close(thandle_t)
{
    return 0;
}

toff_t _memory_size(thandle_t handle)
{
    return toff_t(static_cast<TiffMemory*>(handle)->bytes.size());
}

// Returning 0 declares that there is no mapping, which makes libtiff go through _memory_read
// instead.
int _memory_map(thandle_t, void**, toff_t*)
{
    return 0;
}

void _memory_unmap(thandle_t, void*, toff_t) { }

// Keeps the first message, as "module: text" when a module is named, and ignores later ones.
// Returning 1 tells libtiff that the error is dealt with, so its global handler is not called as
// well.
int _memory_error(TIFF*, void* user_data, const char* module, const char* format, va_list args)
{
    auto* sink = static_cast<TiffMemory*>(user_data);
    if (sink->error.isEmpty()) {
        sink->error = QString::vasprintf(format, args);
        if (module && *module) {
            sink->error = QString::fromUtf8(module) + QStringLiteral(": ") + sink->error;
        }
    }
    return 1;
}

int _memory_warning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1; // unknown tags and the like: not a reason to refuse the picture
}

// Lets a unique_ptr free the options on every way out of open_tiff_memory.
struct OptionsFreer
{
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

} // namespace

// The returned TIFF keeps the address of `memory` for its callbacks and error texts, so `memory`
// must stay in place until the TIFF is closed. The options are needed only during the open call
// and are freed on return.
std::unique_ptr<TIFF, TiffCloser> open_tiff_memory(TiffMemory& memory, const char* mode)
{
    const std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
    if (!options) {
        memory.error = QStringLiteral("out of memory");
        return nullptr;
    }
    // Set before opening, so that the reason for a failed open already lands in `memory.error`.
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &_memory_error, &memory);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &_memory_warning, &memory);
    return std::unique_ptr<TIFF, TiffCloser>(TIFFClientOpenExt("picture", mode, &memory, &_memory_read, &_memory_write,
                                                               &_memory_seek, &_memory_close, &_memory_size,
                                                               &_memory_map, &_memory_unmap, options.get()));
}

namespace {


// Formats not named here, including those without alpha, count as straight alpha.
bool _premultiplied(QImage::Format format)
{
    return format == QImage::Format_ARGB32_Premultiplied || format == QImage::Format_RGBA8888_Premultiplied
        || format == QImage::Format_RGBA64_Premultiplied || format == QImage::Format_A2BGR30_Premultiplied
        || format == QImage::Format_A2RGB30_Premultiplied || format == QImage::Format_RGBA16FPx4_Premultiplied
        || format == QImage::Format_RGBA32FPx4_Premultiplied || format == QImage::Format_ARGB8565_Premultiplied
        || format == QImage::Format_ARGB6666_Premultiplied || format == QImage::Format_ARGB8555_Premultiplied
        || format == QImage::Format_ARGB4444_Premultiplied;
}

} // namespace

// Builds the whole TIFF in a TiffMemory, taking red and alpha from four-channel pixels, and
// touches the file only once the TIFF is closed. An exception before that closes the TIFF through
// its unique_ptr and leaves `file` uncommitted.
void write_grey_alpha_tiff(const QImage& image, QSaveFile& file, const QString& path)
{
    const bool wide = image.depth() == 64;
    // Associated alpha stays associated, so the stored values are the source's.
    const bool associated = _premultiplied(image.format());
    // Four channels in byte order red, green, blue, alpha in all cases, with alpha premultiplied
    // exactly when the source is, so the conversion does not rescale the colours.
    const QImage::Format kind = wide ? (associated ? QImage::Format_RGBA64_Premultiplied : QImage::Format_RGBA64)
                                     : (associated ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBA8888);
    const QImage pixels = image.convertToFormat(kind);
    if (pixels.isNull()) {
        raise_write(path, QStringLiteral("out of memory"));
    }
    const int width = pixels.width();
    const int height = pixels.height();

    // Declared outside the block so that it outlives the TIFF, whose callbacks write into it until
    // it is closed.
    TiffMemory sink;
    {
        const std::unique_ptr<TIFF, TiffCloser> tiff = open_tiff_memory(sink, "w");
        if (!tiff) {
            raise_write(path, sink.error.isEmpty() ? QStringLiteral("cannot start the TIFF") : sink.error);
        }
        const std::uint16_t extra[1] = {associated ? std::uint16_t(EXTRASAMPLE_ASSOCALPHA)
                                                   : std::uint16_t(EXTRASAMPLE_UNASSALPHA)};
        TIFF* t = tiff.get();
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t(wide ? 16 : 8));
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(2));
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, std::uint16_t(PHOTOMETRIC_MINISBLACK));
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, std::uint16_t(PLANARCONFIG_CONTIG));
        TIFFSetField(t, TIFFTAG_COMPRESSION, std::uint16_t(COMPRESSION_NONE));
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, std::uint16_t(1), extra);
        // The default strip size is worked out from the width, sample size and sample count, so
        // those fields must be set first.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
        if (pixels.dotsPerMeterX() > 0 && pixels.dotsPerMeterY() > 0) {
            // Qt counts dots per metre and the tag counts per centimetre: 3937 becomes 39.37.
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, std::uint16_t(RESUNIT_CENTIMETER));
            TIFFSetField(t, TIFFTAG_XRESOLUTION, float(pixels.dotsPerMeterX()) / 100.0f);
            TIFFSetField(t, TIFFTAG_YRESOLUTION, float(pixels.dotsPerMeterY()) / 100.0f);
        }
        const QByteArray profile = image.colorSpace().isValid() ? image.colorSpace().iccProfile() : QByteArray();
        if (!profile.isEmpty()) {
            TIFFSetField(t, TIFFTAG_ICCPROFILE, std::uint32_t(profile.size()), profile.constData());
        }
        const int sample_bytes = wide ? 2 : 1;
        std::vector<uchar> line(std::size_t(width) * 2 * std::size_t(sample_bytes));
        for (int y = 0; y < height; ++y) {
            const uchar* from = pixels.constScanLine(y);
            for (int x = 0; x < width; ++x) {
                // Red is the grey; libtiff takes 16-bit samples in host order, as RGBA64 holds them.
                const std::size_t pixel = std::size_t(4 * x * sample_bytes);
                std::memcpy(line.data() + std::size_t(2 * x * sample_bytes), from + pixel, std::size_t(sample_bytes));
                std::memcpy(line.data() + std::size_t((2 * x + 1) * sample_bytes), from + pixel + 3 * sample_bytes,
                            std::size_t(sample_bytes));
            }
            if (TIFFWriteScanline(t, line.data(), std::uint32_t(y), 0) < 0) {
                raise_write(path, sink.error.isEmpty() ? QStringLiteral("cannot write the picture data") : sink.error);
            }
        }
        // The collected error is checked besides the result, so a problem that libtiff only
        // reported also stops the picture.
        if (!TIFFWriteDirectory(t) || !sink.error.isEmpty()) {
            raise_write(path, sink.error.isEmpty() ? QStringLiteral("cannot write the TIFF directory") : sink.error);
        }
    }
    // Only correct after the block above, where closing the TIFF finishes its output into
    // `sink.bytes`.
    write_all(file, sink.bytes, path);
    commit(file, path);
}

QByteArray bmp_icc_profile(const QByteArray& file_bytes)
{
    // The length test comes first, as the fixed offsets read after it need the full 138 bytes.
    // Offset 56 of the second header is the colour space field, where write_bmp puts
    // PROFILE_EMBEDDED.
    if (file_bytes.size() < BMP_FILE_HEADER + BMP_V5_HEADER || !file_bytes.startsWith("BM")
        || _get32(file_bytes, BMP_FILE_HEADER) < std::uint32_t(BMP_V5_HEADER)
        || _get32(file_bytes, BMP_FILE_HEADER + 56) != PROFILE_EMBEDDED) {
        return {};
    }
    // The stored offset counts from the second header, so the first header's 14 bytes are added.
    // For a 2 x 2 picture of 24 bits, write_bmp stores 124 + 16 = 140, and the profile starts at
    // 154.
    const std::int64_t at = BMP_FILE_HEADER + std::int64_t(_get32(file_bytes, BMP_FILE_HEADER + 112));
    const std::int64_t size = _get32(file_bytes, BMP_FILE_HEADER + 116);
    // Both values come from the file. They are added in 64 bits, so a huge offset cannot wrap
    // round and pass the test.
    if (size <= 0 || at + size > file_bytes.size()) {
        return {};
    }
    return file_bytes.mid(qsizetype(at), qsizetype(size));
}

QString gif_error_text(int code)
{
    const char* text = GifErrorString(code);
    // giflib returns null for a code it does not know, so the number is shown instead.
    return text ? QString::fromLatin1(text) : QStringLiteral("GIF error %1").arg(numbers::integer(code));
}

void raise_write(const QString& path, const QString& text)
{
    throw ImageError(QStringLiteral("Cannot write picture \"%1\": %2").arg(QDir::toNativeSeparators(path), text));
}

namespace {

// Input function for giflib, fed from the GifBytes in UserData. Near the end it returns fewer
// bytes than asked, or 0, which giflib reports as a read error.
int _gif_input(GifFileType* gif, GifByteType* buffer, int length)
{
    auto* source = static_cast<GifBytes*>(gif->UserData);
    const auto count = int(std::clamp<qsizetype>(source->bytes.size() - source->position, 0, length));
    std::memcpy(buffer, source->bytes.constData() + source->position, std::size_t(count));
    source->position += count;
    return count;
}

} // namespace

FileBytes::FileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        raise_read(path, file.errorString());
    }
    m_bytes = file.readAll();
    // readAll returns whatever it got even when reading broke off, so only the file's error state
    // shows that the bytes are incomplete.
    if (file.error() != QFileDevice::NoError) {
        raise_read(path, file.errorString());
    }
}

// Walks the records up to the first image descriptor and stops there, leaving giflib placed at the
// frame's pixel data for read_line. If a step throws, m_gif closes the half-read GIF.
GifFirstFrame::GifFirstFrame(const QByteArray& bytes, const QString& path)
    : m_source{bytes, 0}
    , m_path(path)
{
    int error = 0;
    m_gif.reset(DGifOpen(&m_source, &_gif_input, &error));
    // _check reads the error from m_gif, so a failed open has to be reported from the local code.
    if (!m_gif) {
        raise_read(path, gif_error_text(error));
    }
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        _check(DGifGetRecordType(m_gif.get(), &type));
        if (type == IMAGE_DESC_RECORD_TYPE) {
            _check(DGifGetImageDesc(m_gif.get()));
            return;
        }
        if (type == TERMINATE_RECORD_TYPE) {
            raise_read(path, QStringLiteral("the file holds no picture"));
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            _check(DGifGetExtension(m_gif.get(), &code, &block));
            // Only the control block before the first frame applies to it.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] == 4) {
                GraphicsControlBlock control{};
                if (DGifExtensionToGCB(4, block + 1, &control) == GIF_OK) {
                    m_transparent = control.TransparentColor;
                }
            }
            // An extension may span several blocks. All must be consumed, up to the null that ends
            // them, before the next record type can be read.
            while (block) {
                _check(DGifGetExtensionNext(m_gif.get(), &block));
            }
        }
    }
}

// Each call decodes the next `width` indices, so rows come strictly one after another and cannot
// be read again.
void GifFirstFrame::read_line(GifPixelType* line, int width)
{
    _check(DGifGetLine(m_gif.get(), line, width));
}

void GifFirstFrame::_check(int result)
{
    if (result != GIF_OK) {
        raise_read(m_path, gif_error_text(m_gif->Error));
    }
}

// Returns the number of bytes written. After a failure that is less than `length`, which giflib
// takes as a write error and write_gif_frame then raises.
int gif_output(GifFileType* gif, const GifByteType* data, int length)
{
    auto* file = static_cast<QSaveFile*>(gif->UserData);
    int done = 0;
    // A short write is tried again for the rest, so the file records the system's error.
    while (done < length) {
        const qint64 written = file->write(reinterpret_cast<const char*>(data) + done, length - done);
        if (written <= 0) {
            break;
        }
        done += int(written);
    }
    return done;
}

// Sends the parts in the order the format demands: version, screen with the global palette,
// optional transparency, image descriptor, rows, end mark.
void write_gif_frame(QSaveFile& file, const QString& path, const ColorMapObject& map, int width, int height,
                     int transparent, const std::function<GifPixelType*(int y)>& row)
{
    int error = 0;
    std::unique_ptr<GifFileType, GifWriteCloser> gif(EGifOpen(&file, &gif_output, &error));
    if (!gif) {
        raise_write(path, gif_error_text(error));
    }
    const auto check = [&](int result) {
        // giflib knows only that a write failed, so the file's own reason is added in brackets.
        if (result != GIF_OK) {
            const QString device = write_error_text(file);
            raise_write(path,
                        gif_error_text(gif->Error)
                            + (device.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(device)));
        }
    };
    // The version is part of the first bytes that EGifPutScreenDesc writes, so it has to be chosen
    // before that call.
    EGifSetGifVersion(gif.get(), transparent != NO_TRANSPARENT_COLOR);
    check(EGifPutScreenDesc(gif.get(), width, height, map.BitsPerPixel, 0, &map));
    // A control block applies to the image that follows it, so it must go out before the image
    // descriptor.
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
    // No local palette is given, so the frame's indices refer to `map`, written with the screen;
    // the frame is not interlaced, which is why the rows below go from top to bottom.
    check(EGifPutImageDesc(gif.get(), 0, 0, width, height, false, nullptr));
    for (int y = 0; y < height; ++y) {
        // The row is encoded during the call, so `row` may hand out the same buffer each time.
        check(EGifPutLine(gif.get(), row(y), width));
    }
    // Closing writes the end mark and can fail, and GifWriteCloser would ignore that. The pointer
    // is released first so that the GIF is not closed a second time.
    GifFileType* raw = gif.release();
    if (EGifCloseFile(raw, &error) != GIF_OK) {
        raise_write(path, gif_error_text(error));
    }
}

} // namespace kvs::image_file
