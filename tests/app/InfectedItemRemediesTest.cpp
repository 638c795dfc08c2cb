/*
 * Tests what can be done to the files on an infected list: quarantine, put back, move to the
 * Trash, exclude from scans, clear. A test makes a delegate, builds a Remedies around it, sets its
 * plain fields, selects rows and calls a remedy; it then compares the list's record, the files on
 * disk, the quarantine records, the beeps and what the delegate heard. Moves to another volume run
 * in the background and need the main thread's event loop to be seen to their end, so those tests
 * wait with a time limit. They skip themselves where no second volume or no right to mount is at
 * hand.
 */
#include "InfectedItemRemedies.h"
#include "PathBytes.h"
#include "Localization.h"
#include "QuarantineModel.h"
#include "QuarantineMoves.h"
#include "QuarantineRecords.h"
#include "QVXInfectedViewArrayController.h"
#include "Sound.h"
#include "TerminationSignals.h"
#include "TestEnvironment.h"

#include <QDir>

#include <limits>
#include <QFile>
#include <QFileInfo>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestEnvironment;

namespace {

// Answers the mail question as told and remembers what it was shown.
class RecordingDelegate : public InfectedItemRemediesDelegate {
public:
    // Only the message is kept, the two other texts are ignored. Answering false makes the remedy
    // pass over the file it asked about, as the declined mail below shows.
    bool runAlertChoosingSecond(const QString& message, const QString&, const QString&) override
    {
        alerts.append(message);
        return answerYes;
    }
    void appendToConsole(const QString& text) override { console.append(text); }
    void hideFloatingPathWindow() override { ++calloutsHidden; }
    void infectedItemsChanged() override { ++changes; }
    void infectedListCleared() override { ++clears; }
    void savePrefs() override { ++saves; }

    bool answerYes = true;
    QStringList alerts;
    QStringList console;
    // Plain call counters. The tests compare them exactly, so a callback sent twice fails just as
    // one that is left out does.
    int calloutsHidden = 0;
    int changes = 0;
    int clears = 0;
    int saves = 0;
};

// Only the one question a delegate must answer.
class MinimalDelegate : public InfectedItemRemediesDelegate {
public:
    // This class can be instantiated only as long as the question is the sole pure virtual method
    // of the interface. Making another callback pure breaks the build here.
    bool runAlertChoosingSecond(const QString&, const QString&, const QString&) override { return false; }
};

// A list, its remedies and a facade over plain state the test sets.
struct Remedies {
    // The lambdas read the fields when they are called, so a test can set `quarantine` or
    // `mailFolder` after construction. They capture `this`, so the object must stay where it was
    // built; tests that end it early hold it by unique_ptr. The isEmpty checks matter because
    // startsWith("") is true for any path: without them an unset mail folder would turn each file
    // into mail.
    explicit Remedies(InfectedItemRemediesDelegate* delegate)
        : remedies(&list,
            { [this](const QString& path) { return !mailFolder.isEmpty() && path.startsWith(mailFolder); },
                [this](
                    const QString& path) { return !trashFolder.isEmpty() && path.startsWith(trashFolder); },
                [this] { return quarantine; }, [this](const QString& key) { return preferences.value(key); },
                [this](const QVariant& value, const QString& key) { preferences.insert(key, value); },
                // Every file counts as reported here.
                [](const QByteArray& path) { return FoundFile { path, "/", AnchoredFiles::identify("/", path) }; } },
            delegate)
    {
    }

    // Order of declaration matters: `remedies` comes last, so it is built after the list and the
    // fields its lambdas use, and destroyed before them. A move that is ended by its destructor
    // can still reach them all.
    QVXInfectedViewArrayController list;
    QString mailFolder;
    QString trashFolder;
    QString quarantine;
    QVariantMap preferences;
    InfectedItemRemedies remedies;
};

} // namespace

class InfectedItemRemediesTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init and cleanup around each test, and around each row of a test with data. A
    // slot whose name ends in _data supplies the rows for the slot of the same name without that
    // ending.
    void init();
    void cleanup();

    void failedQuarantineBeepsAndKeepsTheRecord_data();
    void failedQuarantineBeepsAndKeepsTheRecord();
    void quarantineOfTheSelectionSkipsDeclinedMail();
    void putBackThatCannotMoveSaysSo();
    void deleteSkipsWhatIsInTheTrash();
    void excludingAppendsEntriesAndSaves();
    void clearingAlwaysHidesTheCalloutAndTellsTheProgram();
    void recordsSurviveTheirDictionaryForm();
    void optionalDelegateAnswersDoNothing();
    void longNamesGoToTheQuarantineAndTheTrashAndComeBackWhole_data();
    void longNamesGoToTheQuarantineAndTheTrashAndComeBackWhole();
    void aFileNamedLikeACopyUnderWayIsKept();
    void quarantineToAnotherVolumeRunsOffTheMainThread();
    void quitDuringAMoveFinishesOrUndoesIt();
    void putBackFromAnotherVolumeRunsOffTheMainThread_data();
    void putBackFromAnotherVolumeRunsOffTheMainThread();
    void putBackFromAnotherVolumeMeetingATakenNameLeavesItInQuarantine_data();
    void putBackFromAnotherVolumeMeetingATakenNameLeavesItInQuarantine();
    void aFolderMountedTwiceIsTwoVolumesForAMove();
    void putBackPastItsCopyWhenTheProgramEndsIsFinished_data();
    void putBackPastItsCopyWhenTheProgramEndsIsFinished();
    void putBackEndedBySigtermFinishesOrUndoesIt_data();
    void putBackEndedBySigtermFinishesOrUndoesIt();
    void recordThatCannotBeWrittenIsKeptAndWrittenLater();
    void aDataFolderNotMadeYetIsMade();

private:
    int m_beeps = 0;
};

// Sends beeps to a counter that starts from zero for each row, so the tests can compare exact
// numbers.
void InfectedItemRemediesTest::init()
{
    m_beeps = 0;
    Sound::setBeepFunction([this] { ++m_beeps; });
}

// The counting function captures this object, so it is taken out again when the test is over.
void InfectedItemRemediesTest::cleanup()
{
    Sound::setBeepFunction({});
}

// Two ways of having no usable quarantine: no folder set at all, and a path that leads nowhere.
void InfectedItemRemediesTest::failedQuarantineBeepsAndKeepsTheRecord_data()
{
    QTest::addColumn<QString>("quarantine");
    QTest::newRow("no quarantine folder") << QString();
    QTest::newRow("missing folder") << QStringLiteral("/nonexistent/quarantine");
}

void InfectedItemRemediesTest::failedQuarantineBeepsAndKeepsTheRecord()
{
    QFETCH(QString, quarantine);
    RecordingDelegate delegate;
    Remedies r(&delegate);
    QTemporaryDir found;
    const QString path = writeFile(found.filePath(QStringLiteral("a.com")), eicar());
    r.quarantine = quarantine;
    QCOMPARE(r.remedies.addToInfectedListTheFile(
                 QStringLiteral("a.com"), path, QStringLiteral("Eicar"), QString()),
        1);

    // A failed quarantine has to leave everything as it was: one beep, the file in its place, and
    // a record that still counts as untouched, with no original path that would offer a way back.
    QVERIFY(!r.remedies.quarantineFileAtIndex(0));
    QCOMPARE(m_beeps, 1);
    QVERIFY(QFile::exists(path));
    const QVInfectedItem item = r.list.objectAt(0);
    QCOMPARE(item.filePath, path);
    QVERIFY(item.untouched());
    QVERIFY(!item.originalFilePath.has_value());
    // Out of range: nothing at all.
    QVERIFY(!r.remedies.quarantineFileAtIndex(1));
    // Still 1, not 2: the list has one record, so index 1 is past its end and is refused without a
    // sound.
    QCOMPARE(m_beeps, 1);
}

void InfectedItemRemediesTest::quarantineOfTheSelectionSkipsDeclinedMail()
{
    RecordingDelegate delegate;
    delegate.answerYes = false;
    Remedies r(&delegate);
    QTemporaryDir quarantine, found;
    r.quarantine = quarantine.path();
    // Whether a file is mail is decided by this path prefix alone, so 1.emlx brings up the
    // question and b.com, beside the folder, does not.
    r.mailFolder = found.filePath(QStringLiteral("Mail"));
    const QString mail = writeFile(r.mailFolder + QStringLiteral("/1.emlx"), eicar());
    const QString plain = writeFile(found.filePath(QStringLiteral("b.com")), eicar());
    r.remedies.addToInfectedListTheFile(QStringLiteral("1.emlx"), mail, QStringLiteral("Eicar"), QString());
    r.remedies.addToInfectedListTheFile(QStringLiteral("b.com"), plain, QStringLiteral("Eicar"), QString());
    r.list.setSelectionIndexes({ 0, 1 });

    // Both rows are selected and the answer is no. Declining one file must not stop the rest: row
    // 0 stays untouched and row 1 is moved, keeping its old path as the way back.
    r.remedies.quarantineFile();
    QCOMPARE(delegate.alerts,
        QStringList { Localization::text(QStringLiteral("ARE_YOU_SURE")).arg(QStringLiteral("1.emlx")) });
    QVERIFY(QFile::exists(mail));
    QVERIFY(r.list.objectAt(0).untouched());
    QCOMPARE(r.list.objectAt(1).filePath, quarantine.filePath(QStringLiteral("b.com")));
    QCOMPARE(r.list.objectAt(1).originalFilePath, std::optional<QString>(plain));
    // The selection is cleared although one file was declined, and the delegate hears of the
    // change once for the whole selection, not once a file. Declining is not a failure, so there
    // is no beep.
    QVERIFY(r.list.selectionIndexes().isEmpty());
    QCOMPARE(delegate.changes, 1);
    QCOMPARE(m_beeps, 0);
}

void InfectedItemRemediesTest::putBackThatCannotMoveSaysSo()
{
    RecordingDelegate delegate;
    Remedies r(&delegate);
    QTemporaryDir quarantine, found;
    r.quarantine = quarantine.path();
    const QString folder = found.filePath(QStringLiteral("gone"));
    const QString path = writeFile(folder + QStringLiteral("/a.com"), eicar());
    r.remedies.addToInfectedListTheFile(QStringLiteral("a.com"), path, QStringLiteral("Eicar"), QString());
    // The file has to be in quarantine before its folder is deleted below; otherwise
    // removeRecursively would take the file with it.
    QVERIFY(r.remedies.quarantineFileAtIndex(0));
    const QString quarantined = r.list.objectAt(0).filePath;
    // The folder it came from is gone: the move back cannot be made.
    QVERIFY(QDir(folder).removeRecursively());

    r.list.setSelectionIndexes({ 0 });
    r.remedies.putBack();
    QCOMPARE(m_beeps, 1);
    // The message is compared word for word and names both ends of the move, first the quarantined
    // path and then the original one, since the user is asked to finish the move by hand.
    QCOMPARE(delegate.console,
        QStringList { QStringLiteral("Something prevented %1 from being put back to %2. Please investigate "
                                     "this and put the file back manually.")
                          .arg(quarantined, path) });
    QVERIFY(QFile::exists(quarantined));
    QCOMPARE(r.list.objectAt(0).filePath, quarantined);
    QCOMPARE(r.list.objectAt(0).status, Localization::text(QStringLiteral("QUARANTINED")));
    // After a failed put back the row stays selected and keeps its quarantined status, so the same
    // call can be made again.
    QCOMPARE(r.list.selectionIndexes(), QList<int> { 0 });
}

void InfectedItemRemediesTest::deleteSkipsWhatIsInTheTrash()
{
    RecordingDelegate delegate;
    Remedies r(&delegate);
    QTemporaryDir trash;
    r.trashFolder = trash.path();
    // The file lies in the "files" folder below the Trash, and the check is a prefix match on the
    // Trash folder, so depth makes no difference.
    const QString path = writeFile(trash.filePath(QStringLiteral("files/a.com")), eicar());
    r.remedies.addToInfectedListTheFile(QStringLiteral("a.com"), path, QStringLiteral("Eicar"), QString());
    r.list.setSelectionIndexes({ 0 });
    r.remedies.deleteFile();
    QVERIFY(QFile::exists(path));
    // Skipping is silent. The record gets no note and no original path, nothing beeps and nobody
    // is asked; clearing the selection is the only effect.
    const QVInfectedItem left = r.list.objectAt(0);
    QCOMPARE(left.filePath, path);
    QVERIFY(left.untouched() && !left.originalFilePath && left.remedyNote.isEmpty());
    QCOMPARE(m_beeps, 0);
    QVERIFY(delegate.alerts.isEmpty());
    QVERIFY(r.list.selectionIndexes().isEmpty());
}

void InfectedItemRemediesTest::excludingAppendsEntriesAndSaves()
{
    RecordingDelegate delegate;
    Remedies r(&delegate);
    // An entry with just one of the four keys a new one gets. It has to come through unchanged, so
    // adding an exclusion must not fill in or rewrite the entries already stored.
    const QVariantMap earlier { { QStringLiteral("excludePattern"), QStringLiteral("/a") } };
    r.preferences.insert(QStringLiteral("ExcludePatterns"), QVariantList { earlier });
    r.remedies.addToInfectedListTheFile(
        QStringLiteral("a"), QStringLiteral("/a"), QStringLiteral("E"), QString());
    r.remedies.addToInfectedListTheFile(
        QStringLiteral("b"), QStringLiteral("/b"), QStringLiteral("E"), QString());
    // Neither path has to exist, because excluding works on the list's records alone. Only row 1
    // is selected, so /b gets an entry and /a does not get a second one.
    r.list.setSelectionIndexes({ 1 });
    r.remedies.excludeFilesFromFutureScans();

    const QVariantList patterns = r.preferences.value(QStringLiteral("ExcludePatterns")).toList();
    QCOMPARE(patterns.size(), 2);
    QCOMPARE(patterns.at(0).toMap(), earlier);
    QCOMPARE(patterns.at(1).toMap(),
        (QVariantMap { { QStringLiteral("excludePattern"), QStringLiteral("/b") },
            { QStringLiteral("excludeEnabled"), true }, { QStringLiteral("excludeRegEx"), false },
            { QStringLiteral("excludeComments"), QString() } }));
    // Preferences are saved once, and the excluded file stays on the list: excluding concerns
    // later scans and does not settle the present finding.
    QCOMPARE(delegate.saves, 1);
    QCOMPARE(r.list.count(), 2);
}

void InfectedItemRemediesTest::clearingAlwaysHidesTheCalloutAndTellsTheProgram()
{
    RecordingDelegate delegate;
    Remedies r(&delegate);
    // The list is empty here, yet the callout is hidden and the delegate told, so clearing must
    // not return early when there is nothing to remove.
    r.remedies.clearInfectedList();
    QCOMPARE(delegate.calloutsHidden, 1);
    QCOMPARE(delegate.clears, 1);

    r.remedies.addToInfectedListTheFile(
        QStringLiteral("a"), QStringLiteral("/a"), QStringLiteral("E"), QString());
    r.remedies.addToInfectedListTheFile(
        QStringLiteral("b"), QStringLiteral("/b"), QStringLiteral("E"), QString());
    r.list.setSelectionIndexes({ 0 });
    // Removing rows hides the callout too, but does not count as clearing: `clears` stays at 1
    // here and reaches 2 only with the last call below.
    r.remedies.removeSelectedFromInfectedList();
    QCOMPARE(delegate.calloutsHidden, 2);
    QCOMPARE(r.list.count(), 1);
    QCOMPARE(r.list.objectAt(0).filePath, QStringLiteral("/b"));
    r.remedies.clearInfectedList();
    QCOMPARE(r.list.count(), 0);
    QCOMPARE(delegate.clears, 2);
}

void InfectedItemRemediesTest::recordsSurviveTheirDictionaryForm()
{
    // originalFilePath has three states that must be kept apart: no value for a file never moved,
    // an empty string for one that was put back, and a path for one that can go back.
    const QVInfectedItem fresh { QStringLiteral("a.com"), QStringLiteral("/x/a.com"), QStringLiteral("Eicar"),
        {}, {} };
    // The missing value is stored by leaving the key out. Writing an empty string instead would
    // make a fresh record read back as one that was put back.
    QVERIFY(!fresh.toMap().contains(QStringLiteral("originalFilePath")));
    QCOMPARE(QVInfectedItem::fromMap(fresh.toMap()), fresh);

    QVInfectedItem putBack = fresh;
    putBack.originalFilePath = QString();
    QCOMPARE(putBack.toMap().value(QStringLiteral("originalFilePath")), QVariant(QString()));
    QCOMPARE(QVInfectedItem::fromMap(putBack.toMap()), putBack);
    QVERIFY(!putBack.canBePutBack());

    QVInfectedItem moved = fresh;
    moved.filePath = QStringLiteral("/q/a.com");
    moved.originalFilePath = QStringLiteral("/x/a.com");
    QVERIFY(moved.canBePutBack());
    // An original path equal to the present one leaves nothing to move, so it offers no way back
    // either.
    moved.originalFilePath = moved.filePath;
    QVERIFY(!moved.canBePutBack());

    // A stored value of the wrong type reads as "".
    const QVInfectedItem odd = QVInfectedItem::fromMap({ { QStringLiteral("filePath"), 7 } });
    // QVariant's own toString would turn the number 7 into "7", so the empty result shows that
    // fromMap looks at the stored type before it converts.
    QCOMPARE(odd.filePath, QString());
}

// Runs quarantine, put back, exclude and clear with a delegate that overrides nothing but the
// question, so the interface's default callbacks are the ones that get called.
void InfectedItemRemediesTest::optionalDelegateAnswersDoNothing()
{
    MinimalDelegate delegate;
    Remedies r(&delegate);
    QTemporaryDir quarantine, found;
    r.quarantine = quarantine.path();
    const QString path = writeFile(found.filePath(QStringLiteral("a.com")), eicar());
    r.remedies.addToInfectedListTheFile(QStringLiteral("a.com"), path, QStringLiteral("Eicar"), QString());
    r.list.setSelectionIndexes({ 0 });
    r.remedies.quarantineFile();
    // Selected again because quarantineFile clears the selection; without this putBack would have
    // no row to work on and the file would not be back at `path`.
    r.list.setSelectionIndexes({ 0 });
    r.remedies.putBack();
    r.remedies.excludeFilesFromFutureScans();
    r.remedies.clearInfectedList();
    QCOMPARE(r.list.count(), 0);
    QVERIFY(QFile::exists(path));
}

// File names may have 255 bytes on the usual Linux file systems. In the Trash the record beside
// the file has the same name plus ".trashinfo", 10 bytes, which leaves 245 for the file. A taken
// name needs at least one byte more: 254 bytes can still be kept whole, 255 cannot. So 250 bytes
// are cut in the Trash even when the name is free, since 250 + 10 is 260.
void InfectedItemRemediesTest::longNamesGoToTheQuarantineAndTheTrashAndComeBackWhole_data()
{
    QTest::addColumn<bool>("trash");
    QTest::addColumn<QByteArray>("name");
    // Whether that name is taken where the file goes, and whether the name
    // it gets there still holds the whole name before the extension (only
    // what is added is short then).
    QTest::addColumn<bool>("taken");
    QTest::addColumn<bool>("whole");
    // Two bytes a character, to catch a cut in the middle of one. In the Trash 245 bytes less
    // ".exe" leave 241, an odd number: a plain cut there would keep 120 characters and half of the
    // next.
    const QByteArray umlauts = QByteArray("\xc3\xa4").repeated(125); // 250 bytes, 125 characters
    QTest::newRow("quarantine, 254 bytes, taken") << false << QByteArray(250, 'q') + ".exe" << true << true;
    QTest::newRow("quarantine, 255 bytes, taken") << false << QByteArray(251, 'q') + ".exe" << true << false;
    QTest::newRow("quarantine, 255 bytes without extension, taken") << false << QByteArray(255, 'q') << true << false;
    // Nearly all of this name is extension: the base is the single byte "q". It checks that room
    // is not sought by shortening the base alone, which here has nothing to give.
    QTest::newRow("quarantine, 254 bytes of which 252 extension, taken")
        << false << "q." + QByteArray(252, 'e') << true << true;
    QTest::newRow("quarantine, 254 bytes of two-byte characters, taken") << false << umlauts + ".exe" << true << true;
    QTest::newRow("quarantine, 200 bytes, taken: the time of day fits") << false << QByteArray(196, 'q') + ".exe" << true << true;
    QTest::newRow("Trash, 250 bytes") << true << QByteArray(246, 't') + ".exe" << false << false;
    QTest::newRow("Trash, 245 bytes: the record's name just fits") << true << QByteArray(241, 't') + ".exe" << false << true;
    QTest::newRow("Trash, 255 bytes") << true << QByteArray(251, 't') + ".exe" << false << false;
    QTest::newRow("Trash, 255 bytes without extension") << true << QByteArray(255, 't') << false << false;
    QTest::newRow("Trash, 254 bytes of two-byte characters") << true << umlauts + ".exe" << false << false;
    QTest::newRow("Trash, 250 bytes, taken") << true << QByteArray(246, 't') + ".exe" << true << false;
}

// A copy across volumes lies under a private name until it is whole, and one
// whose process has gone is removed at the next quarantine; a user's file of
// such a name must never be taken for one.
void InfectedItemRemediesTest::aFileNamedLikeACopyUnderWayIsKept()
{
    const TempHome home;
    const QByteArray homeBytes = QFile::encodeName(home.path());
    const QByteArray documents = homeBytes + "/Documents";
    const QByteArray quarantine = homeBytes + "/Quarantine";
    QVERIFY(QDir().mkpath(QFile::decodeName(documents)) && QDir().mkpath(QFile::decodeName(quarantine)));
    // A process id no process has.
    const QByteArray name = ".quorvex-copying-" + QByteArray::number(std::numeric_limits<int>::max()) + "-1";
    // `first` carries the private name of a copy whose process is gone, `second` an ordinary one.
    // Both hold the same contents, so only the name can make a difference.
    const QByteArray first = documents + '/' + name;
    const QByteArray second = documents + "/second.com";
    for (const QByteArray& path : { first, second }) {
        QFile file(QFile::decodeName(path));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(eicar()) == eicar().size());
    }
    RecordingDelegate delegate;
    Remedies r(&delegate);
    r.quarantine = QFile::decodeName(quarantine);
    for (const QByteArray& path : { first, second })
        QVERIFY(r.remedies.addToInfectedListTheFoundFile(
                    FoundFile { path, "/", AnchoredFiles::identify("/", path) }, QStringLiteral("Eicar"))
            > 0);
    // The rows go one after the other on purpose. The second quarantine is the one that would
    // clear away leftover copies, and by then the first file has to be lying in the folder. Each
    // row is waited for before the next begins.
    for (int row = 0; row < 2; ++row) {
        r.list.setSelectionIndexes({ row });
        r.remedies.quarantineFile();
        QTRY_VERIFY(!r.list.objectAt(row).untouched());
    }
    const QByteArray kept = r.list.objectAt(0).pathBytes();
    // The file was given another name in quarantine, so a later clearing cannot take it for a
    // leftover. Its record still holds the old name in full, which is what a put back needs.
    QVERIFY2(!AnchoredFiles::isCopyingName(PathBytes::lastComponent(kept)), kept.constData());
    QFile file(QFile::decodeName(kept));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), eicar());
    QCOMPARE(r.list.objectAt(0).originalPathBytes(), first);
}

void InfectedItemRemediesTest::longNamesGoToTheQuarantineAndTheTrashAndComeBackWhole()
{
    QFETCH(bool, trash);
    QFETCH(QByteArray, name);
    QFETCH(bool, taken);
    QFETCH(bool, whole);
    const TempHome home;
    const QByteArray homeBytes = QFile::encodeName(home.path());
    const QByteArray documents = homeBytes + "/Documents";
    const QByteArray quarantine = homeBytes + "/Quarantine";
    const QByteArray trashFiles = homeBytes + "/.local/share/Trash/files";
    QVERIFY(QDir().mkpath(QFile::decodeName(documents)) && QDir().mkpath(QFile::decodeName(quarantine)));
    QVERIFY(QDir().mkpath(QFile::decodeName(trashFiles)));
    // Opens by raw bytes, so the name reaches the file system exactly as the row gives it. O_EXCL
    // makes the call fail if the name is already there, so no earlier file is overwritten
    // unnoticed.
    const auto put = [](const QByteArray& path, const QByteArray& contents) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const bool written = fd >= 0 && ::write(fd, contents.constData(), size_t(contents.size())) == contents.size();
        if (fd >= 0)
            ::close(fd);
        return written;
    };
    // Answers "<missing>" for a file that cannot be opened, so that a lost file and an empty one
    // do not look the same in a comparison.
    const auto contentsOf = [](const QByteArray& path) {
        QFile file(QFile::decodeName(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    };
    const QByteArray original = documents + '/' + name;
    QVERIFY(put(original, eicar()));
    // The name the file would get with nothing added, within 245 bytes in the Trash or 255 in
    // quarantine. Putting a file there first forces the remedy to find another name.
    const QByteArray takenAt = (trash ? trashFiles : quarantine) + '/' + PathBytes::withAddition(name, {}, trash ? 245 : 255);
    if (taken)
        QVERIFY(put(takenAt, "taken before"));

    RecordingDelegate delegate;
    Remedies r(&delegate);
    r.quarantine = QFile::decodeName(quarantine);
    r.trashFolder = QFile::decodeName(homeBytes + "/.local/share/Trash/");
    QCOMPARE(r.remedies.addToInfectedListTheFoundFile(
                 FoundFile { original, "/", AnchoredFiles::identify("/", original) }, QStringLiteral("Eicar")),
        1);
    r.list.setSelectionIndexes({ 0 });
    if (trash)
        r.remedies.deleteFile();
    else
        r.remedies.quarantineFile();
    // Checked before the rest so that a refused move shows the remedy's own note, not just a path
    // that does not match.
    QVERIFY2(r.list.objectAt(0).remedyNote.isEmpty(), qPrintable(r.list.objectAt(0).remedyNote));
    const QVInfectedItem moved = r.list.objectAt(0);
    QVERIFY(!moved.untouched());
    const QByteArray place = moved.pathBytes();
    const QByteArray placeName = PathBytes::lastComponent(place);
    QCOMPARE(PathBytes::parent(place), trash ? trashFiles : quarantine);
    QVERIFY(placeName.size() <= 255);
    if (taken)
        QVERIFY(place != takenAt);
    QCOMPARE(contentsOf(place), eicar());
    // The extension comes without its dot, hence the extra 1. For 250 letters and ".exe" the tail
    // has 3 bytes and 254 - 4 leaves the base of 250. Without an extension the base is the whole
    // name, and endsWith of an empty tail holds by itself.
    const QByteArray tail = PathBytes::extension(name);
    const QByteArray base = tail.isEmpty() ? name : name.chopped(tail.size() + 1);
    QCOMPARE(placeName.startsWith(base) && placeName.endsWith(tail), whole);
    // A name that was whole characters stays whole characters.
    QCOMPARE(placeName.isValidUtf8(), name.isValidUtf8());
    QCOMPARE(moved.originalPathBytes(), original);
    // The record in the Trash's info folder must have the same name as the moved file, and its
    // path is percent-encoded with the slashes left as they are. That is how the original place is
    // found again, whatever bytes the name holds.
    if (trash) {
        const QByteArray info = homeBytes + "/.local/share/Trash/info/" + placeName + ".trashinfo";
        QVERIFY(contentsOf(info).contains("Path=" + original.toPercentEncoding("/") + '\n'));
    }

    // Back under the whole name, byte for byte; what took the name stays.
    r.list.setSelectionIndexes({ 0 });
    r.remedies.putBack();
    QVERIFY(r.list.objectAt(0).untouched());
    QCOMPARE(contentsOf(original), eicar());
    QCOMPARE(contentsOf(place), QByteArray("<missing>"));
    if (taken)
        QCOMPARE(contentsOf(takenAt), QByteArray("taken before"));
    // Putting back takes the Trash record away as well. In the quarantine rows nothing is written
    // to this folder, so the count is 0 there in any case.
    QCOMPARE(QDir(QFile::decodeName(homeBytes + "/.local/share/Trash/info")).entryList(QDir::Files).size(), 0);
}

namespace {

// A folder on /dev/shm when that is another volume than the temporary
// folder; empty otherwise.
QString otherVolumeFolder(const QTemporaryDir& here, std::unique_ptr<QTemporaryDir>* there)
{
    // Two paths are on different file systems when their st_dev numbers differ. If either stat
    // fails the answer is empty as well, and the caller skips its test. On success `there` owns
    // the new folder, so the returned path is good only as long as the caller keeps it.
    struct stat shm, tmp;
    if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(here.path()).constData(), &tmp) != 0
        || shm.st_dev == tmp.st_dev)
        return QString();
    *there = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/quarantine-XXXXXX"));
    return (*there)->path();
}

// 256 << 20 is 268435456 bytes, enough for a copy to be still running when the tests look at it.
// Writing them all would be slow, so only the first byte of each 4096-byte block is set, to the
// block's number modulo 256: offset 8192 gets 2. The other bytes are whatever the memory held, so
// compare only with this same array, never with a second one.
QByteArray largeContents()
{
    QByteArray contents(256 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < contents.size(); i += 4096)
        contents[i] = char(i >> 12);
    return contents;
}

} // namespace

void InfectedItemRemediesTest::quarantineToAnotherVolumeRunsOffTheMainThread()
{
    TempHome home;
    QTemporaryDir found;
    std::unique_ptr<QTemporaryDir> there;
    const QString quarantine = otherVolumeFolder(found, &there);
    if (quarantine.isEmpty())
        QSKIP("needs /dev/shm on a file system of its own");
    RecordingDelegate delegate;
    Remedies r(&delegate);
    r.quarantine = quarantine;
    const QByteArray contents = largeContents();
    const QString path = writeFile(found.filePath(QStringLiteral("big.iso")), contents);
    QCOMPARE(r.remedies.addToInfectedListTheFile(QStringLiteral("big.iso"), path, QStringLiteral("Eicar"), QString()), 1);

    // True here means that the move was started, not that it is finished. The checks that follow
    // have to run before the event loop does, while the copy is still under way.
    QVERIFY(r.remedies.quarantineFileAtIndex(0));
    // Under way: the record says so, nothing shows in the quarantine yet,
    // and the file cannot be sent anywhere else meanwhile.
    QVERIFY(r.remedies.movesUnderWay());
    QVERIFY2(r.list.objectAt(0).status.startsWith(Localization::text(QStringLiteral("MOVING")).chopped(1)),
        qPrintable(r.list.objectAt(0).status));
    // Hidden entries are listed too, so a half-made copy under a name with a leading dot would
    // also fail this.
    QCOMPARE(QDir(quarantine).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    // A second remedy on a moving file is refused with one console line and one beep. The record
    // already counts as touched at this point, though the file has not arrived yet.
    r.list.setSelectionIndexes({ 0 });
    r.remedies.deleteFile();
    QVERIFY(!r.list.objectAt(0).untouched());
    QCOMPARE(delegate.console, QStringList { Localization::text(QStringLiteral("MOVE_UNDER_WAY")).arg(path) });
    QCOMPARE(m_beeps, 1);

    // The wait also runs the event loop, which the main thread needs to see the move to its end.
    // Sleeping here instead would leave movesUnderWay true.
    QTRY_VERIFY_WITH_TIMEOUT(!r.remedies.movesUnderWay(), 60000);
    const QVInfectedItem item = r.list.objectAt(0);
    QCOMPARE(item.status, Localization::text(QStringLiteral("QUARANTINED")));
    QCOMPARE(item.filePath, quarantine + QStringLiteral("/big.iso"));
    QVERIFY(!QFile::exists(path));
    QCOMPARE(readFile(item.filePath), contents);
    const QList<QuarantineRecord> records = QuarantineRecords::readAll();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().originalPath, QFile::encodeName(path));
    // Still the one beep of the refused delete; a move that ends well makes no sound.
    QCOMPARE(m_beeps, 1);
}

void InfectedItemRemediesTest::quitDuringAMoveFinishesOrUndoesIt()
{
    TempHome home;
    QTemporaryDir found;
    std::unique_ptr<QTemporaryDir> there;
    const QString quarantine = otherVolumeFolder(found, &there);
    if (quarantine.isEmpty())
        QSKIP("needs /dev/shm on a file system of its own");
    RecordingDelegate delegate;
    // Held by pointer so that the test can destroy it in the middle of a move. The delegate and
    // the temporary folders are declared earlier and outlive it.
    auto r = std::make_unique<Remedies>(&delegate);
    r->quarantine = quarantine;
    const QByteArray contents = largeContents();
    const QString path = writeFile(found.filePath(QStringLiteral("big.iso")), contents);
    r->remedies.addToInfectedListTheFile(QStringLiteral("big.iso"), path, QStringLiteral("Eicar"), QString());
    QVERIFY(r->remedies.quarantineFileAtIndex(0));
    // The program ends at once (Quit, or SIGTERM at the end of the session).
    r.reset();

    // Nothing lost: the file where it was, or in quarantine with its record,
    // byte for byte; never half of each.
    const QString moved = quarantine + QStringLiteral("/big.iso");
    // Which branch is taken depends on how far the copy got, and either is right. What must agree
    // is the pair: file at its old place, quarantine empty and no record, or file in quarantine
    // with exactly one record.
    if (QFile::exists(path)) {
        QCOMPARE(readFile(path), contents);
        QCOMPARE(QDir(quarantine).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QVERIFY(QuarantineRecords::readAll().isEmpty());
    } else {
        QCOMPARE(readFile(moved), contents);
        QCOMPARE(QuarantineRecords::readAll().size(), 1);
    }
}

namespace {

// The three ways back out of the quarantine: the list's Put Back, and the
// quarantine window's Put Back and Put Back To… (into "Chosen" beside the
// place the file was found).
enum class Way { List, Window, WindowTo, WindowClosed };

// The rows shared by the put back tests. WindowClosed is not among them, since only one test can
// follow that case and adds the row itself. The value travels as an int and is turned back with
// Way(way).
void addWays()
{
    QTest::addColumn<int>("way");
    QTest::newRow("the list's Put Back") << int(Way::List);
    QTest::newRow("the window's Put Back") << int(Way::Window);
    QTest::newRow("the window's Put Back To") << int(Way::WindowTo);
}

// Counts hidden and system entries as well, so whatever a stopped copy leaves behind shows up in
// the comparisons.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// A large file found on the temporary folder's volume and quarantined to
// /dev/shm, another volume, through `r`; the window's model, which moves
// through the same remedies, lists it.
struct Quarantined {
    // The caller must have set remedies.quarantine to the same folder first, because
    // quarantineFileAtIndex takes it from there and not from the argument. The model is given the
    // moves object of the remedies, so a move begun on one side is known to the other.
    Quarantined(Remedies& remedies, const QString& quarantine, const QTemporaryDir& found)
        : contents(largeContents())
        , path(writeFile(found.filePath(QStringLiteral("big.iso")), contents))
        , chosen(found.filePath(QStringLiteral("Chosen")))
        , inQuarantine(quarantine + QStringLiteral("/big.iso"))
        , model(std::make_unique<QuarantineModel>([quarantine] { return quarantine; }, nullptr, remedies.remedies.moves()))
    {
        QDir().mkpath(chosen);
        remedies.remedies.addToInfectedListTheFile(QStringLiteral("big.iso"), path, QStringLiteral("Eicar"), QString());
        // Waits for the move into quarantine so that the tests begin with a file at rest. The
        // result is dropped here; a move that did not finish shows in the tests' first checks. The
        // model is reloaded only afterwards, as there is nothing to list before.
        if (remedies.remedies.quarantineFileAtIndex(0))
            (void)QTest::qWaitFor([&] { return !remedies.remedies.movesUnderWay(); }, 60000);
        model->reload();
    }

    // Starts the way back; true when it runs on.
    bool putBack(Remedies& r, Way way) const
    {
        if (way == Way::List) {
            r.list.setSelectionIndexes({ 0 });
            r.remedies.putBack();
            return r.remedies.movesUnderWay();
        }
        // Only a move that goes on in the background counts: started is 1 and done is 0. A move
        // completed on the spot would have done at 1 and answer false. WindowClosed takes the
        // plain putBack here, as closing the window is left to the test.
        const QuarantineModel::Outcome outcome
            = way == Way::WindowTo ? model->putBackTo({ 0 }, QFile::encodeName(chosen)) : model->putBack({ 0 });
        return outcome.started == 1 && outcome.done == 0 && outcome.problems.isEmpty();
    }

    QString destination(Way way) const { return way == Way::WindowTo ? chosen + QStringLiteral("/big.iso") : path; }

    // Declared in the order the constructor needs: `path` is made by writing `contents` to disk,
    // so `contents` has to come first.
    QByteArray contents;
    QString path;
    QString chosen;
    QString inQuarantine;
    std::unique_ptr<QuarantineModel> model;
};

} // namespace

void InfectedItemRemediesTest::putBackFromAnotherVolumeRunsOffTheMainThread_data()
{
    addWays();
    // Closed once the move is under way: the move goes on all the same.
    QTest::newRow("the window's Put Back, the window closed") << int(Way::WindowClosed);
}

void InfectedItemRemediesTest::putBackFromAnotherVolumeRunsOffTheMainThread()
{
    QFETCH(int, way);
    TempHome home;
    QTemporaryDir found;
    std::unique_ptr<QTemporaryDir> there;
    const QString quarantine = otherVolumeFolder(found, &there);
    if (quarantine.isEmpty())
        QSKIP("needs /dev/shm on a file system of its own");
    RecordingDelegate delegate;
    Remedies r(&delegate);
    r.quarantine = quarantine;
    Quarantined q(r, quarantine, found);
    QCOMPARE(r.list.objectAt(0).filePath, q.inQuarantine);
    QCOMPARE(q.model->rowCount(), 1);
    const QString destination = q.destination(Way(way));

    // From here until the wait below no event is handled, so the move cannot be seen to its end
    // while the checks run.
    QVERIFY(q.putBack(r, Way(way)));
    // Under way: the record and the row say so, nothing shows where it goes
    // yet, its quarantine record stays, and no other remedy starts on it.
    QVERIFY(r.remedies.movesUnderWay());
    QVERIFY(q.model->isMoving(0));
    const QString moving = Localization::text(QStringLiteral("MOVING")).chopped(1);
    QVERIFY2(q.model->index(0, QuarantineModel::DateColumn).data().toString().startsWith(moving),
        qPrintable(q.model->index(0, QuarantineModel::DateColumn).data().toString()));
    if (Way(way) == Way::List)
        QVERIFY2(r.list.objectAt(0).status.startsWith(moving), qPrintable(r.list.objectAt(0).status));
    QVERIFY(!QFile::exists(destination));
    // The quarantine record must outlast the copy. If it went first and the program ended halfway,
    // the file would lie in quarantine with nothing to say where it came from.
    QCOMPARE(QuarantineRecords::readAll().size(), 1);
    // The list refuses both remedies aloud, which makes two console lines and two beeps. The
    // model's three refusals below come back as one problem each in the outcome and make no sound,
    // so the count stays at 2.
    r.list.setSelectionIndexes({ 0 });
    r.remedies.putBack();
    r.remedies.deleteFile();
    QCOMPARE(delegate.console,
        QStringList(2, Localization::text(QStringLiteral("MOVE_UNDER_WAY")).arg(q.inQuarantine)));
    for (const QuarantineModel::Outcome& outcome :
        { q.model->putBack({ 0 }), q.model->putBackTo({ 0 }, QFile::encodeName(q.chosen)), q.model->deleteForGood({ 0 }) }) {
        QCOMPARE(outcome.done + outcome.started, 0);
        QCOMPARE(outcome.problems.size(), 1);
    }
    QCOMPARE(m_beeps, 2);
    if (Way(way) == Way::WindowClosed)
        q.model.reset();

    // Done: back byte for byte, out of the quarantine, its record gone, and
    // the list's record and the window's rows follow.
    QTRY_VERIFY_WITH_TIMEOUT(!r.remedies.movesUnderWay(), 60000);
    QCOMPARE(readFile(destination), q.contents);
    QCOMPARE(entriesOf(quarantine), QStringList());
    QVERIFY(QuarantineRecords::readAll().isEmpty());
    if (q.model)
        QCOMPARE(q.model->rowCount(), 0);
    // The list's record follows in the window's rows too, where the list did not start the move:
    // it takes the new path, which is the one in "Chosen" for Put Back To.
    const QVInfectedItem item = r.list.objectAt(0);
    QCOMPARE(item.status, QString());
    QCOMPARE(item.filePath, destination);
    QVERIFY(!item.originalFilePath || item.originalFilePath->isEmpty());
    QCOMPARE(m_beeps, 2);
}

void InfectedItemRemediesTest::putBackFromAnotherVolumeMeetingATakenNameLeavesItInQuarantine_data()
{
    addWays();
}

// The user saves a new file under the name while the copy runs: it is never
// replaced, and the quarantined file stays, with its record; the one who
// asked is told.
void InfectedItemRemediesTest::putBackFromAnotherVolumeMeetingATakenNameLeavesItInQuarantine()
{
    QFETCH(int, way);
    TempHome home;
    QTemporaryDir found;
    std::unique_ptr<QTemporaryDir> there;
    const QString quarantine = otherVolumeFolder(found, &there);
    if (quarantine.isEmpty())
        QSKIP("needs /dev/shm on a file system of its own");
    RecordingDelegate delegate;
    Remedies r(&delegate);
    r.quarantine = quarantine;
    const Quarantined q(r, quarantine, found);
    QStringList told;
    // The outcome of putBack was returned long before the copy fails, so the model reports a late
    // failure through this signal.
    QObject::connect(q.model.get(), &QuarantineModel::putBackFailed, [&](const QStringList& problems) { told << problems; });
    const QString destination = q.destination(Way(way));

    QVERIFY(q.putBack(r, Way(way)));
    // Written after the move has started, so a check for a free name at the start is not enough.
    // The name has to be claimed at the end in a way that fails when it is taken.
    writeFile(destination, "the user's new file");
    QTRY_VERIFY_WITH_TIMEOUT(!r.remedies.movesUnderWay(), 60000);
    QCOMPARE(readFile(destination), QByteArray("the user's new file"));
    QCOMPARE(readFile(q.inQuarantine), q.contents);
    QCOMPARE(QuarantineRecords::readAll().size(), 1);
    // For Put Back To the folder is "Chosen" and holds just the new file, so 1. Otherwise it is
    // the folder of the find, with the new file and "Chosen", so 2. One entry more would be a copy
    // left lying about.
    QCOMPARE(entriesOf(QFileInfo(destination).path()).size(), Way(way) == Way::WindowTo ? 1 : 2);
    const QVInfectedItem item = r.list.objectAt(0);
    QCOMPARE(item.status, Localization::text(QStringLiteral("QUARANTINED")));
    QCOMPARE(item.filePath, q.inQuarantine);
    // The failure goes only to the side that asked: a beep and a console line for the list, the
    // signal for the window. Neither may report for the other.
    QCOMPARE(m_beeps, Way(way) == Way::List ? 1 : 0);
    if (Way(way) == Way::List) {
        QCOMPARE(delegate.console.size(), 1);
        QVERIFY2(delegate.console.first().contains(QStringLiteral("already exists")), qPrintable(delegate.console.first()));
        QVERIFY(told.isEmpty());
    } else {
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(QStringLiteral("big.iso")) && told.first().contains(destination),
            qPrintable(told.first()));
        QVERIFY(delegate.console.isEmpty());
    }
    QCOMPARE(q.model->rowCount(), 1);
    QVERIFY(!q.model->isMoving(0));
}

// One file system mounted at a second place (a bind mount, as containers and
// some homes have): a rename cannot cross it, so the copy runs on there too.
void InfectedItemRemediesTest::aFolderMountedTwiceIsTwoVolumesForAMove()
{
    if (::geteuid() != 0)
        QSKIP("a bind mount needs administrator rights");
    TempHome home;
    QTemporaryDir found;
    const QString quarantine = found.filePath(QStringLiteral("Quarantine"));
    const QString target = found.filePath(QStringLiteral("target"));
    QDir().mkpath(quarantine);
    QDir().mkpath(target);
    // Both paths now show the same folder and have the same device number, but rename still fails
    // with EXDEV between two mounts. A comparison of st_dev alone would therefore take this for a
    // move within one volume.
    QCOMPARE(QProcess::execute(QStringLiteral("mount"), { QStringLiteral("--bind"), target, quarantine }), 0);
    // Declared after `found`, so the mount is gone before the temporary folder is deleted, also
    // when a check fails and the test returns early. The -l detaches it even if something still
    // has it open.
    const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), { QStringLiteral("-l"), quarantine }); });
    RecordingDelegate delegate;
    Remedies r(&delegate);
    r.quarantine = quarantine;
    const QByteArray contents = largeContents();
    const QString path = writeFile(found.filePath(QStringLiteral("big.iso")), contents);
    r.remedies.addToInfectedListTheFile(QStringLiteral("big.iso"), path, QStringLiteral("Eicar"), QString());

    QVERIFY(r.remedies.quarantineFileAtIndex(0));
    QVERIFY(r.remedies.movesUnderWay());
    QTRY_VERIFY_WITH_TIMEOUT(!r.remedies.movesUnderWay(), 60000);
    QCOMPARE(readFile(quarantine + QStringLiteral("/big.iso")), contents);
    // The way back crosses the same mount, so it has to run in the background as well and leave
    // neither a file nor a record behind.
    r.list.setSelectionIndexes({ 0 });
    r.remedies.putBack();
    QVERIFY(r.remedies.movesUnderWay());
    QTRY_VERIFY_WITH_TIMEOUT(!r.remedies.movesUnderWay(), 60000);
    QCOMPARE(readFile(path), contents);
    QCOMPARE(entriesOf(quarantine), QStringList());
    QVERIFY(QuarantineRecords::readAll().isEmpty());
    QCOMPARE(m_beeps, 0);
}

void InfectedItemRemediesTest::putBackPastItsCopyWhenTheProgramEndsIsFinished_data()
{
    addWays();
}

// The copy is whole and the file out of the quarantine, but the program ends
// before its main thread has seen to the end of the move: the record goes
// all the same.
void InfectedItemRemediesTest::putBackPastItsCopyWhenTheProgramEndsIsFinished()
{
    QFETCH(int, way);
    TempHome home;
    QTemporaryDir found;
    std::unique_ptr<QTemporaryDir> there;
    const QString quarantine = otherVolumeFolder(found, &there);
    if (quarantine.isEmpty())
        QSKIP("needs /dev/shm on a file system of its own");
    RecordingDelegate delegate;
    auto r = std::make_unique<Remedies>(&delegate);
    r->quarantine = quarantine;
    Quarantined q(*r, quarantine, found);
    const QString destination = q.destination(Way(way));
    QVERIFY(q.putBack(*r, Way(way)));
    // No event is handled from here on.
    QDeadlineTimer deadline(60000);
    // Polls with msleep and not with qWait, which would handle events and let the main thread
    // complete the move. The file leaves the quarantine by the work of the other thread alone.
    while (QFile::exists(q.inQuarantine) && !deadline.hasExpired())
        QThread::msleep(5);
    QVERIFY(!QFile::exists(q.inQuarantine));
    // This is the state the test is after: the file has moved, yet the main thread still counts
    // the move as under way and the record is still on disk.
    QVERIFY(r->remedies.movesUnderWay());
    QCOMPARE(QuarantineRecords::readAll().size(), 1);
    // The model goes before the remedies whose moves it uses. Destroying the remedies then has to
    // finish what the event loop did not get to, above all removing the record.
    q.model.reset();
    r.reset();
    QCOMPARE(readFile(destination), q.contents);
    QVERIFY(QuarantineRecords::readAll().isEmpty());
}

void InfectedItemRemediesTest::putBackEndedBySigtermFinishesOrUndoesIt_data()
{
    addWays();
}

void InfectedItemRemediesTest::putBackEndedBySigtermFinishesOrUndoesIt()
{
    QFETCH(int, way);
    TempHome home;
    QTemporaryDir found;
    std::unique_ptr<QTemporaryDir> there;
    const QString quarantine = otherVolumeFolder(found, &there);
    if (quarantine.isEmpty())
        QSKIP("needs /dev/shm on a file system of its own");
    RecordingDelegate delegate;
    auto r = std::make_unique<Remedies>(&delegate);
    r->quarantine = quarantine;
    Quarantined q(*r, quarantine, found);
    QCOMPARE(q.model->rowCount(), 1);
    const QString destination = q.destination(Way(way));
    // SIGTERM, as at the end of the desktop session, ends the program the
    // way the programs do: the window goes, then the remedies.
    TerminationSignals termination;
    bool ended = false;
    // Runs when the signal reaches the event loop, in the middle of the move. `ended` is set last,
    // so once the test sees it both destructors have returned and the files can be examined.
    QObject::connect(&termination, &TerminationSignals::terminationRequested, [&] {
        q.model.reset();
        r.reset();
        ended = true;
    });

    QVERIFY(q.putBack(*r, Way(way)));
    // The moves are looked up by the quarantined path, also on the way out. The pointer is of use
    // only while the move is under way, which is why the wait below asks movesUnderWay before it
    // reads `done`.
    const QuarantineMoves::Move* move = r->remedies.moves()->moveOf(QFile::encodeName(q.inQuarantine));
    QVERIFY(move);
    // Told to end once the copy is under way.
    QVERIFY(QTest::qWaitFor([&] { return !r->remedies.movesUnderWay() || move->done > 0; }, 60000));
    // Sent to this very process. kill returning 0 only means that the signal was sent; the ending
    // itself is waited for on the next line.
    QCOMPARE(::kill(::getpid(), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(ended, 60000);

    // Nothing lost: in quarantine with its record, or back where it was
    // without; byte for byte, never both, never half.
    const QList<QuarantineRecord> records = QuarantineRecords::readAll();
    const QString folder = QFileInfo(destination).path();
    // Either outcome is accepted, as it depends on timing, and the message tells which one a run
    // had.
    if (QFile::exists(q.inQuarantine)) {
        qInfo("the copy was stopped");
        QCOMPARE(readFile(q.inQuarantine), q.contents);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().quarantinedPath, QFile::encodeName(q.inQuarantine));
        // A stopped copy must leave nothing at its goal: "Chosen" is empty for Put Back To, and
        // otherwise the folder holds "Chosen" and no big.iso.
        QCOMPARE(entriesOf(folder), Way(way) == Way::WindowTo ? QStringList() : QStringList { QStringLiteral("Chosen") });
    } else {
        qInfo("the move was finished");
        QCOMPARE(readFile(destination), q.contents);
        QVERIFY(records.isEmpty());
        QCOMPARE(entriesOf(quarantine), QStringList());
    }
}

void InfectedItemRemediesTest::recordThatCannotBeWrittenIsKeptAndWrittenLater()
{
    if (::geteuid() != 0)
        QSKIP("mounting a small file system needs administrator rights");
    TempHome home;
    // The data folder on a disk that is full.
    const QString data = home.path() + QStringLiteral("/full-data");
    SmallDisk disk(data, QStringLiteral("64k"));
    QVERIFY(disk.mounted());
    // The variable belongs to the whole process, so the guard puts the old value back even if a
    // check fails, and later tests do not write to this disk.
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    const auto back = qScopeGuard([&] { qputenv("XDG_DATA_HOME", oldData); });
    // The folder is made while there is still room. What fails afterwards is then the writing of
    // the record and not the making of its folder.
    QVERIFY(QuarantineRecords::makeFolder());
    disk.fill();
    RecordingDelegate delegate;
    Remedies r(&delegate);
    QTemporaryDir found, quarantine;
    r.quarantine = quarantine.path();
    const QString path = writeFile(found.filePath(QStringLiteral("a.com")), eicar());
    r.remedies.addToInfectedListTheFile(QStringLiteral("a.com"), path, QStringLiteral("Eicar"), QString());

    // The quarantine succeeds although its record cannot be written: getting the file out of its
    // place comes first, and the record is held in memory meanwhile.
    QVERIFY(r.remedies.quarantineFileAtIndex(0));
    const QString moved = quarantine.filePath(QStringLiteral("a.com"));
    QCOMPARE(readFile(moved), eicar());
    // Told, kept, and listed with its origin meanwhile.
    QCOMPARE(delegate.console.size(), 1);
    QVERIFY(delegate.console.first().contains(moved));
    QCOMPARE(QuarantineRecords::pendingRecords().size(), 1);
    // readAll includes the pending record, so the origin is known although the folder on disk has
    // no file yet.
    QCOMPARE(QuarantineRecords::readAll().size(), 1);
    QCOMPARE(QuarantineRecords::readAll().first().originalPath, QFile::encodeName(path));
    QVERIFY(QDir(QFile::decodeName(QuarantineRecords::folderPath())).entryList(QDir::Files).isEmpty());

    // Room again: written at the next chance.
    QVERIFY(QFile::remove(data + QStringLiteral("/.filler")));
    // Answers true once the record is on disk. Nothing may stay pending after it, or readAll would
    // go on counting a record that later tests know nothing of.
    QVERIFY(QuarantineRecords::writePending());
    QCOMPARE(QDir(QFile::decodeName(QuarantineRecords::folderPath())).entryList(QDir::Files).size(), 1);
    QVERIFY(QuarantineRecords::pendingRecords().isEmpty());
    QCOMPARE(QuarantineRecords::readAll().first().originalPath, QFile::encodeName(path));
}

void InfectedItemRemediesTest::aDataFolderNotMadeYetIsMade()
{
    TempHome home;
    // None of the three levels exists, so the whole chain has to be made before the first record
    // can be written.
    const QString data = home.path() + QStringLiteral("/not/made/yet");
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    const auto back = qScopeGuard([&] { qputenv("XDG_DATA_HOME", oldData); });
    RecordingDelegate delegate;
    Remedies r(&delegate);
    QTemporaryDir found, quarantine;
    r.quarantine = quarantine.path();
    const QString path = writeFile(found.filePath(QStringLiteral("a.com")), eicar());
    r.remedies.addToInfectedListTheFile(QStringLiteral("a.com"), path, QStringLiteral("Eicar"), QString());
    QVERIFY(r.remedies.quarantineFileAtIndex(0));
    // An empty console means that the record was written at the first try; in the test with the
    // full disk a record that could not be written is reported here.
    QVERIFY(delegate.console.isEmpty());
    QCOMPARE(QDir(QFile::decodeName(QuarantineRecords::folderPath())).entryList(QDir::Files).size(), 1);
    struct stat info;
    QVERIFY(::stat(QFile::encodeName(data).constData(), &info) == 0);
    // The mask keeps the permission bits along with set-id and sticky bits, so the last folder
    // must have exactly 0700: open to its owner and to nobody else.
    QCOMPARE(info.st_mode & 07777, 0700u);
}

// Gives the tests a QCoreApplication, whose event loop is all that the waits and signals need, so
// they run without a display.
QTEST_GUILESS_MAIN(InfectedItemRemediesTest)
#include "InfectedItemRemediesTest.moc"
