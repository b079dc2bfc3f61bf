/*
 * Declares, in one table, how each Interpolate option is stored, named, explained and limited, and
 * which member of Options it fills. The header instantiates its read, strict read, write and
 * defaults functions over this same table, so a row changed here changes all four of them. The
 * starting values are not in the rows but in the member initializers of Options.
 */
#include "tabs/interpolate_options.h"

namespace kvs::interpolate {

// The header passes this function itself as a template argument, so its name and signature are
// part of what the four section functions depend on.
const OptionFields<Options>& option_fields()
{
    // Built on the first call, which C++ makes safe between threads, and shared by later ones. The
    // minimums agree with the floors of the job: 0.1 percent is the factor 0.001 in job_speed, and
    // 1 is the floor in job_fps. Width and height have no minimum because 0 stands for the
    // sample's size. The rows marked OptionUse::Page (duration, resize_percent, lock_aspect and
    // suffix) are not read by run_pipeline.
    static const OptionFields<Options> fields{
        {.key = QStringLiteral("mode"),
         .name = QStringLiteral("mode"),
         .kind = OptionKind::Choice,
         .member = &Options::mode,
         .help = QStringLiteral("Choose File for one video or Folder to process every video in a folder "
                                "using the first video as the size example."),
         .choices = {QStringLiteral("File"), QStringLiteral("Folder")}},
        {.key = QStringLiteral("path"),
         .name = QStringLiteral("path"),
         .kind = OptionKind::Path,
         .member = &Options::path,
         .help = QStringLiteral("Select a video file or a folder of videos to interpolate, slow down, speed up, "
                                "resize, or retime.")},
        {.key = QStringLiteral("speed_percent"),
         .name = QStringLiteral("speed-percent"),
         .kind = OptionKind::Number,
         .member = &Options::speed_percent,
         .help = QStringLiteral("Playback speed percentage. 120% is faster; 80% is slower and adds interpolated "
                                "frames."),
         .minimum = 0.1},
        {.key = QStringLiteral("duration"),
         .name = QStringLiteral("duration"),
         .kind = OptionKind::Text,
         .member = &Options::duration,
         .help = QStringLiteral("Target total duration. Editing this calculates the required speed percentage."),
         .use = OptionUse::Page},
        {.key = QStringLiteral("fps"),
         .name = QStringLiteral("fps"),
         .kind = OptionKind::Number,
         .member = &Options::fps,
         .help = QStringLiteral("Output frame rate. Higher rates add frames; lower rates remove frames."),
         .minimum = 1},
        {.key = QStringLiteral("width"),
         .name = QStringLiteral("width"),
         .kind = OptionKind::Integer,
         .member = &Options::width,
         .help = QStringLiteral("Output width. Increasing size is a simple resize and will not add detail like AI "
                                "upscaling.")},
        {.key = QStringLiteral("height"),
         .name = QStringLiteral("height"),
         .kind = OptionKind::Integer,
         .member = &Options::height,
         .help = QStringLiteral("Output height. Increasing size is a simple resize and will not add detail like "
                                "AI upscaling.")},
        {.key = QStringLiteral("resize_percent"),
         .name = QStringLiteral("resize-percent"),
         .kind = OptionKind::Number,
         .member = &Options::resize_percent,
         .help = QStringLiteral("Resize percentage. Updates output width and height from the source size."),
         .use = OptionUse::Page},
        {.key = QStringLiteral("lock_aspect"),
         .name = QStringLiteral("lock-aspect"),
         .kind = OptionKind::Boolean,
         .member = &Options::lock_aspect,
         .help = QStringLiteral("Keep proportions while changing width, height, or resize percentage."),
         .use = OptionUse::Page},
        {.key = QStringLiteral("suffix"),
         .name = QStringLiteral("suffix"),
         .kind = OptionKind::Text,
         .member = &Options::suffix,
         .help = QStringLiteral("Legacy suffix preview. Interpolate outputs are now grouped in a speed/FPS "
                                "subfolder such as 80_30fps."),
         .use = OptionUse::Page},
    };
    return fields;
}

} // namespace kvs::interpolate
