// The installed program as a user meets it: `cmake --install` into a staging prefix, the
// prefix made read-only (a read-only bind mount in a private mount namespace), the installed
// executable started with the user's folders pointed at temporary ones.
#include "support/build_paths.h"
#include "support/files.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>


using kvs::test::read_text;

namespace {

// The desktop entry, the metainfo file and the icons carry this id in their file names, and the
// first two also repeat it in their text.
const QString APP_ID = QStringLiteral("com.morrowdale.Korvessa");

QString _native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}


// Runs a tool to its end; its exit code, or -1 when it did not start or end in time.
int _run(const QString& program, const QStringList& args, QString* output = nullptr)
{
    QProcess process;
    // Error text lands in the same output, so a caller can print why a tool failed.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    // Allows 10 seconds to start and 120 to finish. On a timeout `output` is left as it was, and
    // the QProcess destructor kills a tool that still runs.
    if (!process.waitForStarted(10000) || !process.waitForFinished(120000)) {
        return -1;
    }
    if (output) {
        *output = QString::fromUtf8(process.readAll());
    }
    // The exit code means nothing after a crash, so that also gives -1.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// How unshare makes the private mount namespace: "-m" where the test may mount (root, as in
// CI), "-rm" with a user namespace of its own otherwise. Set by _read_only_unavailable.
QString g_namespace_flag = QStringLiteral("-m");

// The arguments that run `command` with `folder` read-only: a private mount namespace with the
// folder bound over itself read-only.
QStringList _read_only_command(const QString& folder, const QStringList& command)
{
    // The bind comes first because the read-only flag of a bind mount is set by remounting it.
    // `shift` then drops the folder, so "$@" is the command alone, and `exec` puts the program in
    // the shell's place: the process the test started is then the program itself, and killing it
    // leaves nothing behind.
    const QString script =
        QStringLiteral("mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" \"$1\" && shift && exec \"$@\"");
    // The second "sh" becomes $0 and the folder $1. For folder /p and command /p/bin/x this gives:
    // -m sh -c script sh /p /p/bin/x.
    return QStringList{g_namespace_flag, QStringLiteral("sh"), QStringLiteral("-c"),
                       script,           QStringLiteral("sh"), folder}
    + command;
}

// Empty when this machine can make a folder read-only for a child; else why not.
QString _read_only_unavailable(const QString& folder)
{
    // Has to run before the command of _read_only_command is started for real, as it leaves the
    // flag that worked in g_namespace_flag.
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty()) {
        return QStringLiteral("unshare is not installed");
    }
    QString output;
    // The folder follows the script directly, so here it is $0. The `!` turns a refused touch into
    // exit code 0, so 0 means that the mount succeeded and the folder rejects writing; a failed
    // mount ends the && chain with another code.
    const QStringList probe{QStringLiteral("sh"), QStringLiteral("-c"),
                            QStringLiteral("! touch \"$0/.probe\" 2>/dev/null"), folder};
    for (const QString& flag : {QStringLiteral("-m"), QStringLiteral("-rm")}) {
        // Set before the probe, because _read_only_command reads it when it builds the arguments.
        g_namespace_flag = flag;
        if (_run(unshare, _read_only_command(folder, probe), &output) == 0) {
            return QString();
        }
    }
    return QStringLiteral("no read-only bind mount in a private mount namespace: ") + output.trimmed();
}

// A child's user folders, all below one temporary folder.
struct UserHome
{
    QString root;
    QString home;
    QString config;
    QString data;
    QString state;

    // Only puts the paths together. _make_user_home creates the home folder and the two for Qt but
    // none below xdg, so whatever appears there was made by the application.
    explicit UserHome(const QString& base)
        : root(base)
        , home(base + "/home")
        , config(base + "/xdg/config")
        , data(base + "/xdg/data")
        , state(base + "/xdg/state")
    {
    }

    QProcessEnvironment environment() const
    {
        // Starts from the shared offscreen environment, so the child opens its windows without a
        // display, and then points the user folders below `root`.
        QProcessEnvironment env = kvs::test::offscreen_environment();
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", config);
        env.insert("XDG_DATA_HOME", data);
        env.insert("XDG_STATE_HOME", state);
        // Qt's own caches and sockets, which are not the application's.
        env.insert("XDG_CACHE_HOME", root + "/qt/cache");
        env.insert("XDG_RUNTIME_DIR", root + "/qt/runtime");
        return env;
    }

    // What the application wrote below its user folders.
    QStringList written() const
    {
        // The names are relative to `root`. A run that wrote nothing still gives "home", which
        // _make_user_home created.
        QStringList entries;
        for (const QString& entry : kvs::test::tree(root)) {
            if (!entry.startsWith("qt")) {
                entries << entry;
            }
        }
        return entries;
    }
};

bool _make_user_home(const UserHome& user)
{
    // Only the owner may enter the runtime folder, as the XDG base directory rules demand and Qt
    // checks.
    return QDir().mkpath(user.home) && QDir().mkpath(user.root + "/qt/cache")
        && QDir().mkpath(user.root + "/qt/runtime")
        && QFile::setPermissions(user.root + "/qt/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Installs the build into `prefix` (the default install, or one component of it).
bool _install(const QString& prefix, const QString& component = QString())
{
    // Without a component the option is left out altogether, which makes CMake run its default
    // install.
    QStringList args{"--install", kvs::test::build_dir(), "--prefix", prefix};
    if (!component.isEmpty()) {
        args << "--component" << component;
    }
    QString output;
    const bool ok = _run(QStringLiteral(KVS_CMAKE_COMMAND), args, &output) == 0;
    if (!ok) {
        qWarning("%s", qPrintable(output));
    }
    return ok;
}

} // namespace

// Each case installs into a temporary folder of its own, so the cases share no files and do not
// depend on their order.
class TestInstall : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void desktop_entry_metainfo_and_icons();
    void starts_writing_only_its_folders_data();
    void starts_writing_only_its_folders();
    void nothing_writable_refuses_to_start();
};

void TestInstall::desktop_entry_metainfo_and_icons()
{
    QTemporaryDir stage;
    QVERIFY(stage.isValid());
    QVERIFY(_install(stage.path()));
    QVERIFY(QFileInfo(stage.filePath("bin/korvessa")).isExecutable());
    QVERIFY(QFileInfo(stage.filePath("bin/korvessa-cli")).isExecutable());
    // The manual page is looked for only on a machine that has help2man; elsewhere this part is
    // passed over.
    if (!QStandardPaths::findExecutable("help2man").isEmpty()) {
        const QString manual = stage.filePath("share/man/man1/korvessa-cli.1.gz");
        QString output;
        QVERIFY2(_run("gzip", {"-dc", manual}, &output) == 0, qPrintable(manual));
        QVERIFY2(output.contains("korvessa-cli") && output.contains("interpolate"), qPrintable(output));
    }
    QVERIFY(QFileInfo(stage.filePath("share/korvessa/assets/icons/25px/merge.png")).isFile());
    QVERIFY(QFileInfo(stage.filePath("share/korvessa/assets/splash/korvessa-splash.png")).isFile());
    // The default install is the installed layout alone.
    QVERIFY(!QFileInfo::exists(stage.filePath("korvessa")));
    // These two names are what the portable component puts at the top of its prefix; finding one
    // here would mean that it came along with the default install.
    QVERIFY(!QFileInfo::exists(stage.filePath("KVS resources")));

    const QString desktop = stage.filePath("share/applications/" + APP_ID + ".desktop");
    const QString metainfo = stage.filePath("share/metainfo/" + APP_ID + ".metainfo.xml");
    const QString desktop_validate = QStandardPaths::findExecutable("desktop-file-validate");
    const QString appstream = QStandardPaths::findExecutable("appstreamcli");
    // A missing validator fails the case instead of skipping it, so the checks below cannot drop
    // out unnoticed.
    QVERIFY2(!desktop_validate.isEmpty() && !appstream.isEmpty(),
             "desktop-file-validate and appstreamcli come with scripts/setup");
    QString output;
    QVERIFY2(_run(desktop_validate, {desktop}, &output) == 0, qPrintable(output));
    // With --no-net the result does not depend on reaching the addresses named in the file.
    QVERIFY2(_run(appstream, {"validate", "--no-net", metainfo}, &output) == 0, qPrintable(output));
    QVERIFY(read_text(desktop).contains("\nIcon=" + APP_ID + "\n"));
    // The newlines on both sides make this a match of the whole line: an entry that starts
    // korvessa-cli would not pass.
    QVERIFY(read_text(desktop).contains("\nExec=korvessa\n"));
    QVERIFY(read_text(metainfo).contains("<launchable type=\"desktop-id\">" + APP_ID + ".desktop</launchable>"));

    // The one argument fills both places of %1, so 48 gives share/icons/hicolor/48x48/apps/.
    for (const int size : {48, 128, 256}) {
        const QString icon =
            stage.filePath(QStringLiteral("share/icons/hicolor/%1x%1/apps/").arg(size) + APP_ID + ".png");
        const QImage picture(icon);
        QVERIFY2(!picture.isNull(), qPrintable(icon));
        QCOMPARE(picture.size(), QSize(size, size));
        // Drawn, not empty: the middle of the emblem is opaque.
        QCOMPARE(picture.pixelColor(size / 2, size / 2).alpha(), 255);
    }
}

void TestInstall::starts_writing_only_its_folders_data()
{
    QTest::addColumn<QString>("component");
    QTest::addColumn<bool>("read_only");
    QTest::newRow("installed, read-only prefix") << "" << true;
    QTest::newRow("portable, writable folder") << "portable" << false;
    QTest::newRow("portable, read-only folder") << "portable" << true;
}

void TestInstall::starts_writing_only_its_folders()
{
    QFETCH(QString, component);
    QFETCH(bool, read_only);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString prefix = dir.filePath("prefix");
    QVERIFY(_install(prefix, component));
    const bool portable = component == "portable";
    const QString exe = prefix + (portable ? "/korvessa" : "/bin/korvessa");
    const QString shipped_assets = prefix + (portable ? "/KVS resources/assets" : "/share/korvessa/assets");
    if (read_only) {
        if (const QString why = _read_only_unavailable(prefix); !why.isEmpty()) {
            QSKIP(qPrintable(why));
        }
    }
    const UserHome user(dir.filePath("user"));
    QVERIFY(_make_user_home(user));
    // An empty folder to start in, so that a file written to the current directory shows up.
    const QString work = dir.filePath("work");
    QVERIFY(QDir().mkpath(work));
    // Taken after the install and before the start, so any difference later is the application's
    // doing.
    const QStringList before = kvs::test::tree(prefix);

    QProcess app;
    app.setProcessEnvironment(user.environment());
    app.setWorkingDirectory(work);
    if (read_only) {
        // The mount exists only in the child's namespace; this process sees the prefix as before
        // and can remove it at the end.
        app.start("unshare", _read_only_command(prefix, {exe}));
    } else {
        app.start(exe, {});
    }
    QVERIFY(app.waitForStarted(10000));
    // A failing check returns from the function at once, so the guard is what stops the
    // application on every way out.
    const auto stop = qScopeGuard([&app] {
        app.kill();
        app.waitForFinished(10000);
    });

    // Of the three rows only the writable portable one gives false and keeps its files beside the
    // executable; a portable copy that is read-only falls back to the user folders.
    const bool user_folders = read_only || !portable;
    const QString logs = user_folders ? user.state + "/korvessa/logs" : prefix + "/KVS resources/logs";
    // The files are checked only after this record appears, as the application is still starting
    // up until then.
    QTRY_VERIFY2_WITH_TIMEOUT(read_text(logs + "/latest-debug.log").contains("Saved window state: "),
                              qPrintable(QString::fromUtf8(app.readAllStandardError())), 30000);
    QCOMPARE(app.state(), QProcess::Running);

    const QString boot = read_text(logs + "/latest-bootstrap.log");
    const QString icons = shipped_assets + "/icons/app";
    QVERIFY2(read_text(logs + "/latest-debug.log").contains("Window icon: 48, 128, 256 px in " + _native(icons)),
             qPrintable(read_text(logs + "/latest-debug.log")));
    // Hidden entries count too, so a dot file in the working folder or, below, in the home folder
    // fails the case.
    QCOMPARE(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QCOMPARE(QDir(user.home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

    if (!user_folders) {
        QVERIFY2(boot.contains(" [BOOT] resources: portable, " + _native(prefix + "/KVS resources") + "\n"),
                 qPrintable(boot));
        for (const QString& entry : kvs::test::tree(prefix)) {
            QVERIFY2(before.contains(entry) || entry.startsWith("KVS resources/"), qPrintable(entry));
        }
        QVERIFY(QFileInfo(prefix + "/KVS resources/config/settings.json").isFile());
        // Nothing below xdg: a portable copy that can write to its own folder leaves the user
        // folders alone.
        QCOMPARE(user.written(), QStringList{"home"});
        return;
    }
    QVERIFY2(boot.contains(" [BOOT] resources: user folders, settings " + _native(user.config + "/korvessa") + ", data "
                           + _native(user.data + "/korvessa") + ", logs " + _native(logs) + ", shipped assets "
                           + _native(shipped_assets) + "\n"),
             qPrintable(boot));
    QCOMPARE(kvs::test::tree(prefix), before);
    QVERIFY(QFileInfo(user.config + "/korvessa/settings.json").isFile());
    for (const QString& entry : user.written()) {
        // The parent folders are accepted by exact name, since the application had to create them
        // on the way; anything else must lie below its own folder in one of the three.
        const bool ours = entry == "home" || entry == "xdg" || entry == "xdg/config" || entry == "xdg/data"
            || entry == "xdg/state" || entry.startsWith("xdg/config/korvessa") || entry.startsWith("xdg/data/korvessa")
            || entry.startsWith("xdg/state/korvessa");
        QVERIFY2(ours, qPrintable(entry));
    }
    QVERIFY(QFileInfo(user.data + "/korvessa/overlays").isDir());
    QVERIFY(QFileInfo(user.data + "/korvessa/bin").isDir());
}

void TestInstall::nothing_writable_refuses_to_start()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Holds both the portable copy and the user folders, so a single read-only mount closes every
    // place the application could write its files to.
    const QString locked = dir.filePath("locked");
    QVERIFY(_install(locked + "/app", "portable"));
    const UserHome user(locked + "/user");
    QVERIFY(_make_user_home(user));
    if (const QString why = _read_only_unavailable(locked); !why.isEmpty()) {
        QSKIP(qPrintable(why));
    }

    QProcess app;
    // Qt's runtime folder stays writable: the message box is not what is being stopped.
    QProcessEnvironment env = user.environment();
    env.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
    app.setProcessEnvironment(env);
    app.start("unshare", _read_only_command(locked, {locked + "/app/korvessa"}));
    QVERIFY(app.waitForStarted(10000));
    const auto stop = qScopeGuard([&app] {
        app.kill();
        app.waitForFinished(10000);
    });
    QString stderr_text;
    // Both places are expected with the system's reason, first the folder beside the executable
    // and then the settings folder of the user.
    const QString expected = _native(locked + "/app/KVS resources") + ": Read-only file system\n"
        + _native(user.config + "/korvessa") + ": Read-only file system\n";
    // Each read empties the pipe, so the pieces are collected: a message that arrives in two parts
    // is still found on a later try.
    QTRY_VERIFY2_WITH_TIMEOUT((stderr_text += QString::fromUtf8(app.readAllStandardError())).contains(expected),
                              qPrintable(stderr_text), 20000);
    QVERIFY(stderr_text.startsWith("Korvessa cannot start: "));
    // The message box holds the process until the user closes it.
    QCOMPARE(app.state(), QProcess::Running);
}

// The test itself shows no window, so it does without a GUI application; the windows belong to the
// programs it starts.
QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
