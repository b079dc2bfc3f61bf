// The private temporary folder: one per process, for this user only, gone once removed.

#include "core/private_temp.h"

#include "support/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

using namespace kvs;

class TestPrivateTemp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The folder is one per process, so both tests share it. Each removes it at the end, and
    // neither depends on what the other left behind.
    void made_once_for_this_user_only();
    void removal_takes_its_files();
};

void TestPrivateTemp::made_once_for_this_user_only()
{
    const QString folder = private_temp_dir();
    QVERIFY(QFileInfo(folder).isDir());
    // absolutePath() gives the parent, so this holds only if the folder sits directly in the
    // system temporary folder.
    QCOMPARE(QFileInfo(folder).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    QCOMPARE(private_temp_dir(), folder);
    const QFile::Permissions others =
        QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    // The mask leaves zero only when no group or other bit is set; the owner's three bits are
    // checked separately.
    QCOMPARE(QFileInfo(folder).permissions() & others, QFile::Permissions());
    QVERIFY(QFileInfo(folder).permissions().testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    remove_private_temp_dir();
}

void TestPrivateTemp::removal_takes_its_files()
{
    const QString folder = private_temp_dir();
    // With a file inside, removal has to delete the contents too.
    test::write_file(folder + "/kvth_trim_preview.jpg", "picture");
    remove_private_temp_dir();
    QVERIFY(!QFileInfo::exists(folder));
    // The next use makes a new one.
    const QString next = private_temp_dir();
    QVERIFY(QFileInfo(next).isDir());
    remove_private_temp_dir();
}

QTEST_GUILESS_MAIN(TestPrivateTemp)
#include "tst_private_temp.moc"
