/*
 * Reads, writes and lists files, prepares child runs of the program and checks on processes.
 * Reading goes in layers, process_alive() on read_text() and that on read_bytes(), so a file that
 * cannot be opened arrives as empty text at the top.
 */
#include "support/files.h"
#include "support/build_paths.h"

#include "core/resources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <functional>

namespace kvs::test {

QByteArray read_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString read_text(const QString& path)
{
    return QString::fromUtf8(read_bytes(path));
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A failed check returns from this function only; the calling test goes on to its next line.
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

void make_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(bytes);
}

QStringList tree(const QString& root)
{
    QStringList entries;
    const QDir base(root);
    const std::function<void(const QString&)> walk = [&](const QString& folder) {
        for (const QFileInfo& info :
             QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
            entries << base.relativeFilePath(info.filePath());
            // A link to a folder is listed but not entered, so a link that points back up cannot
            // make the walk endless.
            if (info.isDir() && !info.isSymLink()) {
                walk(info.filePath());
            }
        }
    };
    walk(root);
    return entries;
}

QString overlay_path(const QString& name)
{
    return QDir(ResourceLocator().overlays_dir()).filePath(name);
}

QString install_copy(const QString& folder)
{
    const QString exe = QDir(folder).filePath(QStringLiteral("korvessa"));
    // QFile::copy() does not overwrite: a second call for the same folder returns an empty path.
    return QFile::copy(app_executable(), exe) ? exe : QString();
}

QProcessEnvironment offscreen_environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

bool process_alive(qint64 pid)
{
    // Linux's view; the state letter follows the parenthesised command name.
    const QString stat = read_text(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.isEmpty()) {
        return false;
    }
    // The name may itself hold spaces and parentheses, so the last ")" counts: in "12 (a) b) S 1"
    // the state S stands two characters after it.
    const qsizetype after_name = stat.lastIndexOf(QLatin1Char(')'));
    return after_name < 0 || stat.mid(after_name + 2, 1) != QLatin1String("Z");
}

} // namespace kvs::test
