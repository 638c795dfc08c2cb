/*
 * Checks how QVScanLogRotation builds the newsyslog entry, chooses which newsyslog to run and
 * hands the entry over in a temporary file. Two helper objects redirect process-wide state for as
 * long as they live: TempFolder moves TMPDIR, and SystemNewsyslogStandIn moves the root to a
 * folder whose newsyslog is a recording script. The tests call rotateLogFile(), read back what the
 * script noted and look for leftovers in the temporary folder. The last test uses a root without a
 * system tool, so that the bundled one really rotates a log.
 */
#include "Bundle.h"
#include "QVScanLogRotation.h"
#include "RootPath.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace TestEnvironment;

namespace {

// TMPDIR points into a folder of the test's own while the object lives, so
// that what the rotation leaves there can be seen.
class TempFolder {
public:
    // The members are ready before the body runs, so m_old holds the former value and m_dir itself
    // still lies in the former temporary folder.
    TempFolder()
        : m_old(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(m_dir.path()));
    }
    ~TempFolder()
    {
        // qgetenv gives an empty array both for an unset and for an empty variable, so either way
        // TMPDIR ends up unset.
        if (m_old.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_old);
    }
    QString path() const { return m_dir.path(); }
    // Hidden and system entries are included, so that a dot file or a dangling link left behind is
    // noticed too.
    QStringList entries() const
    {
        return QDir(m_dir.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
};

// A stand-in for the system's /usr/sbin/newsyslog under a moved root: it
// notes its arguments, the configuration it was given and that file's folder
// mode, then ends with `status`.
class SystemNewsyslogStandIn {
public:
    // The script takes the configuration from its third argument, as in "-Cr -f FILE", and copies
    // it at once, because the caller removes the file after the run. It notes one argument per
    // line. In the format, arg() fills in only %1 and %2; the %s and %a meant for the shell
    // commands stay as they are.
    explicit SystemNewsyslogStandIn(int status)
    {
        QDir().mkpath(m_root.filePath(QStringLiteral("usr/sbin")));
        const QString script = m_root.filePath(QStringLiteral("usr/sbin/newsyslog"));
        writeFile(script,
            QStringLiteral("#!/bin/sh\n"
                           "printf '%s\\n' \"$@\" > '%1/arguments'\n"
                           "cat \"$3\" > '%1/configuration'\n"
                           "stat -c %a \"$(dirname \"$3\")\" > '%1/folderMode'\n"
                           "exit %2\n")
                .arg(m_root.path())
                .arg(status)
                .toUtf8());
        // Without the execute bit for the owner the script could not be started.
        QFile::setPermissions(
            script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        RootPath::setRoot(m_root.path());
    }
    // The destructor body runs before m_root removes its folder, so the root does not point at a
    // folder that is gone.
    ~SystemNewsyslogStandIn() { RootPath::setRoot(QString()); }
    // Empty as long as the script has not run, which is how a test can tell that the tool was not
    // started.
    QStringList arguments() const
    {
        return QString::fromUtf8(readFile(m_root.filePath(QStringLiteral("arguments"))))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QByteArray configuration() const { return readFile(m_root.filePath(QStringLiteral("configuration"))); }
    QByteArray folderMode() const
    {
        return readFile(m_root.filePath(QStringLiteral("folderMode"))).trimmed();
    }

private:
    QTemporaryDir m_root;
};

} // namespace

class ScanLogRotationTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void entryReadsAsTheToolExpects();
    void sizeComesFromAPositiveNumberOnly_data();
    void sizeComesFromAPositiveNumberOnly();
    void systemToolIsPreferredAndGetsAPrivateFile_data();
    void systemToolIsPreferredAndGetsAPrivateFile();
    void plantedFileInTheTemporaryFolderIsLeftAlone();
    void nameALineCannotCarryIsNotHandedOver();
    void ourToolRotatesWhenTheSystemHasNone();
};

// Qt Test calls this once before the test functions. The last test needs it, as it finds the
// bundled tool through this path.
void ScanLogRotationTest::initTestCase()
{
    // Our tool lies in the main bundle's resources.
    Bundle::setMainBundlePath(buildDir() + QStringLiteral("/Quorvex.app"));
}

// Pins the exact text, with tabs between the fields and no line feed at the end. The ids are
// literals, so the result does not depend on who runs the test.
void ScanLogRotationTest::entryReadsAsTheToolExpects()
{
    QCOMPARE(QVScanLogRotation::configurationText(QStringLiteral("/home/a/.local/state/quorvex/scan.log"),
                 501, 20, QVScanLogRotation::sizeFromPreference(QVariant())),
        QStringLiteral("# logfilename [owner:group] mode count size when flags [/pid_file] [sig_num]\n"
                       "/home/a/.local/state/quorvex/scan.log\t501:20\t640\t3\t5120\t*\tCJN"));
}

// Only real numbers count. The text "100" and the value true would both convert to a number, yet
// give the default of 5120. Fractions are cut off: 100.7 becomes 100, while 0.5 becomes 0, which
// is not positive, and so gives the default.
void ScanLogRotationTest::sizeComesFromAPositiveNumberOnly_data()
{
    QTest::addColumn<QVariant>("preference");
    QTest::addColumn<qint64>("size");
    QTest::newRow("absent") << QVariant() << qint64(5120);
    QTest::newRow("zero") << QVariant(0) << qint64(5120);
    QTest::newRow("negative") << QVariant(-5) << qint64(5120);
    QTest::newRow("text") << QVariant(QStringLiteral("100")) << qint64(5120);
    QTest::newRow("boolean") << QVariant(true) << qint64(5120);
    QTest::newRow("fraction below one") << QVariant(0.5) << qint64(5120);
    QTest::newRow("hundred") << QVariant(100) << qint64(100);
    QTest::newRow("stored as 64-bit") << QVariant(qint64(100)) << qint64(100);
    QTest::newRow("real number") << QVariant(100.7) << qint64(100);
}

void ScanLogRotationTest::sizeComesFromAPositiveNumberOnly()
{
    QFETCH(QVariant, preference);
    QFETCH(qint64, size);
    QCOMPARE(QVScanLogRotation::sizeFromPreference(preference), size);
}

void ScanLogRotationTest::systemToolIsPreferredAndGetsAPrivateFile_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("tool succeeds") << 0;
    QTest::newRow("tool fails") << 1;
}

void ScanLogRotationTest::systemToolIsPreferredAndGetsAPrivateFile()
{
    QFETCH(int, status);
    SystemNewsyslogStandIn standIn(status);
    TempFolder temp;
    QCOMPARE(QVScanLogRotation::rotationTool(), RootPath::resolve(QStringLiteral("/usr/sbin/newsyslog")));

    // The log need not exist, since the script only records what it was given.
    QVScanLogRotation::rotateLogFile(QStringLiteral("/home/a/.local/state/quorvex/scan.log"), 100);

    const QStringList arguments = standIn.arguments();
    QCOMPARE(arguments.size(), 3);
    QCOMPARE(arguments.mid(0, 2), (QStringList { QStringLiteral("-Cr"), QStringLiteral("-f") }));
    QCOMPARE(QFileInfo(arguments[2]).fileName(), QStringLiteral("scanlogrotate.conf"));
    QVERIFY(arguments[2].startsWith(temp.path() + QLatin1Char('/')));
    // The script noted the mode while it ran; by now the folder has been removed.
    QCOMPARE(standIn.folderMode(), QByteArray("700"));
    // Compares with configurationText() itself, so this covers the handing over and the use of
    // this process's ids. The format is pinned by entryReadsAsTheToolExpects().
    QCOMPARE(standIn.configuration(),
        QVScanLogRotation::configurationText(
            QStringLiteral("/home/a/.local/state/quorvex/scan.log"), ::getuid(), ::getgid(), 100)
            .toUtf8());
    // Nothing is left behind, whatever the tool answered.
    QCOMPARE(temp.entries(), QStringList());
}

void ScanLogRotationTest::nameALineCannotCarryIsNotHandedOver()
{
    // The system's tool may read such an entry as naming another file.
    SystemNewsyslogStandIn standIn(0);
    TempFolder temp;
    LogCapture log;
    // The first name would split into two lines, the second of them starting with the path of
    // another log. The other two end in a character that a reader may strip, which again leaves a
    // different name.
    for (const QString& name : { QStringLiteral("/home/a/x\n/home/a/scan.log"),
             QStringLiteral("/home/a/scan.log "), QStringLiteral("/home/a/scan.log\r") }) {
        QVScanLogRotation::rotateLogFile(name, 100);
        QCOMPARE(standIn.arguments(), QStringList());
    }
    // One logged line for each of the three refused names, so a refusal is not silent.
    QCOMPARE(log.lines().size(), 3);
    QCOMPARE(temp.entries(), QStringList());
}

void ScanLogRotationTest::plantedFileInTheTemporaryFolderIsLeftAlone()
{
    SystemNewsyslogStandIn standIn(0);
    // Created before TMPDIR moves, so that the victim's folder does not count among the entries of
    // temp.
    QTemporaryDir elsewhere;
    TempFolder temp;
    // Another user's link where a fixed-name file would be written.
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));
    writeFile(victim, "keep me");
    QVERIFY(QFile::link(victim, temp.path() + QStringLiteral("/scanlogrotate.conf")));

    QVScanLogRotation::rotateLogFile(QStringLiteral("/home/a/scan.log"), QVariant());

    QCOMPARE(readFile(victim), QByteArray("keep me"));
    // The planted link must not stop the rotation either: the tool still got a complete entry,
    // with the default size for an absent preference.
    QVERIFY(standIn.configuration().endsWith("\t5120\t*\tCJN"));
    // The link itself is still there and nothing has joined it.
    QCOMPARE(temp.entries(), QStringList { QStringLiteral("scanlogrotate.conf") });
}

void ScanLogRotationTest::ourToolRotatesWhenTheSystemHasNone()
{
    // An empty root has no usr/sbin/newsyslog, which makes rotationTool() fall back to the one in
    // the bundle.
    QTemporaryDir root;
    QTemporaryDir logs;
    TempFolder temp;
    RootPath::setRoot(root.path());
    QCOMPARE(QVScanLogRotation::rotationTool(),
        buildDir() + QStringLiteral("/Quorvex.app/Contents/Resources/newsyslog"));

    const QString log = logs.filePath(QStringLiteral("quorVex-scan.log"));
    // The log does not exist yet, so this first call has to create it empty.
    QVScanLogRotation::rotateLogFile(log, QVariant());
    QVERIFY(QFileInfo::exists(log));
    QCOMPARE(QFileInfo(log).size(), 0);

    // 1024 bytes just reach the limit of 1 KiB given in the next call.
    writeFile(log, QByteArray(1024, 'x'));
    QVScanLogRotation::rotateLogFile(log, 1);
    QCOMPARE(QFileInfo(log).size(), 0);
    // Compressed by a process of the tool's own, once the fresh log is there.
    QTRY_VERIFY(QFileInfo::exists(log + QStringLiteral(".0.bz2")));
    // The archive can appear before it is complete, so the test also waits for the uncompressed .0
    // to go before the folders are removed.
    QTRY_VERIFY(!QFileInfo::exists(log + QStringLiteral(".0")));
    QCOMPARE(temp.entries(), QStringList());
    // Reset by hand, because no SystemNewsyslogStandIn does it in this test.
    RootPath::setRoot(QString());
}

QTEST_GUILESS_MAIN(ScanLogRotationTest)
#include "ScanLogRotationTest.moc"
