#include "media/filter_graph.h"

#include "media/runner.h"

#include <QDir>

namespace kvs {

namespace {

// One level of av_get_token: every character that ends a token or starts an escape or a
// quote gets a backslash, so the level hands the text on unchanged.
QString _backslash_escaped(const QString& text, const QString& specials)
{
    QString out;
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        if (specials.contains(c)) {
            out += QLatin1Char('\\');
        }
        out += c;
    }
    return out;
}

// Inside single quotes the graph parser takes everything literally but the closing quote:
// close, add an escaped quote, reopen.
QString _graph_quoted_body(const QString& text)
{
    QString out = text;
    return out.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
}

} // namespace

QString escaped_filter_value(const QString& value)
{
    return _graph_quoted_body(_backslash_escaped(value, QStringLiteral("\\':")));
}

QString escaped_title_text(const QString& title)
{
    // drawtext expands %{...} and drops a backslash before any character.
    return escaped_filter_value(_backslash_escaped(title, QStringLiteral("\\%")));
}

QStringList x264_tail(const QString& output, const QString& final_path)
{
    QStringList args{QStringLiteral("-c:v"),       QStringLiteral("libx264"), QStringLiteral("-preset"),
                     QStringLiteral("medium"),     QStringLiteral("-crf"),    QStringLiteral("18"),
                     QStringLiteral("-pix_fmt"),   QStringLiteral("yuv420p"), QStringLiteral("-movflags"),
                     QStringLiteral("+faststart"), QStringLiteral("-an")};
    if (final_path.isEmpty()) {
        args << QDir::toNativeSeparators(output);
    } else {
        args << output_args(output, final_path);
    }
    return args;
}

} // namespace kvs
