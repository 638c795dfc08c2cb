/*
 * Registers a bundle as the handler of a URL scheme and checks the outcome three ways: the desktop
 * entry on disk, the default handler that is answered, and a real launch. init builds a whole
 * bundle with an Info.plist, a desktop entry, an icon and a small script as its program.
 * Registration may rewrite the entry it installed itself, for example after the bundle moved, but
 * an entry from the user or the system must stay as it is.
 */
#include "UrlSchemeHandler.h"
#include "Bundle.h"
#include "ChildProcess.h"
#include "PropertyList.h"
#include "TestEnvironment.h"
#include "Workspace.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

using namespace TestEnvironment;

// Registration with the real xdg-mime, in a throw-away home whose bundle
// path holds a space and a dollar sign.
class UrlSchemeHandlerTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void registrationInstallsOurEntryAndMakesItTheDefault();
    void entriesOfTheSystemOrTheUserAreLeftAlone();
    void malformedSchemeIsRefused();

private:
    // The user's own entry, named after the bundle identifier, in the applications folder under
    // XDG_DATA_HOME.
    QString localEntry() const
    {
        return m_home->path() + QStringLiteral("/data/applications/org.example.Scheme.desktop");
    }

    std::unique_ptr<TempHome> m_home;
    QString m_bundle;
};

void UrlSchemeHandlerTest::init()
{
    m_home = std::make_unique<TempHome>();
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->path() + QStringLiteral("/data")));
    // Keeps the entries installed on the machine out of the search.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(m_home->path() + QStringLiteral("/system")));
    // A space splits an unquoted Exec argument, and a dollar sign must be escaped even inside
    // double quotes, so this name exercises both rules.
    m_bundle = m_home->path() + QStringLiteral("/Apps/Quorvex $1.app");
    QVERIFY(QDir().mkpath(m_bundle + QStringLiteral("/Contents/MacOS")));
    QVERIFY(PropertyList::write(m_bundle + QStringLiteral("/Contents/Info.plist"),
        QVariantMap { { QStringLiteral("CFBundleIdentifier"), QStringLiteral("org.example.Scheme") },
            { QStringLiteral("CFBundleExecutable"), QStringLiteral("Quorvex") } }));
    // Exec and Icon are bare names here; the installed copy must hold full paths into the bundle.
    // The second group has an Exec line of its own to show how far the rewriting goes.
    writeFile(m_bundle + QStringLiteral("/Contents/Resources/org.example.Scheme.desktop"),
        "[Desktop Entry]\nType=Application\nName=Quorvex\nExec=Quorvex %U\nIcon=org.example.Scheme\n"
        "MimeType=x-scheme-handler/quorvex;inode/directory;\n\n[Desktop Action Scan]\nExec=Quorvex --scan\n");
    writeFile(m_bundle + QStringLiteral("/Contents/Resources/org.example.Scheme.svg"), "<svg/>");
    // The script records how many arguments it got, which proves both that it ran and how %U was
    // expanded.
    const QString program = writeFile(m_bundle + QStringLiteral("/Contents/MacOS/Quorvex"),
        "#!/bin/sh\necho started \"$#\" > \"$HOME/started\"\n");
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Bundle::setMainBundlePath(m_bundle);
}

void UrlSchemeHandlerTest::cleanup()
{
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_DATA_DIRS");
    m_home.reset();
}

void UrlSchemeHandlerTest::registrationInstallsOurEntryAndMakesItTheDefault()
{
    // Nothing handles the scheme beforehand, so the later answer is the work of the registration.
    QCOMPARE(UrlSchemeHandler::defaultHandler(QStringLiteral("quorvex")), QString());
    QVERIFY(UrlSchemeHandler::registerDefaultHandler(
        QStringLiteral("quorvex"), QStringLiteral("org.example.Scheme")));
    QCOMPARE(UrlSchemeHandler::defaultHandler(QStringLiteral("quorvex")),
        QStringLiteral("org.example.Scheme.desktop"));

    const QByteArray entry = readFile(localEntry());
    // Icon is a plain path and not a command line, so the space and the dollar sign stand in it
    // without quotes.
    QVERIFY(entry.contains(
        "Icon=" + QFile::encodeName(m_bundle) + "/Contents/Resources/org.example.Scheme.svg\n"));
    QVERIFY(entry.contains("MimeType=x-scheme-handler/quorvex;inode/directory;\n"));
    // Only the main group is pointed at this bundle.
    QVERIFY(entry.contains("[Desktop Action Scan]\nExec=Quorvex --scan\n"));

    // The Exec line survives its own quoting: the desktop starts this bundle.
    QVERIFY(Workspace::launchApplicationWithIdentifier(QStringLiteral("org.example.Scheme")));
    // The program runs in a process of its own, so its file is polled for. No URL was passed, %U
    // vanishes, and the count is 0.
    QTRY_COMPARE(readFile(m_home->path() + QStringLiteral("/started")), QByteArray("started 0\n"));

    // A moved bundle is followed on the next registration.
    const QString moved = m_home->path() + QStringLiteral("/Elsewhere.app");
    QVERIFY(QDir().rename(m_bundle, moved));
    Bundle::setMainBundlePath(moved);
    QVERIFY(UrlSchemeHandler::registerDefaultHandler(
        QStringLiteral("quorvex"), QStringLiteral("org.example.Scheme")));
    QVERIFY(readFile(localEntry())
                .contains("Exec=\"" + QFile::encodeName(moved) + "/Contents/MacOS/Quorvex\" %U\n"));
    // Two registrations have run by now, and the key must not pile up with each.
    QCOMPARE(readFile(localEntry()).count("X-Quorvex-Installed=true"), 1);
}

void UrlSchemeHandlerTest::entriesOfTheSystemOrTheUserAreLeftAlone()
{
    // Carries the same file name and scheme as the bundle's entry but lacks the
    // X-Quorvex-Installed key, which marks it as not installed by the registration.
    const QByteArray own = "[Desktop Entry]\nType=Application\nName=Mine\nExec=/opt/quorvex/Quorvex %U\n"
                           "MimeType=x-scheme-handler/quorvex;\n";
    writeFile(localEntry(), own);
    QVERIFY(UrlSchemeHandler::registerDefaultHandler(
        QStringLiteral("quorvex"), QStringLiteral("org.example.Scheme")));
    QCOMPARE(readFile(localEntry()), own);
    QCOMPARE(UrlSchemeHandler::defaultHandler(QStringLiteral("quorvex")),
        QStringLiteral("org.example.Scheme.desktop"));

    // An entry in the user's folder takes precedence over one of the same name in the system
    // folders, so it has to go before the system case can be tried.
    QVERIFY(QFile::remove(localEntry()));
    writeFile(m_home->path() + QStringLiteral("/system/applications/org.example.Scheme.desktop"), own);
    QVERIFY(UrlSchemeHandler::registerDefaultHandler(
        QStringLiteral("quorvex"), QStringLiteral("org.example.Scheme")));
    // A local copy would hide the system's entry.
    QVERIFY(!QFile::exists(localEntry()));
    QCOMPARE(UrlSchemeHandler::defaultHandler(QStringLiteral("quorvex")),
        QStringLiteral("org.example.Scheme.desktop"));
}

void UrlSchemeHandlerTest::malformedSchemeIsRefused()
{
    // Empty, a capital letter, a space, a whole MIME type with its slash, and a leading hyphen
    // that a command could read as an option.
    for (const char* scheme : { "", "Quorvex", "quor vex", "x-scheme-handler/quorvex", "-quorvex" })
        QVERIFY2(!UrlSchemeHandler::registerDefaultHandler(
                     QLatin1String(scheme), QStringLiteral("org.example.Scheme")),
            scheme);
    // Used as a file name, this identifier would climb out of the applications folder.
    QVERIFY(!UrlSchemeHandler::registerDefaultHandler(
        QStringLiteral("quorvex"), QStringLiteral("../org.example.Scheme")));
    QVERIFY(!QFile::exists(localEntry()));
}

QTEST_GUILESS_MAIN(UrlSchemeHandlerTest)
#include "UrlSchemeHandlerTest.moc"
