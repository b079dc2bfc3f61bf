#pragma once

// The Encode Merge workflow: a folder of clips encoded to one size and rate, the first clip
// branded and titled, all joined with cross-fades, and a looped, faded music track laid under
// the result. Runs on the job's worker thread; a test calls it directly.

#include "core/job_types.h"
#include "tabs/encode_merge_options.h"

#include <QDate>
#include <QSize>
#include <QString>

#include <cstdint>

namespace kvs::encode_merge {

// The workflow, with the options taken at Process. Returns the finished videos, in brand
// order, joined by ", ". `today` names the encoded folder.
QString run_pipeline(const Options& options, const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress,
                     const QDate& today = QDate::currentDate());

// The graph that stamps the logo (input 1) and the title on the first clip (input 0). The
// title is drawn exactly as given: it is escaped for the graph parser, the filter's option
// parser and drawtext's own expansion, so no title can change the graph.
QString first_clip_graph(std::int64_t width, std::int64_t height, QSize logo_size, const QString& title,
                         const QString& font_path);

} // namespace kvs::encode_merge
