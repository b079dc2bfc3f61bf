#pragma once

// Text that goes into ffmpeg filter graphs and the argument tails the workflows share.

#include <QString>
#include <QStringList>

namespace kvs {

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

} // namespace kvs
