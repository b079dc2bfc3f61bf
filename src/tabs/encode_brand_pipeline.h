#pragma once

// The Encode Brand workflow: an intro (the video's first seconds with the kit's logo) put in
// front of the video, and the kit's watermark laid into every frame, also for side-by-side 3D.
// Runs on the job's worker thread; a test calls it directly.

#include "core/job_types.h"
#include "tabs/encode_brand_options.h"

#include <QSize>
#include <QString>
#include <QStringList>

namespace kvs::encode_brand {

// A filter graph and the extra inputs it reads, in input order.
struct OverlayGraph
{
    QString graph;
    QStringList inputs;
};

// The logo (inputs 1, and 2 in 3D) scaled to three quarters of the frame's (or each half's)
// width and centred on input 0; the result is "[outv]".
OverlayGraph logo_graph(int width, int height, QSize logo_size, const QString& logo, bool is_3d);

// The watermark (input `first_index`, and the next in 3D) at a fifth of its opacity, 15 % of
// the frame's (or half's) width but never enlarged, 10 px inside the bottom-right corner of
// "[base]"; the result is "[outv]".
OverlayGraph watermark_graph(int width, int height, QSize mark_size, const QString& watermark, int first_index,
                             bool is_3d);

// The workflow, with the options taken at Process. Returns the branded video's path (native
// form).
QString run_pipeline(const Options& options, const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress);

// The same with the logo and watermark pictures given, instead of the kit's.
QString run_pipeline(const Options& options, const brand_kits::BrandFiles& files, const CancelFlag& cancel,
                     const LogFn& log, const ProgressFn& progress);

} // namespace kvs::encode_brand
