#include "Administrator.h"
#include "RootPath.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace TestEnvironment;

// pkexec needs a polkit agent, which a test has not; a stand-in under the
// test's root folder records its arguments and runs them as the caller (or
// answers PKEXEC_STANDIN_STATUS, as pkexec does when rights are refused).
// The set-user-ID helper is the real one of the build.
class AdministratorTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void setUserIdRepairGoesThroughTheHelper();
    void missingHelperMeansNotInstalled();
    void refusalIsToldApart();
    void missingPkexecIsReported();
    void engineInstallerRunsOnlyFromRootsFolders_data();
    void engineInstallerRunsOnlyFromRootsFolders();
    void engineInstallerTakesNoOptionsThroughPkexec();

private:
    QStringList recorded() const;
    std::unique_ptr<QTemporaryDir> m_root;
};

void AdministratorTest::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    const QString pkexec = writeFile(m_root->filePath(QStringLiteral("usr/bin/pkexec")),
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
            + QFile::encodeName(m_root->filePath(QStringLiteral("record")))
            + "'\n[ -n \"$PKEXEC_STANDIN_STATUS\" ] && exit \"$PKEXEC_STANDIN_STATUS\"\nexec \"$@\"\n");
    QFile::setPermissions(pkexec, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    RootPath::setRoot(m_root->path());
}

void AdministratorTest::cleanup()
{
    RootPath::setRoot(QString());
    qunsetenv("PKEXEC_STANDIN_STATUS");
    m_root.reset();
}

QStringList AdministratorTest::recorded() const
{
    QFile file(m_root->filePath(QStringLiteral("record")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void AdministratorTest::setUserIdRepairGoesThroughTheHelper()
{
    // The helper of the package, where the stand-in root has it.
    const QString helper = m_root->filePath(QStringLiteral("usr/libexec/quorvex/gfslogger-repair"));
    QVERIFY(QDir().mkpath(QFileInfo(helper).path()));
    QVERIFY(QFile::link(buildDir() + QStringLiteral("/libexec/quorvex/gfslogger-repair"), helper));
    QCOMPARE(Administrator::setUserIdHelper(), helper);

    // A copy in a folder anyone can change is refused before any prompt.
    QTemporaryDir work;
    const QString tool = writeFile(work.filePath(QStringLiteral("gfslogger")), "#!/bin/sh\n");
    QString reason;
    QCOMPARE(Administrator::makeSetUserIdRoot(tool, &reason), Administrator::SetUserIdRepair::Unsafe);
    QVERIFY(reason.contains(QStringLiteral("not made set-user-ID")));
    QVERIFY(recorded().isEmpty());

    if (::getuid() != 0)
        QSKIP("a file of root's in root's folders needs the superuser");
    QTemporaryDir installed(QStringLiteral("/run/h17-admin-XXXXXX"));
    ::chmod(QFile::encodeName(installed.path()).constData(), 0755);
    const QString genuine = installed.filePath(QStringLiteral("gfslogger"));
    QVERIFY(QFile::copy(tool, genuine));
    // Refused at the prompt: told apart, and nothing changed.
    qputenv("PKEXEC_STANDIN_STATUS", "126");
    int status = 0;
    QCOMPARE(Administrator::makeSetUserIdRoot(genuine, nullptr, &status), Administrator::SetUserIdRepair::Refused);
    QCOMPARE(status, 126);
    // Granted: pkexec runs the helper with the path as its own argument.
    qunsetenv("PKEXEC_STANDIN_STATUS");
    QCOMPARE(Administrator::makeSetUserIdRoot(genuine), Administrator::SetUserIdRepair::Done);
    QCOMPARE(recorded(), (QStringList { helper, genuine }));
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(genuine).constData(), &info), 0);
    QCOMPARE(info.st_uid, uid_t(0));
    QCOMPARE(info.st_mode & 07777, mode_t(04755));
}

void AdministratorTest::missingHelperMeansNotInstalled()
{
    QTemporaryDir work;
    const QString tool = writeFile(work.filePath(QStringLiteral("gfslogger")), "#!/bin/sh\n");
    QCOMPARE(Administrator::makeSetUserIdRoot(tool), Administrator::SetUserIdRepair::NotInstalled);
    QVERIFY(recorded().isEmpty());
}

void AdministratorTest::refusalIsToldApart()
{
    QCOMPARE(Administrator::run(QStringLiteral("true"), { QStringLiteral("--") }), 0);
    // A name is found on PATH: pkexec takes absolute paths only.
    QVERIFY(recorded().value(0).startsWith(QLatin1Char('/')));
    QCOMPARE(recorded().value(1), QStringLiteral("--"));
    QVERIFY(!Administrator::wasRefused(0));
    for (const int refused : { 126, 127 }) {
        qputenv("PKEXEC_STANDIN_STATUS", QByteArray::number(refused));
        const int status = Administrator::run(QStringLiteral("/bin/true"), {});
        QCOMPARE(status, refused);
        QVERIFY(Administrator::wasRefused(status));
    }
}

void AdministratorTest::missingPkexecIsReported()
{
    QVERIFY(QFile::remove(m_root->filePath(QStringLiteral("usr/bin/pkexec"))));
    LogCapture log;
    QCOMPARE(Administrator::run(QStringLiteral("/bin/true"), {}), -1);
    QCOMPARE(log.lines().size(), 1);
}

void AdministratorTest::engineInstallerRunsOnlyFromRootsFolders_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("outcome");
    const int unsafe = int(Administrator::EngineInstall::Unsafe);
    QTest::newRow("in a folder anyone may write (a build tree in /tmp)") << "build tree" << unsafe;
    QTest::newRow("in another user's folder") << "his folder" << unsafe;
    QTest::newRow("another user's file in root's folder") << "his file" << unsafe;
    QTest::newRow("a link to another user's file") << "link" << unsafe;
    QTest::newRow("root's, but its group may write it") << "group writable" << unsafe;
    QTest::newRow("missing") << "missing" << int(Administrator::EngineInstall::NotInstalled);
    QTest::newRow("root's alone, as the package installs it") << "installed" << int(Administrator::EngineInstall::Done);
}

// Only the installed copy in root's own folders is run as root; any other
// copy asks for no password (the stand-in pkexec is never started) and is
// never run.
void AdministratorTest::engineInstallerRunsOnlyFromRootsFolders()
{
    QFETCH(QString, setup);
    QFETCH(int, outcome);
    // The stand-in root: the test's own folder in /tmp for the build tree
    // and the missing installer, else a folder of root's alone.
    const bool inRootsFolder = setup != QLatin1String("build tree") && setup != QLatin1String("missing");
    if (inRootsFolder && ::getuid() != 0)
        QSKIP("files of root's and another user's need the superuser");
    std::unique_ptr<QTemporaryDir> rootsOwn;
    if (inRootsFolder) {
        rootsOwn = std::make_unique<QTemporaryDir>(QStringLiteral("/run/h29b-admin-XXXXXX"));
        QVERIFY(::chmod(QFile::encodeName(rootsOwn->path()).constData(), 0755) == 0);
        const QString pkexec = rootsOwn->filePath(QStringLiteral("usr/bin/pkexec"));
        QVERIFY(QDir().mkpath(QFileInfo(pkexec).path()));
        QVERIFY(QFile::copy(m_root->filePath(QStringLiteral("usr/bin/pkexec")), pkexec));
        RootPath::setRoot(rootsOwn->path());
    }
    const QString base = rootsOwn ? rootsOwn->path() : m_root->path();
    const QString installer = base + QStringLiteral("/usr/libexec/quorvex/install-engine");
    QCOMPARE(Administrator::engineInstaller(), installer);
    // What the stand-in installer leaves when it is run: its arguments.
    const QString ran = base + QStringLiteral("/ran");
    const QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + QFile::encodeName(ran) + "'\n";
    const QString folder = QFileInfo(installer).path();
    if (setup != QLatin1String("missing")) {
        QVERIFY(QDir().mkpath(folder));
        writeFile(installer, script);
        QVERIFY(::chmod(QFile::encodeName(installer).constData(), 0755) == 0);
    }
    std::unique_ptr<OtherUser> other;
    if (setup == QLatin1String("his folder") || setup == QLatin1String("his file") || setup == QLatin1String("link")) {
        other = std::make_unique<OtherUser>("h29e");
        QVERIFY(other->made());
        const QByteArray name = other->name();
        if (setup == QLatin1String("his folder"))
            QVERIFY(QProcess::execute(QStringLiteral("chown"), { QStringLiteral("-R"), QString::fromLatin1(name), folder }) == 0);
        else if (setup == QLatin1String("his file"))
            QVERIFY(QProcess::execute(QStringLiteral("chown"), { QString::fromLatin1(name), installer }) == 0);
        else {
            // His copy in a folder of his, named by a link of root's.
            const QString his = base + QStringLiteral("/his");
            QVERIFY(QDir().mkpath(his));
            QVERIFY(QFile::rename(installer, his + QStringLiteral("/install-engine")));
            QVERIFY(QProcess::execute(QStringLiteral("chown"), { QStringLiteral("-R"), QString::fromLatin1(name), his }) == 0);
            QVERIFY(QFile::link(his + QStringLiteral("/install-engine"), installer));
        }
    } else if (setup == QLatin1String("group writable")) {
        QVERIFY(::chmod(QFile::encodeName(installer).constData(), 0775) == 0);
    }

    QString reason;
    int status = -2;
    LogCapture log;
    const Administrator::EngineInstall result = Administrator::installEngine(&reason, &status);
    // The stand-in pkexec records into the test's own folder wherever it lies.
    const QStringList asked = recorded();
    const bool wasRun = QFileInfo::exists(ran);
    if (rootsOwn)
        RootPath::setRoot(m_root->path());
    other.reset();

    QCOMPARE(int(result), outcome);
    if (result == Administrator::EngineInstall::Done) {
        // pkexec got the installer and nothing else, and it ran without options.
        QCOMPARE(status, 0);
        QCOMPARE(asked, QStringList { installer });
        QVERIFY(wasRun);
        QCOMPARE(readFile(ran), QByteArray("\n"));
        return;
    }
    QVERIFY2(asked.isEmpty(), qPrintable(asked.join(QLatin1Char(' '))));
    QVERIFY(!wasRun);
    QCOMPARE(log.lines().size(), 1);
    if (result == Administrator::EngineInstall::Unsafe) {
        QVERIFY(!reason.isEmpty());
        QVERIFY2(log.contains(reason), qPrintable(reason));
    }
}

// The administrator who allowed it saw no options, so through pkexec it
// takes none: a caller cannot point it at folders of his choosing.
void AdministratorTest::engineInstallerTakesNoOptionsThroughPkexec()
{
    QTemporaryDir work;
    QProcess installer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PKEXEC_UID"), QString::number(::getuid()));
    installer.setProcessEnvironment(environment);
    installer.start(buildDir() + QStringLiteral("/libexec/quorvex/install-engine"),
        { QStringLiteral("--prefix"), work.filePath(QStringLiteral("engine")), QStringLiteral("--no-packages") });
    QVERIFY(installer.waitForFinished(30000));
    QCOMPARE(installer.exitCode(), 2);
    QVERIFY(installer.readAllStandardError().contains("takes no options"));
    QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("engine"))));
}

QTEST_GUILESS_MAIN(AdministratorTest)
#include "AdministratorTest.moc"
