/*
 * Ties each stored key of the section to a member of Options, together with its command name, help
 * and lower bound. The read, write and defaults functions in the header are instantiated on this
 * one table, so a field added to Options is neither loaded nor saved until it has an entry here.
 */
#include "tabs/trim_clip_options.h"

namespace kvs::trim_clip {

const OptionFields<Options>& option_fields()
{
    // Built on the first call and shared by later ones, so the returned reference stays valid
    // until the program ends. The minimum of 0 bounds each handle by itself: a start of 50 with an
    // end of 20 passes here, and plan_trim refuses it.
    static const OptionFields<Options> fields{
        option_field(OptionKind::Path, "video_path", "video", &Options::video_path,
                     "Video file to inspect, trim, or export a frame from."),
        {.key = QStringLiteral("current_frame"),
         .name = QStringLiteral("current-frame"),
         .kind = OptionKind::Integer,
         .member = &Options::current_frame,
         .help = QStringLiteral("The frame shown last."),
         .minimum = 0,
         .use = OptionUse::Page},
        {.key = QStringLiteral("trim_start_frame"),
         .name = QStringLiteral("start-frame"),
         .kind = OptionKind::Integer,
         .member = &Options::trim_start_frame,
         .help = QStringLiteral("The green start handle: the first frame of the new clip"),
         .minimum = 0},
        {.key = QStringLiteral("trim_end_frame"),
         .name = QStringLiteral("end-frame"),
         .kind = OptionKind::Integer,
         .member = &Options::trim_end_frame,
         .help = QStringLiteral("The purple end handle: the new clip ends before this frame"),
         .minimum = 0},
        {.key = QStringLiteral("exact_cut"),
         .name = QStringLiteral("exact"),
         .kind = OptionKind::Boolean,
         .member = &Options::exact_cut,
         .help = QStringLiteral("When a lossless cut cannot start and end on the chosen frames, re-encode the range "
                                "so that it does.")},
    };
    return fields;
}

} // namespace kvs::trim_clip
