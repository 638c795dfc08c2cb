#include "Administrator.h"
#include "RootPath.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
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

QTEST_GUILESS_MAIN(AdministratorTest)
#include "AdministratorTest.moc"
