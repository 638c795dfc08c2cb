#include "Paths.h"
#include "PropertyList.h"
#include "QVPreferenceKeys.h"
#include "SavedCrontab.h"
#include "TestEnvironment.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <csignal>

using TestEnvironment::readFile;

// The Debian package the build makes (the PackageBuild test leaves it in
// QUORVEX_PACKAGE_DIR), unpacked with dpkg -x and, in PackageInstallTest,
// installed with dpkg -i on this very machine and removed again.
namespace {

const QString bundles = QStringLiteral(QUORVEX_BUNDLES);
const QString mainBundle = bundles + QStringLiteral("/Quorvex.app");
const QString identifier = QStringLiteral("org.quorvex.Quorvex");
const QList<int> iconSizes = { 16, 22, 24, 32, 48, 64, 128, 256 };

struct Run {
    int status = -1;
    QByteArray output;
};

// Runs a program to its end; standard error joins standard output.
Run run(const QString& program, const QStringList& arguments,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(), int timeout = 120000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(timeout)) {
        process.kill();
        process.waitForFinished();
        result.output = "did not end: " + program.toUtf8();
        return result;
    }
    result.output = process.readAll();
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

QString packageFile()
{
    const QStringList found = QDir(QStringLiteral(QUORVEX_PACKAGE_DIR))
                                  .entryList({ QStringLiteral("quorvex_*.deb") }, QDir::Files);
    return found.size() == 1 ? QStringLiteral(QUORVEX_PACKAGE_DIR "/") + found.first() : QString();
}

// Every file and link below a folder, as paths relative to it.
QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next().mid(folder.size());
    files.sort();
    return files;
}

QProcessEnvironment homeEnvironment(const QString& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    environment.remove(QStringLiteral("XDG_STATE_HOME"));
    environment.remove(QStringLiteral("XDG_CACHE_HOME"));
    environment.remove(QStringLiteral("XDG_DATA_DIRS"));
    environment.remove(QStringLiteral("QUORVEX_BUNDLE"));
    return environment;
}

// A home whose preferences name a real engine path holding the EICAR
// signature, and a scheduled folder with the EICAR test file in it.
struct ScheduledHome {
    ScheduledHome()
    {
        QVERIFY2(engine.isValid(), qPrintable(engine.errorText()));
        QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/.local/state/quorvex")));
        QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/Scheduled")));
        TestEnvironment::writeFile(
            home.path() + QStringLiteral("/Scheduled/eicar.com"), TestEnvironment::eicar());
        TestEnvironment::writeFile(scanLog(), {});
        QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/.config/quorvex")));
        QVERIFY(PropertyList::write(preferencesFile(),
            QVariantMap {
                { QVPrefs::PathToClamav, engine.path() },
                { QVPrefs::ScheduledScans,
                    QVariantList { QVariantMap {
                        { QStringLiteral("schedulePaths"), QStringLiteral("~/Scheduled") } } } },
            }));
    }
    QString scanLog() const { return home.path() + QStringLiteral("/.local/state/quorvex/scan.log"); }
    QString preferencesFile() const
    {
        return home.path() + QStringLiteral("/.config/quorvex/") + identifier + QStringLiteral(".plist");
    }

    QTemporaryDir home;
    TestEnvironment::EnginePrefix engine { TestEnvironment::EngineOptions { true, false, true } };
};

void verifyKalendoScans(const QString& kalendo)
{
    ScheduledHome scheduled;
    if (QTest::currentTestFailed())
        return;
    const Run kalendoRun = run(kalendo, { QStringLiteral("scan") }, homeEnvironment(scheduled.home.path()));
    QCOMPARE(kalendoRun.status, 0);
    const QByteArray log = readFile(scheduled.scanLog());
    QVERIFY2(
        log.contains("Scheduled scan of: " + QFile::encodeName(scheduled.home.path()) + "/Scheduled"), log);
    QVERIFY2(log.contains("eicar.com: ") && log.contains(" FOUND"), log);
}

} // namespace

#ifndef QUORVEX_INSTALL_FOR_REAL

// A line "Key=value" of a desktop entry's main group.
static QString entryValue(const QByteArray& entry, const QString& key)
{
    for (const QByteArray& line : entry.split('\n')) {
        if (line.startsWith(key.toUtf8() + '='))
            return QString::fromUtf8(line.mid(key.size() + 1));
    }
    return {};
}

class PackageTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void controlDeclaresTheDistributionsPackages();
    void carriesTheBuiltBundlesWholeAndNothingSetUid();
    void carriesTheCommandMenuEntryIconsMetadataAndManualPages();
    void unpackedProgramsFindTheirBundle();
    void removalStopsTheDaemonsItsProgramsStarted();
    void lintianReportsNoErrors();

private:
    QString m_package;
    QTemporaryDir m_root;
};

void PackageTest::initTestCase()
{
    m_package = packageFile();
    QVERIFY2(
        !m_package.isEmpty(), "the PackageBuild test leaves exactly one package in " QUORVEX_PACKAGE_DIR);
    const Run unpacked = run(QStringLiteral("dpkg-deb"), { QStringLiteral("-x"), m_package, m_root.path() });
    QVERIFY2(unpacked.status == 0, unpacked.output);
}

void PackageTest::controlDeclaresTheDistributionsPackages()
{
    const Run fields = run(QStringLiteral("dpkg-deb"),
        { QStringLiteral("-f"), m_package, QStringLiteral("Package"), QStringLiteral("Version"),
            QStringLiteral("Depends") });
    QVERIFY2(fields.status == 0, fields.output);
    QVERIFY2(fields.output.contains("Package: quorvex\n"), fields.output);
    QVERIFY2(fields.output.contains("Version: " QUORVEX_VERSION "\n"), fields.output);
    // Libraries as the distribution's packages, found from the programs;
    // the engine's programs named outright, since nothing links them.
    const QByteArray depends = fields.output.mid(fields.output.indexOf("Depends:"));
    for (const char* package :
        { "libqt6core6", "libqt6widgets6", "libqt6dbus6", "libqt6multimedia6", "libqt6svg6", "libplist",
            "libicu", "libbz2", "clamav,", "clamav-daemon", "clamdscan", "clamav-freshclam" })
        QVERIFY2(depends.contains(package), package);

    // Copied in, a library would show up as a shared object of our own.
    const Run contents = run(QStringLiteral("dpkg-deb"), { QStringLiteral("-c"), m_package });
    QVERIFY2(contents.status == 0, contents.output);
    QVERIFY2(!contents.output.contains(".so"), contents.output);
}

void PackageTest::carriesTheBuiltBundlesWholeAndNothingSetUid()
{
    // Whatever bundle the build laid out (agents included, once built), the
    // package carries file for file.
    const QString build = TestEnvironment::buildDir();
    for (const QString& bundle : { QStringLiteral("Quorvex.app"), QStringLiteral("QuorvexSentryII.app") }) {
        if (!QFileInfo::exists(build + QLatin1Char('/') + bundle))
            continue;
        QCOMPARE(filesBelow(m_root.path() + bundles + QLatin1Char('/') + bundle),
            filesBelow(build + QLatin1Char('/') + bundle));
    }
    const QStringList programs = { QStringLiteral("/Contents/MacOS/Quorvex"),
        QStringLiteral("/Contents/Resources/Kalendo"), QStringLiteral("/Contents/Resources/newsyslog"),
        QStringLiteral("/Contents/Resources/relaunch") };
    for (const QString& program : programs)
        QVERIFY2(QFileInfo(m_root.path() + mainBundle + program).isExecutable(), qPrintable(program));

    // dpkg-deb -c lists modes as ls does: s, S or t where a special bit is.
    const Run contents = run(QStringLiteral("dpkg-deb"), { QStringLiteral("-c"), m_package });
    for (const QByteArray& line : contents.output.split('\n')) {
        const QByteArray mode = line.left(10);
        QVERIFY2(!mode.contains('s') && !mode.contains('S') && !mode.contains('t'), line);
        if (!line.isEmpty())
            QVERIFY2(line.mid(11).startsWith("root/root"), line);
    }
}

void PackageTest::carriesTheCommandMenuEntryIconsMetadataAndManualPages()
{
    const QString root = m_root.path();
    QCOMPARE(QFile::symLinkTarget(root + QStringLiteral("/usr/bin/quorvex")),
        mainBundle + QStringLiteral("/Contents/MacOS/Quorvex"));

    const QString entryPath
        = root + QStringLiteral("/usr/share/applications/") + identifier + QStringLiteral(".desktop");
    const Run validated = run(QStringLiteral("desktop-file-validate"), { entryPath });
    QVERIFY2(validated.status == 0 && validated.output.trimmed().isEmpty(), validated.output);
    const QByteArray entry = readFile(entryPath);
    QCOMPARE(entryValue(entry, QStringLiteral("Exec")), QStringLiteral("quorvex %U"));
    QCOMPARE(entryValue(entry, QStringLiteral("Icon")), identifier);
    QVERIFY(entryValue(entry, QStringLiteral("MimeType"))
                .split(QLatin1Char(';'))
                .contains(QStringLiteral("x-scheme-handler/quorvex")));

    const QString hicolor = root + QStringLiteral("/usr/share/icons/hicolor/");
    for (const int size : iconSizes) {
        const QImage picture(
            hicolor + QStringLiteral("%1x%1/apps/").arg(size) + identifier + QStringLiteral(".png"));
        QCOMPARE(picture.size(), QSize(size, size));
        QVERIFY2(picture.hasAlphaChannel(), qPrintable(QString::number(size)));
    }
    QVERIFY(QSvgRenderer(hicolor + QStringLiteral("scalable/apps/") + identifier + QStringLiteral(".svg"))
                .isValid());

    const QString metainfo
        = root + QStringLiteral("/usr/share/metainfo/") + identifier + QStringLiteral(".metainfo.xml");
    // The metadata, and that it agrees with the menu entry beside it.
    const Run appstream = run(QStringLiteral("appstreamcli"),
        { QStringLiteral("validate-tree"), QStringLiteral("--no-net"), root });
    QVERIFY2(appstream.status == 0, appstream.output);
    QVERIFY(readFile(metainfo).contains(
        "<launchable type=\"desktop-id\">" + identifier.toUtf8() + ".desktop</launchable>"));

    // The root helper of the gfslogger repair and its polkit action, which
    // names it and says what is being allowed.
    QVERIFY(QFileInfo(root + QStringLiteral("/usr/libexec/quorvex/gfslogger-repair")).isExecutable());
    const QByteArray policy
        = readFile(root + QStringLiteral("/usr/share/polkit-1/actions/org.quorvex.gfslogger.policy"));
    QVERIFY(policy.contains("Allow Quorvex to watch changes on every file system"));
    QVERIFY(policy.contains(">/usr/libexec/quorvex/gfslogger-repair</annotate>"));
    // The one engine installer that is run as root, and its action.
    QVERIFY(QFileInfo(root + QStringLiteral("/usr/libexec/quorvex/install-engine")).isExecutable());
    const QByteArray enginePolicy
        = readFile(root + QStringLiteral("/usr/share/polkit-1/actions/org.quorvex.engine.policy"));
    QVERIFY(enginePolicy.contains(">/usr/libexec/quorvex/install-engine</annotate>"));

    // Each page renders without a complaint from groff.
    const QStringList pages = { QStringLiteral("man1/quorvex.1.gz"), QStringLiteral("man1/Kalendo.1.gz"),
        QStringLiteral("man5/quorvex-jobs.5.gz"), QStringLiteral("man8/newsyslog.8.gz"),
        QStringLiteral("man8/gfslogger.8.gz") };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    for (const QString& page : pages) {
        QProcess man;
        man.setProcessEnvironment(environment);
        man.start(QStringLiteral("man"),
            { QStringLiteral("--warnings"), QStringLiteral("-l"),
                root + QStringLiteral("/usr/share/man/") + page });
        QVERIFY(man.waitForFinished(60000));
        const QByteArray text = man.readAllStandardOutput();
        const QByteArray complaints = man.readAllStandardError();
        QVERIFY2(man.exitCode() == 0 && complaints.isEmpty(), complaints.constData());
        // A command's page shows how to call it; a file format's, what it is.
        const QByteArray second = page.startsWith(QLatin1String("man5/")) ? "DESCRIPTION" : "SYNOPSIS";
        QVERIFY2(text.contains("NAME") && text.contains(second), qPrintable(page));
    }
}

void PackageTest::unpackedProgramsFindTheirBundle()
{
    // The version comes from the bundle's Info.plist, found from the
    // program's own place.
    const QString bundle = m_root.path() + mainBundle;
    const Run version
        = run(bundle + QStringLiteral("/Contents/MacOS/Quorvex"), { QStringLiteral("--version") });
    QCOMPARE(version.status, 0);
    QCOMPARE(version.output, QByteArray("Quorvex " QUORVEX_VERSION " (" QUORVEX_BUILD_NUMBER ")\n"));
    verifyKalendoScans(bundle + QStringLiteral("/Contents/Resources/Kalendo"));
}

void PackageTest::removalStopsTheDaemonsItsProgramsStarted()
{
    // The package's own prerm, on a runtime tree of the test's: a real
    // clamd our programs recorded goes; a record naming a process that is
    // no clamd, or one in a folder of another user, stops nothing.
    QTemporaryDir control;
    const Run extracted = run(QStringLiteral("dpkg-deb"), { QStringLiteral("-e"), m_package, control.path() });
    QVERIFY2(extracted.status == 0, extracted.output);
    const QString prerm = control.filePath(QStringLiteral("prerm"));
    QVERIFY(QFileInfo(prerm).isExecutable());

    TestEnvironment::EngineOptions options;
    options.record = false;
    TestEnvironment::EnginePrefix engine(options);
    QVERIFY2(engine.isValid(), qPrintable(engine.errorText()));
    QCOMPARE(QProcess::execute(engine.path() + QStringLiteral("/sbin/clamd"), {}), 0);
    const pid_t daemon = pid_t(TestEnvironment::readFile(engine.path() + QStringLiteral("/run/clamd.pid")).trimmed().toLong());
    QVERIFY(daemon > 0);
    const auto daemonGone = qScopeGuard([daemon] { ::kill(daemon, SIGTERM); });
    QProcess bystander;
    bystander.start(QStringLiteral("sleep"), { QStringLiteral("60") });
    QVERIFY(bystander.waitForStarted());

    QTemporaryDir runtime;
    const QString own = runtime.filePath(QString::number(::getuid()) + QStringLiteral("/quorvex"));
    TestEnvironment::writeFile(own + QStringLiteral("/clamd-a.started"), QByteArray::number(daemon) + "\n/socket\n");
    TestEnvironment::writeFile(
        own + QStringLiteral("/clamd-b.started"), QByteArray::number(bystander.processId()) + "\n/socket\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUORVEX_RUNTIME_ROOT"), runtime.path());
    // An upgrade keeps the daemons of the programs that go on running.
    QCOMPARE(run(prerm, { QStringLiteral("upgrade") }, environment).status, 0);
    QVERIFY(::kill(daemon, 0) == 0);
    const Run removed = run(prerm, { QStringLiteral("remove") }, environment);
    QVERIFY2(removed.status == 0, removed.output);
    QTRY_VERIFY_WITH_TIMEOUT(::kill(daemon, 0) != 0, 20000);
    QVERIFY(!QFileInfo::exists(own + QStringLiteral("/clamd-a.started")));
    QCOMPARE(bystander.state(), QProcess::Running);
    bystander.kill();
    bystander.waitForFinished();
}

void PackageTest::lintianReportsNoErrors()
{
    const QString lintian = QStandardPaths::findExecutable(QStringLiteral("lintian"));
    if (lintian.isEmpty())
        QSKIP("lintian is not installed");
    const Run report
        = run(lintian, { QStringLiteral("--fail-on"), QStringLiteral("error,warning"), m_package });
    QVERIFY2(report.status == 0, report.output);
    QVERIFY2(!QRegularExpression(QStringLiteral("^[EW]: "), QRegularExpression::MultilineOption)
                  .match(QString::fromUtf8(report.output))
                  .hasMatch(),
        report.output);
}

QTEST_GUILESS_MAIN(PackageTest)

#else

// The processes running a program at or below a path.
// dpkg, waiting while another package manager on this machine holds its
// lock (it does not wait by itself).
static Run dpkg(const QStringList& arguments)
{
    Run result;
    for (int attempt = 0; attempt < 60; ++attempt) {
        result = run(QStringLiteral("dpkg"), arguments);
        if (result.status == 0 || !result.output.contains("lock"))
            break;
        QTest::qWait(2000);
    }
    return result;
}

static QList<int> processesRunning(const QString& path)
{
    QList<int> found;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QString program = QFile::symLinkTarget(QStringLiteral("/proc/") + pid + QStringLiteral("/exe"));
        if (pid.toInt() > 0 && (program == path || program.startsWith(path + QLatin1Char('/'))))
            found << pid.toInt();
    }
    return found;
}

// The installed application started through its command on a virtual
// display; at the end of its scope it is ended with everything else started
// from the bundles (the agent), and its display goes with it.
class RunningApplication {
public:
    explicit RunningApplication(const QProcessEnvironment& environment)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.setProcessEnvironment(environment);
        m_process.start(
            QStringLiteral("xvfb-run"), { QStringLiteral("-a"), QStringLiteral("/usr/bin/quorvex") });
        m_process.waitForStarted();
    }
    ~RunningApplication()
    {
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            const QList<int> running = processesRunning(bundles);
            if (running.isEmpty())
                break;
            for (const int pid : running)
                ::kill(pid, SIGTERM);
            QTest::qWait(200);
        }
        if (!m_process.waitForFinished(20000))
            qWarning("xvfb-run did not end");
    }

private:
    QProcess m_process;
};

class PackageInstallTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void installsRunsAndRemovesLeavingTheUsersFiles();
    void cleanupTestCase();

private:
    void endProgramsInBundles();
    bool m_installed = false;
};

void PackageInstallTest::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("installing the package needs root");
    const Run state = run(QStringLiteral("dpkg-query"),
        { QStringLiteral("-W"), QStringLiteral("-f=${Status}"), QStringLiteral("quorvex") });
    if (state.output.contains("installed") || QFileInfo::exists(bundles))
        QSKIP("Quorvex is installed on this machine already; it is left alone");
    QVERIFY2(!packageFile().isEmpty(), "the PackageBuild test leaves exactly one package");
}

// Ends what the test started from the installed bundles (nothing else runs
// from there: the test installs only where no Quorvex was).
void PackageInstallTest::endProgramsInBundles()
{
    for (const int pid : processesRunning(bundles))
        ::kill(pid, SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(processesRunning(bundles).isEmpty(), 10000);
}

void PackageInstallTest::cleanupTestCase()
{
    if (m_installed)
        endProgramsInBundles();
    if (m_installed)
        dpkg({ QStringLiteral("--purge"), QStringLiteral("quorvex") });
}

void PackageInstallTest::installsRunsAndRemovesLeavingTheUsersFiles()
{
    const Run installed = dpkg({ QStringLiteral("-i"), packageFile() });
    m_installed = true;
    QVERIFY2(installed.status == 0, installed.output);
    const Run listed = run(QStringLiteral("dpkg-query"), { QStringLiteral("-L"), QStringLiteral("quorvex") });
    QVERIFY2(listed.status == 0, listed.output);
    const QStringList ownFiles
        = QString::fromUtf8(listed.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);

    // The desktop learnt the URL scheme from the menu entry.
    if (QFileInfo::exists(QStringLiteral("/usr/bin/update-desktop-database")))
        QVERIFY(readFile(QStringLiteral("/usr/share/applications/mimeinfo.cache"))
                    .contains("x-scheme-handler/quorvex=" + identifier.toUtf8() + ".desktop"));

    const Run version = run(QStringLiteral("/usr/bin/quorvex"), { QStringLiteral("--version") });
    QCOMPARE(version.output, QByteArray("Quorvex " QUORVEX_VERSION " (" QUORVEX_BUILD_NUMBER ")\n"));
    verifyKalendoScans(mainBundle + QStringLiteral("/Contents/Resources/Kalendo"));
    if (QTest::currentTestFailed())
        return;

    // The user's own: preferences naming an engine, a log, a quarantine and
    // (below) a scheduled scan.
    ScheduledHome user;
    if (QTest::currentTestFailed())
        return;
    const QString home = user.home.path();
    QVariant preferences;
    QVERIFY(PropertyList::read(user.preferencesFile(), &preferences));
    QVariantMap values = preferences.toMap();
    values.insert(QVPrefs::BuildNumber, QStringLiteral(QUORVEX_BUILD_NUMBER).toInt());
    values.insert(QVPrefs::Donated, true);
    values.insert(
        QVPrefs::PathToUpdateLog, user.engine.path() + QStringLiteral("/share/clamav/freshclam.log"));
    values.insert(QVPrefs::SentryDidQuitForUpdate, true);
    QVERIFY(PropertyList::write(user.preferencesFile(), values));
    user.engine.replaceTool(QStringLiteral("bin/clamscan"),
        "#!/bin/sh\n"
        "# Stand-in for the version line of an engine with definitions only.\n"
        "PREFIX=$(cd \"$(dirname \"$0\")/..\" && pwd -P)\n"
        "if [ \"$1\" = \"-V\" ]; then echo 'ClamAV 1.4.6/27000/"
            + QLocale::c()
                  .toString(QDateTime::currentDateTime(), QStringLiteral("ddd MMM d hh:mm:ss yyyy"))
                  .toUtf8()
            + "'; exit 0; fi\n"
              "exec /usr/bin/clamscan --database=\"$PREFIX/share/clamav\" \"$@\"\n");
    TestEnvironment::writeFile(home + QStringLiteral("/Quarantine/eicar.com"), TestEnvironment::eicar());

    // The installed application under a virtual display: it registers the
    // system's menu entry for its URL scheme rather than writing one of its
    // own, and starts the agent from inside /opt.
    QProcessEnvironment environment = homeEnvironment(home);
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // The programs' system-log lines, shown when a step fails.
    QTemporaryDir logFolder;
    const QString logLines = logFolder.filePath(QStringLiteral("system.log"));
    environment.insert(QStringLiteral("QUORVEX_LOG_CAPTURE"), logLines);
    // The distribution's ClamAV has no definitions here, so the programs
    // see a root without the fixed engine candidates (the mount table and
    // the system's menu entries stay the machine's): the engine path of the
    // preferences serves.
    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("usr"))));
    for (const QString& kept : { QStringLiteral("proc"), QStringLiteral("usr/share") })
        QVERIFY(QFile::link(QLatin1Char('/') + kept, root.filePath(kept)));
    environment.insert(QStringLiteral("QUORVEX_ROOT"), root.path());
    const QString jobFile
        = home + QStringLiteral("/.config/quorvex/jobs/") + identifier + QStringLiteral(".clamscan.plist");
    // The crontab here is root's: it is put back as it was.
    SavedCrontab savedCrontab;
    environment.insert(QStringLiteral("QUORVEX_JOB_SCHEDULER"), QStringLiteral("crontab"));
    {
        RunningApplication application(environment);
        const QString mimeApps = home + QStringLiteral("/.config/mimeapps.list");
        QTRY_VERIFY2_WITH_TIMEOUT(
            readFile(mimeApps).contains("x-scheme-handler/quorvex=" + identifier.toUtf8() + ".desktop"),
            readFile(logLines).constData(), 30000);
        QVERIFY(!QFileInfo::exists(
            home + QStringLiteral("/.local/share/applications/") + identifier + QStringLiteral(".desktop")));
        const QString agent = mainBundle
            + QStringLiteral("/Contents/Resources/QuorvexSentry.app/Contents/MacOS/QuorvexSentry");
        if (QFileInfo::exists(agent)) {
            QTRY_VERIFY2_WITH_TIMEOUT(
                !processesRunning(agent).isEmpty(), readFile(logLines).constData(), 30000);
        } else {
            qInfo("This build has no QuorvexSentry yet: its start from /opt is not checked.");
        }
    }
    QVERIFY(processesRunning(bundles).isEmpty());
    // The first start of the application and its agent keeps every file in
    // the XDG folders: nothing under ~/Library.
    QVERIFY2(!QFileInfo::exists(home + QStringLiteral("/Library")), qPrintable(filesBelow(home).join(' ')));

    // The user's scheduled scan, as the application writes it, registered
    // by the installed launchctl in the crontab.
    QVERIFY(QDir().mkpath(Paths::parent(jobFile)));
    QVERIFY(PropertyList::write(jobFile,
        QVariantMap { { QStringLiteral("Label"), identifier + QStringLiteral(".clamscan") },
            { QStringLiteral("OnDemand"), true }, { QStringLiteral("RunAtLoad"), false },
            { QStringLiteral("StartCalendarInterval"),
                QVariantList {
                    QVariantMap { { QStringLiteral("Hour"), 3 }, { QStringLiteral("Minute"), 30 } } } },
            { QStringLiteral("ProgramArguments"),
                QVariantList { mainBundle + QStringLiteral("/Contents/Resources/Kalendo"),
                    QStringLiteral("scan") } } }));
    const Run loaded = run(mainBundle + QStringLiteral("/Contents/Resources/launchctl"),
        { QStringLiteral("load"), QStringLiteral("-w"), jobFile }, environment);
    QVERIFY2(loaded.status == 0, loaded.output);

    QMap<QString, QByteArray> userFiles;
    for (const QString& file : filesBelow(home))
        userFiles.insert(file, readFile(home + file));
    QVERIFY(userFiles.contains(QStringLiteral("/.config/quorvex/") + identifier + QStringLiteral(".plist")));

    const Run removed = dpkg({ QStringLiteral("-r"), QStringLiteral("quorvex") });
    QVERIFY2(removed.status == 0, removed.output);
    const Run purged = dpkg({ QStringLiteral("--purge"), QStringLiteral("quorvex") });
    QVERIFY2(purged.status == 0, purged.output);
    m_installed = false;
    for (const QString& file : ownFiles) {
        if (!QFileInfo(file).isDir() || file.startsWith(bundles))
            QVERIFY2(!QFileInfo::exists(file) && !QFileInfo(file).isSymLink(), qPrintable(file));
    }
    QVERIFY(!QFileInfo::exists(bundles));
    QVERIFY(
        !readFile(QStringLiteral("/usr/share/applications/mimeinfo.cache")).contains(identifier.toUtf8()));
    for (auto it = userFiles.cbegin(); it != userFiles.cend(); ++it)
        QVERIFY2(readFile(home + it.key()) == it.value(), qPrintable(it.key()));

    // The job outlives the package; when its time comes, the line cron runs
    // (with the shell cron uses) does nothing and prints nothing to mail.
    const QByteArray crontab = SavedCrontab::current();
    const qsizetype begin = crontab.indexOf("# BEGIN Quorvex job " + identifier.toUtf8() + ".clamscan");
    QVERIFY2(begin >= 0, crontab);
    const QByteArray line = crontab.mid(begin).split('\n').value(1);
    const QByteArray command = line.split(' ').mid(5).join(' ');
    QVERIFY2(command.contains(QFile::encodeName(mainBundle)), line);
    const QByteArray scanLogBefore = readFile(user.scanLog());
    const Run due = run(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QString::fromUtf8(command) },
        homeEnvironment(home));
    QVERIFY2(due.output.isEmpty(), due.output);
    QCOMPARE(readFile(user.scanLog()), scanLogBefore);
}

QTEST_GUILESS_MAIN(PackageInstallTest)

#endif

#include "PackageTest.moc"
