// SPDX-License-Identifier: GPL-3.0-or-later
#include "Localization.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

// Covers the choice of language, the lookup of texts with its fallbacks, plural forms, and the
// German texts in the desktop entry and metainfo. Several tests change process-wide state
// (LANGUAGE, the resource folder, the default locale), which cleanup() resets so that no test
// depends on the one before.
class LocalizationTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void everyKeyHasATextInEveryLanguage();
    void languageFollowsTheEnvironment_data();
    void languageFollowsTheEnvironment();
    void missingTextFallsBackToEnglish();
    void pluralFormsFollowTheCount_data();
    void pluralFormsFollowTheCount();
    void positionalArgumentsKeepTheirPlace();
    void toolkitTextsFollowTheLanguage();
    void desktopEntryAndMetainfoAreTranslated();

private:
    void useLanguage(const QByteArray& value, const QString& folder = QString());
};

namespace {

// Reads the table built into the program's resources. A file that can't be opened gives an empty
// table, which the caller sees as too few English keys or as a missing text for each key.
QHash<QString, QString> stringsOf(const QString& language)
{
    QFile file(QStringLiteral(":/%1.lproj/Localizable.strings").arg(language));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return Localization::parseStrings(QString::fromUtf8(file.readAll()));
}

// Reads from the source tree, whose path is compiled in, so the test needs that tree at run time.
// A failed read gives an empty string, which callers must check for.
QString readSource(const QString& relative)
{
    QFile file(QStringLiteral(QUORVEX_SOURCE_DIR "/") + relative);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

// The variable is set first, so whatever setting the folder reads already sees the new language.
// Without a folder the tests work on the built-in texts.
void LocalizationTest::useLanguage(const QByteArray& value, const QString& folder)
{
    qputenv("LANGUAGE", value);
    Localization::setResourceFolder(folder);
}

// Qt Test runs this after each test function and each data row, also after a failed one, so a
// failure can't pass its language on to the next.
void LocalizationTest::cleanup()
{
    qunsetenv("LANGUAGE");
    Localization::setResourceFolder(QString());
    QLocale::setDefault(QLocale::system());
}

void LocalizationTest::everyKeyHasATextInEveryLanguage()
{
    const QHash<QString, QString> english = stringsOf(QStringLiteral("en"));
    // An empty table would let the loops below pass without comparing anything.
    QVERIFY(english.size() > 100);
    const QStringList languages = Localization::availableLanguages();
    // For the same reason at least one language besides English must be there.
    QVERIFY2(languages.contains(QStringLiteral("de")), qPrintable(languages.join(u' ')));
    // Faults are gathered and shown together, so one run names every text to mend and not just the
    // first.
    QStringList faults;
    for (const QString& language : languages) {
        if (language == QLatin1String("en"))
            continue;
        const QHash<QString, QString> texts = stringsOf(language);
        for (auto it = english.cbegin(); it != english.cend(); ++it) {
            const auto found = texts.constFind(it.key());
            if (found == texts.cend()) {
                faults << language + QStringLiteral(": no text for ") + it.key();
                // There is no value to look at for a missing key; the checks below need a found
                // entry.
                continue;
            }
            if (found.value() == it.key())
                faults << language + QStringLiteral(": the text of ") + it.key()
                        + QStringLiteral(" is its key");
            // The argument numbers are compared, not their order in the text: "%1 files moved to
            // %2" and "Nach %2 verschoben: %1 Dateien" both give 1 and 2. A translation that drops
            // or adds an argument would break the arg() calls made for the English one.
            if (Localization::formatArguments(found.value()) != Localization::formatArguments(it.value()))
                faults << language + QStringLiteral(": ") + it.key()
                        + QStringLiteral(" takes other arguments");
        }
        // The other direction: a key removed or renamed in English must not linger in a
        // translation.
        for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
            if (!english.contains(it.key()))
                faults << language + QStringLiteral(": ") + it.key() + QStringLiteral(" has no English text");
        }
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
}

// Each row gives the four variables and the language expected from them; an empty string stands
// for a variable that is not set.
void LocalizationTest::languageFollowsTheEnvironment_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("lcAll");
    QTest::addColumn<QString>("lcMessages");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("chosen");

    QTest::newRow("nothing set") << ""
                                 << ""
                                 << ""
                                 << ""
                                 << "en";
    QTest::newRow("LANG") << ""
                          << ""
                          << ""
                          << "de_DE.UTF-8"
                          << "de";
    QTest::newRow("LANG with modifier") << ""
                                        << ""
                                        << ""
                                        << "de_AT.UTF-8@euro"
                                        << "de";
    QTest::newRow("LANG of a language we lack") << ""
                                                << ""
                                                << ""
                                                << "fr_FR.UTF-8"
                                                << "en";
    QTest::newRow("LC_MESSAGES before LANG") << ""
                                             << ""
                                             << "de_CH.UTF-8"
                                             << "en_GB.UTF-8"
                                             << "de";
    // "C" counts as a locale that is set, and means English, though both weaker variables ask for
    // German.
    QTest::newRow("LC_ALL before LC_MESSAGES") << ""
                                               << "C"
                                               << "de_DE.UTF-8"
                                               << "de_DE.UTF-8"
                                               << "en";
    // The search ends at the first locale variable with a value, even if its language is lacking:
    // French in LC_ALL leads to English, not on to the German in LANG.
    QTest::newRow("the first locale set decides") << ""
                                                  << "fr_FR.UTF-8"
                                                  << ""
                                                  << "de_DE.UTF-8"
                                                  << "en";
    QTest::newRow("LANGUAGE before the locale") << "de"
                                                << ""
                                                << ""
                                                << "en_US.UTF-8"
                                                << "de";
    // "fr" is passed over, "de_DE" is cut to "de" and found, and "en" is not reached.
    QTest::newRow("LANGUAGE list, first we have") << "fr:de_DE:en"
                                                  << ""
                                                  << ""
                                                  << "en_US.UTF-8"
                                                  << "de";
    QTest::newRow("LANGUAGE list in order") << "en:de"
                                            << ""
                                            << ""
                                            << "de_DE.UTF-8"
                                            << "en";
    // Unlike a locale we lack, a LANGUAGE list without a match does not end the search: the locale
    // variables are asked next, and LANG gives German.
    QTest::newRow("LANGUAGE without one we have") << "fr:it"
                                                  << ""
                                                  << ""
                                                  << "de_DE.UTF-8"
                                                  << "de";
    QTest::newRow("empty LANGUAGE entries") << "::"
                                            << ""
                                            << ""
                                            << "de_DE.UTF-8"
                                            << "de";
}

void LocalizationTest::languageFollowsTheEnvironment()
{
    QFETCH(QString, language);
    QFETCH(QString, lcAll);
    QFETCH(QString, lcMessages);
    QFETCH(QString, lang);
    QFETCH(QString, chosen);
    const QHash<QString, QString> environment {
        { QStringLiteral("LANGUAGE"), language },
        { QStringLiteral("LC_ALL"), lcAll },
        { QStringLiteral("LC_MESSAGES"), lcMessages },
        { QStringLiteral("LANG"), lang },
    };
    // The choice reads its variables through this function, so the rows needn't touch the real
    // environment. A name not in the table gives an empty string.
    const auto variable = [&environment](const char* name) { return environment.value(QLatin1String(name)); };
    // The languages on offer are fixed here, so the rows hold even when more translations are
    // added to the program.
    QCOMPARE(Localization::chooseLanguage(variable, { QStringLiteral("en"), QStringLiteral("de") }), chosen);
}

void LocalizationTest::missingTextFallsBackToEnglish()
{
    QTemporaryDir folder;
    // "BOTH" is in both files and "ONLY_ENGLISH" in the English one alone, so each lookup below
    // shows which table answered.
    TestEnvironment::writeFile(folder.path() + "/en.lproj/Localizable.strings",
        "\"ONLY_ENGLISH\" = \"English only\";\n\"BOTH\" = \"English\";\n");
    TestEnvironment::writeFile(folder.path() + "/de.lproj/Localizable.strings", "\"BOTH\" = \"Deutsch\";\n");

    useLanguage("de", folder.path());
    QCOMPARE(Localization::language(), QStringLiteral("de"));
    QCOMPARE(Localization::text(QStringLiteral("BOTH")), QStringLiteral("Deutsch"));
    QCOMPARE(Localization::text(QStringLiteral("ONLY_ENGLISH")), QStringLiteral("English only"));
    // A key found nowhere comes back as itself, so a missing text shows up as its key and not as a
    // blank.
    QCOMPARE(Localization::text(QStringLiteral("NO_SUCH_KEY")), QStringLiteral("NO_SUCH_KEY"));
    // The built-in German texts are there behind the folder's.
    QCOMPARE(Localization::text(QStringLiteral("MENU_QUIT")), QStringLiteral("Beenden"));

    // The same folder again with only the language changed: texts of the German run must not stay
    // behind.
    useLanguage("en", folder.path());
    QCOMPARE(Localization::text(QStringLiteral("BOTH")), QStringLiteral("English"));
    QCOMPARE(Localization::text(QStringLiteral("MENU_QUIT")), QStringLiteral("Quit"));
}

// Only a count of 1 takes the singular; 0 goes with the plural in German. The rows with 1234 show
// the thousands separator, a dot in German and a comma in English.
void LocalizationTest::pluralFormsFollowTheCount_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");

    QTest::newRow("de 0") << QByteArray("de") << 0 << "Die gespeicherte Suche hat 0 Dateien gefunden.\n";
    QTest::newRow("de 1") << QByteArray("de") << 1 << "Die gespeicherte Suche hat 1 Datei gefunden.\n";
    QTest::newRow("de 2") << QByteArray("de") << 2 << "Die gespeicherte Suche hat 2 Dateien gefunden.\n";
    QTest::newRow("de 1234") << QByteArray("de") << 1234
                             << "Die gespeicherte Suche hat 1.234 Dateien gefunden.\n";
    QTest::newRow("en 1") << QByteArray("en") << 1 << "The saved search found 1 file.\n";
    QTest::newRow("en 1234") << QByteArray("en") << 1234 << "The saved search found 1,234 files.\n";
}

void LocalizationTest::pluralFormsFollowTheCount()
{
    QFETCH(QByteArray, language);
    QFETCH(int, count);
    QFETCH(QString, text);
    useLanguage(language);
    // Numbers follow the locale; here the locale goes with the language.
    QLocale::setDefault(QLocale(QString::fromLatin1(language == "de" ? "de_DE" : "en_US")));
    // The count is used twice: plural() picks the form by it, and arg() then puts it into the
    // text. Qt groups digits by the default locale only for a placeholder written with L, as in
    // %L1, so the texts need that form to give "1.234".
    QCOMPARE(Localization::plural(QStringLiteral("SPOTLIGHT_SUCCESS"), count).arg(count), text);
}

void LocalizationTest::positionalArgumentsKeepTheirPlace()
{
    QTemporaryDir folder;
    // The suffix "[one]" marks the singular form of a key; the key without it holds the general
    // form.
    TestEnvironment::writeFile(folder.path() + "/en.lproj/Localizable.strings",
        "\"MOVED\" = \"%1 files moved to %2\";\n\"MOVED[one]\" = \"%1 file moved to %2\";\n"
        "\"ONLY_GENERAL\" = \"%1 things\";\n");
    TestEnvironment::writeFile(folder.path() + "/de.lproj/Localizable.strings",
        "\"MOVED\" = \"Nach %2 verschoben: %1 Dateien\";\n\"MOVED[one]\" = \"Nach %2 verschoben: %1 "
        "Datei\";\n");
    useLanguage("de", folder.path());
    // Arguments go by number, not by place: the German text names %2 first, yet the folder "/q"
    // still lands there and the count in %1.
    QCOMPARE(Localization::plural(QStringLiteral("MOVED"), 1).arg(QStringLiteral("1"), QStringLiteral("/q")),
        QStringLiteral("Nach /q verschoben: 1 Datei"));
    QCOMPARE(Localization::plural(QStringLiteral("MOVED"), 3).arg(QStringLiteral("3"), QStringLiteral("/q")),
        QStringLiteral("Nach /q verschoben: 3 Dateien"));
    // Neither a German text nor a singular one: the English general form.
    QCOMPARE(Localization::plural(QStringLiteral("ONLY_GENERAL"), 1), QStringLiteral("%1 things"));
    QCOMPARE(Localization::plural(QStringLiteral("NO_SUCH_KEY"), 1), QStringLiteral("NO_SUCH_KEY"));

    // %L2 counts as argument 2, the repeated %1 counts once, and the percent sign in "100% sure"
    // is no argument. The numbers come in ascending order, not in that of the text.
    QCOMPARE(Localization::formatArguments(QStringLiteral("%L2 and %1, %1 again; 100% sure")),
        (QList<int> { 1, 2 }));
}

void LocalizationTest::toolkitTextsFollowTheLanguage()
{
    useLanguage("de");
    Localization::installToolkitTranslations(QCoreApplication::instance());
    // translate() gives back the source text when no translator knows it, so "Cancel" here would
    // mean that the German toolkit texts were not installed.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
}

void LocalizationTest::desktopEntryAndMetainfoAreTranslated()
{
    const QString entry = readSource(QStringLiteral("resources/org.quorvex.Quorvex.desktop"));
    // An unreadable file has no groups, and the check for missing texts would pass on it.
    QVERIFY(!entry.isEmpty());
    // Every group's texts (the entry's and each action's) carry a German one.
    QStringList missing;
    QString group;
    QStringList present;
    // Judges the group just ended and empties the list for the next. Only keys the group has need
    // a German partner, so an action with a Name alone is not asked for a Comment.
    const auto checkGroup = [&] {
        for (const char* key : { "Name", "GenericName", "Comment" }) {
            const QString name = QLatin1String(key);
            if (present.contains(name) && !present.contains(name + QStringLiteral("[de]")))
                missing << group + QLatin1Char(' ') + name;
        }
        present.clear();
    };
    for (const QString& line : entry.split(u'\n')) {
        // A header ends the group before it, so that one is checked while "group" still holds its
        // name. At the first header the list is normally empty and nothing is reported.
        if (line.startsWith(u'[')) {
            checkGroup();
            group = line;
        } else if (line.contains(u'=')) {
            // Only the part before the first "=" is kept: a line "Name[de]=..." is noted as
            // "Name[de]", whatever its value holds.
            present << line.section(u'=', 0, 0).trimmed();
        }
    }
    // No header follows the last group, so it is checked here.
    checkGroup();
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u'\n')));

    // The summary and the description (not the release notes) in German too.
    QXmlStreamReader metainfo(readSource(QStringLiteral("packaging/org.quorvex.Quorvex.metainfo.xml")));
    // The elements around the current position, outermost first; they tell whether a paragraph
    // lies somewhere inside a release.
    QStringList open;
    QHash<QString, int> english;
    QHash<QString, int> german;
    while (!metainfo.atEnd()) {
        const QXmlStreamReader::TokenType token = metainfo.readNext();
        if (token == QXmlStreamReader::EndElement)
            open.removeLast();
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QString tag = metainfo.name().toString();
        // Pushed before any element is passed over, since each end tag removes one entry;
        // otherwise the two would get out of step.
        open << tag;
        if (open.contains(QLatin1String("release")) || !QStringList { "summary", "p", "li" }.contains(tag))
            continue;
        const QStringView lang = metainfo.attributes().value(QLatin1String("xml:lang"));
        // Text without a language mark is the English one. Other languages than German are counted
        // in neither table.
        if (lang.isEmpty())
            ++english[tag];
        else if (lang == QLatin1String("de"))
            ++german[tag];
    }
    // The loop also ends on malformed XML, and the counts would then cover only part of the file.
    QVERIFY2(!metainfo.hasError(), qPrintable(metainfo.errorString()));
    // Two empty tables would be equal as well, so there must be English texts to compare with.
    QVERIFY(english.value(QStringLiteral("summary")) == 1 && english.value(QStringLiteral("p")) > 0);
    // The numbers must agree for each tag: three English paragraphs need three German ones. The
    // wording is not compared.
    QCOMPARE(german, english);
}

QTEST_GUILESS_MAIN(LocalizationTest)
#include "LocalizationTest.moc"
