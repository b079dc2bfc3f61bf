#include "media/filter_graph.h"

#include "core/errors.h"
#include "core/numbers.h"
#include "media/runner.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <array>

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

// Measured on ffmpeg 5.1: these go into .mp4 by stream copy. PCM of every kind, FLAC and TrueHD
// do not (FLAC and TrueHD only as experimental); Vorbis is taken but is no MP4 codec that
// players know, so it is encoded too.
constexpr std::array<const char*, 8> MP4_SOUND_CODECS{"aac", "mp3", "mp2", "ac3", "eac3", "alac", "opus", "dts"};

bool _mp4_output(const QString& output)
{
    return QFileInfo(output).suffix().compare(QLatin1String("mp4"), Qt::CaseInsensitive) == 0;
}

} // namespace

ComplexGraph::ComplexGraph(const QString& graph)
{
    if (graph.size() <= INLINE_GRAPH_LIMIT) {
        m_args = QStringList{QStringLiteral("-filter_complex"), graph};
        return;
    }
    m_script = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/kvs-graph-XXXXXX.txt"));
    const QByteArray bytes = graph.toUtf8();
    if (!m_script->open() || m_script->write(bytes) != bytes.size() || !m_script->flush()) {
        throw Error(QStringLiteral("Could not write the filter graph file %1: %2")
                        .arg(QDir::toNativeSeparators(m_script->fileName()), m_script->errorString()));
    }
    // Closed, so ffmpeg may open it on Windows too; the object still deletes it.
    m_script->close();
    m_args = QStringList{QStringLiteral("-filter_complex_script"), QDir::toNativeSeparators(m_script->fileName())};
}

ComplexGraph::~ComplexGraph() = default;

bool mp4_holds_sound(const QStringList& codecs)
{
    return std::all_of(codecs.begin(), codecs.end(), [](const QString& codec) {
        return std::any_of(MP4_SOUND_CODECS.begin(), MP4_SOUND_CODECS.end(),
                           [&](const char* known) { return codec == QLatin1String(known); });
    });
}

bool sound_needs_encoding(const QStringList& codecs, const QString& output)
{
    return _mp4_output(output) && !mp4_holds_sound(codecs);
}

QStringList sound_copy_args(const QStringList& codecs, const QString& output, const LogFn& log)
{
    const QString names = codecs.join(QStringLiteral(", "));
    if (sound_needs_encoding(codecs, output)) {
        or_nothing(log)(QStringLiteral("Sound: %1 cannot be copied into MP4; encoding it to AAC 192k").arg(names));
        return {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("192k")};
    }
    or_nothing(log)(QStringLiteral("Sound: copying %1 unchanged").arg(names));
    return {QStringLiteral("-c:a"), QStringLiteral("copy")};
}

QStringList picture_length_args(double seconds)
{
    if (!(seconds > 0.0)) {
        return {};
    }
    return {QStringLiteral("-t"), numbers::fixed(seconds, 6)};
}

bool sound_falls_short(double sound_seconds, double picture_seconds, double fps)
{
    return fps > 0.0 && sound_seconds > 0.0 && sound_seconds + 1.0 / fps < picture_seconds;
}

QStringList padded_sound_args(const QStringList& codecs, double missing_seconds, const LogFn& log)
{
    or_nothing(log)(QStringLiteral("Sound: %1 ends %2 s before the picture; encoding it to AAC 192k with silence to "
                                   "the end")
                        .arg(codecs.join(QStringLiteral(", ")), numbers::fixed(missing_seconds, 3)));
    return {QStringLiteral("-af"), QStringLiteral("apad"), QStringLiteral("-c:a"),
            QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("192k")};
}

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
