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
class AdministratorTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void setIdRepairPassesThePathAsItsOwnArgument();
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

void AdministratorTest::setIdRepairPassesThePathAsItsOwnArgument()
{
    QTemporaryDir work;
    const QString tool = writeFile(
        work.filePath(QStringLiteral("gfs logger; touch pwned $(touch pwned2) \"x")), "#!/bin/sh\n");
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(QDir::setCurrent(work.path()));

    const int status = Administrator::makeRootOwnedWithSetId(tool);
    const QStringList arguments = recorded();
    QCOMPARE(arguments.size(), 5);
    QCOMPARE(arguments[0], QStringLiteral("/bin/sh"));
    QCOMPARE(arguments[1], QStringLiteral("-c"));
    QVERIFY(!arguments[2].contains(QStringLiteral("gfs logger")));
    QCOMPARE(arguments[4], tool);
    QCOMPARE(QDir(work.path()).entryList(QDir::Files), QStringList { QFileInfo(tool).fileName() });

    // Run for real by the stand-in: only the superuser may give a file away.
    if (::getuid() != 0)
        QSKIP("the ownership change itself needs the superuser");
    QCOMPARE(status, 0);
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(tool).constData(), &info), 0);
    QCOMPARE(info.st_uid, uid_t(0));
    QVERIFY(info.st_mode & S_ISUID);
    QVERIFY(info.st_mode & S_ISGID);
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
