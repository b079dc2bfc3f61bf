#pragma once

// The Cropper's Crop without its page: the output's name beside the source, what a taken name
// becomes, and the cut written whole under a temporary name.

#include "core/job_types.h"

#include <QRect>
#include <QString>

#include <functional>
#include <optional>

namespace kvs::cropper {

inline constexpr const char* DEFAULT_SUFFIX = "_cropped";

// What Crop does when its output's name is taken.
enum class WhenTaken
{
    Overwrite,
    ExtraCopy, // the first free "{stem}_{n}{ext}", n from 2
    Cancel,
};

// Cuts `box` (picture pixels, already limited to the picture) out of `source` into
// "{stem}{suffix}{ext}" beside it, `suffix` empty giving "_cropped". `when_taken` is asked
// (with the file name) only when that name is taken. Returns the written path, or nothing when
// the answer was Cancel. Raises WorkflowError for a suffix no file name can hold, and the image
// library's errors for a source that does not read or a box that is empty.
std::optional<QString> crop_picture(const QString& source, const QRect& box, const QString& suffix,
                                    const std::function<WhenTaken(const QString& file)>& when_taken, const LogFn& log);

} // namespace kvs::cropper
