#pragma once

// The build's own programs and files that tests start, copy or read.

#include <QString>

namespace kvs::test {

// kvs_fake_tool, the stand-in for ffmpeg and ffprobe.
QString fake_tool();
// kvs_part_holder, another process holding a temporary output.
QString part_holder();
// The built korvessa and korvessa-cli.
QString app_executable();
QString cli_build();
// The build's "KVS resources/assets" (icons, splash).
QString art_dir();
// The build folder, as cmake --install takes it.
QString build_dir();

} // namespace kvs::test
