#pragma once

// Frames compared by their pictures: which source frames a cut or a preview really shows.
// ffmpeg decodes every frame (each stored timestamp kept, none dropped or repeated).

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

namespace kvs::test {

// Every frame of the first video stream as `size` RGB pictures, scaled as the preview is.
QList<QImage> decoded_pictures(const QString& video, const QSize& size);

// For each frame of `output`, the number of the frame of `source` that it looks most like.
QList<int> matched_frames(const QString& source, const QString& output);

// The number of the picture in `pictures` equal to `picture`, or -1.
int picture_number(const QList<QImage>& pictures, const QImage& picture);

// The kinds of a file's streams in order: "video", "audio", "subtitle" ...
QStringList stream_types(const QString& path);

// Where a file's first picture stream and its sound end, in seconds on the file's own clock:
// the latest stored time plus duration over their packets (a packet without a duration lasts
// `frame` seconds). Each is 0 when the file has no such stream.
struct StreamEnds
{
    double picture = 0.0;
    double sound = 0.0;
};
StreamEnds stream_ends(const QString& path, double frame);

} // namespace kvs::test
