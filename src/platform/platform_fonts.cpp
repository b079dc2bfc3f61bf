/*
 * Gives the path of the title font, fixed on Windows and elsewhere asked of fontconfig, with an
 * empty string when any step of that lookup fails.
 */
#include "platform/platform.h"

#ifndef Q_OS_WIN
#include <fontconfig/fontconfig.h>
#endif

namespace kvs::platform {

QString title_font_path()
{
#ifdef Q_OS_WIN
    return QStringLiteral("C:/Windows/Fonts/times.ttf");
#else
    // Whatever the system substitutes for the family (a serif such as DejaVu Serif).
    if (!FcInit()) {
        return QString();
    }
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) {
        return QString();
    }
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("Times New Roman"));
    // FcFontMatch needs both substitutions done first: the configured rules, then defaults for
    // whatever is still unset.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);

    QString path;
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
            // The string belongs to the matched pattern, so it is copied before that is destroyed.
            path = QString::fromUtf8(reinterpret_cast<const char*>(file));
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return path;
#endif
}

} // namespace kvs::platform
