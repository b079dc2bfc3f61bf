#include "tabs/image_effect_pipeline.h"

#include "core/errors.h"
#include "core/file_names.h"
#include "core/numbers.h"
#include "core/output_tracker.h"
#include "imaging/image_effects.h"
#include "imaging/work_pool.h"
#include "platform/platform.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kvs::image_effect {

namespace {

std::atomic<int> forced_in_flight{0};

// What a picture will take while in flight, from its header alone (measured peaks of one
// picture: the working picture and the file it came from, plus the glow's grid when bloom is
// on): the working picture (3 bytes a pixel), what the decoder delivers before the conversion
// to it (nothing for JPEG, decoded straight into it; 8 bytes a pixel for a 16-bit PNG with
// alpha), the effects' own memory for the chosen values, and the file, which is read whole. A
// picture whose size cannot be read is given the whole budget: it runs alone and fails in its
// turn.
long long _estimated_bytes(const QString& path, const EffectValues& values)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (size.isEmpty()) {
        return BATCH_MEMORY_BUDGET;
    }
    const long long width = size.width();
    const long long height = size.height();
    long long per_pixel = 3;
    if (reader.format() != "jpeg") {
        const int decoded_bits = QImage::toPixelFormat(reader.imageFormat()).bitsPerPixel();
        per_pixel += decoded_bits > 0 ? (decoded_bits + 7) / 8 : 8;
    }
    return width * height * per_pixel + effects_scratch_bytes(width, height, values) + QFileInfo(path).size();
}

// One core: one picture, as one at a time (no gain, only memory). More: a picture more than
// cores, so a core freed by a picture's one-threaded decode or encode finds the next one's.
int _default_in_flight()
{
    const int width = work_pool_width();
    return width <= 1 ? 1 : width + 1;
}

// One picture on a thread of its own; its kernels share the work pool with the others.
struct InFlight
{
    std::thread thread;
    std::exception_ptr error;
    bool done = false; // guarded by the batch's lock
    long long bytes = 0;
};

// Pictures start in list order, each as soon as a place and the budget allow, whichever
// picture ended to free them: waiting for one picture never keeps a later one from starting.
class Batch
{
public:
    Batch(const QStringList& images, const QStringList& outputs, const EffectValues& values, int max_in_flight,
          OutputTracker& written, const CancelFlag& cancel)
        : m_images(images)
        , m_outputs(outputs)
        , m_values(values)
        , m_max_in_flight(max_in_flight)
        , m_written(written)
        , m_cancel(cancel)
        , m_items(std::size_t(images.size()))
        , m_parts(images.size())
    {
    }

    ~Batch() { wait_all(); }

    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    int started() const { return m_started; }
    // The temporary name picture `index` (started) is written under.
    const QString& part(int index) const { return m_parts.at(index); }

    // Starts every picture the limits allow, until a Stop; the flag is tested before each
    // start, so none starts after it.
    void start_more()
    {
        while (!m_cancel.load() && start_next()) {
        }
    }

    // Waits for picture `index` (started) to end, starting later pictures meanwhile as places
    // free up; its error, if any.
    std::exception_ptr wait(int index)
    {
        InFlight& item = m_items[std::size_t(index)];
        for (;;) {
            long long ended = 0;
            {
                const std::lock_guard guard(m_lock);
                if (item.done) {
                    break;
                }
                ended = m_ended;
            }
            // A picture that ends from here on wakes the wait below, even while places are
            // still being looked for.
            start_more();
            std::unique_lock guard(m_lock);
            m_changed.wait(guard, [&] { return item.done || m_ended != ended; });
        }
        if (item.thread.joinable()) {
            item.thread.join();
        }
        return item.error;
    }

    // Waits for every picture started; none is started meanwhile.
    void wait_all()
    {
        for (int i = 0; i < m_started; ++i) {
            InFlight& item = m_items[std::size_t(i)];
            {
                std::unique_lock guard(m_lock);
                m_changed.wait(guard, [&] { return item.done; });
            }
            if (item.thread.joinable()) {
                item.thread.join();
            }
        }
    }

private:
    // Starts the next picture when the limits allow, writing under the temporary name of its
    // output; false when they do not. One picture alone is always let through.
    bool start_next()
    {
        if (m_started >= int(m_images.size())) {
            return false;
        }
        const std::size_t index = std::size_t(m_started);
        InFlight& item = m_items[index];
        // Read from the header once, however often the start has to wait; never 0.
        if (item.bytes == 0) {
            item.bytes = _estimated_bytes(m_images.at(m_started), m_values);
        }
        {
            const std::lock_guard guard(m_lock);
            if (m_in_flight > 0 && (m_in_flight >= m_max_in_flight || m_bytes + item.bytes > BATCH_MEMORY_BUDGET)) {
                return false;
            }
            ++m_in_flight;
            m_bytes += item.bytes;
        }
        m_parts[m_started] = m_written.begin(m_outputs.at(m_started));
        item.thread = std::thread([this, index] { run(index); });
        ++m_started;
        return true;
    }

    void run(std::size_t index)
    {
        const platform::ThreadFaultScope fault_scope(QStringLiteral("KVS-picture"));
        // The pool serves earlier pictures first, so they end early and free their places.
        set_work_order(static_cast<long long>(index));
        std::exception_ptr error;
        try {
            apply_effects(m_images.at(qsizetype(index)), m_parts.at(qsizetype(index)), m_values,
                          m_outputs.at(qsizetype(index)));
        } catch (...) {
            error = std::current_exception();
        }
        const std::lock_guard guard(m_lock);
        m_items[index].error = error;
        m_items[index].done = true;
        --m_in_flight;
        m_bytes -= m_items[index].bytes;
        ++m_ended;
        m_changed.notify_all();
    }

    const QStringList m_images;
    const QStringList m_outputs;
    const EffectValues m_values;
    const int m_max_in_flight;
    OutputTracker& m_written; // used by the job's thread only
    const CancelFlag& m_cancel;
    std::vector<InFlight> m_items;
    QStringList m_parts; // written only by the job's thread, before the picture's own starts
    int m_started = 0;
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_in_flight = 0;   // guarded by m_lock
    long long m_bytes = 0; // guarded by m_lock
    long long m_ended = 0; // pictures ended so far; guarded by m_lock
};

} // namespace

void set_in_flight_limit(int limit)
{
    forced_in_flight = limit;
}

namespace {

// Where the batch writes each picture: the output folder, which must not lead back to the source.
QStringList _output_paths(const QString& folder, const QString& output_folder, const QStringList& images)
{
    // A link of that name leading back here would have the batch overwrite its sources.
    if (const QFileInfo entry(output_folder);
        entry.exists() && entry.canonicalFilePath() == QFileInfo(folder).canonicalFilePath()) {
        throw WorkflowError(QStringLiteral("The output folder %1 leads to the source folder itself.")
                                .arg(QDir::toNativeSeparators(output_folder)));
    }
    QStringList outputs;
    for (const QString& image : images) {
        outputs << QDir(output_folder).filePath(QFileInfo(image).fileName());
    }
    return outputs;
}

// The batch is one run for the line under the bar: pictures done against the clock.
class BatchMeter
{
public:
    BatchMeter(const QStringList& images, const ProgressFn& progress)
        : m_images(images)
        , m_progress(progress)
    {
        const int total = int(images.size());
        m_run.run = new_run_number();
        m_run.count = total;
        m_run.to_percent = 100;
        m_run.total = double(total);
        m_clock.start();
    }

    void report(int done)
    {
        const int total = int(m_images.size());
        m_run.file = done < total ? QFileInfo(m_images.at(done)).fileName() : QString();
        m_run.index = std::min(done + 1, total);
        m_run.done = double(done);
        m_run.elapsed_ms = m_clock.elapsed();
        m_progress.report_run(m_run);
    }

private:
    const QStringList& m_images;
    const ProgressFn& m_progress;
    RunProgress m_run;
    QElapsedTimer m_clock;
};

// Waits for picture `index` and puts its output in place; returns what went wrong, if anything.
std::exception_ptr _finish_picture(Batch& batch, int index, const QString& output, OutputTracker& written,
                                   const ProgressFn& progress)
{
    std::exception_ptr error = batch.wait(index);
    if (!error) {
        try {
            written.commit(output);
            progress.report_written(output);
        } catch (const std::exception&) {
            error = std::current_exception();
        }
    }
    return error;
}

} // namespace

QString run_batch(const Options& options, const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress,
                  const QStringList& only)
{
    const QString& folder = options.folder_path;
    const EffectValues& values = options;
    if (only.isEmpty()) {
        for (const QString& line : undecodable_name_lines(folder, &is_picture_name)) {
            log(line);
        }
    }
    QStringList images = list_images(folder);
    if (!only.isEmpty()) {
        images.removeIf([&only](const QString& image) { return !only.contains(QFileInfo(image).fileName()); });
    }
    if (images.isEmpty()) {
        throw WorkflowError(QStringLiteral("No images found."));
    }
    const QString output_folder = QDir(folder).filePath(QString::fromLatin1(OUTPUT_FOLDER_NAME));
    const QStringList outputs = _output_paths(folder, output_folder, images);

    remove_leftovers(folder, log);
    // A stopped run takes back everything it wrote and puts back the files it had replaced;
    // pictures still in flight were never renamed into place. The folder goes only when
    // nothing else is left in it.
    OutputTracker written(log);
    written.track_folder(output_folder);
    const int forced = forced_in_flight.load();
    const int max_in_flight = forced > 0 ? forced : _default_in_flight();
    const int total = int(images.size());

    Batch batch(images, outputs, values, max_in_flight, written, cancel);
    const auto stop = [&] {
        batch.wait_all();
        written.clean_up();
        throw CancelledError();
    };
    BatchMeter meter(images, progress);
    meter.report(0);
    QStringList failed;
    for (int index = 0; index < total; ++index) {
        // The flag is tested before each picture is started; a Stop ends the run at the next
        // picture's turn, as one picture at a time would.
        if (cancel.load()) {
            stop();
        }
        batch.start_more();
        if (batch.started() <= index) {
            stop();
        }
        const QString name = QFileInfo(images.at(index)).fileName();
        const std::exception_ptr error = _finish_picture(batch, index, outputs.at(index), written, progress);
        const auto percent =
            static_cast<int>(numbers::truncate(static_cast<double>(index + 1) / static_cast<double>(total) * 100.0));
        progress(percent, QStringLiteral("Processed %1/%2").arg(numbers::integer(index + 1), numbers::integer(total)));
        if (error) {
            // One bad picture costs only itself: whatever it left goes, and the batch goes on.
            written.discard(batch.part(index));
            log(QStringLiteral("ERROR: %1: %2").arg(name, error_message(error)));
            failed << name;
        } else {
            log(QStringLiteral("Processed ") + name);
        }
        meter.report(index + 1);
    }
    // A Stop that came while the last picture was being processed counts like any other Stop.
    if (cancel.load()) {
        stop();
    }
    if (!failed.isEmpty()) {
        throw WorkflowError(batch_summary(total - int(failed.size()), failed));
    }
    return QStringLiteral("PROCESS COMPLETE");
}

} // namespace kvs::image_effect
