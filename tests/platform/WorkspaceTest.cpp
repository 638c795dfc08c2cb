#include "Workspace.h"
#include "PropertyList.h"
#include "TestEnvironment.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace TestEnvironment;

// Stands in for the desktop's file manager on its own bus connection.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // One entry for each call, so a file manager asked twice would show as two.
    QList<QStringList> shown;

public slots:
    // Reached over D-Bus by its name and argument types, a list of strings and a string; a change
    // to either would make the call fail to find it.
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        Q_UNUSED(startupId);
        shown.append(uris);
    }
};

// Programs started here are small scripts that write their arguments, one
// a line, to a file; xdg-open is such a stand-in on PATH (there is no
// desktop to open anything).
class WorkspaceTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void bundleStartsItsExecutable();
    void bundleWithoutUsableExecutableIsRefused_data();
    void bundleWithoutUsableExecutableIsRefused();
    void identifierStartsItsDesktopEntry();
    void identifierThatNamesNoUsableEntryIsRefused();
    void revealAsksTheFileManager();
    void revealWithoutFileManagerOpensTheFolder_data();
    void revealWithoutFileManagerOpensTheFolder();
    void urlGoesToTheOpener();

private:
    QString recorder(const QString& path, const QString& record);
    QStringList recorded(const QString& record) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_oldPath;
};

// m_dir comes first because recorder and all the paths lie in it, and PATH is saved before it is
// changed.
void WorkspaceTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_oldPath = qgetenv("PATH");
    recorder(m_dir->filePath(QStringLiteral("bin/xdg-open")), QStringLiteral("opened"));
    qputenv("PATH", QFile::encodeName(m_dir->filePath(QStringLiteral("bin"))) + ':' + m_oldPath);
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("home-data"))));
    // Replaces the system's list with one folder, so entries installed on this machine cannot
    // answer for the test's.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(m_dir->filePath(QStringLiteral("system-data"))));
}

void WorkspaceTest::cleanup()
{
    // init reads PATH anew for each test, so without this the folders of finished tests would pile
    // up in it.
    qputenv("PATH", m_oldPath);
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_DATA_DIRS");
    m_dir.reset();
}

// Makes a program at path that notes its arguments in the file record inside m_dir. The path is
// returned so that callers can put it straight into an Exec line.
QString WorkspaceTest::recorder(const QString& path, const QString& record)
{
    // "$@" keeps an argument with spaces in one piece, on one line. Appending means that a second
    // start adds its lines to the first and is noticed.
    writeFile(path,
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
            + QFile::encodeName(m_dir->filePath(record)) + "'\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The list is empty while the file does not exist, which lets callers poll it. Blank lines are
// dropped, so an empty argument leaves no trace, and a program started without arguments looks
// like one never started.
QStringList WorkspaceTest::recorded(const QString& record) const
{
    QFile file(m_dir->filePath(record));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void WorkspaceTest::bundleStartsItsExecutable()
{
    // The spaces in the bundle's name and in the argument would show any splitting on the way:
    // "two words" must arrive as one line.
    const QString bundle = m_dir->filePath(QStringLiteral("My Agent.app"));
    QVERIFY(QDir().mkpath(bundle + QStringLiteral("/Contents")));
    QVERIFY(PropertyList::write(bundle + QStringLiteral("/Contents/Info.plist"),
        QVariantMap { { QStringLiteral("CFBundleExecutable"), QStringLiteral("Agent") } }));
    recorder(bundle + QStringLiteral("/Contents/MacOS/Agent"), QStringLiteral("agent"));
    QVERIFY(Workspace::launchApplicationAtPath(bundle, { QStringLiteral("two words") }));
    QTRY_COMPARE(recorded(QStringLiteral("agent")), QStringList { QStringLiteral("two words") });
}

// present says whether a working program is put where the name leads. "../Agent" and "sub/Agent"
// are there and could run, so their refusal is about the place and not about a missing file.
void WorkspaceTest::bundleWithoutUsableExecutableIsRefused_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<bool>("present");
    QTest::newRow("none named") << "" << false;
    QTest::newRow("outside the bundle") << "../Agent" << true;
    QTest::newRow("in a subfolder") << "sub/Agent" << true;
    QTest::newRow("missing") << "Agent" << false;
}

void WorkspaceTest::bundleWithoutUsableExecutableIsRefused()
{
    QFETCH(QString, executable);
    QFETCH(bool, present);
    const QString bundle = m_dir->filePath(QStringLiteral("Agent.app"));
    // MacOS has to exist even for "../Agent", since the system resolves the dots through it.
    QVERIFY(QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS/sub")));
    QVERIFY(PropertyList::write(bundle + QStringLiteral("/Contents/Info.plist"),
        QVariantMap { { QStringLiteral("CFBundleExecutable"), executable } }));
    if (present)
        recorder(bundle + QStringLiteral("/Contents/MacOS/") + executable, QStringLiteral("agent"));
    // Set up before the launch so that it catches the message; each refusal must log exactly one
    // line.
    LogCapture log;
    QVERIFY(!Workspace::launchApplicationAtPath(bundle));
    QCOMPARE(log.lines().size(), 1);
}

void WorkspaceTest::identifierStartsItsDesktopEntry()
{
    // The space and the dollar sign in the path both need quoting in an Exec line.
    const QString program
        = recorder(m_dir->filePath(QStringLiteral("apps here/run$me")), QStringLiteral("app"));
    // The Exec line below needs the path in its escaped form and spells it out, so the returned
    // one is not used.
    Q_UNUSED(program);
    // The system's entry lies behind the user's own.
    writeFile(m_dir->filePath(QStringLiteral("system-data/applications/org.example.App.desktop")),
        "[Desktop Entry]\nType=Application\nName=System\nExec=/bin/false\n");
    // Two layers of escapes are undone in turn: the file holds run\\$me, the entry's string rules
    // make it run\$me, and the quoting rules of Exec make it run$me. The action group stands first
    // with a command of its own, which must not be taken for the entry's.
    writeFile(m_dir->filePath(QStringLiteral("home-data/applications/org.example.App.desktop")),
        "[Desktop Action New]\nExec=/bin/false\n\n"
        "[Desktop Entry]\nType=Application\nName=Example\nIcon=example-icon\n"
        "Exec=\""
            + QFile::encodeName(m_dir->path())
            + "/apps here/run\\\\$me\" --name=%c %U %i \"say \\\\\"hi\\\\\"\" 100%% %f\n");
    writeFile(m_dir->filePath(QStringLiteral("system-data/applications/org.example.Other.desktop")),
        "[Desktop Entry]\nExec=true\n");

    // Both folders hold this entry, and the user's wins; the next one exists only in the system's
    // folder and is found there.
    QCOMPARE(Workspace::desktopEntryPath(QStringLiteral("org.example.App")),
        m_dir->filePath(QStringLiteral("home-data/applications/org.example.App.desktop")));
    QCOMPARE(Workspace::desktopEntryPath(QStringLiteral("org.example.Other")),
        m_dir->filePath(QStringLiteral("system-data/applications/org.example.Other.desktop")));
    QVERIFY(Workspace::launchApplicationWithIdentifier(QStringLiteral("org.example.App")));
    // %c becomes the entry's name and %i the two arguments --icon and example-icon. %U and %f
    // vanish, as no files are passed, and 100%% becomes 100%.
    QTRY_COMPARE(recorded(QStringLiteral("app")),
        QStringList({ QStringLiteral("--name=Example"), QStringLiteral("--icon"),
            QStringLiteral("example-icon"), QStringLiteral("say \"hi\""), QStringLiteral("100%") }));
}

void WorkspaceTest::identifierThatNamesNoUsableEntryIsRefused()
{
    // The command itself would run, so Hidden is the only reason to refuse this entry.
    writeFile(m_dir->filePath(QStringLiteral("home-data/applications/org.example.Hidden.desktop")),
        "[Desktop Entry]\nExec=true\nHidden=true\n");
    writeFile(m_dir->filePath(QStringLiteral("home-data/applications/org.example.Empty.desktop")),
        "[Desktop Entry]\nName=No command\n");
    // Lies one level above applications, just where "../org.example.Up" would lead, so the refusal
    // is not for want of a file.
    writeFile(
        m_dir->filePath(QStringLiteral("home-data/org.example.Up.desktop")), "[Desktop Entry]\nExec=true\n");
    for (const char* identifier :
        { "org.example.Hidden", "org.example.Empty", "org.example.Missing", "../org.example.Up", "" })
        QVERIFY2(!Workspace::launchApplicationWithIdentifier(QLatin1String(identifier)), identifier);
}

void WorkspaceTest::revealAsksTheFileManager()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs a session bus: run under dbus-run-session");
    FakeFileManager manager;
    QDBusConnection peer
        = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("file-manager"));
    // The object is there before the name is taken, so a caller who sees the name also finds the
    // object.
    QVERIFY(peer.registerObject(
        QStringLiteral("/org/freedesktop/FileManager1"), &manager, QDBusConnection::ExportAllSlots));
    QVERIFY(peer.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    const QString file = writeFile(m_dir->filePath(QStringLiteral("a folder/infected file.exe")), "x");

    // The missing file is dropped without failing the call; only the existing one reaches the file
    // manager.
    QVERIFY(Workspace::revealFiles({ file, m_dir->filePath(QStringLiteral("gone")) }));
    // The slot runs in this thread's event loop, which QTRY_COMPARE keeps turning while it waits.
    QTRY_COMPARE(manager.shown.size(), 1);
    QCOMPARE(manager.shown[0], QStringList { QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded) });
    QVERIFY(manager.shown[0][0].contains(QStringLiteral("infected%20file.exe")));
    // With a file manager on the bus, the opener is not used as well.
    QVERIFY(recorded(QStringLiteral("opened")).isEmpty());
    // The name is given back because revealWithoutFileManagerOpensTheFolder needs a bus on which
    // nobody owns it.
    peer.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
}

// chosen is the entry set as the default for folders, otherInstalled adds a second program that
// opens them, and expected names the record that must be filled. Without an expected record, the
// callback must run instead.
void WorkspaceTest::revealWithoutFileManagerOpensTheFolder_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("otherInstalled");
    QTest::addColumn<QString>("expected");
    QTest::newRow("the desktop's program for folders") << "org.example.Files" << true << "files";
    QTest::newRow("Quorvex chosen, another installed") << "org.quorvex.Quorvex" << true << "files";
    QTest::newRow("Quorvex the only one") << "org.quorvex.Quorvex" << false << "";
    QTest::newRow("none at all") << "" << false << "";
}

void WorkspaceTest::revealWithoutFileManagerOpensTheFolder()
{
    QFETCH(QString, chosen);
    QFETCH(bool, otherInstalled);
    QFETCH(QString, expected);
    // No FileManager1 on this bus. Quorvex opens folders too (it scans
    // them): it must never be handed one to show.
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("config"))));
    // A guard, because a failing check leaves the function early and the variable must be set back
    // then too.
    const auto back = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", oldConfig); });
    const QString applications = m_dir->filePath(QStringLiteral("system-data/applications"));
    // This entry claims folders like any file manager, and its program writes to "scanned", so a
    // wrong choice leaves a trace.
    writeFile(applications + QStringLiteral("/org.quorvex.Quorvex.desktop"),
        "[Desktop Entry]\nType=Application\nName=Quorvex\nExec="
            + QFile::encodeName(recorder(m_dir->filePath(QStringLiteral("bin/quorvex")), QStringLiteral("scanned")))
            + " %U\nMimeType=x-scheme-handler/quorvex;inode/directory;\n");
    if (otherInstalled)
        writeFile(applications + QStringLiteral("/org.example.Files.desktop"),
            "[Desktop Entry]\nType=Application\nName=Files\nExec="
                + QFile::encodeName(recorder(m_dir->filePath(QStringLiteral("bin/files")), QStringLiteral("files")))
                + " %U\nMimeType=inode/directory;\n");
    if (!chosen.isEmpty())
        writeFile(m_dir->filePath(QStringLiteral("config/mimeapps.list")),
            "[Default Applications]\ninode/directory=" + chosen.toUtf8() + ".desktop\n");

    // Both files lie in q, and the folder must be opened once, not once for each file.
    const QString first = writeFile(m_dir->filePath(QStringLiteral("q/one")), "1");
    const QString second = writeFile(m_dir->filePath(QStringLiteral("q/two")), "2");
    QVERIFY(!Workspace::revealFile(m_dir->filePath(QStringLiteral("not-there"))));
    int none = 0;
    // The call succeeds in every row; that no program was found is told only through the callback.
    QVERIFY(Workspace::revealFiles({ first, second }, [&none] { ++none; }));
    if (expected.isEmpty()) {
        QTRY_COMPARE(none, 1);
    } else {
        QTRY_COMPARE(recorded(expected),
            QStringList { QUrl::fromLocalFile(m_dir->filePath(QStringLiteral("q"))).toString(QUrl::FullyEncoded) });
        QCOMPARE(none, 0);
    }
    // That something did not happen cannot be polled for, so a program started by mistake gets
    // this time to write its record.
    QTest::qWait(200);
    QCOMPARE(recorded(QStringLiteral("scanned")), QStringList());
    QCOMPARE(recorded(QStringLiteral("opened")), QStringList());
}

void WorkspaceTest::urlGoesToTheOpener()
{
    // The space in the query has to reach the opener as %20.
    QVERIFY(Workspace::openUrl(QUrl(QStringLiteral("https://www.example.org/docs_byo.php?a=b c"))));
    QVERIFY(!Workspace::openUrl(QUrl()));
    QVERIFY(!Workspace::openUrl(QUrl(QStringLiteral("just-a-name"))));
    // Exactly one line, so the two refused URLs above, an empty one and one without a scheme, did
    // not reach the opener.
    QTRY_COMPARE(recorded(QStringLiteral("opened")),
        QStringList { QStringLiteral("https://www.example.org/docs_byo.php?a=b%20c") });
}

QTEST_GUILESS_MAIN(WorkspaceTest)
#include "WorkspaceTest.moc"
