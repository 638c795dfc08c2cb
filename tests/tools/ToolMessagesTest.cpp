// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessageLanguage.h"
#include "TestEnvironment.h"
#include "ThrowAwayUser.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <string>

// What launchctl, newsyslog and gfslogger tell a person, in the language
// the environment names, as the programs with a window choose it.
class ToolMessagesTest : public QObject {
    Q_OBJECT

private slots:
    void languageIsChosenAsTheWindowsChooseIt_data();
    void languageIsChosenAsTheWindowsChooseIt();
    void toolsSpeakTheUsersLanguage_data();
    void toolsSpeakTheUsersLanguage();
};

namespace {

// Takes the place of the real environment, so that the choice of language can be tested without
// changing this process's own variables.
std::map<std::string, std::string> variables;

// Answers as getenv does: null for a variable that is not set, an empty string for one set to
// nothing. The pointer is good only until the map's entry changes.
const char* lookUp(const char* name)
{
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
}

// Holds launchctl and newsyslog. The gfslogger test copies its program from another bundle
// instead.
QString resources()
{
    return TestEnvironment::buildDir() + QStringLiteral("/Quorvex.app/Contents/Resources/");
}

} // namespace

// Each environment is a list of assignments separated by blanks, so the values themselves cannot
// contain one.
void ToolMessagesTest::languageIsChosenAsTheWindowsChooseIt_data()
{
    QTest::addColumn<QString>("environment");
    QTest::addColumn<bool>("german");
    QTest::newRow("nothing set") << "" << false;
    QTest::newRow("LANG German") << "LANG=de_DE.UTF-8" << true;
    QTest::newRow("LANG Austrian with a modifier") << "LANG=de_AT.UTF-8@euro" << true;
    QTest::newRow("LC_ALL before LANG") << "LC_ALL=C LANG=de_DE.UTF-8" << false;
    QTest::newRow("LC_MESSAGES before LANG") << "LC_MESSAGES=de_CH.UTF-8 LANG=en_GB.UTF-8" << true;
    // French is passed over because there are no texts for it, and German comes next. The list
    // decides even though LANG is C.
    QTest::newRow("LANGUAGE list, first known") << "LANGUAGE=fr:de:en LANG=C" << true;
    // English counts as a known language, so the search ends there and the German after it is not
    // reached.
    QTest::newRow("LANGUAGE English before German") << "LANGUAGE=en_GB:de LANG=de_DE.UTF-8" << false;
    // A list without any known language decides nothing, and LANG has the say.
    QTest::newRow("LANGUAGE of unknown ones only") << "LANGUAGE=fr:it LANG=de_DE.UTF-8" << true;
    QTest::newRow("a language we have no texts for") << "LANG=fr_FR.UTF-8" << false;
    // lookUp() returns an empty string here and not null, so the emptiness itself has to be
    // treated as not set.
    QTest::newRow("empty LC_ALL is not set") << "LC_ALL= LANG=de_DE.UTF-8" << true;
}

void ToolMessagesTest::languageIsChosenAsTheWindowsChooseIt()
{
    QFETCH(QString, environment);
    // The map outlives a row, so variables from the row before would otherwise still count.
    variables.clear();
    // Splits at the first equals sign only: the name is what stands before it, the value all that
    // follows. "LC_ALL=" therefore stores an empty value.
    for (const QString& assignment : environment.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        variables[assignment.section(QLatin1Char('='), 0, 0).toStdString()]
            = assignment.section(QLatin1Char('='), 1).toStdString();
    // QTEST compares with the current row's column named "german", which is why that column is not
    // fetched above.
    QTEST(MessageLanguage::german(lookUp), "german");
}

// The expected texts are searched for within standard error. Several stop at a colon, because the
// reason that follows is not part of what is checked.
void ToolMessagesTest::toolsSpeakTheUsersLanguage_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("german");
    QTest::newRow("launchctl without a command") << "launchctl" << QStringList()
                                                 << "launchctl: usage: launchctl load|unload [-w] FILE..."
                                                 << "launchctl: Aufruf: launchctl load|unload [-w] DATEI …";
    QTest::newRow("launchctl with a missing job file")
        << "launchctl" << QStringList { "load", "-w", "/nonexistent/job.plist" }
        << "launchctl: /nonexistent/job.plist is refused: " << "launchctl: /nonexistent/job.plist wird abgelehnt: ";
    QTest::newRow("newsyslog with a missing configuration")
        << "newsyslog" << QStringList { "-f", "/nonexistent/rotate.conf" }
        << "newsyslog: cannot read /nonexistent/rotate.conf: "
        << "newsyslog: /nonexistent/rotate.conf kann nicht gelesen werden: ";
    // SHORT is a placeholder that the test replaces with the path of a file it writes. That path
    // differs from run to run, so the expected text starts at the line number.
    QTest::newRow("newsyslog with a short line") << "newsyslog" << QStringList { "-f", "SHORT" }
                                                 << ":1: too few fields for /tmp/x.log"
                                                 << ":1: zu wenige Felder für /tmp/x.log";
    QTest::newRow("newsyslog with a wrong option") << "newsyslog" << QStringList { "-x" }
                                                   << "usage: newsyslog [-bCFnrv]"
                                                   << "Aufruf: newsyslog [-bCFnrv] [-f Konfigurationsdatei]";
    QTest::newRow("gfslogger without the superuser's rights")
        << "gfslogger" << QStringList()
        << "gfslogger: the superuser's rights are needed to watch file systems"
        << "gfslogger: Zum Überwachen der Dateisysteme werden Administratorrechte benötigt";
}

void ToolMessagesTest::toolsSpeakTheUsersLanguage()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    QTemporaryDir dir;
    // The file holds a single line with two fields, a path and a mode, which is too few for an
    // entry.
    if (arguments.contains(QStringLiteral("SHORT")))
        arguments.replace(arguments.indexOf(QStringLiteral("SHORT")),
            TestEnvironment::writeFile(dir.filePath(QStringLiteral("short.conf")), "/tmp/x.log\t640\n"));
    QString program = resources() + tool;
    // Stays null for the other tools, and that is what decides below whether the program is
    // started through setpriv.
    std::unique_ptr<ThrowAwayUser> user;
    if (tool == QLatin1String("gfslogger")) {
        // Run as an ordinary user: a copy that is not set-user-ID.
        if (::geteuid() != 0)
            QSKIP("an ordinary user to run it as needs root to be made");
        // The prefix is followed by at most five digits of the process id: 1234567 gives
        // h21tm34567.
        user = std::make_unique<ThrowAwayUser>(QStringLiteral("h21tm"));
        QVERIFY(user->isValid());
        // A copy the user can reach wherever the build lies (a clone below
        // a 0700 home is closed to everyone else).
        program = dir.filePath(QStringLiteral("gfslogger"));
        QVERIFY(QFile::copy(
            TestEnvironment::buildDir() + QStringLiteral("/QuorvexSentryII.app/Contents/Resources/gfslogger"), program));
        // A QTemporaryDir is closed to others. Mode 0701 lets the user pass through to the program
        // without being able to list the folder.
        QVERIFY(QFile::setPermissions(dir.path(),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther));
        // Mode 0705, set outright so that the copy carries no set-user-ID bit and runs with the
        // user's own rights. The user is neither the owner nor in the file's group, so the bits
        // for others are the ones that apply.
        QVERIFY(QFile::setPermissions(program,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    }
    QFETCH(QString, english);
    QFETCH(QString, german);
    // German through LANG, English in the C locale, German through LANGUAGE
    // ahead of an English locale.
    const struct {
        QStringList environment;
        bool german;
    } runs[] = {
        { { QStringLiteral("LANG=de_DE.UTF-8") }, true },
        { { QStringLiteral("LANG=C") }, false },
        { { QStringLiteral("LANGUAGE=de"), QStringLiteral("LANG=C.UTF-8") }, true },
    };
    for (const auto& run : runs) {
        // env -i starts from an empty environment, so an LC_ALL or LANGUAGE of whoever runs the
        // tests cannot change the outcome. PATH is given back so that programs can still be found
        // by name.
        QStringList command { QStringLiteral("-i"), QStringLiteral("PATH=/usr/bin:/bin") };
        command << run.environment << program << arguments;
        QProcess process;
        // setpriv changes the user first and then starts env, so the tool and its environment are
        // set up under the ordinary user's id.
        if (user)
            process.start(QStringLiteral("setpriv"), user->asThisUser() << QStringLiteral("env") << command);
        else
            process.start(QStringLiteral("env"), command);
        QVERIFY(process.waitForFinished(20000));
        // Every row is a misuse or lacks a right, so success would mean that the tool did not
        // notice.
        QVERIFY(process.exitCode() != 0);
        const QString said = QString::fromUtf8(process.readAllStandardError());
        const QString wanted = run.german ? german : english;
        // On failure this prints the environment and the tool's whole output, since the row's name
        // does not tell which of the three runs went wrong.
        QVERIFY2(said.contains(wanted), qPrintable(run.environment.join(QLatin1Char(' ')) + QStringLiteral(": ") + said));
    }
}

QTEST_MAIN(ToolMessagesTest)
#include "ToolMessagesTest.moc"
