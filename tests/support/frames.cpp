/*
 * Runs ffmpeg and ffprobe as child processes and turns what they write to standard output into
 * pictures or stream facts. Pictures arrive as raw bytes without headers, so the requested size
 * and pixel format alone tell where one frame ends and the next begins. Small grey thumbnails
 * serve approximate matching between two videos, while full RGB pictures serve exact comparison.
 */
#include "frames.h"

#include <QProcess>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace kvs::test {

namespace {

constexpr int THUMB_WIDTH = 32;
constexpr int THUMB_HEIGHT = 24;

// A program that can't start, runs over two minutes, crashes or exits with a nonzero code throws,
// so callers never parse output from a failed run.
QByteArray _run(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw std::runtime_error(
            ("frames: " + program + " failed: " + QString::fromUtf8(process.readAllStandardError())).toStdString());
    }
    return process.readAllStandardOutput();
}

QByteArray _raw(const QString& video, const QSize& size, const QString& pixel_format)
{
    return _run(QStringLiteral("ffmpeg"),
                {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), video,
                 QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-fps_mode"),
                 QStringLiteral("passthrough"), QStringLiteral("-vf"),
                 QStringLiteral("scale=%1:%2").arg(size.width()).arg(size.height()), QStringLiteral("-pix_fmt"),
                 pixel_format, QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-")});
}

// Each thumbnail is 32 x 24 = 768 bytes, one per grey pixel. An incomplete tail is ignored: 2000
// bytes give two thumbnails and leave 464 bytes unused.
QList<QByteArray> _thumbs(const QString& video)
{
    const QByteArray raw = _raw(video, {THUMB_WIDTH, THUMB_HEIGHT}, QStringLiteral("gray"));
    QList<QByteArray> thumbs;
    for (qsizetype at = 0; at + THUMB_WIDTH * THUMB_HEIGHT <= raw.size(); at += THUMB_WIDTH * THUMB_HEIGHT) {
        thumbs << raw.mid(at, THUMB_WIDTH * THUMB_HEIGHT);
    }
    return thumbs;
}

} // namespace

QList<QImage> decoded_pictures(const QString& video, const QSize& size)
{
    const QByteArray raw = _raw(video, size, QStringLiteral("rgb24"));
    const qsizetype bytes = qsizetype(size.width()) * size.height() * 3;
    QList<QImage> pictures;
    for (qsizetype at = 0; at + bytes <= raw.size(); at += bytes) {
        QImage picture(size, QImage::Format_RGB888);
        // Rows are copied one by one because QImage pads each scan line to four bytes while ffmpeg
        // packs them: at width 5 a row is 15 bytes in the stream but 16 in the picture.
        for (int y = 0; y < size.height(); ++y) {
            memcpy(picture.scanLine(y), raw.constData() + at + qsizetype(y) * size.width() * 3,
                   size_t(size.width()) * 3);
        }
        pictures << picture;
    }
    return pictures;
}

// The distance is the sum of absolute grey differences over the thumbnail. With an empty source
// every output frame gets -1.
QList<int> matched_frames(const QString& source, const QString& output)
{
    const QList<QByteArray> known = _thumbs(source);
    QList<int> matched;
    for (const QByteArray& thumb : _thumbs(output)) {
        long best = std::numeric_limits<long>::max();
        int best_frame = -1;
        for (int frame = 0; frame < known.size(); ++frame) {
            long distance = 0;
            // Stops summing once the distance reaches the best so far, as this frame can no longer
            // win.
            for (qsizetype at = 0; at < thumb.size() && distance < best; ++at) {
                distance += std::abs(int(quint8(thumb[at])) - int(quint8(known[frame][at])));
            }
            // Strictly less, so among equally near frames the lowest number wins; a still passage
            // in the source therefore maps to its first frame.
            if (distance < best) {
                best = distance;
                best_frame = frame;
            }
        }
        matched << best_frame;
    }
    return matched;
}

int picture_number(const QList<QImage>& pictures, const QImage& picture)
{
    // QImage equality also compares the format, so the picture is brought to the one
    // decoded_pictures produces. Among identical pictures the first is returned.
    const QImage wanted = picture.convertToFormat(QImage::Format_RGB888);
    for (int at = 0; at < pictures.size(); ++at) {
        if (pictures[at] == wanted) {
            return at;
        }
    }
    return -1;
}

QStringList stream_types(const QString& path)
{
    const QByteArray text =
        _run(QStringLiteral("ffprobe"),
             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
              QStringLiteral("stream=codec_type"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

StreamEnds stream_ends(const QString& path, double frame)
{
    const QStringList types = stream_types(path);
    // The position in this list serves as the packet's stream index below. Without a video stream
    // it is -1, which no accepted packet matches.
    const int picture = int(types.indexOf(QStringLiteral("video")));
    const QByteArray text = _run(QStringLiteral("ffprobe"),
                                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                  QStringLiteral("packet=stream_index,pts_time,duration_time"), QStringLiteral("-of"),
                                  QStringLiteral("csv=p=0"), path});
    StreamEnds ends;
    for (const QString& line : QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char(','));
        bool have_stream = false;
        bool have_time = false;
        const int stream = fields.value(0).toInt(&have_stream);
        const double time = fields.value(1).toDouble(&have_time);
        // Skips packets whose time is not a number, such as "N/A", and indexes outside the stream
        // list.
        if (!have_stream || !have_time || stream < 0 || stream >= types.size()) {
            continue;
        }
        bool have_duration = false;
        const double duration = fields.value(2).toDouble(&have_duration);
        // With no usable duration, a packet at 0.96 and a `frame` of 0.04 ends at 1.0. The maximum
        // is kept because packets come in decoding order, where the last one need not end last.
        const double end = time + (have_duration && duration > 0.0 ? duration : frame);
        if (stream == picture) {
            ends.picture = std::max(ends.picture, end);
        } else if (types.at(stream) == QLatin1String("audio")) {
            ends.sound = std::max(ends.sound, end);
        }
    }
    return ends;
}

} // namespace kvs::test
