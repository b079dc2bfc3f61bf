#include "platform/platform.h"

namespace kvs::platform {

QString start_error_text(const QString& qt_error)
{
    static const QString windows_prefix = QStringLiteral("Process failed to start: ");
    if (qt_error.startsWith(windows_prefix)) {
        return qt_error.mid(windows_prefix.size());
    }
    // "execvp: No such file or directory": a call's name is one word.
    const qsizetype colon = qt_error.indexOf(QStringLiteral(": "));
    if (colon > 0 && !qt_error.left(colon).contains(QLatin1Char(' '))) {
        return qt_error.mid(colon + 2);
    }
    return qt_error;
}

QString capture_stack_trace(int skip)
{
    return describe_stack(capture_stack(skip + 1));
}

} // namespace kvs::platform
