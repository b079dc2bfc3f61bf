// JPEG decoding into the 8-bit RGB working picture, two ways, on pictures of camera size:
// Qt's reader followed by the working conversion, and TurboJPEG decoding straight into RGB.
//   jpeg_decode_bench [RUNS]            (pictures 6000x4000, 7000x5000 and 8000x6000)
//   jpeg_decode_bench RUNS FILE...      (your own files)
// Prints the median and best time of each way per picture, and what read_working_rgb takes.

#include "core/picture_limits.h"
#include "imaging/image_io.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Smooth areas, edges and sensor-like grain, so the entropy decoder has camera-like work.
QImage _camera_like(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    // The fixed seed gives the same grain on every run, so timings from separate runs compare
    // decoding of the same pixels.
    unsigned state = 12345;
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, so the grain runs from -8 to 7.
            const int grain = int(state >> 28) - 8;
            // Tiles of 300x200 pixels alternate between 0 and 60: x=300, y=0 gives 1 % 2 and so
            // 60, while x=300, y=200 gives 2 % 2 and so 0.
            const int band = ((x / 300 + y / 200) % 2) * 60;
            // Without the clamp a dark pixel would wrap to a bright one: at x=0 with grain -8 and
            // band 0 the sum is -8, which uchar would turn into 248.
            line[3 * x] = uchar(std::clamp(x * 255 / width + grain + band / 2, 0, 255));
            line[3 * x + 1] = uchar(std::clamp(y * 255 / height + grain, 0, 255));
            line[3 * x + 2] = uchar(std::clamp(128 + band + grain, 0, 255));
        }
    }
    return image;
}

// Sorts its own copy, so the caller's times keep their order. The list must not be empty; seven
// times give index 3, and an even count gives the upper of the two middle ones.
double _median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Needs at least one run, since both the median and the best time read an element of the list.
void _measure(const char* name, int runs, const std::function<void()>& decode)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        decode();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("  %-34s median %8.1f ms   best %8.1f ms\n", name, _median(times),
                *std::min_element(times.begin(), times.end()));
}

void _compare(const QString& path, int runs)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return;
    }
    // Read once, outside the timing: the TurboJPEG runs decode from memory, while the Qt runs open
    // the path again each time.
    const QByteArray data = file.readAll();
    const QSize size = QImageReader(path).size();
    std::printf("%s: %dx%d, %.1f MB\n", qPrintable(path), size.width(), size.height(), double(data.size()) / 1e6);

    _measure("Qt reader + working conversion", runs, [&] {
        QImageReader reader(path);
        QImage image = reader.read();
        image.convertTo(QImage::Format_RGB888);
        if (image.isNull()) {
            std::fprintf(stderr, "Qt failed: %s\n", qPrintable(reader.errorString()));
        }
    });
    _measure("TurboJPEG straight into RGB", runs, [&] {
        // The handle is made and destroyed inside the timed call, so its set-up counts in every
        // run.
        tjhandle handle = tjInitDecompress();
        int width = 0, height = 0, subsampling = 0, colourspace = 0;
        const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
        tjDecompressHeader3(handle, bytes, static_cast<unsigned long>(data.size()), &width, &height, &subsampling,
                            &colourspace);
        QImage image(width, height, QImage::Format_RGB888);
        // The line length comes from the image because QImage pads each line to a multiple of four
        // bytes: 1001 pixels take 3003 bytes but occupy 3004. With the stop flag, a mere warning
        // also ends the decode as a failure.
        if (tjDecompress2(handle, bytes, static_cast<unsigned long>(data.size()), image.bits(), width,
                          int(image.bytesPerLine()), height, TJPF_RGB, TJFLAG_STOPONWARNING)
            != 0) {
            std::fprintf(stderr, "TurboJPEG failed: %s\n", tjGetErrorStr2(handle));
        }
        // Destroyed only after the error text has been read from it.
        tjDestroy(handle);
    });
    _measure("read_working_rgb (what the app uses)", runs, [&] { kvs::read_working_rgb(path); });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    kvs::allow_large_pictures();
    const QStringList args = QCoreApplication::arguments().mid(1);
    // Text that is not a number converts to 0 and is raised to 1, which keeps the list of times
    // from being empty.
    const int runs = args.isEmpty() ? 7 : std::max(1, args[0].toInt());
    std::printf("cores: %d\n", QThread::idealThreadCount());
    if (args.size() > 1) {
        for (const QString& path : args.mid(1)) {
            _compare(path, runs);
        }
        return 0;
    }
    QTemporaryDir dir;
    for (const QSize size : {QSize(6000, 4000), QSize(7000, 5000), QSize(8000, 6000)}) {
        // Each size reuses the one name, so a picture replaces the one before it.
        const QString path = dir.filePath(QStringLiteral("camera.jpg"));
        if (!_camera_like(size.width(), size.height()).save(path, "JPEG", 90)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        _compare(path, runs);
    }
    return 0;
}
