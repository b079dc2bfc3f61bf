#pragma once

// Text that goes into ffmpeg filter graphs and the argument tails the workflows share.

#include "core/job_types.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>

class QTemporaryFile;

namespace kvs {

// Longest graph passed on the command line itself. A whole command line has a limit (32,767
// characters on Windows), and a merge's graph grows with every clip.
inline constexpr qsizetype INLINE_GRAPH_LIMIT = 4000;

// A -filter_complex graph as ffmpeg's arguments: "-filter_complex {graph}" up to
// INLINE_GRAPH_LIMIT characters, else "-filter_complex_script {file}" with the graph in a
// temporary file of the system's temporary folder, which lives as long as this object.
// Raises kvs::Error when that file cannot be written.
class ComplexGraph
{
public:
    explicit ComplexGraph(const QString& graph);
    ~ComplexGraph();
    ComplexGraph(const ComplexGraph&) = delete;
    ComplexGraph& operator=(const ComplexGraph&) = delete;

    const QStringList& args() const { return m_args; }

private:
    std::unique_ptr<QTemporaryFile> m_script;
    QStringList m_args;
};

// A filter option value (a path) as it stands between single quotes in a graph.
QString escaped_filter_value(const QString& value);

// A text as it stands between the quotes of drawtext's text='...': escaped for the graph
// parser, the filter's option parser and drawtext's own expansion, so it is drawn exactly as
// given and can never change the graph.
QString escaped_title_text(const QString& title);

// "-c:v libx264 -preset medium -crf 18 -pix_fmt yuv420p -movflags +faststart -an {output}",
// the output in native form; with `final_path`, `output` is its temporary name and the muxer
// of `final_path` comes before it (output_args).
QStringList x264_tail(const QString& output, const QString& final_path = QString());

// The cores one x264 encode takes among others side by side. Alone, a 2 s 1080p encode at
// -preset medium keeps about three cores busy (processor time over wall time, 2.7-3.4 on 8 and
// on 15 cores), and one at -preset veryfast at 720p about two; but its frame threads wait on
// the lookahead and on each other, and encodes side by side fill those waits. On 8 cores ten
// medium encodes took 12.8 s three at a time, 10.6 s four, 8.8 s five and no less with six to
// ten; eight veryfast ones 3.1 s two at a time, 1.9 s four or five. Memory, with the lookahead
// and the frame threads: about half a kilobyte per picture element of the larger of the source
// and the encoded frame (0.76 GB at 1080p on 8 cores, 0.99 GB on 15).
inline constexpr double X264_CORES = 1.5;
inline constexpr qint64 X264_BYTES_PER_PICTURE_ELEMENT = 512;

// Whether ffmpeg's mp4 muxer takes every one of these sound codecs (ffprobe's names) by stream
// copy, without experimental flags.
bool mp4_holds_sound(const QStringList& codecs);

// Whether copying this sound into `output` needs it encoded: an MP4 that cannot hold it.
bool sound_needs_encoding(const QStringList& codecs, const QString& output);

// The sound codec arguments for copying a source's sound into `output`: "-c:a copy", or
// "-c:a aac -b:a 192k" when the output is an MP4 that cannot hold the sound as it is. Logs
// which of the two it chose.
QStringList sound_copy_args(const QStringList& codecs, const QString& output, const LogFn& log);

// A picture length as "-t" takes it, so a sound that outlasts the picture ends with it; nothing
// when the length is unknown.
QStringList picture_length_args(double seconds);

// Whether a sound of `sound_seconds` stops more than one frame (`fps`) before a picture of
// `picture_seconds`: a player would go on in silence, and -shortest would cut the picture.
bool sound_falls_short(double sound_seconds, double picture_seconds, double fps);

// The sound codec arguments for a sound that stops before the picture: silence after it
// ("-af apad", so AAC 192k), which picture_length_args then ends with the picture. Logs it.
QStringList padded_sound_args(const QStringList& codecs, double missing_seconds, const LogFn& log);

} // namespace kvs
