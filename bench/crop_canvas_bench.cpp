// Repaint cost of a drag on the crop canvas over a 24-megapixel picture: each step is one
// mouse move (rectangle moved, crop_changed sent) and the repaint it causes.
//   crop_canvas_bench [STEPS]      target: median step under 8 ms

#include "tabs/crop_canvas.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr double TARGET_MS = 8.0;

// The event is delivered synchronously, so the canvas has finished handling it when this returns
// and a timer around the call covers the handler.
void _send(QWidget* widget, QEvent::Type type, QPoint at)
{
    // The button state describes what is still held after the event, so a release reports none
    // while a press and a move report the left button.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::MouseButtons() : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

double _ms(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // At least 10 steps run, also for text that atoi reads as 0, so the statistics below never
    // index an empty list.
    const int steps = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.jpg"));
    {
        // The block frees the 96 MB of pixels (6000 x 4000 x 4 bytes) before the canvas loads the
        // file.
        QImage picture(6000, 4000, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x) {
                line[x] = qRgb(x % 256, y % 256, (x + y) % 256);
            }
        }
        if (!picture.save(path, "JPEG", 75)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }

    kvs::CropCanvas canvas;
    canvas.resize(1280, 800);
    canvas.show();
    // Painting only reaches the screen once the window is exposed.
    QElapsedTimer wait;
    wait.start();
    // The native window may not exist yet, hence the null test; after 5 seconds the run goes on
    // even if the window was never exposed.
    while (!(canvas.windowHandle() && canvas.windowHandle()->isExposed()) && wait.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    canvas.load_image(path, QRect(1000, 1000, 3000, 2000));

    QElapsedTimer timer;
    timer.start();
    canvas.repaint();
    const double first = _ms(timer);

    const QPoint start = canvas.displayed_crop().center();
    _send(&canvas, QEvent::MouseButtonPress, start);
    std::vector<double> times;
    times.reserve(std::size_t(steps));
    for (int i = 1; i <= steps; ++i) {
        // Back and forth, so the rectangle stays inside and every step moves it.
        const int dx = (i % 100) < 50 ? (i % 50) : 50 - (i % 50);
        timer.restart();
        // Offsets count from the fixed start, not from the last position: dx is 49, 50, 49 at
        // steps 49 to 51 and 0 at step 100, so the pointer strays at most 150 across and 50 down.
        _send(&canvas, QEvent::MouseMove, start + QPoint(dx * 3, dx));
        // repaint() paints before it returns, whereas update() would only queue the paint and
        // leave it out of the measured time.
        canvas.repaint();
        times.push_back(_ms(timer));
    }
    _send(&canvas, QEvent::MouseButtonRelease, start);

    timer.restart();
    const QImage uncached = canvas.render_uncached();
    const double rescaled = _ms(timer);

    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    // With 300 steps this is index 285; with 10 it is index 9, the maximum.
    const double p95 = times[times.size() * 95 / 100];
    std::printf("picture 6000x4000, canvas 1280x800, %d drag steps\n", steps);
    std::printf("first paint (fits the picture): %.2f ms\n", first);
    std::printf("drag step: median %.3f ms, p95 %.3f ms, max %.3f ms\n", median, p95, times.back());
    std::printf("one paint that rescales the picture, for comparison: %.2f ms (%dx%d)\n", rescaled, uncached.width(),
                uncached.height());
    const bool met = median < TARGET_MS;
    std::printf("target median < %.0f ms: %s\n", TARGET_MS, met ? "met" : "NOT met");
    // A missed target exits with 1, as does a failed write of the picture.
    return met ? 0 : 1;
}
