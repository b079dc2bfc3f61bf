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

} // namespace kvs::test
