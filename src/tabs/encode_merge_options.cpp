/*
 * Describes the Encode Merge options once, in a table that ties each entry's settings key to its
 * Options member, kind, help text and choices. The section's read, write and defaults functions in
 * the header are built on this table, and the page takes its keys, tooltips and most of its choice
 * lists from it. An option added to the struct therefore needs an entry here before it can be
 * stored or shown.
 */
#include "tabs/encode_merge_options.h"

namespace kvs::encode_merge {

namespace {

// The group that separates the kept Custom values from the current ones. Both sets use the keys
// cam_motion, s_wiggle and wiggle_mode, so without the group they would claim the same places in
// the section.
const QString CUSTOM = QStringLiteral("custom_wiggle");
// Shared by the current mode and the one kept for Custom, so a mode picked on the page can also be
// kept. The modes named in WIGGLE_PRESETS have to be among these.
const QStringList WIGGLE_MODES{QStringLiteral("Flow"), QStringLiteral("Scatter")};

} // namespace

// Defaults are not given here: they are the member initialisers of Options, and a choice's default
// has to appear in its list, as "Flow" and "None" do. The choice texts are also compared literally
// elsewhere: the pipeline tests for "Both", "None" and "Duplicate first", so rewording one here
// alone changes which branch runs. The entries marked OptionUse::Page are the wiggle ones, which
// run_pipeline does not read.
const OptionFields<Options>& option_fields()
{
    // Built on the first call and then shared, so references to its entries stay valid while the
    // program runs. It copies CUSTOM and WIGGLE_MODES, so the first call must not come from the
    // initialiser of a global in another source file, which may run before those two are
    // constructed.
    static const OptionFields<Options> fields{
        {.key = QStringLiteral("source_folder"),
         .name = QStringLiteral("source-folder"),
         .kind = OptionKind::Path,
         .member = &Options::source_folder,
         .help = QStringLiteral("Folder containing the mp4 clips to encode and merge.")},
        {.key = QStringLiteral("audio_path"),
         .name = QStringLiteral("audio"),
         .kind = OptionKind::Path,
         .member = &Options::audio_path,
         .help = QStringLiteral("Optional audio file to loop and fade into the final merged video.")},
        option_field(OptionKind::Integer, "width", "width", &Options::width, "Width of the output video in pixels."),
        option_field(OptionKind::Integer, "height", "height", &Options::height,
                     "Height of the output video in pixels."),
        option_field(OptionKind::Integer, "fps", "fps", &Options::fps, "Frames per second of the output video."),
        option_field(OptionKind::Integer, "cross_x", "cross-x", &Options::cross_x,
                     "Number of frames used to crossfade between clips. Use 0 for a sharp transition."),
        option_field(OptionKind::Integer, "truncate", "truncate", &Options::truncate,
                     "Number of frames removed from the start of each source clip before encoding."),
        option_field(OptionKind::Integer, "cam_motion", "cam-motion", &Options::cam_motion,
                     "Wiggle strength as a percent of the frame size.", OptionUse::Page),
        option_field(OptionKind::Integer, "s_wiggle", "s-wiggle", &Options::s_wiggle,
                     "Wiggle duration in seconds before the motion changes.", OptionUse::Page),
        {.key = QStringLiteral("wiggle_mode"),
         .name = QStringLiteral("wiggle-mode"),
         .kind = OptionKind::Choice,
         .member = &Options::wiggle_mode,
         .help =
             QStringLiteral("Flow keeps motion continuous; Scatter starts each wiggle segment from a new position."),
         .choices = WIGGLE_MODES,
         .use = OptionUse::Page},
        {.key = QStringLiteral("wiggle_preset"),
         .name = QStringLiteral("wiggle-preset"),
         .kind = OptionKind::Choice,
         .member = &Options::wiggle_preset,
         .help = QStringLiteral(
             "Preset values for wiggle strength, duration, and mode. Manual edits switch this back to Custom."),
         .choices = {QStringLiteral("Custom"), QStringLiteral("Low"), QStringLiteral("Medium"), QStringLiteral("High"),
                     QStringLiteral("Scatter")},
         .use = OptionUse::Page},
        option_field(OptionKind::Integer, "cam_motion", "custom-cam-motion", &Options::custom_cam_motion,
                     "Wiggle strength kept for the Custom preset.", OptionUse::Page, CUSTOM),
        option_field(OptionKind::Integer, "s_wiggle", "custom-s-wiggle", &Options::custom_s_wiggle,
                     "Wiggle duration kept for the Custom preset.", OptionUse::Page, CUSTOM),
        {.key = QStringLiteral("wiggle_mode"),
         .name = QStringLiteral("custom-wiggle-mode"),
         .kind = OptionKind::Choice,
         .member = &Options::custom_wiggle_mode,
         .help = QStringLiteral("Wiggle mode kept for the Custom preset."),
         .choices = WIGGLE_MODES,
         .group = CUSTOM,
         .use = OptionUse::Page},
        {.key = QStringLiteral("brand"),
         .name = QStringLiteral("brand"),
         .kind = OptionKind::Choice,
         .member = &Options::brand,
         .help = QStringLiteral("Branding mode for the merged output. None skips first-clip branding; "
                                "Unbranded uses the unbranded overlay."),
         .choices = {QStringLiteral("None"), QStringLiteral("Dorvane"), QStringLiteral("Unbranded"),
                     QStringLiteral("Both")}},
        {.key = QStringLiteral("brand_intro_mode"),
         .name = QStringLiteral("brand-intro-mode"),
         .kind = OptionKind::Choice,
         .member = &Options::brand_intro_mode,
         .help = QStringLiteral("Overlay on first brands the first clip itself. Duplicate first creates a branded "
                                "duplicate and places it before the original first clip."),
         .choices = {QStringLiteral("Overlay on first"), QStringLiteral("Duplicate first")}},
        {.key = QStringLiteral("title"),
         .name = QStringLiteral("title"),
         .kind = OptionKind::Text,
         .member = &Options::title,
         .help = QStringLiteral("Title text placed on the branded intro clip.")},
    };
    return fields;
}

} // namespace kvs::encode_merge
