/*
 * Checks where the program keeps its files: in a resources folder beside the executable, in the
 * user's own folders, or nowhere usable. Each test builds a small folder tree in a temporary
 * directory, passes the executable's folder and a made-up home to decide_resource_layout, and
 * compares the resulting paths. The layout then feeds ensure_resource_dirs, which makes the
 * folders and copies shipped kits, and kit_folder_text, which words the kit folder for display.
 * The last test covers the message box shown when starting is refused.
 */
#include "app/app.h"
#include "core/paths.h"

#include "support/files.h"
#include "support/permissions.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace kvs;

namespace {

// The execute bits stay because a folder needs them for its entries to be reached; with no write
// bit, nothing can be created in it.
constexpr auto READ_ONLY = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup;

} // namespace

class TestResourceLayout : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QTest calls init and cleanup around every test function and every data row, so no row sees
    // folders left by another.
    void init();
    void cleanup();
    void decides_data();
    void decides();
    void neither_writable();
    void shipped_kits_copied_on_first_start_only();
    void user_folders_made_and_install_left_alone();
    void kit_folder_text_per_layout();
    void refusal_tells_why();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    UserFolders m_user;
};

void TestResourceLayout::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Only paths are set here and nothing is created, which lets a test prove that the home folder
    // was left untouched.
    m_user = UserFolders{m_dir->filePath("home/.config"), m_dir->filePath("home/.local/share"),
                         m_dir->filePath("home/.local/state")};
}

void TestResourceLayout::cleanup()
{
    // Read-only folders would stop the temporary folder's own removal.
    for (const QString& entry : kvs::test::tree(m_dir->path())) {
        const QString path = m_dir->filePath(entry);
        if (QFileInfo(path).isDir()) {
            // On Unix, removing an entry needs write permission on the folder that holds it, not
            // on the entry, so read-only files can stay as they are.
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }
    m_dir.reset();
}

void TestResourceLayout::decides_data()
{
    // All paths in the table are relative to the temporary folder. The shipped column stays empty
    // in portable rows, because decides() returns before reading it.
    QTest::addColumn<QString>("exe_folder");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("read_only");
    QTest::addColumn<bool>("portable");
    QTest::addColumn<QString>("shipped");

    QTest::newRow("writable folder") << "app" << QStringList{"app"} << QStringList() << true << "";
    QTest::newRow("resources already there")
        << "app" << QStringList{"app/KVS resources/config"} << QStringList() << true << "";
    // A folder named bin is not enough to count as an install; the last row adds share/korvessa
    // beside it and gets the other answer.
    QTest::newRow("bin folder without shared data")
        << "prefix/bin" << QStringList{"prefix/bin"} << QStringList() << true << "";
    QTest::newRow("read-only folder") << "app" << QStringList{"app"} << QStringList{"app"} << false
                                      << "app/KVS resources/assets";
    // Here app itself can be written to, but the resources folder already in it cannot, and that
    // is what sends the program to the user's folders.
    QTest::newRow("read-only resources") << "app" << QStringList{"app/KVS resources/assets"}
                                         << QStringList{"app/KVS resources"} << false << "app/KVS resources/assets";
    // Installed: even a writable bin folder gets no resources folder (one started as root would
    // lock every other user out).
    QTest::newRow("bin folder of an install")
        << "prefix/bin" << QStringList{"prefix/bin", "prefix/share/korvessa/assets"} << QStringList() << false
        << "prefix/share/korvessa/assets";
}

void TestResourceLayout::decides()
{
    QFETCH(QString, exe_folder);
    QFETCH(QStringList, folders);
    QFETCH(QStringList, read_only);
    QFETCH(bool, portable);
    QFETCH(QString, shipped);
    // Folders are made first and locked afterwards, since nothing could be created inside a
    // read-only one.
    for (const QString& folder : folders) {
        QVERIFY(QDir().mkpath(m_dir->filePath(folder)));
    }
    for (const QString& folder : read_only) {
        QVERIFY(QFile::setPermissions(m_dir->filePath(folder), READ_ONLY));
    }
    const QString app_root = m_dir->filePath(exe_folder);

    const test::FilePermissionsObeyed obeyed;
    // Rows with read-only folders prove something only where permissions are enforced; a process
    // running as root, for one, may write regardless. The other rows run either way.
    if (!read_only.isEmpty() && !obeyed.active()) {
        QSKIP("file permissions cannot be enforced for this thread");
    }
    const ResourceLayout layout = decide_resource_layout(app_root, m_user);

    if (portable) {
        const QString resources = app_root + "/KVS resources";
        QCOMPARE(layout.kind, LayoutKind::portable);
        QCOMPARE(layout.resources_dir, resources);
        QCOMPARE(layout.assets_dir, resources + "/assets");
        QCOMPARE(layout.overlays_dir, resources + "/assets/overlays");
        QCOMPARE(layout.config_dir, resources + "/config");
        QCOMPARE(layout.log_dir, resources + "/logs");
        QCOMPARE(layout.bin_dir, resources + "/bin");
        // Only the decision has run at this point, so it is the decision itself that makes the
        // resources folder.
        QVERIFY(QFileInfo(resources).isDir());
        // The write check leaves nothing behind.
        QCOMPARE(QDir(resources).entryList(QDir::Files | QDir::Hidden), QStringList());
        QVERIFY(!QFileInfo::exists(m_dir->filePath("home")));
        return;
    }
    QCOMPARE(layout.kind, LayoutKind::user_folders);
    QCOMPARE(layout.config_dir, m_user.config + "/korvessa");
    QCOMPARE(layout.resources_dir, m_user.data + "/korvessa");
    QCOMPARE(layout.overlays_dir, m_user.data + "/korvessa/overlays");
    QCOMPARE(layout.bin_dir, m_user.data + "/korvessa/bin");
    QCOMPARE(layout.log_dir, m_user.state + "/korvessa/logs");
    // Assets are used from where they were shipped, while overlays_dir points into the user's
    // data, so kits have both a shipped folder and a user one.
    QCOMPARE(layout.assets_dir, m_dir->filePath(shipped));
    QCOMPARE(layout.shipped_overlays_dir, m_dir->filePath(shipped) + "/overlays");
    // The "read-only resources" row creates this folder itself, so its absence is checked only
    // where no folder is locked.
    if (read_only.isEmpty()) {
        QVERIFY(!QFileInfo::exists(app_root + "/KVS resources"));
    }
}

void TestResourceLayout::neither_writable()
{
    const QString app_root = m_dir->filePath("app");
    QVERIFY(QDir().mkpath(app_root));
    // Home has to exist before it can be locked; once it is, none of the three user folders can be
    // made below it.
    QVERIFY(QDir().mkpath(m_dir->filePath("home")));
    QVERIFY(QFile::setPermissions(app_root, READ_ONLY));
    QVERIFY(QFile::setPermissions(m_dir->filePath("home"), READ_ONLY));
    const test::FilePermissionsObeyed obeyed;
    if (!obeyed.active()) {
        QSKIP("file permissions cannot be enforced for this thread");
    }
    const ResourceLayout layout = decide_resource_layout(app_root, m_user);
    QCOMPARE(layout.kind, LayoutKind::unusable);
    // Every folder tried, each with the system's reason.
    const QStringList lines = layout.problem.split('\n');
    // The whole list is compared, so order counts: the folder beside the executable, then config,
    // data and logs. A missing or extra line fails too.
    QCOMPARE(lines,
             (QStringList{QDir::toNativeSeparators(app_root + "/KVS resources") + ": Permission denied",
                          QDir::toNativeSeparators(m_user.config + "/korvessa") + ": Permission denied",
                          QDir::toNativeSeparators(m_user.data + "/korvessa") + ": Permission denied",
                          QDir::toNativeSeparators(m_user.state + "/korvessa/logs") + ": Permission denied"}));
}

void TestResourceLayout::shipped_kits_copied_on_first_start_only()
{
    QVERIFY(QDir().mkpath(m_dir->filePath("prefix/bin")));
    const QString shipped = m_dir->filePath("prefix/share/korvessa/assets/overlays");
    QVERIFY(QDir().mkpath(shipped));
    const QByteArray logo("logo bytes");
    test::write_file(shipped + "/Dorvane_overlogo.png", logo);
    // Three days back, so that a copy stamped with the current time cannot pass for one that kept
    // the original's date.
    const QDateTime made = QDateTime::currentDateTime().addDays(-3);
    {
        // setFileTime needs an open file, and the block closes it before the permissions are taken
        // away below.
        QFile file(shipped + "/Dorvane_overlogo.png");
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(made, QFileDevice::FileModificationTime));
    }
    // Shipped read-only, as a package install leaves it.
    QVERIFY(QFile::setPermissions(shipped + "/Dorvane_overlogo.png", QFile::ReadOwner | QFile::ReadOther));
    const ResourceLayout layout = decide_resource_layout(m_dir->filePath("prefix/bin"), m_user);
    QCOMPARE(layout.shipped_overlays_dir, shipped);

    ensure_resource_dirs(layout);
    const QString copy = layout.overlays_dir + "/Dorvane_overlogo.png";
    QCOMPARE(test::read_bytes(copy), logo);
    // Compared in whole seconds, as file systems differ in how finely they store times.
    QCOMPARE(QFileInfo(copy).lastModified().toSecsSinceEpoch(), made.toSecsSinceEpoch());
    // The shipped file has read bits only, so carrying its permissions over unchanged would leave
    // users with a kit they could not overwrite.
    QVERIFY(QFileInfo(copy).permissions() & QFile::WriteOwner);

    // A kit the user deleted stays deleted.
    QVERIFY(QFile::remove(copy));
    // The copy is gone but the overlays folder remains, as on any later start; a missing kit alone
    // must not bring it back.
    ensure_resource_dirs(layout);
    QVERIFY(!QFileInfo::exists(copy));
}

void TestResourceLayout::user_folders_made_and_install_left_alone()
{
    QVERIFY(QDir().mkpath(m_dir->filePath("prefix/bin")));
    QVERIFY(QDir().mkpath(m_dir->filePath("prefix/share/korvessa/assets/icons/25px")));
    const ResourceLayout layout = decide_resource_layout(m_dir->filePath("prefix/bin"), m_user);
    QCOMPARE(layout.kind, LayoutKind::user_folders);
    // Taken before the folders are made, so that any addition under the prefix shows up as a
    // difference.
    const QStringList install = kvs::test::tree(m_dir->filePath("prefix"));
    ensure_resource_dirs(layout);
    QCOMPARE(kvs::test::tree(m_dir->filePath("prefix")), install);
    // The full tree, parents included. No overlays were shipped in this setup, yet the user's
    // overlays folder is still made, and it stays empty.
    QCOMPARE(kvs::test::tree(m_dir->filePath("home")),
             (QStringList{".config", ".config/korvessa", ".local", ".local/share", ".local/share/korvessa",
                          ".local/share/korvessa/bin", ".local/share/korvessa/overlays", ".local/state",
                          ".local/state/korvessa", ".local/state/korvessa/logs"}));
}

void TestResourceLayout::kit_folder_text_per_layout()
{
    QVERIFY(QDir().mkpath(m_dir->filePath("prefix/bin")));
    QVERIFY(QDir().mkpath(m_dir->filePath("prefix/share/korvessa")));
    // The portable layout gives a short path relative to the program's folder, while an install
    // gives the full path in the system's own notation, as that folder lies elsewhere.
    QCOMPARE(kit_folder_text(decide_resource_layout(m_dir->filePath("app"), m_user)),
             QStringLiteral("KVS resources/assets/overlays"));
    QCOMPARE(kit_folder_text(decide_resource_layout(m_dir->filePath("prefix/bin"), m_user)),
             QDir::toNativeSeparators(m_user.data + "/korvessa/overlays"));
}

void TestResourceLayout::refusal_tells_why()
{
    QString shown;
    // Must be queued before refuse_start, which does not return while its box is open. The timer
    // fires inside the box's event loop, notes the text and closes it.
    QTimer::singleShot(0, this, [&shown] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // With another dialog or none active, shown stays empty and the last check fails.
        if (box && box->objectName() == QLatin1String("StartRefusal")) {
            shown = box->text();
            box->accept();
        }
    });
    const QString problem = QStringLiteral("/opt/app/KVS resources: Read-only file system");
    // The return value serves as the exit code, and 1 reports failure.
    QCOMPARE(refuse_start(0, nullptr, problem), 1);
    // The reason comes last, after a blank line, with its wording unchanged.
    QVERIFY2(shown.endsWith("\n\n" + problem), qPrintable(shown));
}

QTEST_MAIN(TestResourceLayout)
#include "tst_resource_layout.moc"
