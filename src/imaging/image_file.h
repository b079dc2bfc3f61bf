#pragma once

// What the picture readers and writers share: the suffix table that picks a format, the
// replace through a temporary file beside the target, so a failed write never leaves half a
// file, and the error texts.

#include <QByteArray>
#include <QImage>
#include <QSaveFile>
#include <QString>

#include <gif_lib.h>
#include <tiffio.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace kvs::image_file {

// Qt's format name of the writer that the file name's suffix names ("jpeg", "png", "tiff",
// "bmp", "gif"); empty when the suffix names none.
QByteArray writer_format(const QString& path);

// Creates the missing folders of `path` and opens `file` (on `path`) for writing. Raises
// ImageError, naming `shown` when given.
void open_for_replace(QSaveFile& file, const QString& path, const QString& shown = QString());

// Renames the finished temporary file over `path`. Raises ImageError.
void commit(QSaveFile& file, const QString& path);

// After a write to `file` failed, the system's reason ("No space left on device"). Qt records
// a write that the system cut short without one ("Unknown error"); one more attempt to write
// out what is buffered meets the error itself.
QString write_error_text(QSaveFile& file);

// Writes all of `bytes` to `file`, or cancels it and raises ImageError with the system's reason.
void write_all(QSaveFile& file, const QByteArray& bytes, const QString& path);

[[noreturn]] void raise_read(const QString& path, const QString& text);
// Raises the read error of `path` when a picture of that size is past the limits.
void check_read_size(std::int64_t width, std::int64_t height, const QString& path);
[[noreturn]] void raise_write(const QString& path, const QString& text);

// Writes `image` with Qt's writer for `format` (JPEG at quality 75), or write_bmp where Qt's
// BMP writer would lose something, into `file`, opened by open_for_replace, and commits it.
// Raises ImageError.
void write_with_qt(const QImage& image, const QByteArray& format, QSaveFile& file, const QString& path);

// True when `image` needs write_bmp: Qt's BMP writer drops alpha and colour profiles.
bool needs_own_bmp(const QImage& image);

// Writes `image` as a BMP with a version 5 header into `file`, opened by open_for_replace, and
// commits it: 32-bit with an alpha mask when the picture has alpha (straight, not
// premultiplied), else 24-bit; its colour space as an embedded ICC profile. Raises ImageError.
void write_bmp(const QImage& image, QSaveFile& file, const QString& path);

// Writes the grey of `image` (its red channel) and its alpha as a grey-and-alpha PNG into
// `file`, opened by open_for_replace, and commits it: 16 bits a sample for a picture of 64-bit
// pixels, else 8; the colour space as iCCP. Raises ImageError.
void write_grey_alpha_png(const QImage& image, QSaveFile& file, const QString& path);

// The same as a TIFF of grey and alpha samples through libtiff (Qt's writer has no such form),
// the alpha associated when `image` is premultiplied, else unassociated. Raises ImageError.
void write_grey_alpha_tiff(const QImage& image, QSaveFile& file, const QString& path);

// The ICC profile embedded in a BMP file's version 5 header; empty without one.
QByteArray bmp_icc_profile(const QByteArray& file_bytes);

// giflib's text for an error code, or the code itself when it has none.
QString gif_error_text(int code);

struct GifReadCloser
{
    void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};

struct GifWriteCloser
{
    void operator()(GifFileType* gif) const { EGifCloseFile(gif, nullptr); }
};

// The whole file, read into memory. Never mapped: another program cutting the file short
// while it is decoded would kill the process (SIGBUS) instead of failing this picture.
// Raises ImageError naming `path`.
class FileBytes
{
public:
    explicit FileBytes(const QString& path);
    const QByteArray& bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// A GIF in memory, read up to its first frame: its records before the frame are walked (the
// extensions read to their end), and the frame's descriptor is read, so gif()->Image describes
// it and read_line gives its rows in stored order. Raises ImageError naming `path` for a file
// giflib refuses and for one that ends before its first frame.
// What giflib reads from: the file's bytes and how far it has read.
struct GifBytes
{
    QByteArray bytes;
    qsizetype position = 0;
};

class GifFirstFrame
{
public:
    GifFirstFrame(const QByteArray& bytes, const QString& path);
    // giflib holds the address of m_source.
    GifFirstFrame(const GifFirstFrame&) = delete;
    GifFirstFrame& operator=(const GifFirstFrame&) = delete;

    GifFileType* gif() const { return m_gif.get(); }
    // The palette index the frame's graphic control block makes transparent, or
    // NO_TRANSPARENT_COLOR.
    int transparent() const { return m_transparent; }
    void read_line(GifPixelType* line, int width);

private:
    void _check(int result);

    GifBytes m_source;
    QString m_path;
    std::unique_ptr<GifFileType, GifReadCloser> m_gif;
    int m_transparent = NO_TRANSPARENT_COLOR;
};

// giflib's output function for a GifFileType whose UserData is the QSaveFile.
int gif_output(GifFileType* gif, const GifByteType* data, int length);

// Writes a one-frame GIF of palette indices into `file`, opened by open_for_replace: `row(y)`
// gives row y's `width` indices. `transparent` is a palette index or NO_TRANSPARENT_COLOR; only a
// transparent index needs GIF89a. Raises ImageError; the caller commits.
void write_gif_frame(QSaveFile& file, const QString& path, const ColorMapObject& map, int width, int height,
                     int transparent, const std::function<GifPixelType*(int y)>& row);

// A TIFF in memory for libtiff: read from `bytes`, or written into them (libtiff seeks back
// to finish its directory). The first error libtiff reports is kept in `error`.
struct TiffMemory
{
    QByteArray bytes;
    toff_t position = 0;
    QString error;
};

struct TiffCloser
{
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// `memory` opened by libtiff in `mode` ("r" or "w"); null when libtiff cannot open it.
std::unique_ptr<TIFF, TiffCloser> open_tiff_memory(TiffMemory& memory, const char* mode);

} // namespace kvs::image_file
