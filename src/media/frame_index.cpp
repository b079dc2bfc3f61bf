/*
 * Turns ffprobe's CSV packet list into a FrameIndex and answers questions about time, keyframes
 * and storage order from it. read_frame_index runs ffprobe and hands its text to
 * parse_frame_index, which sorts the packets by time and fills the parallel lists that the queries
 * read. The queries rely on times, keyframe and stored having equal length, and on times being
 * ascending. When nominal_times is set or the list is empty, most time queries use frame / fps
 * instead of the list. copy_end works on the storage order alone.
 */
#include "media/frame_index.h"

#include "core/numbers.h"
#include "core/resources.h"
#include "media/runner.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kvs {

namespace {

// The -ss text has six decimals and ffmpeg rounds it to the stream's own ticks.
constexpr double TEXT_STEP = 1e-6;
// How far before a frame a seek aims when frame / fps does not land on it.
constexpr double SEEK_LEAD = 0.001;
// ffmpeg seeks 3/23 s before the asked time in containers that do not seek by presentation
// time when a stream has B-frames. In Matroska that finds the keyframe before, so a copy asks
// that much later; MPEG-TS and MP4 land on the keyframe itself (measured on ffmpeg 5.1).
constexpr double DTS_SEEK_BACKOFF = 3.0 / 23.0 + 0.005;

// One packet line of the list. `stored` is its rank among the kept packets, taken before the sort
// by time, so the sort can be turned back into FrameIndex::stored.
struct Packet
{
    double time = 0.0;
    bool key = false;
    int stored = 0;
};

std::optional<double> _number(QStringView text)
{
    return numbers::parse_finite(text);
}

// The lower bound keeps a zero or negative rate from dividing by zero: at fps 0, frame 1 lies at
// 1000 s.
double _nominal(int frame, double fps)
{
    return double(frame) / std::max(0.001, fps);
}

// Whether frame / fps picks every frame: the frame before starts earlier, the frame itself
// not later.
bool _nominal_fits(const std::vector<double>& times, double fps)
{
    for (int frame = 0; frame < int(times.size()); ++frame) {
        const double seek = _nominal(frame, fps);
        // The tolerance absorbs rounded text: at 30 fps frame 1 is sought at 0.0333333 s while the
        // list may say 0.033333, which still fits.
        if (seek > times[size_t(frame)] + TEXT_STEP) {
            return false;
        }
        // Two frames with the same time fail here, since no single moment separates them, and the
        // index then keeps its listed times.
        if (frame > 0 && seek <= times[size_t(frame) - 1] + TEXT_STEP) {
            return false;
        }
    }
    return true;
}

} // namespace

double FrameIndex::frame_time(int frame) const
{
    // The formula is not clamped, so a frame past the end gets a later time; the list below clamps
    // to its first and last entries.
    if (nominal_times || times.empty()) {
        return _nominal(frame, fps);
    }
    return times[size_t(std::clamp(frame, 0, count() - 1))];
}

bool FrameIndex::reordered() const
{
    // `stored` holds each display number once, so display order means entry n equals n. Frames
    // stored as 0, 2, 1 differ at entry 1.
    for (int at = 0; at < int(stored.size()); ++at) {
        if (stored[size_t(at)] != at) {
            return true;
        }
    }
    return false;
}

bool FrameIndex::seeks_by_position() const
{
    return format_name.split(QLatin1Char(',')).contains(QLatin1String("mpegts"));
}

double FrameIndex::copy_seek_time(int first) const
{
    // Unlike seek_time, this reads the listed time even when nominal_times is set; only an empty
    // index falls back to the formula.
    if (times.empty()) {
        return seek_time(first);
    }
    const double time = times[size_t(std::clamp(first, 0, count() - 1))];
    const bool backs_off = format_name.split(QLatin1Char(',')).contains(QLatin1String("matroska"));
    // With reordered frames in Matroska a keyframe at 2.0 s is asked for at about 2.1354 s;
    // otherwise the listed time is returned unchanged.
    return backs_off && reordered() ? time + DTS_SEEK_BACKOFF : time;
}

double FrameIndex::seek_time(int frame) const
{
    if (nominal_times || times.empty()) {
        return _nominal(frame, fps);
    }
    if (frame <= 0) {
        return 0.0;
    }
    const int at = std::min(frame, count() - 1);
    const double here = times[size_t(at)];
    const double before = times[size_t(at) - 1];
    // A quarter of the gap caps the lead so that the aim stays after the frame before. Frames at
    // 1.000 and 1.040 give 1.039; with a gap of only 0.002 s the lead shrinks to 0.0005 s.
    return std::max(0.0, here - std::min(SEEK_LEAD, (here - before) / 4.0));
}

// The result 0 can also mean that no keyframe was found; previous_keyframe tells the two apart
// with nullopt.
int FrameIndex::keyframe_at_or_before(int frame) const
{
    for (int at = std::min(frame, count() - 1); at >= 0; --at) {
        if (keyframe[size_t(at)]) {
            return at;
        }
    }
    return 0;
}

std::optional<int> FrameIndex::previous_keyframe(int frame) const
{
    // The search begins one below `frame`, so the frame itself is excluded, and a number past the
    // end begins at the last frame.
    for (int at = std::min(frame, count()) - 1; at >= 0; --at) {
        if (keyframe[size_t(at)]) {
            return at;
        }
    }
    return std::nullopt;
}

std::optional<int> FrameIndex::next_keyframe(int frame) const
{
    for (int at = std::max(frame + 1, 0); at < count(); ++at) {
        if (keyframe[size_t(at)]) {
            return at;
        }
    }
    return std::nullopt;
}

std::vector<int> FrameIndex::keyframes() const
{
    std::vector<int> found;
    for (int at = 0; at < count(); ++at) {
        if (keyframe[size_t(at)]) {
            found.push_back(at);
        }
    }
    return found;
}

double FrameIndex::span(int first, int end) const
{
    if (nominal_times || times.empty()) {
        return _nominal(end, fps) - _nominal(first, fps);
    }
    const auto time_of = [this](int frame) {
        if (frame < count()) {
            return times[size_t(std::max(frame, 0))];
        }
        // The last frame lasts as long as the one before it did.
        const double last = times.back();
        // `end` may be one past the last frame. With times 0, 0.04 and 0.08, frame 3 is put at
        // 0.12, so span(0, 3) is 0.12. A single frame has no earlier gap and lasts 1 / fps.
        const double step = count() > 1 ? last - times[times.size() - 2] : 1.0 / std::max(0.001, fps);
        return last + step * double(frame - count() + 1);
    };
    return time_of(end) - time_of(first);
}

int FrameIndex::frame_at(double seconds) const
{
    if (times.empty()) {
        return 0;
    }
    if (nominal_times) {
        // The step is added after the multiplication, so here it is a fraction of a frame. It
        // keeps a product such as 2.9999999 from falling to frame 2.
        const auto frame = numbers::truncate(std::floor(seconds * std::max(0.001, fps) + TEXT_STEP));
        return int(std::clamp<std::int64_t>(frame, 0, count() - 1));
    }
    // Finds the first frame that starts later and steps back one. With times 0, 0.04 and 0.08,
    // 0.05 s gives frame 1; a moment before the first frame gives 0.
    const auto after = std::upper_bound(times.begin(), times.end(), seconds + TEXT_STEP);
    return std::max(0, int(after - times.begin()) - 1);
}

CopyEnd copy_end(const FrameIndex& index, int first, int end)
{
    const int count = index.count();
    first = std::clamp(first, 0, std::max(0, count - 1));
    // The run holds at least one frame. The inner max keeps the upper bound from dropping below
    // the lower one, which std::clamp requires.
    end = std::clamp(end, first + 1, std::max(first + 1, count));
    if (count == 0) {
        return {0, end};
    }
    // The inverse of `stored`: from display number to place in the file.
    std::vector<int> position(size_t(count), 0);
    for (int at = 0; at < int(index.stored.size()); ++at) {
        position[size_t(index.stored[size_t(at)])] = at;
    }
    const int start = position[size_t(first)];
    int last = start;
    for (int frame = first; frame < std::min(end, count); ++frame) {
        last = std::max(last, position[size_t(frame)]);
    }
    // Packets stop only in storage order: grow the run until the frames it shows have no hole.
    int shown_end = std::min(end, count);
    // Example: `stored` is 0, 3, 1, 2 and frames 0 to 1 are wanted. Frame 1 is at place 2, so the
    // run also takes in frame 3; that leaves frame 2 missing, so it grows to place 3 and the
    // result is 4 packets, end 4. Both limits only grow and are bounded by the frame count, so the
    // loop ends.
    for (bool grown = true; grown;) {
        grown = false;
        for (int at = start; at <= last; ++at) {
            shown_end = std::max(shown_end, index.stored[size_t(at)] + 1);
        }
        for (int frame = first; frame < shown_end; ++frame) {
            if (position[size_t(frame)] > last) {
                last = position[size_t(frame)];
                grown = true;
            }
        }
    }
    return {last - start + 1, shown_end};
}

FrameIndex parse_frame_index(const QString& csv, double fps)
{
    FrameIndex index;
    index.fps = fps;
    double start = 0.0;
    std::vector<Packet> packets;
    const QStringList lines = csv.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& raw : lines) {
        const QStringList fields = raw.trimmed().split(QLatin1Char(','));
        if (fields.value(0) == QLatin1String("format")) {
            // "format,{name},{start}"; a name with commas comes quoted.
            start = _number(fields.last()).value_or(0.0);
            // The split also cut the quoted name apart, so the fields between the first and the
            // last are joined again before the quotes go.
            index.format_name = fields.mid(1, fields.size() - 2).join(QLatin1Char(',')).remove(QLatin1Char('"'));
            continue;
        }
        if (fields.value(0) != QLatin1String("packet") || fields.size() < 4) {
            continue;
        }
        // A packet without a presentation time (AVI, raw streams) is shown when it is decoded.
        const std::optional<double> time = _number(fields[1]) ? _number(fields[1]) : _number(fields[2]);
        if (!time) {
            continue;
        }
        const QString& flags = fields[3];
        // Hidden packets are counted but get neither a display number nor a storage rank, so
        // `stored` has no gaps.
        if (flags.contains(QLatin1Char('D'))) {
            ++index.hidden;
            continue;
        }
        packets.push_back({*time, flags.contains(QLatin1Char('K')), int(packets.size())});
    }
    // Stable, so packets with equal times keep their storage order.
    std::stable_sort(packets.begin(), packets.end(), [](const Packet& a, const Packet& b) { return a.time < b.time; });
    index.times.reserve(packets.size());
    index.keyframe.reserve(packets.size());
    index.stored.assign(packets.size(), 0);
    for (int shown = 0; shown < int(packets.size()); ++shown) {
        const Packet& packet = packets[size_t(shown)];
        // The start time is subtracted only here, so the format line may come before or after the
        // packets. With start 1.4, a packet at 1.44 becomes 0.04.
        index.times.push_back(packet.time - start);
        index.keyframe.push_back(packet.key);
        index.stored[size_t(packet.stored)] = shown;
    }
    // Needs the finished, sorted times. An empty list counts as fitting, so such an index uses the
    // formula.
    index.nominal_times = _nominal_fits(index.times, fps);
    return index;
}

FrameIndex read_frame_index(const QString& path, double fps, const CancelFlag* cancel,
                            std::optional<int> timeout_seconds)
{
    // The three packet entries become fields 1 to 3 of each packet line, and the format entries
    // supply the name and start time that parse_frame_index looks for.
    const QStringList args{ResourceLocator().ffprobe(),
                           QStringLiteral("-v"),
                           QStringLiteral("error"),
                           QStringLiteral("-select_streams"),
                           QStringLiteral("v:0"),
                           QStringLiteral("-show_entries"),
                           QStringLiteral("packet=pts_time,dts_time,flags:format=format_name,start_time"),
                           QStringLiteral("-of"),
                           QStringLiteral("csv"),
                           path};
    const RunResult result = run_process(args, {.cancel = cancel, .timeout_seconds = timeout_seconds});
    return parse_frame_index(result.stdout_text, fps);
}

QString clock_text(double seconds)
{
    // Rounding to whole milliseconds comes before the split, so 59.9996 s carries over to
    // "01:00.000" instead of showing 60 seconds. Negative times show as zero.
    const std::int64_t total_ms = std::max<std::int64_t>(0, numbers::round_half_even(seconds * 1000.0));
    const std::int64_t hours = total_ms / 3600000;
    const std::int64_t minutes = total_ms / 60000 % 60;
    const std::int64_t secs = total_ms / 1000 % 60;
    const std::int64_t millis = total_ms % 1000;
    const QString rest = QStringLiteral("%1:%2.%3")
                             .arg(numbers::integer(hours > 0 ? minutes : total_ms / 60000), 2, QLatin1Char('0'))
                             .arg(numbers::integer(secs), 2, QLatin1Char('0'))
                             .arg(numbers::integer(millis), 3, QLatin1Char('0'));
    // The hour is not padded: 3661.5 s gives "1:01:01.500".
    return hours > 0 ? numbers::integer(hours) + QLatin1Char(':') + rest : rest;
}

} // namespace kvs
