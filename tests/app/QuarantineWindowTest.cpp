// SPDX-License-Identifier: GPL-3.0-or-later
#include "AnchoredFiles.h"
#include "InfectedItemRemedies.h"
#include "Localization.h"
#include "OwnFolders.h"
#include "PathBytes.h"
#include "PropertyList.h"
#include "QVXInfectedViewArrayController.h"
#include "QuarantineModel.h"
#include "QuarantineRecords.h"
#include "QuarantineWindow.h"
#include "Sound.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QLabel>
#include <QDBusConnection>
#include <QUrl>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestEnvironment;

namespace {

// Answers alerts with true without showing them, and keeps the console text so that a failed check
// can print what the remedies said.
class QuietDelegate : public InfectedItemRemediesDelegate {
public:
    bool runAlertChoosingSecond(const QString&, const QString&, const QString&) override { return true; }
    void appendToConsole(const QString& text) override { console.append(text); }
    QStringList console;
};

// One program's infected list and remedies, quarantining into `quarantine`
// the way the main application and the agent do.
struct Remedies {
    // The callbacks capture this object and read its folder at each call, so it must stay where it
    // was built. The members the remedies point to are declared before them and are therefore
    // built first and destroyed last.
    explicit Remedies(const QString& quarantineFolder)
        : quarantine(quarantineFolder)
        , remedies(&list,
              { [](const QString&) { return false; }, [](const QString&) { return false; },
                  [this] { return quarantine; }, [](const QString&) { return QVariant(); },
                  [](const QVariant&, const QString&) {},
                  [](const QByteArray& path) { return FoundFile { path, "/", AnchoredFiles::identify("/", path) }; } },
              &delegate)
    {
    }

    // Lists the file as found and quarantines it; true when it moved.
    bool quarantineFile(const QByteArray& path, const QString& infection = QStringLiteral("Eicar-Signature"))
    {
        const FoundFile file { path, "/", AnchoredFiles::identify("/", path) };
        // Goes on only when the list answers 1, so that the last row is the row of this file and
        // not of an earlier one.
        if (remedies.addToInfectedListTheFoundFile(file, infection) != 1)
            return false;
        return remedies.quarantineFileAtIndex(list.count() - 1);
    }

    // A copy of its own: changing the string it was built from does not move this quarantine.
    QString quarantine;
    QuietDelegate delegate;
    QVXInfectedViewArrayController list;
    InfectedItemRemedies remedies;
};

QByteArray bytesOf(const QString& path)
{
    return PathBytes::fromText(path);
}

// Looks at the name itself without following a link, so a link that leads nowhere still counts as
// existing.
bool existsBytes(const QByteArray& path)
{
    struct stat info;
    return ::lstat(path.constData(), &info) == 0;
}

// By the bytes of the name: Qt's file names are text.
QByteArray readBytes(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QFile file;
    QByteArray contents;
    // QFile does not take over a descriptor handed to it this way; closing the QFile leaves it
    // open, and it is closed on its own below. A missing file and an empty one both read as empty.
    if (file.open(fd, QIODevice::ReadOnly))
        contents = file.readAll();
    file.close();
    ::close(fd);
    return contents;
}

// A failed QVERIFY in here marks the test as failed but returns from this helper only; the calling
// test runs on.
void writeBytes(const QByteArray& path, const QByteArray& contents)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    QVERIFY(::write(fd, contents.constData(), size_t(contents.size())) == contents.size());
    ::close(fd);
}

// Keeps the permission bits together with setuid, setgid and sticky, and drops the file type. A
// missing file gives mode_t(-1), which no masked mode can equal.
mode_t modeOf(const QByteArray& path)
{
    struct stat info;
    return ::lstat(path.constData(), &info) == 0 ? (info.st_mode & 07777) : mode_t(-1);
}

// Finds a row by the name as shown, so tests need not rely on the order of the rows. Names that
// differ in bytes but show alike give the first of them; -1 means none.
int rowNamed(const QuarantineModel& model, const QString& name)
{
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.index(row, QuarantineModel::NameColumn).data().toString() == name)
            return row;
    }
    return -1;
}

// A throw-away home with a user's folder of documents and a quarantine folder.
struct Desktop {
    // The order of the members matters: the home is made first, the paths are built from it, and
    // the remedies and the model from those. The model asks for `quarantine` at each call while
    // the remedies hold a copy, so changing the string later moves the model's folder alone.
    Desktop()
        : quarantine(home.path() + QStringLiteral("/Quarantine"))
        , documents(home.path() + QStringLiteral("/Documents"))
        , remedies(quarantine)
        , model([this] { return quarantine; })
    {
        QDir().mkpath(quarantine);
        QDir().mkpath(documents);
    }

    // Writes the EICAR test text unless told otherwise, and returns the path as bytes, so the name
    // may be one that is not UTF-8.
    QByteArray document(const QByteArray& name, const QByteArray& contents = eicar()) const
    {
        const QByteArray path = bytesOf(documents) + '/' + name;
        writeBytes(path, contents);
        return path;
    }

    TempHome home;
    QString quarantine;
    QString documents;
    Remedies remedies;
    QuarantineModel model;
};

// Stands in for the desktop's file manager on a connection of its own.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // One entry for each call, so its size tells how often the file manager was asked, and the
    // entry which files went together.
    QList<QStringList> shown;

public slots:
    // The slot's name and argument types make up the D-Bus method that callers look for, so
    // neither can be changed freely.
    void ShowItems(const QStringList& uris, const QString&) { shown.append(uris); }
};

} // namespace

// Qt Test runs the private slots in the order declared, with init() and cleanup() around each test
// and each of its data rows. A slot ending in _data supplies the rows for the slot of the same
// name without it. The tests work on real files in throw-away homes and compare three things after
// each action: the files on disk, the stored records and the rows of the model.
class QuarantineWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void theRemedyWritesARecordAndPutBackRemovesIt();
    void recordsAreNeverWrittenThroughALink();
    void theModelJoinsTheFolderWithTheRecords();
    void putBackGoesOnlyWhereTheFileCameFrom_data();
    void putBackGoesOnlyWhereTheFileCameFrom();
    void anotherUsersSwappedFolderIsRefused_data();
    void anotherUsersSwappedFolderIsRefused();
    void putBackToAChosenFolder();
    void aDataFolderAnotherUserMadeIsNotUsed();
    void deleteForGoodOnlyTheRecordedFile_data();
    void deleteForGoodOnlyTheRecordedFile();
    void namesThatAreNotUtf8();
    void namesLikeOurPassingNamesAreListed();
    void whatDeleteForGoodLeavesStaysInSight();
    void theWindowFollowsTheFolder();
    void theWindowsKeysFindAndSorting();
    void aFileBeingPutBackTakesNoOtherAction();
    void theConfirmationNamesTheFiles();
    void showInFolderAsksTheFileManager();

private:
    // Raised by the function that init() installs, and set back to 0 before each test and data
    // row.
    int m_beeps = 0;
};

void QuarantineWindowTest::init()
{
    m_beeps = 0;
    Sound::setBeepFunction([this] { ++m_beeps; });
}

void QuarantineWindowTest::cleanup()
{
    // The installed function captures this object, so it is taken out again when the test ends.
    Sound::setBeepFunction({});
}

// Follows one file into quarantine and back, and checks the record at both ends: each field
// against the file it describes, then its removal along with the put back.
void QuarantineWindowTest::theRemedyWritesARecordAndPutBackRemovesIt()
{
    Desktop d;
    const QByteArray original = d.document("invoice.pdf");
    // Taken before the file moves, to compare with the folder identity the record stores.
    const FileIdentity folder = AnchoredFiles::identify("/", bytesOf(d.documents));
    QVERIFY(d.remedies.quarantineFile(original));

    const QList<QuarantineRecord> records = QuarantineRecords::readAll();
    QCOMPARE(records.size(), 1);
    const QuarantineRecord& record = records.first();
    QCOMPARE(record.originalPath, original);
    QCOMPARE(record.quarantinedPath, bytesOf(d.quarantine) + "/invoice.pdf");
    QCOMPARE(record.infectionName, QStringLiteral("Eicar-Signature"));
    QCOMPARE(record.size, qint64(eicar().size()));
    // The identity must fit the file at its new place, since later actions use it to tell that
    // file from another under the same name.
    QVERIFY(record.fileIdentity.sameFile(AnchoredFiles::identify("/", record.quarantinedPath)));
    QVERIFY(record.originalFolderIdentity.sameFolder(folder));
    // Allows up to 59 seconds either way, as the two clock readings are not made at the same
    // moment.
    QVERIFY(qAbs(record.dateQuarantined.secsTo(QDateTime::currentDateTimeUtc())) < 60);

    // Kept in our own data folder, private; the user's quarantine folder
    // holds the file and nothing else.
    const QByteArray stored = QuarantineRecords::folderPath() + '/' + QuarantineRecords::recordNameFor(record.quarantinedPath);
    QCOMPARE(QuarantineRecords::folderPath(), bytesOf(d.home.path()) + "/.local/share/quorvex/quarantine");
    QCOMPARE(modeOf(stored), mode_t(0600));
    QCOMPARE(modeOf(QuarantineRecords::folderPath()), mode_t(0700));
    // Hidden entries are listed too, so a stray temporary file would show up here.
    QCOMPARE(QDir(d.quarantine).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("invoice.pdf") });

    // Put back from the scan's list: the record goes with the file.
    d.remedies.list.setSelectionIndexes({ 0 });
    // Works on the list's selection, which is why row 0 is selected first.
    d.remedies.remedies.putBack();
    QVERIFY(existsBytes(original));
    QVERIFY(QuarantineRecords::readAll().isEmpty());
    QVERIFY(!existsBytes(stored));
}

// Puts a link where the folder of records belongs, and checks that nothing is written to the place
// it leads to, neither at once nor later.
void QuarantineWindowTest::recordsAreNeverWrittenThroughALink()
{
    Desktop d;
    LogCapture log;
    const QString elsewhere = d.home.path() + QStringLiteral("/elsewhere");
    QDir().mkpath(elsewhere);
    QDir().mkpath(d.home.path() + QStringLiteral("/.local/share/quorvex"));
    // The link has to be there before the first file is quarantined, as the folder would otherwise
    // be made in the ordinary way.
    QVERIFY(QFile::link(elsewhere, QFile::decodeName(QuarantineRecords::folderPath())));

    const QByteArray original = d.document("a.com");
    // The move stands; its record is not written there, but kept.
    QVERIFY(d.remedies.quarantineFile(original));
    QVERIFY(existsBytes(bytesOf(d.quarantine) + "/a.com"));
    QVERIFY(QDir(elsewhere).isEmpty());
    QVERIFY(log.contains(QStringLiteral("could not write the quarantine record")));
    // The window knows where the file came from all the same.
    d.model.reload();
    QCOMPARE(d.model.rowCount(), 1);
    // There is no record on disk at this point, so this one comes from those still waiting to be
    // written.
    QVERIFY(d.model.itemAt(0).record);
    QCOMPARE(d.model.itemAt(0).record->originalPath, original);
    // Once the folder is a folder of ours again, the record is written.
    QVERIFY(QFile::remove(QFile::decodeName(QuarantineRecords::folderPath())));
    // Taking the link away leaves its target alone. The waiting record is then written into a real
    // folder, which is made anew for it.
    QVERIFY(QuarantineRecords::writePending());
    QVERIFY(QDir(elsewhere).isEmpty());
    QCOMPARE(QDir(QFile::decodeName(QuarantineRecords::folderPath())).entryList(QDir::Files).size(), 1);
}

// Sets up one file for each way in which folder and records can disagree, reloads once, and checks
// the rows, the records that are left and the log.
void QuarantineWindowTest::theModelJoinsTheFolderWithTheRecords()
{
    Desktop d;
    LogCapture log;
    QVERIFY(d.remedies.quarantineFile(d.document("report.doc"), QStringLiteral("Doc.Dropper")));
    QVERIFY(d.remedies.quarantineFile(d.document("gone.exe")));
    // Moved in by hand (or by an older version): no record.
    writeFile(d.quarantine + QStringLiteral("/by-hand.zip"), "PK");
    // A damaged record and one that names another file's place.
    writeFile(QFile::decodeName(QuarantineRecords::folderPath()) + QStringLiteral("/damaged.plist"), "<plist><dict>");
    // A record reached through a link is none of ours.
    QuarantineRecord claimed;
    // The identity and the path are those of the real file, so nothing in the record's contents
    // gives a reason to refuse it.
    claimed.quarantinedPath = bytesOf(d.quarantine) + "/by-hand.zip";
    claimed.fileIdentity = AnchoredFiles::identify("/", claimed.quarantinedPath);
    claimed.originalPath = "/etc/by-hand.zip";
    QVERIFY(QuarantineRecords::write(claimed));
    const QString claimedRecord = QFile::decodeName(
        QuarantineRecords::folderPath() + '/' + QuarantineRecords::recordNameFor(claimed.quarantinedPath));
    // Written in the regular way first, then moved out and linked back under the same name: the
    // link is the one thing wrong with it.
    QVERIFY(QFile::rename(claimedRecord, d.home.path() + QStringLiteral("/outside.plist")));
    QVERIFY(QFile::link(d.home.path() + QStringLiteral("/outside.plist"), claimedRecord));
    // The file of a record removed by hand: its record goes as the folder is read.
    QVERIFY(QFile::remove(d.quarantine + QStringLiteral("/gone.exe")));

    d.model.reload();
    // Two rows remain: report.doc with its record and by-hand.zip without one. gone.exe has no
    // file any more, and the damaged record adds no row.
    QCOMPARE(d.model.rowCount(), 2);
    const int report = rowNamed(d.model, QStringLiteral("report.doc"));
    const int byHand = rowNamed(d.model, QStringLiteral("by-hand.zip"));
    QVERIFY(report >= 0 && byHand >= 0);
    QCOMPARE(d.model.index(report, QuarantineModel::InfectionColumn).data().toString(), QStringLiteral("Doc.Dropper"));
    QCOMPARE(d.model.index(report, QuarantineModel::OriginalFolderColumn).data().toString(), d.documents);
    QCOMPARE(d.model.index(byHand, QuarantineModel::OriginalFolderColumn).data().toString(),
        Localization::text(QStringLiteral("QUARANTINE_ORIGIN_UNKNOWN")));
    QCOMPARE(d.model.index(byHand, QuarantineModel::InfectionColumn).data().toString(), QString());
    // The two bytes of "PK". The sort role gives the plain number, whatever text the column shows.
    QCOMPARE(d.model.index(byHand, QuarantineModel::SizeColumn).data(QuarantineModel::SortRole).toLongLong(), 2);
    // Just the record of report.doc counts: the damaged one and the linked one are ignored, and
    // that of gone.exe was removed.
    QCOMPARE(QuarantineRecords::readAll().size(), 1);
    QVERIFY(log.contains(QStringLiteral("ignored the damaged quarantine record")));
    QVERIFY(log.contains(QString::fromLatin1(QuarantineRecords::recordNameFor(claimed.quarantinedPath))));
    QVERIFY(log.contains(QStringLiteral("removed the quarantine record")));

    // An unknown file is not put back blindly: it has nowhere to go.
    const QuarantineModel::Outcome outcome = d.model.putBack({ byHand });
    // No origin means a problem that is told, not a guess; the file stays in quarantine.
    QCOMPARE(outcome.done, 0);
    QCOMPARE(outcome.problems.size(), 1);
    QVERIFY(existsBytes(bytesOf(d.quarantine) + "/by-hand.zip"));

    // A record kept for a quarantine folder chosen earlier still lists its file.
    const QString older = d.quarantine;
    // The model asks for the folder at each reload, so this is all it takes to switch to another
    // one.
    d.quarantine = d.home.path() + QStringLiteral("/NewQuarantine");
    QDir().mkpath(d.quarantine);
    d.model.reload();
    QCOMPARE(d.model.rowCount(), 1);
    QCOMPARE(d.model.itemAt(0).path, bytesOf(older) + "/report.doc");
    // Not while the folder it names cannot be reached: the record stays.
    QVERIFY(QDir().rename(older, older + QStringLiteral(".away")));
    // Unlike gone.exe above, where the folder was there and the file was not, the whole folder is
    // away now. The file is not listed, but its record is kept for when the folder returns.
    d.model.reload();
    QCOMPARE(d.model.rowCount(), 0);
    QCOMPARE(QuarantineRecords::readAll().size(), 1);
}

// Each row names one change made between quarantine and put back; the empty string makes none, and
// is the one case that should succeed.
void QuarantineWindowTest::putBackGoesOnlyWhereTheFileCameFrom_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("putBack");
    QTest::newRow("unchanged") << QString() << true;
    QTest::newRow("folder re-made") << QStringLiteral("remade") << false;
    QTest::newRow("folder swapped for a link") << QStringLiteral("link") << false;
    QTest::newRow("name taken meanwhile") << QStringLiteral("taken") << false;
    QTest::newRow("replaced in quarantine") << QStringLiteral("replaced") << false;
}

// The file goes back only if it is the recorded file, its old folder is the recorded folder and
// its old name is free. Each change breaks one of these, and the file must then stay in quarantine
// along with its record.
void QuarantineWindowTest::putBackGoesOnlyWhereTheFileCameFrom()
{
    QFETCH(QString, change);
    QFETCH(bool, putBack);
    Desktop d;
    const QString folder = d.documents + QStringLiteral("/work");
    QDir().mkpath(folder);
    const QByteArray original = bytesOf(folder) + "/thesis.odt";
    writeFile(QFile::decodeName(original), eicar());
    QVERIFY(d.remedies.quarantineFile(original));
    const QByteArray inQuarantine = bytesOf(d.quarantine) + "/thesis.odt";
    // The link in one of the cases leads here, so anything put back through it would show up in
    // this folder.
    const QString other = d.home.path() + QStringLiteral("/autostart");
    QDir().mkpath(other);

    if (change == QLatin1String("remade")) {
        // Renamed and not removed: the old folder keeps its inode number, so the new one of the
        // same name cannot be given it and pass for the old.
        QVERIFY(QDir().rename(folder, folder + QStringLiteral(".old")));
        QDir().mkpath(folder);
    } else if (change == QLatin1String("link")) {
        QVERIFY(QDir().rename(folder, folder + QStringLiteral(".old")));
        QVERIFY(QFile::link(other, folder));
    } else if (change == QLatin1String("taken")) {
        writeFile(QFile::decodeName(original), "the user's new thesis");
    } else if (change == QLatin1String("replaced")) {
        // The quarantine then holds another file under the recorded name, which must not go back
        // in place of the recorded one.
        QVERIFY(QFile::remove(QFile::decodeName(inQuarantine)));
        writeFile(QFile::decodeName(inQuarantine), "something else");
    }

    d.model.reload();
    QCOMPARE(d.model.rowCount(), 1);
    // The result is counted per file: a success raises the number done, a refusal adds one problem
    // that names the file.
    const QuarantineModel::Outcome outcome = d.model.putBack({ 0 });
    QCOMPARE(outcome.done, putBack ? 1 : 0);
    QCOMPARE(outcome.problems.size(), putBack ? 0 : 1);
    if (putBack) {
        QCOMPARE(readBytes(original), eicar());
        QVERIFY(!existsBytes(inQuarantine));
        QVERIFY(QuarantineRecords::readAll().isEmpty());
        QCOMPARE(d.model.rowCount(), 0);
        return;
    }
    // Left where it is, with its record; nothing went elsewhere.
    QVERIFY(existsBytes(inQuarantine));
    QCOMPARE(QuarantineRecords::readAll().size(), 1);
    QVERIFY(QDir(other).isEmpty());
    if (change == QLatin1String("taken"))
        QCOMPARE(readBytes(original), QByteArray("the user's new thesis"));
    // The path exists again but leads to a different folder, so nothing may have been written
    // there.
    if (change == QLatin1String("remade"))
        QVERIFY(!existsBytes(original));
    QVERIFY(outcome.problems.first().contains(QStringLiteral("thesis.odt")));
}

// "d" is the folder the file was found in, and %D stands for our user's Documents, filled in when
// the command is run.
void QuarantineWindowTest::anotherUsersSwappedFolderIsRefused_data()
{
    QTest::addColumn<QByteArray>("swap");
    QTest::newRow("a link to our Documents") << QByteArray("ln -s %D d");
    QTest::newRow("a folder made anew") << QByteArray("mkdir d");
}

void QuarantineWindowTest::anotherUsersSwappedFolderIsRefused()
{
    // A file found in another user's folder in a shared sticky folder; the
    // other user swaps the folder before it is put back from the window.
    QFETCH(QByteArray, swap);
    if (::geteuid() != 0)
        QSKIP("making another local user needs root");
    Desktop d;
    OtherUser other("h24a");
    if (!other.made())
        QSKIP("useradd could not make another user");
    QTemporaryDir top(QStringLiteral("/tmp/h24-shared-XXXXXX"));
    const QByteArray topBytes = bytesOf(top.path());
    // QTemporaryDir makes its folder with mode 0700, which would keep the other user out.
    QVERIFY(::chmod(topBytes.constData(), 0755) == 0);
    const QByteArray shared = topBytes + "/shared";
    // The umask takes bits away from the mode given to mkdir, so chmod sets it in full. In a
    // sticky folder users can rename or remove what is theirs, which is what lets the other user
    // swap his own folder.
    QVERIFY(::mkdir(shared.constData(), 0777) == 0 && ::chmod(shared.constData(), 01777) == 0);
    QVERIFY(other.run("cd " + shared + " && mkdir d && printf 'X5O' > d/thesis.odt"));
    QVERIFY(d.remedies.quarantineFile(shared + "/d/thesis.odt"));

    // For the link this runs "ln -s" with the path of our Documents; the other row has no %D, so
    // its command stays as it is.
    QVERIFY(other.run("cd " + shared + " && mv d d.old && " + QByteArray(swap).replace("%D", bytesOf(d.documents))));
    d.model.reload();
    QCOMPARE(d.model.rowCount(), 1);
    const QuarantineModel::Outcome outcome = d.model.putBack({ 0 });
    QCOMPARE(outcome.done, 0);
    QCOMPARE(outcome.problems.size(), 1);
    // Putting back by the path alone would follow the link into this folder.
    QVERIFY(QDir(d.documents).isEmpty());
    QVERIFY(!existsBytes(shared + "/d/thesis.odt"));
    // Refusing must not cost the file: its contents are still in quarantine, byte for byte.
    QCOMPARE(readBytes(bytesOf(d.quarantine) + "/thesis.odt"), QByteArray("X5O"));
}

// Puts back a file with a record and one without in a single call. A chosen folder replaces the
// missing origin, but a name already in use there still stops the file.
void QuarantineWindowTest::putBackToAChosenFolder()
{
    Desktop d;
    QVERIFY(d.remedies.quarantineFile(d.document("notes.txt")));
    writeFile(d.quarantine + QStringLiteral("/unknown.bin"), "x");
    const QString chosen = d.home.path() + QStringLiteral("/Chosen");
    QDir().mkpath(chosen);
    writeFile(chosen + QStringLiteral("/unknown.bin"), "the user's");

    d.model.reload();
    const int notes = rowNamed(d.model, QStringLiteral("notes.txt"));
    const int unknown = rowNamed(d.model, QStringLiteral("unknown.bin"));
    // Each row has its own outcome: the first file succeeds although the second is refused.
    QuarantineModel::Outcome outcome = d.model.putBackTo({ notes, unknown }, bytesOf(chosen));
    // The recorded file goes under its original name; the other's name is taken.
    QCOMPARE(outcome.done, 1);
    QCOMPARE(outcome.problems.size(), 1);
    QCOMPARE(readFile(chosen + QStringLiteral("/notes.txt")), eicar());
    QCOMPARE(readFile(chosen + QStringLiteral("/unknown.bin")), QByteArray("the user's"));
    QVERIFY(QFile::exists(d.quarantine + QStringLiteral("/unknown.bin")));
    // The record of notes.txt went with the file; unknown.bin never had one.
    QVERIFY(QuarantineRecords::readAll().isEmpty());
}

// XDG_DATA_HOME names a folder another user made first, in a shared sticky
// folder. His record there names our user's thesis as a file in quarantine,
// to be put back into his folder: it is never listed, so it is never put
// back or deleted; our own quarantine writes nothing into his folder; the
// user is told once.
void QuarantineWindowTest::aDataFolderAnotherUserMadeIsNotUsed()
{
    if (::geteuid() != 0)
        QSKIP("making another local user needs root");
    Desktop d;
    OtherUser other("h29d");
    QVERIFY(other.made());
    QTemporaryDir top(QStringLiteral("/tmp/h29-shared-XXXXXX"));
    const QByteArray topBytes = bytesOf(top.path());
    QVERIFY(::chmod(topBytes.constData(), 0755) == 0);
    const QByteArray shared = topBytes + "/shared";
    QVERIFY(::mkdir(shared.constData(), 0777) == 0 && ::chmod(shared.constData(), 01777) == 0);
    const QByteArray data = shared + "/data";
    const QByteArray records = data + "/quorvex/quarantine";
    // The other user runs this himself, so the folders are his; mode 755 lets everyone read them.
    QVERIFY(other.run("mkdir -p " + records + " " + shared + "/his && chmod -R 755 " + data));

    const QByteArray thesis = d.document("thesis.odt", "three years of work");
    QuarantineRecord planted;
    // The planted record is right in every detail: the thesis with its real identity, and a folder
    // that exists with its real identity. What speaks against it is whose folder it lies in.
    planted.quarantinedPath = thesis;
    planted.fileIdentity = AnchoredFiles::identify("/", thesis);
    planted.originalPath = shared + "/his/thesis.odt";
    planted.originalAnchor = shared + "/his";
    planted.originalFolderIdentity = AnchoredFiles::identify("/", shared + "/his");
    planted.infectionName = QStringLiteral("Eicar-Test-Signature");
    // Written out here first and then copied by the other user, so that the copy in the records
    // folder belongs to him.
    writeBytes(topBytes + "/record", PropertyList::toXml(planted.toMap()));
    // The name follows from the quarantined path, so the planted file bears the very name that a
    // record of ours for the thesis would have.
    const QByteArray recordName = QuarantineRecords::recordNameFor(thesis);
    QVERIFY(other.run("cp " + topBytes + "/record " + records + "/" + recordName));

    QStringList told;
    OwnFolders::setTeller([&](const QString& folder, const QString& why) { told << folder + QStringLiteral(": ") + why; });
    qputenv("XDG_DATA_HOME", data);
    d.model.reload();
    // The results are kept and checked further down. A failed check returns at once, and would
    // otherwise leave the changed environment and the teller behind for the tests that follow.
    const int listed = d.model.rowCount();
    const QList<QuarantineRecord> read = QuarantineRecords::readAll();
    // Our own quarantine still moves the file; its record is not written.
    const QByteArray found = d.document("found.exe");
    const bool quarantined = d.remedies.quarantineFile(found);
    d.model.reload();
    qunsetenv("XDG_DATA_HOME");
    OwnFolders::setTeller({});

    QCOMPARE(listed, 0);
    QVERIFY(read.isEmpty());
    QVERIFY(quarantined);
    QCOMPARE(readBytes(bytesOf(d.quarantine) + "/found.exe"), eicar());
    // It is the only row: the file itself is listed although its record could not be stored, and
    // the thesis is not listed.
    QCOMPARE(rowNamed(d.model, QStringLiteral("found.exe")), 0);
    QCOMPARE(readBytes(thesis), QByteArray("three years of work"));
    QVERIFY(QDir(QFile::decodeName(shared + "/his")).isEmpty());
    // The planted record is still there and nothing has been added, not even a hidden file.
    QCOMPARE(QDir(QFile::decodeName(records)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QString::fromLatin1(recordName) });
    // Two reloads, a reading of the records and a quarantine all ran into this folder, yet just
    // one message came.
    QCOMPARE(told.size(), 1);
    // The folder appears twice: once put in front by the teller above, and once at the start of
    // the reason itself.
    QCOMPARE(told.first(),
        QFile::decodeName(data) + QStringLiteral(": ") + QFile::decodeName(data) + QStringLiteral(": it belongs to ")
            + QString::fromLatin1(other.name()) + QStringLiteral(", not to root"));
    QProcess::execute(QStringLiteral("rm"), { QStringLiteral("-rf"), top.path() });
}

// "recorded" tells whether the file came in through the remedy or was merely laid in the folder,
// and "replaced" whether another file takes its name before the deletion.
void QuarantineWindowTest::deleteForGoodOnlyTheRecordedFile_data()
{
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("recorded") << true << false;
    QTest::newRow("recorded, replaced after the record was written") << true << true;
    QTest::newRow("unknown origin") << false << false;
    QTest::newRow("unknown origin, replaced after it was listed") << false << true;
}

// Deletes only the file that was recorded or, without a record, the one that was listed. A later
// file under the same name must survive in both cases.
void QuarantineWindowTest::deleteForGoodOnlyTheRecordedFile()
{
    QFETCH(bool, recorded);
    QFETCH(bool, replaced);
    Desktop d;
    const QString inQuarantine = d.quarantine + QStringLiteral("/sample.exe");
    if (recorded)
        QVERIFY(d.remedies.quarantineFile(d.document("sample.exe")));
    else
        writeFile(inQuarantine, eicar());
    // For a file without a record this reload sets what it is compared with later: the file as it
    // was listed.
    d.model.reload();
    QCOMPARE(d.model.rowCount(), 1);
    if (replaced) {
        QVERIFY(QFile::remove(inQuarantine));
        writeFile(inQuarantine, "the user put this here");
        // With a record the new file is measured against that record, so a reload changes nothing.
        // Without one, a reload would list the new file as itself, and deleting it would then be
        // right, so the old listing is kept.
        if (recorded)
            d.model.reload();
    }

    const QuarantineModel::Outcome outcome = d.model.deleteForGood({ 0 });
    QCOMPARE(outcome.done, replaced ? 0 : 1);
    if (replaced) {
        QCOMPARE(readFile(inQuarantine), QByteArray("the user put this here"));
        QVERIFY(outcome.problems.first().contains(QStringLiteral("not the file")));
        // The refusal leaves the record in place; a file of unknown origin has none to leave.
        QCOMPARE(QuarantineRecords::readAll().size(), recorded ? 1 : 0);
    } else {
        QVERIFY(!QFile::exists(inQuarantine));
        QVERIFY(QuarantineRecords::readAll().isEmpty());
        QCOMPARE(d.model.rowCount(), 0);
    }
    // Nothing of ours is left behind in the user's folder.
    for (const QString& name : QDir(d.quarantine).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        QVERIFY2(name == QLatin1String("sample.exe"), qPrintable(name));
}

// Two names that look the same on screen but differ in their bytes. Each action must reach the
// file with the exact bytes, never its twin.
void QuarantineWindowTest::namesThatAreNotUtf8()
{
    Desktop d;
    // The byte 0xff is not valid in UTF-8, so text shows it as the replacement character U+FFFD.
    const QByteArray odd = d.document("a\xff.com");
    // Its twin shows alike but is another file.
    const QByteArray twin = d.document("a\xEF\xBF\xBD.com", "clean twin");
    QVERIFY(d.remedies.quarantineFile(odd));
    QCOMPARE(readBytes(bytesOf(d.quarantine) + "/a\xff.com"), eicar());
    d.model.reload();
    QCOMPARE(d.model.rowCount(), 1);
    QCOMPARE(d.model.index(0, QuarantineModel::NameColumn).data().toString(), QString::fromUtf8("a\xEF\xBF\xBD.com"));
    // The record keeps the raw byte, while the column above shows the replacement character.
    QCOMPARE(d.model.itemAt(0).record->originalPath, odd);

    QCOMPARE(d.model.putBack({ 0 }).done, 1);
    QCOMPARE(readBytes(odd), eicar());
    QCOMPARE(readBytes(twin), QByteArray("clean twin"));

    // Quarantined again and deleted for good: exactly that file goes.
    d.remedies.list.removeAllObjects();
    // The list was emptied first so that the same path can be added afresh. If this fails, the
    // console text says why.
    QVERIFY2(d.remedies.quarantineFile(odd), qPrintable(d.remedies.delegate.console.join(QLatin1Char('\n'))));
    d.model.reload();
    QCOMPARE(d.model.deleteForGood({ 0 }).done, 1);
    QVERIFY(!existsBytes(bytesOf(d.quarantine) + "/a\xff.com"));
    QCOMPARE(readBytes(twin), QByteArray("clean twin"));
}

// Lists a recorded and an unrecorded file with such names, then puts one back and deletes the
// other, to show that the name alone makes no difference.
void QuarantineWindowTest::namesLikeOurPassingNamesAreListed()
{
    // Names like the one Delete for Good uses for a moment are the user's
    // own here, and listed as any other.
    Desktop d;
    const QByteArray recorded = d.document(".quorvex-passing-1-1");
    QVERIFY(d.remedies.quarantineFile(recorded));
    // Written straight into the folder, so this one has no record.
    writeBytes(bytesOf(d.quarantine) + "/.quorvex-passing-2-2", "unknown");
    d.model.reload();
    QCOMPARE(d.model.rowCount(), 2);
    const int row = rowNamed(d.model, QStringLiteral(".quorvex-passing-1-1"));
    QVERIFY(row >= 0);
    QVERIFY(d.model.itemAt(row).record);
    QVERIFY(rowNamed(d.model, QStringLiteral(".quorvex-passing-2-2")) >= 0);
    QCOMPARE(d.model.putBack({ row }).done, 1);
    QCOMPARE(readBytes(recorded), eicar());
    d.model.reload();
    QCOMPARE(d.model.rowCount(), 1);
    // After the put back the unrecorded file is the one row left, so row 0 is that file.
    QCOMPARE(d.model.deleteForGood({ 0 }).done, 1);
    QVERIFY(QDir(d.quarantine).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

void QuarantineWindowTest::whatDeleteForGoodLeavesStaysInSight()
{
    // A quarantined folder with a file in it that cannot be removed: root
    // is stopped only by the immutable flag, anyone else by a folder they
    // may not write.
    Desktop d;
    // Made directly in the quarantine folder, so there is no record and the model knows it by its
    // listing.
    const QByteArray bundle = bytesOf(d.quarantine) + "/bundle";
    QVERIFY(::mkdir(bundle.constData(), 0755) == 0);
    writeBytes(bundle + "/gone.txt", "goes");
    QVERIFY(::mkdir((bundle + "/locked").constData(), 0755) == 0);
    const QByteArray kept = bundle + "/locked/keep.txt";
    writeBytes(kept, "stays");
    const bool asRoot = ::geteuid() == 0;
    // Reads the flags first and changes a single bit, so the others are kept. Returns false when
    // the file cannot be opened or the file system does not know such flags, and the test is then
    // skipped.
    const auto setImmutable = [&](bool on) {
        const int fd = ::open(kept.constData(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0)
            ::close(fd);
        return done;
    };
    if (asRoot) {
        if (!setImmutable(true))
            QSKIP("this file system cannot make a file immutable");
    } else {
        // Removing a file takes write permission on its folder, not on the file. Mode 0500 still
        // allows listing and entering, but not the removal of keep.txt.
        QVERIFY(::chmod((bundle + "/locked").constData(), 0500) == 0);
    }
    // Runs also when a check fails and returns early. It is declared after the Desktop and so runs
    // before it is destroyed, while the lock would still keep the temporary home from being
    // removed.
    const auto unlock = qScopeGuard([&] {
        if (asRoot)
            setImmutable(false);
        else
            ::chmod((bundle + "/locked").constData(), 0755);
    });

    d.model.reload();
    QCOMPARE(d.model.rowCount(), 1);
    const QuarantineModel::Outcome outcome = d.model.deleteForGood({ 0 });
    // A folder deleted in part does not count as done, whatever went from inside it.
    QCOMPARE(outcome.done, 0);
    QVERIFY(outcome.problems.first().contains(QStringLiteral("could not be deleted completely")));
    // What is left is where it was, under its own name, and listed; no
    // private name of ours stays behind.
    QCOMPARE(readBytes(kept), QByteArray("stays"));
    QCOMPARE(QDir(d.quarantine).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("bundle") });
    d.model.reload();
    QCOMPARE(d.model.rowCount(), 1);
    QCOMPARE(d.model.index(0, QuarantineModel::NameColumn).data().toString(), QStringLiteral("bundle"));
}

// The window notices changes made by other programs while it is shown, and stops following once
// hidden.
void QuarantineWindowTest::theWindowFollowsTheFolder()
{
    Desktop d;
    QuarantineWindow window([&d] { return d.quarantine; });
    // Shortens the pause between a change in the folder and the reload, so the waits below end
    // soon.
    window.model()->setFollowingDelay(10);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.model()->isFollowing());
    QCOMPARE(window.model()->rowCount(), 0);

    // The agent, another program, quarantines a file while the window is open.
    Remedies agent(d.quarantine);
    // The agent has its own list and shares nothing with the window but the folders on disk, so
    // the new row can come only from following them.
    QVERIFY(agent.quarantineFile(d.document("dropper.js"), QStringLiteral("Js.Dropper")));
    // Keeps the event loop running and tries again until the row appears or the time is up; a
    // plain comparison would look too early.
    QTRY_COMPARE(window.model()->rowCount(), 1);
    QTRY_COMPARE(window.model()->index(0, QuarantineModel::InfectionColumn).data().toString(),
        QStringLiteral("Js.Dropper"));
    // Removed by hand: gone from the table, its record with it.
    QVERIFY(QFile::remove(d.quarantine + QStringLiteral("/dropper.js")));
    QTRY_COMPARE(window.model()->rowCount(), 0);
    // The record goes as part of the reload that drops the row, so it too is waited for.
    QTRY_VERIFY(QuarantineRecords::readAll().isEmpty());

    window.hide();
    QVERIFY(!window.model()->isFollowing());

    // Without a quarantine folder the window says where to choose one.
    d.quarantine.clear();
    // Reloaded by hand, because a hidden window no longer follows the folder.
    window.model()->reload();
    QCOMPARE(window.statusLine()->text(), Localization::text(QStringLiteral("QUARANTINE_NO_FOLDER")));
}

// Drives the window through its keys. `window.model()` holds all files, while the table shows them
// through a model that sorts and filters, and the row counts below tell the two apart.
void QuarantineWindowTest::theWindowsKeysFindAndSorting()
{
    Desktop d;
    // The three sizes are 4096, 1 and 512 bytes.
    QVERIFY(d.remedies.quarantineFile(d.document("big.iso", QByteArray(4096, 'x')), QStringLiteral("Big.Thing")));
    QVERIFY(d.remedies.quarantineFile(d.document("small.js", "x"), QStringLiteral("Js.Dropper")));
    QVERIFY(d.remedies.quarantineFile(d.document("medium.doc", QByteArray(512, 'x')), QStringLiteral("Doc.Macro")));
    QStringList asked;
    bool answer = false;
    QuarantineWindow window([&d] { return d.quarantine; });
    QStringList problems;
    window.setQuestions({ [&](QWidget*, const QStringList& names) {
                             asked = names;
                             return answer;
                         },
        [](QWidget*) { return QByteArray(); }, [&](QWidget*, const QStringList& told) { problems = told; } });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTableView* table = window.table();
    QCOMPARE(table->model()->rowCount(), 3);
    QCOMPARE(window.statusLine()->text(),
        Localization::plural(QStringLiteral("QUARANTINE_STATUS"), 3).arg(3).arg(d.quarantine));

    // Sorting by size, both ways.
    table->sortByColumn(QuarantineModel::SizeColumn, Qt::AscendingOrder);
    QCOMPARE(table->model()->index(0, QuarantineModel::NameColumn).data().toString(), QStringLiteral("small.js"));
    QCOMPARE(table->model()->index(2, QuarantineModel::NameColumn).data().toString(), QStringLiteral("big.iso"));
    table->sortByColumn(QuarantineModel::SizeColumn, Qt::DescendingOrder);
    QCOMPARE(table->model()->index(0, QuarantineModel::NameColumn).data().toString(), QStringLiteral("big.iso"));

    // The find field narrows by any column.
    QApplication::setActiveWindow(&window);
    window.findField()->setFocus();
    QTRY_VERIFY(window.findField()->hasFocus());
    // Matches small.js by its infection, Js.Dropper, and without regard to case; no file name
    // contains the word.
    QTest::keyClicks(window.findField(), QStringLiteral("dropper"));
    QCOMPARE(table->model()->rowCount(), 1);
    QCOMPARE(table->model()->index(0, QuarantineModel::NameColumn).data().toString(), QStringLiteral("small.js"));
    // Enter in the find field goes to the table; nothing is put back yet.
    QTest::keyClick(window.findField(), Qt::Key_Return);
    // The filter hides rows in the table only: all three files are still in the window's model, so
    // Enter has put nothing back.
    QCOMPARE(window.model()->rowCount(), 3);
    QCOMPARE(window.model()->namesOf(window.selectedRows()), QStringList { QStringLiteral("small.js") });
    window.findField()->clear();
    QCOMPARE(table->model()->rowCount(), 3);

    // Delete asks, naming the files; declined, nothing goes.
    table->setFocus();
    window.selectNames({ QStringLiteral("big.iso"), QStringLiteral("small.js") });
    QTest::keyClick(table, Qt::Key_Delete);
    // The names arrive in the order of the selected rows, which depends on the sorting, so they
    // are sorted before comparing.
    asked.sort();
    QCOMPARE(asked, (QStringList { QStringLiteral("big.iso"), QStringLiteral("small.js") }));
    QCOMPARE(window.model()->rowCount(), 3);
    answer = true;
    // The same key without selecting again: declining must have left the selection as it was.
    QTest::keyClick(table, Qt::Key_Delete);
    QCOMPARE(window.model()->rowCount(), 1);
    QVERIFY(!QFile::exists(d.quarantine + QStringLiteral("/big.iso")));

    // Enter puts back.
    window.selectNames({ QStringLiteral("medium.doc") });
    QTest::keyClick(table, Qt::Key_Return);
    QCOMPARE(window.model()->rowCount(), 0);
    // Back in the folder the record names, without a question about where to put it.
    QVERIFY(QFile::exists(d.documents + QStringLiteral("/medium.doc")));
    QVERIFY(problems.isEmpty());

    // Escape closes.
    QTest::keyClick(table, Qt::Key_Escape);
    QVERIFY(!window.isVisible());
}

// A Put Back from a quarantine on another volume runs on: the row says how
// far it got, the buttons wait for it, and a problem at its end is told.
void QuarantineWindowTest::aFileBeingPutBackTakesNoOtherAction()
{
    TempHome home;
    struct stat shm, ours;
    // /dev/shm has to have a device number other than the home's. On one file system the move
    // would be a rename, with nothing under way to look at.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(home.path()).constData(), &ours) != 0
        || shm.st_dev == ours.st_dev)
        QSKIP("needs /dev/shm on a file system of its own");
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/quarantine-XXXXXX"));
    Remedies remedies(elsewhere.path());
    const QString documents = home.path() + QStringLiteral("/Documents");
    QDir().mkpath(documents);
    const QByteArray big = bytesOf(documents) + "/big.iso";
    // 256 << 20 is 268435456 bytes, 256 MiB, so that the copy is still running while the checks
    // below are made.
    writeBytes(big, QByteArray(256 << 20, 'b'));
    QVERIFY(remedies.quarantineFile(big));
    // The call returns true while the copy still runs, so the test waits for its end before it
    // goes on.
    QTRY_VERIFY_WITH_TIMEOUT(!remedies.remedies.movesUnderWay(), 60000);
    const QByteArray small = bytesOf(documents) + "/small.js";
    writeBytes(small, "x");
    QVERIFY(remedies.quarantineFile(small));
    QTRY_VERIFY_WITH_TIMEOUT(!remedies.remedies.movesUnderWay(), 60000);

    // The window works with the moves of these remedies; that is why the waits below also cover
    // what the window starts.
    QuarantineWindow window([&] { return elsewhere.path(); }, nullptr, remedies.remedies.moves());
    QStringList problems;
    window.setQuestions({ [](QWidget*, const QStringList&) { return true; }, [](QWidget*) { return QByteArray(); },
        [&](QWidget*, const QStringList& told) { problems << told; } });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Finds a button by its translated text, and gives null when no button bears it.
    const auto button = [&](const char* key) {
        for (QPushButton* each : window.findChildren<QPushButton*>())
            if (each->text() == Localization::text(QLatin1String(key)))
                return each;
        return static_cast<QPushButton*>(nullptr);
    };
    QPushButton* putBack = button("QUARANTINE_PUT_BACK");
    QPushButton* remove = button("QUARANTINE_DELETE_FOR_GOOD");
    QVERIFY(putBack && remove);
    window.selectNames({ QStringLiteral("big.iso") });
    QVERIFY(putBack->isEnabled());
    window.putBack();
    const int row = rowNamed(*window.model(), QStringLiteral("big.iso"));
    // Checked right after the start, with no event loop run in between, so the end of the move
    // cannot have been handled yet.
    QVERIFY(window.model()->isMoving(row));
    // The date column tells the progress meanwhile. The last character of the MOVING text is cut
    // off, so just the part before it has to match.
    QVERIFY(window.model()
                ->index(row, QuarantineModel::DateColumn)
                .data()
                .toString()
                .startsWith(Localization::text(QStringLiteral("MOVING")).chopped(1)));
    QVERIFY(!putBack->isEnabled() && !remove->isEnabled());
    // The other file is free meanwhile.
    window.selectNames({ QStringLiteral("big.iso"), QStringLiteral("small.js") });
    // One file that is free is enough to keep the buttons enabled, even with a moving one selected
    // beside it.
    QVERIFY(putBack->isEnabled() && remove->isEnabled());
    // Something takes the name before the copy is done: the file stays.
    writeBytes(big, "the user's");
    QTRY_VERIFY_WITH_TIMEOUT(!remedies.remedies.movesUnderWay(), 60000);
    // One failed move gives one message and one beep.
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems.first().contains(QStringLiteral("big.iso")), qPrintable(problems.first()));
    QCOMPARE(m_beeps, 1);
    QCOMPARE(readBytes(big), QByteArray("the user's"));
    // Both files are still in quarantine, each with its record.
    QCOMPARE(window.model()->rowCount(), 2);
    QCOMPARE(QuarantineRecords::readAll().size(), 2);

    // Free again: put back once the name is free.
    QVERIFY(QFile::remove(QFile::decodeName(big)));
    window.selectNames({ QStringLiteral("big.iso") });
    QVERIFY(putBack->isEnabled());
    // The same row can be put back a second time, so the failed attempt has left nothing behind
    // that blocks it.
    window.putBack();
    QTRY_VERIFY_WITH_TIMEOUT(!remedies.remedies.movesUnderWay(), 60000);
    // Compares all 256 MiB, so a copy cut short would be noticed.
    QCOMPARE(readBytes(big), QByteArray(256 << 20, 'b'));
    QCOMPARE(window.model()->rowCount(), 1);
    QCOMPARE(QuarantineRecords::readAll().size(), 1);
    // Still the one message from the first attempt; the second added none.
    QCOMPARE(problems.size(), 1);
}

// A single file is named in the question itself. For many files the question gives their number
// and the details list the names, up to a limit.
void QuarantineWindowTest::theConfirmationNamesTheFiles()
{
    QVERIFY(QuarantineWindow::deleteQuestion({ QStringLiteral("a.exe") }).contains(QStringLiteral("a.exe")));
    QStringList many;
    for (int i = 0; i < 15; ++i)
        many << QStringLiteral("file%1.exe").arg(i);
    const QString question = QuarantineWindow::deleteQuestion(many);
    QVERIFY2(question.contains(QStringLiteral("15")), qPrintable(question));
    const QString details = QuarantineWindow::deleteDetails(many);
    // Of file0.exe to file14.exe the list is to end with the twelfth, file11.exe, which leaves 15
    // - 12 = 3 files without a name.
    QVERIFY(details.contains(QStringLiteral("file0.exe")) && details.contains(QStringLiteral("file11.exe")));
    QVERIFY(!details.contains(QStringLiteral("file12.exe")));
    QVERIFY2(details.contains(QStringLiteral("3")), qPrintable(details));
}

// Asks for two files at once: one whose name can be written as a URL and goes to the file manager
// over D-Bus, and one whose name cannot, for which the program for folders is started on the
// folder.
void QuarantineWindowTest::showInFolderAsksTheFileManager()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs the test's session bus");
    Desktop d;
    FakeFileManager manager;
    // A connection of its own, so the fake manager appears on the bus as a separate program.
    QDBusConnection peer = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("file-manager"));
    // The object is registered before the service name, so whoever sees the name can already reach
    // the object.
    QVERIFY(peer.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager, QDBusConnection::ExportAllSlots));
    QVERIFY(peer.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    // The desktop's program for folders: a stand-in that writes what it was
    // given; the machine's own are left out.
    const QString bin = d.home.path() + QStringLiteral("/bin");
    const QString opened = d.home.path() + QStringLiteral("/opened");
    // Appends its first argument and a line break to the file `opened`, which is how the test
    // learns which folder was asked for.
    writeFile(bin + QStringLiteral("/files"), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + QFile::encodeName(opened) + "'\n");
    QFile::setPermissions(bin + QStringLiteral("/files"), QFile::ReadOwner | QFile::ExeOwner);
    const QString systemData = d.home.path() + QStringLiteral("/system-data");
    // Declares the script as a program for inode/directory, the type that stands for folders, so
    // that it is the one found for opening them.
    writeFile(systemData + QStringLiteral("/applications/org.example.Files.desktop"),
        "[Desktop Entry]\nType=Application\nName=Files\nExec=" + QFile::encodeName(bin)
            + "/files %F\nMimeType=inode/directory;\n");
    const QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
    // Replaces the system's data folders, so the programs installed on the machine are not
    // considered there. The old value is put back further down.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(systemData));

    QVERIFY(d.remedies.quarantineFile(d.document("plain.exe")));
    QVERIFY(d.remedies.quarantineFile(d.document("odd\xff.exe")));
    d.model.reload();
    d.model.showInFolder({ 0, 1 });
    // The call arrives over the bus and is handled on this thread, so the event loop has to run
    // before it can be seen.
    QTRY_COMPARE(manager.shown.size(), 1);
    // One call with one URL: the other file is left out of it and not sent under a changed name.
    QCOMPARE(manager.shown.first(),
        QStringList { QUrl::fromLocalFile(d.quarantine + QStringLiteral("/plain.exe")).toString(QUrl::FullyEncoded) });
    // The name that is not UTF-8 has no text to find it by: its folder opens.
    QTRY_COMPARE(readFile(opened), QFile::encodeName(d.quarantine) + '\n');
    qputenv("XDG_DATA_DIRS", dataDirs);
    peer.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
    // The temporary home cannot remove a name that is not UTF-8, so the model deletes the file by
    // its bytes. The row is found by the shown name, in which 0xff appears as U+FFFD.
    d.model.deleteForGood({ rowNamed(d.model, QString::fromUtf8("odd\xEF\xBF\xBD.exe")) });
}

// Makes the application object and runs the slots. The moc output is included below because the
// classes with Q_OBJECT are defined in this source file and not in a header.
QTEST_MAIN(QuarantineWindowTest)
#include "QuarantineWindowTest.moc"
