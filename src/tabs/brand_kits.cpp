#include "tabs/brand_kits.h"

#include "core/errors.h"
#include "core/file_names.h"
#include "core/whole_file.h"
#include "imaging/image_io.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QList>

#include <algorithm>

namespace kvs::brand_kits {

namespace {

// Byte for byte and whole, so the folder never holds a half-written kit picture. The
// source's modification time is set after the bytes are written, since writing would change
// it; its permissions are not copied, so a read-only source never gives a kit file that a
// later replace is refused on.
void _copy_file(const QString& source, const QString& destination)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        throw Error(QStringLiteral("Could not read %1: %2").arg(native_path(source), in.errorString()));
    }
    const QDateTime modified = QFileInfo(source).lastModified();
    QString read_error;
    const std::optional<QString> reason = replace_file(destination, [&](QFileDevice& out) {
        QByteArray chunk;
        while (!(chunk = in.read(1 << 20)).isEmpty()) {
            if (out.write(chunk) != chunk.size()) {
                return false;
            }
        }
        if (in.error() != QFileDevice::NoError) {
            read_error = in.errorString();
            return false;
        }
        return out.flush() && out.setFileTime(modified, QFileDevice::FileModificationTime);
    });
    if (reason) {
        throw Error(
            QStringLiteral("Could not copy %1 to %2: %3")
                .arg(native_path(source), native_path(destination), read_error.isEmpty() ? *reason : read_error));
    }
}

} // namespace

// Why `source` is no whole PNG, or nothing when it is one. The whole picture is decoded: a text
// file, an empty file or a PNG cut short would be "imported" and fail only when a video is
// branded with it.
QString picture_refusal(const QString& source, const QString& label)
{
    if (!QFileInfo::exists(source) || !source.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) {
        return QStringLiteral("Select a valid PNG %1.").arg(label);
    }
    const QString source_name = QFileInfo(source).fileName();
    QImageReader reader(source);
    const QByteArray format = reader.format();
    if (format != "png") {
        const QString reason = format.isEmpty()
            ? (reader.canRead(), reader.errorString())
            : QStringLiteral("a %1 picture, not PNG").arg(QString::fromLatin1(format).toUpper());
        return QStringLiteral("Cannot import %1: %2").arg(source_name, reason);
    }
    try {
        read_image(source);
    } catch (const ImageError& error) {
        return QStringLiteral("Cannot import %1: %2").arg(source_name, error.message());
    }
    return QString();
}

namespace {

// One checked kit picture into the kit folder: false, with the line that says why, when it was
// refused or the name is taken and may not be replaced.
bool _import_picture(const CheckedPicture& picture, const std::function<bool(const QString& file)>& replace,
                     const LogFn& log)
{
    if (!picture.checked) {
        throw Error(QStringLiteral("%1 was not checked before its import.").arg(native_path(picture.source)));
    }
    if (!picture.refusal.isEmpty()) {
        log(picture.refusal);
        return false;
    }
    const QString& source = picture.source;
    const QString& destination = picture.destination;
    const QString folder = QFileInfo(destination).absolutePath();
    if (!QDir().mkpath(folder)) {
        throw Error(QStringLiteral("Could not create folder %1").arg(native_path(folder)));
    }
    const QString file = QFileInfo(destination).fileName();
    if (QFileInfo::exists(destination)) {
        if (!replace || !replace(file)) {
            log(QStringLiteral("Skipped existing %1.").arg(file));
            return false;
        }
        // Copying a kit picture onto itself would leave nothing of it.
        if (QFileInfo(source).canonicalFilePath() == QFileInfo(destination).canonicalFilePath()) {
            throw Error(
                QStringLiteral("%1 and %2 are the same file.").arg(native_path(source), native_path(destination)));
        }
    }
    _copy_file(source, destination);
    log(QStringLiteral("Imported %1: %2").arg(picture.label, file));
    return true;
}

// Every entry of the folder by its exact name; none when the folder is missing or unreadable.
QStringList _entries(const QString& folder)
{
    if (folder.isEmpty()) {
        return {};
    }
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
}

// QString's own order compares UTF-16 units, which puts U+FF21 after U+20000.
bool _code_point_less(const QString& a, const QString& b)
{
    const auto ua = a.toUcs4();
    const auto ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

std::optional<QString> _present(const QStringList& entries, const QString& folder, const QString& name)
{
    if (entries.contains(name, Qt::CaseSensitive)) {
        return QDir(folder).filePath(name);
    }
    return std::nullopt;
}

// The first of `names` in the listing. Compared with the listing, not asked of the file system:
// a system that ignores letter case must not find "Acme_OVERLOGO.png" for "Acme_overlogo.png".
std::optional<QString> _first_present(const QStringList& entries, const QString& folder, const QStringList& names)
{
    for (const QString& name : names) {
        if (std::optional<QString> path = _present(entries, folder, name)) {
            return path;
        }
    }
    return std::nullopt;
}

} // namespace

QStringList brand_names(const QString& folder)
{
    QStringList names{QString::fromLatin1(DEFAULT_BRAND), QString::fromLatin1(UNBRANDED)};
    const QLatin1String endings[] = {QLatin1String(LOGO_ENDING), QLatin1String(WATERMARK_ENDING)};
    for (const QString& entry : _entries(folder)) {
        for (const QLatin1String ending : endings) {
            if (entry.endsWith(ending, Qt::CaseSensitive)) {
                const QString name = entry.chopped(ending.size());
                // A bare "_overlogo.png" names no kit.
                if (!name.isEmpty() && !names.contains(name)) {
                    names << name;
                }
            }
        }
    }
    std::sort(names.begin(), names.end(), _code_point_less);
    return names;
}

BrandFiles fallback_brand_files(const QString& folder, const QString& brand)
{
    const QStringList entries = _entries(folder);
    if (brand == QLatin1String(UNBRANDED)) {
        return {_present(entries, folder, QString::fromLatin1(UNBRANDED_LOGO)), std::nullopt};
    }
    return {_first_present(entries, folder, {brand + QLatin1String(LOGO_ENDING), QString::fromLatin1(GENERIC_LOGO)}),
            _first_present(entries, folder,
                           {brand + QLatin1String(WATERMARK_ENDING), QString::fromLatin1(GENERIC_WATERMARK)})};
}

BrandFiles strict_brand_files(const QString& folder, const QString& brand)
{
    const QStringList entries = _entries(folder);
    if (brand == QLatin1String(UNBRANDED)) {
        return {_present(entries, folder, QString::fromLatin1(UNBRANDED_LOGO)), std::nullopt};
    }
    return {_present(entries, folder, brand + QLatin1String(LOGO_ENDING)),
            _present(entries, folder, brand + QLatin1String(WATERMARK_ENDING))};
}

QString safe_brand_name(const QString& text)
{
    const auto is_joiner = [](char32_t c) { return c == U'_' || c == U'-'; };
    QList<char32_t> kept;
    for (const auto unit : text.trimmed().toUcs4()) {
        const auto c = char32_t(unit);
        // Per code point, so letters outside the Basic Multilingual Plane stay.
        if (QChar::isLetterOrNumber(c) || is_joiner(c)) {
            kept << c;
        }
    }
    qsizetype start = 0;
    qsizetype end = kept.size();
    while (start < end && is_joiner(kept.at(start))) {
        ++start;
    }
    while (end > start && is_joiner(kept.at(end - 1))) {
        --end;
    }
    return QString::fromUcs4(kept.constData() + start, end - start);
}

bool valid_png(const QString& text)
{
    if (text.isEmpty()) {
        return false;
    }
    const QFileInfo info(text);
    return info.isFile() && info.fileName().endsWith(QLatin1String(".png"), Qt::CaseInsensitive);
}

QSize picture_size(const QString& path)
{
    QImageReader reader(path);
    const QSize size = reader.size();
    if (size.isEmpty()) { // an invalid size is empty too
        throw Error(reader.errorString());
    }
    return size;
}

CheckedKit plan_kit(const QString& folder, const QString& typed_name, const QString& logo, const QString& watermark)
{
    CheckedKit kit;
    const QString brand = safe_brand_name(typed_name);
    if (brand.isEmpty()) {
        kit.refusal = QStringLiteral("Enter a brand name first.");
        return kit;
    }
    // Both workflows take the built-in overlay for this name, so a kit under it would never show.
    if (brand.compare(QLatin1String(UNBRANDED), Qt::CaseInsensitive) == 0) {
        kit.refusal = QStringLiteral("\"%1\" is the built-in overlay without a brand; choose another name.")
                          .arg(QLatin1String(UNBRANDED));
        return kit;
    }
    kit.brand = brand;
    const QDir kits(folder);
    const auto add = [&](const QString& source, const char* ending, const QString& label) {
        if (valid_png(source)) {
            CheckedPicture picture;
            picture.source = source;
            picture.destination = kits.filePath(brand + QLatin1String(ending));
            picture.label = label;
            kit.pictures.push_back(picture);
        }
    };
    add(logo, LOGO_ENDING, QStringLiteral("logo"));
    add(watermark, WATERMARK_ENDING, QStringLiteral("watermark"));
    return kit;
}

void check_pictures(CheckedKit& kit)
{
    for (CheckedPicture& picture : kit.pictures) {
        picture.refusal = picture_refusal(picture.source, picture.label);
        picture.checked = true;
    }
}

std::optional<QString> import_checked_kit(const CheckedKit& kit,
                                          const std::function<bool(const QString& file)>& replace, const LogFn& say)
{
    const LogFn log = or_nothing(say);
    if (!kit.refusal.isEmpty()) {
        log(kit.refusal);
        return std::nullopt;
    }
    bool copied = false;
    for (const CheckedPicture& picture : kit.pictures) {
        copied = _import_picture(picture, replace, log) || copied;
    }
    if (!copied) {
        return std::nullopt;
    }
    log(QStringLiteral("Brand created: %1").arg(kit.brand));
    return kit.brand;
}

std::optional<QString> import_kit(const QString& folder, const QString& typed_name, const QString& logo,
                                  const QString& watermark, const std::function<bool(const QString& file)>& replace,
                                  const LogFn& log)
{
    CheckedKit kit = plan_kit(folder, typed_name, logo, watermark);
    check_pictures(kit);
    return import_checked_kit(kit, replace, log);
}

} // namespace kvs::brand_kits
