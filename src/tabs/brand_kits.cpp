#include "tabs/brand_kits.h"

#include "core/errors.h"

#include <QImageReader>

#include <QDir>
#include <QFileInfo>
#include <QList>

#include <algorithm>

namespace kvs::brand_kits {

namespace {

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

} // namespace kvs::brand_kits
