// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <span>

// Every English and German text of every strings resource speaks the words
// of a Linux desktop: nothing a Mac user would know and a Linux user would not.
class EnglishTextsTest : public QObject {
    Q_OBJECT

private slots:
    void noMacWordIsLeft_data();
    void noMacWordIsLeft();
    void manualPagesAndReadmeNameNoOtherSystemsTools();
};

namespace {
// One forbidden wording. The pattern is a UTF-8 regular expression matched without regard to case;
// the replacement is never checked, it only tells the translator in the failure message what to
// write.
struct Word {
    const char* pattern;
    const char* instead;
};
} // namespace

// Qt Test pairs this with noMacWordIsLeft by the _data suffix and runs that test once per row. The
// value both picks the word table and names the .lproj folder, so it must equal the folder's name.
void EnglishTextsTest::noMacWordIsLeft_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << QStringLiteral("en");
    QTest::newRow("German") << QStringLiteral("de");
}

void EnglishTextsTest::noMacWordIsLeft()
{
    QFETCH(QString, language);
    // Order matters where patterns overlap, because the first hit ends the row: "~/Library/Logs"
    // matches both Library entries, and the one with the slash gives the more exact advice. A
    // missing closing \b is a wider net: "\bbounce" also catches "bounces".
    const Word english[] = {
        { "\\bdock\\b", "the taskbar" },
        { "\\bbounce", "ask for attention" },
        { "\\bapplication icon\\b", "the taskbar" },
        { "\\breveal\\b", "Show in Folder" },
        { "\\bsource list\\b", "Places to Scan" },
        { "\\bfinder\\b", "the file manager" },
        { "\\bspotlight\\b", "saved search" },
        { "\\bthe DB\\b", "the virus definitions" },
        { "Library/", "a path the user knows" },
        { "\\bLibrary\\b|LaunchAgents", "the XDG folder the file lies in" },
        { "launchctl", "the job scheduler" },
        { "QuorvexSentryII", "Quorvex Sentry II" },
        { "\\bconsole log\\b", "the agent's log" },
        { "\\bmenu bar\\b|\\bstatus bar item\\b", "the panel's tray" },
        { "\\bservices menu\\b", "the file manager's context menu" },
        { "\\b(option|command|cmd)[ -]key\\b|⌘|⌥", "Alt or Ctrl" },
        { "\\bmac\\b|os x|macos", "Linux" },
        { "\\bgrowl\\b", "notifications" },
        { "system preferences", "Settings" },
    };
    // Many German patterns have no word boundaries, so that inflected and compound forms are
    // caught too: "hüpf" finds "hüpfen" and "programmsymbol" finds "Programmsymbole".
    const Word german[] = {
        { "\\bdock\\b", "die Taskleiste" },
        { "hüpf", "um Aufmerksamkeit bitten" },
        { "programmsymbol", "die Taskleiste" },
        { "\\bfinder\\b", "der Dateimanager" },
        { "quellenliste|quellliste", "Zu prüfende Orte" },
        { "\\bspotlight\\b", "gespeicherte Suche" },
        { "Library/", "ein Pfad, den der Benutzer kennt" },
        { "\\bLibrary\\b|LaunchAgents", "der XDG-Ordner der Datei" },
        { "launchctl", "der Zeitplandienst" },
        { "QuorvexSentryII", "Quorvex Sentry II" },
        { "konsolenprotokoll", "Wächter-Protokoll" },
        { "menüleiste", "die Statusleiste des Panels" },
        { "dienste-menü", "das Kontextmenü des Dateimanagers" },
        { "befehlstaste|wahltaste|⌘|⌥", "Alt oder Strg" },
        { "\\bmac\\b|os x|macos", "Linux" },
        { "\\bgrowl\\b", "Benachrichtigungen" },
        { "systemeinstellungen", "Einstellungen" },
    };
    // The two tables differ in length, so a span gives the loop below one type for both.
    const std::span<const Word> words
        = language == QLatin1String("de") ? std::span<const Word>(german) : std::span<const Word>(english);
    // Matches one "key" = "value"; entry that starts its line. Capture 1 is the key, capture 2 the
    // value, both without the outer quotes. An escaped quote does not end a string: "a" = "say
    // \"hi\""; gives say \"hi\" with its backslashes kept.
    const QRegularExpression entry(QStringLiteral("^\\s*\"((?:[^\"\\\\]|\\\\.)*)\"\\s*=\\s*\"((?:[^\"\\\\]|\\\\.)*)\";"),
        QRegularExpression::MultilineOption);
    int files = 0;
    int texts = 0;
    for (QDirIterator it(QStringLiteral(RESOURCES_DIR), { QStringLiteral("*.strings") }, QDir::Files,
             QDirIterator::Subdirectories);
        it.hasNext();) {
        const QString path = it.next();
        // The slashes on both sides demand the exact folder name, so a regional folder such as
        // en-GB.lproj is not taken for en.
        if (!path.contains(QStringLiteral("/%1.lproj/").arg(language)))
            continue;
        ++files;
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        for (auto match = entry.globalMatch(text); match.hasNext();) {
            const auto found = match.next();
            ++texts;
            for (const Word& word : words) {
                const QRegularExpression pattern(
                    QString::fromUtf8(word.pattern), QRegularExpression::CaseInsensitiveOption);
                // Only the value is searched; a key may still hold an old word. The four-argument
                // arg() fills all markers in one pass, so a %1 inside a text is printed as it
                // stands.
                QVERIFY2(!pattern.match(found.captured(2)).hasMatch(),
                    qPrintable(QStringLiteral("%1: %2 = \"%3\" (say %4)")
                                   .arg(path, found.captured(1), found.captured(2), QLatin1String(word.instead))));
            }
        }
    }
    // Without these two checks a wrong folder, or an entry pattern that no longer fits the files,
    // would pass by looking at nothing.
    QVERIFY(files > 0);
    QVERIFY(texts > 100);
}

// What a user reads about Quorvex outside the programs, the manual pages
// (which are also the offline help) and the README, names no folder or
// tool of another system: the files lie in the XDG folders, and the job
// scheduler is the desktop's own.
void EnglishTextsTest::manualPagesAndReadmeNameNoOtherSystemsTools()
{
    // Case counts here, unlike in the string tables: a page may speak of a "library" in lower
    // case.
    const QRegularExpression words(QStringLiteral("launchctl|\\bLibrary\\b|LaunchAgents|~/Library"));
    QStringList documents { QStringLiteral(SOURCE_DIR "/README.md") };
    for (QDirIterator it(QStringLiteral(SOURCE_DIR "/packaging/man"), { QStringLiteral("*.[1-8]") }, QDir::Files,
             QDirIterator::Subdirectories);
        it.hasNext();)
        documents << it.next();
    // The README is already one, so at least four manual pages must have been found.
    QVERIFY(documents.size() > 4);
    for (const QString& path : documents) {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        int number = 0;
        for (const QByteArray& line : file.readAll().split('\n')) {
            // Raised before the check, so the message counts lines from 1 as editors do.
            ++number;
            const QString text = QString::fromUtf8(line);
            QVERIFY2(!words.match(text).hasMatch(), qPrintable(QStringLiteral("%1:%2: %3").arg(path).arg(number).arg(text)));
        }
    }
}

QTEST_GUILESS_MAIN(EnglishTextsTest)
#include "EnglishTextsTest.moc"
