/*
 * Runs the built repair helper as root and as a throw-away user, and checks which files it makes
 * set-user-ID and which it refuses. The table-driven case builds a small tree, spoils one property
 * of it, asks with --check as the ordinary user, then makes the change as root and compares the
 * file's state before and after. The exit statuses expected are 0 for yes or done, 2 for no
 * arguments, 3 for a caller who is not root and 4 for a refused target. The cases take ids and a
 * command prefix from the user that initTestCase makes.
 */
#include "TestEnvironment.h"
#include "ThrowAwayUser.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace TestEnvironment;

namespace {

QByteArray bytesOf(const QString& path)
{
    return QFile::encodeName(path);
}

// lstat describes a symbolic link itself, not what it points to. The struct starts zeroed, so a
// path that cannot be read gives mode 0 rather than leftover values.
struct stat statOf(const QString& path)
{
    struct stat info { };
    ::lstat(bytesOf(path).constData(), &info);
    return info;
}

} // namespace

// The root side of the set-user-ID repair, run directly: pkexec cannot be
// answered here, and the helper trusts nothing pkexec would hand it anyway.
class GfsloggerRepairTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void onlyRootsFileInRootsFoldersIsMadeSetUserId_data();
    void onlyRootsFileInRootsFoldersIsMadeSetUserId();
    void anotherUserIsRefusedAndMayOnlyAsk();

private:
    static QString helper() { return buildDir() + QStringLiteral("/libexec/quorvex/gfslogger-repair"); }
    static QString logger()
    {
        return buildDir() + QStringLiteral("/QuorvexSentryII.app/Contents/Resources/gfslogger");
    }
    static int runHelper(const QStringList& arguments, const QStringList& asUser = {}, QByteArray* said = nullptr);
    // A folder of root's, writable by root alone, from "/" down.
    std::unique_ptr<QTemporaryDir> rootsFolder();
    std::unique_ptr<ThrowAwayUser> m_user;
};

// A skip here skips the whole class, so no case meets an empty m_user.
void GfsloggerRepairTest::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("the helper changes owners, and the cases need a user of their own: both need the superuser");
    m_user = std::make_unique<ThrowAwayUser>(QStringLiteral("h17p"));
    QVERIFY(m_user->isValid());
}

// With an empty `asUser` the helper runs with the test's own rights, which is root's; otherwise
// `asUser` holds setpriv's arguments and the helper follows them. A crash gives -1, which matches
// none of the expected statuses.
int GfsloggerRepairTest::runHelper(const QStringList& arguments, const QStringList& asUser, QByteArray* said)
{
    QProcess run;
    if (asUser.isEmpty())
        run.start(helper(), arguments);
    else
        run.start(QStringLiteral("setpriv"), asUser + QStringList { helper() } + arguments);
    run.waitForFinished(10000);
    if (said)
        *said = run.readAllStandardError();
    return run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
}

// QTemporaryDir makes its folder with mode 0700; 0755 lets the ordinary user's --check reach the
// target inside.
std::unique_ptr<QTemporaryDir> GfsloggerRepairTest::rootsFolder()
{
    // /run is root's and writable by root alone; /tmp is anyone's.
    auto dir = std::make_unique<QTemporaryDir>(QStringLiteral("/run/h17-repair-XXXXXX"));
    ::chmod(bytesOf(dir->path()).constData(), 0755);
    return dir;
}

void GfsloggerRepairTest::onlyRootsFileInRootsFoldersIsMadeSetUserId_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("done");
    QTest::newRow("root's file in root's folders") << "good" << true;
    QTest::newRow("symbolic link to root's program") << "link" << false;
    QTest::newRow("file of another user") << "user file" << false;
    QTest::newRow("in a folder of another user") << "user folder" << false;
    QTest::newRow("in a folder anyone may write") << "open folder" << false;
    QTest::newRow("in a shared temporary folder") << "tmp" << false;
    QTest::newRow("another program's name") << "name" << false;
    QTest::newRow("a second name (hard link)") << "hard link" << false;
}

void GfsloggerRepairTest::onlyRootsFileInRootsFoldersIsMadeSetUserId()
{
    QFETCH(QString, layout);
    QFETCH(bool, done);
    const auto dir = rootsFolder();
    std::unique_ptr<QTemporaryDir> tmp;
    // Three levels, so that a folder above the target's own can be spoiled: "user folder" changes
    // Contents, "open folder" changes bundle.
    QString folder = dir->filePath(QStringLiteral("bundle/Contents/Resources"));
    QVERIFY(QDir().mkpath(folder));
    if (layout == QLatin1String("tmp")) {
        tmp = std::make_unique<QTemporaryDir>();
        folder = tmp->path();
    }
    QString target = folder + QStringLiteral("/gfslogger");
    // Kept outside the bundle but in the same temporary folder, since a hard link cannot cross
    // file systems.
    const QString real = dir->filePath(QStringLiteral("real-gfslogger"));
    QVERIFY(QFile::copy(logger(), real));
    // Group-writable and of another group before, as the old repair left it.
    QVERIFY(::chown(bytesOf(real).constData(), 0, m_user->gid()) == 0);
    QVERIFY(::chmod(bytesOf(real).constData(), 0775) == 0);
    if (layout == QLatin1String("link")) {
        QVERIFY(QFile::link(real, target));
    } else if (layout == QLatin1String("hard link")) {
        QVERIFY(::link(bytesOf(real).constData(), bytesOf(target).constData()) == 0);
    } else {
        if (layout == QLatin1String("name"))
            target = folder + QStringLiteral("/bash");
        // The copy is a new file, so its group and mode are set again; a hard link shares those of
        // `real`.
        QVERIFY(QFile::copy(real, target));
        QVERIFY(::chown(bytesOf(target).constData(), 0, m_user->gid()) == 0);
        QVERIFY(::chmod(bytesOf(target).constData(), 0775) == 0);
    }
    if (layout == QLatin1String("user file"))
        QVERIFY(::chown(bytesOf(target).constData(), m_user->uid(), m_user->gid()) == 0);
    if (layout == QLatin1String("user folder"))
        QVERIFY(::chown(bytesOf(dir->filePath(QStringLiteral("bundle/Contents"))).constData(), m_user->uid(), 0)
            == 0);
    if (layout == QLatin1String("open folder"))
        QVERIFY(::chmod(bytesOf(dir->filePath(QStringLiteral("bundle"))).constData(), 0777) == 0);
    // Taken after the last preparation, so that a later difference can only come from the helper.
    const struct stat before = statOf(target);

    // The check without rights answers as the change does.
    QCOMPARE(runHelper({ QStringLiteral("--check"), target }, m_user->asThisUser()), done ? 0 : 4);
    QByteArray said;
    QCOMPARE(runHelper({ target }, {}, &said), done ? 0 : 4);
    const struct stat after = statOf(target);
    const struct stat realAfter = statOf(real);
    if (done) {
        // The good row goes from root with the user's group and mode 0775 to root with root's
        // group and 04755: set-user-ID comes, group write goes. The mask 07777 drops the file type
        // bits.
        QCOMPARE(after.st_uid, uid_t(0));
        QCOMPARE(after.st_gid, gid_t(0));
        QCOMPARE(after.st_mode & 07777, mode_t(04755));
    } else {
        QVERIFY2(said.contains("not made set-user-ID"), said.constData());
        // The whole mode is compared, so a link must also still be a link. For the symbolic link
        // this says nothing of the program behind it, hence the separate look at `real`.
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_uid, before.st_uid);
        QVERIFY(!(realAfter.st_mode & (S_ISUID | S_ISGID)));
    }
}

// The target would pass as root, so status 3 is about the caller alone.
void GfsloggerRepairTest::anotherUserIsRefusedAndMayOnlyAsk()
{
    const auto dir = rootsFolder();
    const QString target = dir->filePath(QStringLiteral("gfslogger"));
    QVERIFY(QFile::copy(logger(), target));
    QVERIFY(::chmod(bytesOf(target).constData(), 0755) == 0);
    QByteArray said;
    QCOMPARE(runHelper({ target }, m_user->asThisUser(), &said), 3);
    QVERIFY(said.contains("only root may run this"));
    QCOMPARE(statOf(target).st_mode & 07777, mode_t(0755));
    // --check answers 0 although the file is not set-user-ID yet: it tells that the repair would
    // be done, and leaves the mode as it is.
    QCOMPARE(runHelper({ QStringLiteral("--check"), target }, m_user->asThisUser()), 0);
    QCOMPARE(statOf(target).st_mode & 07777, mode_t(0755));
    QCOMPARE(runHelper({ QStringLiteral("relative/gfslogger") }), 4);
    QCOMPARE(runHelper({}), 2);
}

QTEST_GUILESS_MAIN(GfsloggerRepairTest)
#include "GfsloggerRepairTest.moc"
