#pragma once

// Brand kits: pairs of PNG pictures in the overlays folder, named "{brand}_overlogo.png" and
// "{brand}_watermark.png". The file names are the store; nothing is kept in memory, so every
// listing and lookup reads the folder afresh, and a missing folder is simply an empty one.
// Both pages that know kits go through these functions, so they can never list differently.

#include "core/job_types.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace kvs::brand_kits {

inline constexpr const char* LOGO_ENDING = "_overlogo.png";
inline constexpr const char* WATERMARK_ENDING = "_watermark.png";
inline constexpr const char* DEFAULT_BRAND = "Dorvane";
inline constexpr const char* UNBRANDED = "Unbranded";
inline constexpr const char* UNBRANDED_LOGO = "Unbranded.png";
inline constexpr const char* GENERIC_LOGO = "overlogo.png";
inline constexpr const char* GENERIC_WATERMARK = "watermark.png";

struct BrandFiles
{
    std::optional<QString> logo;
    std::optional<QString> watermark;
};

// The built-in names, then every name cut from an exact, lower-case kit ending, each once,
// sorted by code point.
QStringList brand_names(const QString& folder);

// The kit's own files, else the generic pictures (what branding a video uses).
BrandFiles fallback_brand_files(const QString& folder, const QString& brand);

// The kit's own files only (what the preview shows).
BrandFiles strict_brand_files(const QString& folder, const QString& brand);

// A typed brand name cleaned to letters and numbers of any script, "_" and "-", with no "_"
// or "-" at either end; empty when nothing usable is left.
QString safe_brand_name(const QString& text);

// Whether the text names an existing file whose name ends in ".png" in any letter case.
bool valid_png(const QString& text);

// A kit picture's size from its header alone; one that cannot be read raises kvs::Error with
// the reader's own text.
QSize picture_size(const QString& path);

// A kit about to be made: its cleaned name and the pictures given for it, logo first.
struct CheckedPicture
{
    QString source;
    QString destination; // its kit name in the kit folder
    QString label;       // "logo" or "watermark"
    bool checked = false;
    QString refusal; // once checked: the line that says why it is no whole PNG, else empty
};
struct CheckedKit
{
    QString brand;
    QString refusal; // the line that refuses the name; then there are no pictures
    std::vector<CheckedPicture> pictures;
};

// Why `source` cannot be a kit's `label` picture ("logo", "watermark"): no PNG by its name or by
// its content, or not decodable whole (the reader's reason); empty when it can.
QString picture_refusal(const QString& source, const QString& label);

// import_kit in three steps, so a page can decode the pictures off its own thread: the name
// checked and the pictures named (cheap); each picture decoded whole (slow, any thread); then
// the lines of both checks, the questions and the copies, in the order import_kit says them.
CheckedKit plan_kit(const QString& folder, const QString& typed_name, const QString& logo, const QString& watermark);
void check_pictures(CheckedKit& kit);
std::optional<QString> import_checked_kit(const CheckedKit& kit,
                                          const std::function<bool(const QString& file)>& replace, const LogFn& log);

// The Settings page's Create: the kit `typed_name` (cleaned by safe_brand_name) made of the
// two PNG pictures, each checked as a whole picture and copied into `folder` under its kit
// name. A picture whose kit name is taken is copied only when `replace` says so (asked with
// the file name); a path that names no PNG is passed over. Every step says its line through
// `log` ("Imported logo: ...", "Brand created: ..."). Returns the kit's name when something was
// copied. Raises kvs::Error when a copy fails.
std::optional<QString> import_kit(const QString& folder, const QString& typed_name, const QString& logo,
                                  const QString& watermark, const std::function<bool(const QString& file)>& replace,
                                  const LogFn& log);

} // namespace kvs::brand_kits
