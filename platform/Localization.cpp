/*
 * Looks up texts by key in tables parsed from strings files, for a language picked from the
 * environment. The first lookup picks the language and loads the tables; later ones reuse them
 * until setResourceFolder clears them. A key is sought in the chosen language, then in English,
 * and otherwise returned itself. The tables and the folder are shared by all threads behind one
 * mutex, which the public functions take and the internal helpers expect to be held already.
 */
#include "Localization.h"

#include "InputFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QTranslator>

#include <algorithm>
#include <cstdlib>

namespace {

const QString English = QStringLiteral("en");

// Not recursive: a function that takes it must not call another that does, such as text or
// language. A function-local static is also ready for calls made during static initialisation.
QMutex& lock()
{
    static QMutex mutex;
    return mutex;
}

QString& overrideFolder()
{
    static QString folder;
    return folder;
}

// `loaded` tells tables not read yet from tables that turned out empty.
struct Texts {
    bool loaded = false;
    QString language;
    QHash<QString, QString> chosen; // the chosen language's, empty for English
    QHash<QString, QString> english;
};

Texts& texts()
{
    static Texts value;
    return value;
}

void loadFile(const QString& path, QHash<QString, QString>* into)
{
    // The built-in texts are a resource of the program; a strings file on
    // disk is read like every file we parse.
    QByteArray contents;
    // A leading colon marks a Qt resource path, which the POSIX calls in InputFile cannot open.
    if (path.startsWith(QLatin1Char(':'))) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        contents = file.readAll();
    } else if (!InputFile::read(path, InputFile::stringsLimit, &contents)) {
        // A file that cannot be read adds nothing, so lookups fall back to the texts already
        // there, English or the key.
        return;
    }
    const auto parsed = Localization::parseStrings(QString::fromUtf8(contents));
    // insert replaces an existing key, which lets a file loaded later override single texts and
    // keep the rest.
    for (auto it = parsed.cbegin(); it != parsed.cend(); ++it)
        into->insert(it.key(), it.value());
}

// The built-in texts first, so that the folder's replace them.
QHash<QString, QString> loadLanguage(const QString& language)
{
    QHash<QString, QString> table;
    const QString file = QStringLiteral("/%1.lproj/Localizable.strings").arg(language);
    loadFile(QStringLiteral(":") + file, &table);
    if (!overrideFolder().isEmpty())
        loadFile(overrideFolder() + file, &table);
    return table;
}

QStringList languagesIn(const QString& folder)
{
    QStringList languages;
    if (folder.isEmpty())
        return languages;
    const QStringList entries = QDir(folder).entryList({ QStringLiteral("*.lproj") }, QDir::Dirs);
    for (const QString& entry : entries) {
        // A folder without a strings file is not offered as a language. The 6 characters cut are
        // ".lproj", so "de.lproj" gives "de".
        if (QFile::exists(folder + QLatin1Char('/') + entry + QStringLiteral("/Localizable.strings")))
            languages << entry.chopped(6);
    }
    return languages;
}

// English is listed first even when no file for it is found. Reads the override folder, so the
// lock must be held.
QStringList availableLocked()
{
    QStringList languages { English };
    for (const QString& language : languagesIn(QStringLiteral(":/")) + languagesIn(overrideFolder())) {
        if (!languages.contains(language))
            languages << language;
    }
    return languages;
}

QString environmentVariable(const char* name)
{
    const char* value = std::getenv(name);
    // Unset and empty variables look the same to chooseLanguage.
    return value ? QString::fromLocal8Bit(value) : QString();
}

// The caller must hold the lock, and keep it while using the reference, since setResourceFolder
// replaces what it refers to.
Texts& loadedTexts()
{
    Texts& current = texts();
    if (current.loaded)
        return current;
    current.loaded = true;
    current.language = Localization::chooseLanguage(environmentVariable, availableLocked());
    current.english = loadLanguage(English);
    // For English the chosen table stays empty, and lookups go on to the English one without
    // loading it twice.
    current.chosen = current.language == English ? QHash<QString, QString>() : loadLanguage(current.language);
    return current;
}

// "de_DE.UTF-8@euro" names "de_DE", then "de"; "C" and "POSIX" name English.
QStringList candidatesOf(const QString& entry)
{
    QString name = entry.trimmed();
    name.truncate(name.indexOf(QLatin1Char('@')) < 0 ? name.size() : name.indexOf(QLatin1Char('@')));
    name.truncate(name.indexOf(QLatin1Char('.')) < 0 ? name.size() : name.indexOf(QLatin1Char('.')));
    if (name.isEmpty())
        return {};
    // Compared after the suffixes are cut, so "C.UTF-8" names English too.
    if (name == QLatin1String("C") || name == QLatin1String("POSIX"))
        return { English };
    QStringList candidates { name };
    const qsizetype territory = name.indexOf(QLatin1Char('_'));
    // An underscore at the very start yields no empty candidate.
    if (territory > 0)
        candidates << name.left(territory);
    return candidates;
}

// Reads one quoted string starting at `pos` (on the opening quote).
bool readQuoted(const QString& text, qsizetype& pos, QString* out)
{
    // `pos` stays put when there is no opening quote, but has moved to the end of the text when
    // the closing one is missing.
    if (pos >= text.size() || text.at(pos) != QLatin1Char('"'))
        return false;
    ++pos;
    QString value;
    while (pos < text.size()) {
        const QChar c = text.at(pos++);
        if (c == QLatin1Char('"')) {
            *out = value;
            return true;
        }
        // "\n" and "\t" become a newline and a tab; any other escaped character stands for itself,
        // which is how a quote or backslash gets into a text.
        if (c == QLatin1Char('\\') && pos < text.size()) {
            const QChar e = text.at(pos++);
            if (e == QLatin1Char('n'))
                value += QLatin1Char('\n');
            else if (e == QLatin1Char('t'))
                value += QLatin1Char('\t');
            else
                value += e;
            continue;
        }
        value += c;
    }
    return false;
}

void skipSpaceAndComments(const QString& text, qsizetype& pos)
{
    while (pos < text.size()) {
        if (text.at(pos).isSpace()) {
            ++pos;
        } else if (text.mid(pos, 2) == QLatin1String("//")) {
            // Stops on the newline, which the next round skips as space.
            while (pos < text.size() && text.at(pos) != QLatin1Char('\n'))
                ++pos;
        } else if (text.mid(pos, 2) == QLatin1String("/*")) {
            const qsizetype end = text.indexOf(QLatin1String("*/"), pos + 2);
            // An unclosed comment swallows the rest of the text.
            pos = end < 0 ? text.size() : end + 2;
        } else {
            break;
        }
    }
}

} // namespace

namespace Localization {

// Parses entries of the form "key" = "value"; and stops at the first malformed one, keeping those
// before it. The end of the text ends the loop the same way, as no opening quote is found.
QHash<QString, QString> parseStrings(const QString& text)
{
    QHash<QString, QString> result;
    qsizetype pos = 0;
    for (;;) {
        skipSpaceAndComments(text, pos);
        QString key, value;
        if (!readQuoted(text, pos, &key))
            break;
        skipSpaceAndComments(text, pos);
        if (pos >= text.size() || text.at(pos) != QLatin1Char('='))
            break;
        ++pos;
        skipSpaceAndComments(text, pos);
        if (!readQuoted(text, pos, &value))
            break;
        skipSpaceAndComments(text, pos);
        // A missing semicolon is tolerated.
        if (pos < text.size() && text.at(pos) == QLatin1Char(';'))
            ++pos;
        // Of duplicate keys the last wins.
        result.insert(key, value);
    }
    return result;
}

QString text(const QString& key)
{
    QMutexLocker locker(&lock());
    const Texts& current = loadedTexts();
    auto it = current.chosen.constFind(key);
    if (it != current.chosen.cend())
        return it.value();
    it = current.english.constFind(key);
    return it == current.english.cend() ? key : it.value();
}

QString pluralForm(const QString& language, qint64 count)
{
    // English and German, like most languages of Europe, set one apart.
    Q_UNUSED(language);
    // 0 counts as "other", like 2 and above.
    return count == 1 ? QStringLiteral("one") : QStringLiteral("other");
}

// Returns the text for the count without putting the number into it. For a count of 1 it tries
// "key[one]" and then the plain key in the chosen language, before doing the same in English; for
// 3 it goes straight to the plain key.
QString plural(const QString& key, qint64 count)
{
    QMutexLocker locker(&lock());
    const Texts& current = loadedTexts();
    const auto find
        = [&key, count](const QHash<QString, QString>& table, const QString& language, QString* out) {
              const QString form = pluralForm(language, count);
              // The "other" form is stored under the plain key, so cend stands for not found and
              // leads to the lookup below.
              auto it = form == QLatin1String("other")
                  ? table.cend()
                  : table.constFind(key + QLatin1Char('[') + form + QLatin1Char(']'));
              if (it == table.cend())
                  it = table.constFind(key);
              if (it == table.cend())
                  return false;
              *out = it.value();
              return true;
          };
    QString found;
    // A plain text in the chosen language comes before a better fitting form in English.
    if (find(current.chosen, current.language, &found) || find(current.english, English, &found))
        return found;
    return key;
}

QString language()
{
    QMutexLocker locker(&lock());
    return loadedTexts().language;
}

QStringList availableLanguages()
{
    QMutexLocker locker(&lock());
    return availableLocked();
}

// The variables come through a function, so the choice depends on the arguments alone. With
// LANGUAGE "fr:de_AT" and only "en" and "de" available, "fr", "de_AT" and "de" are tried in turn
// and "de" is chosen.
QString chooseLanguage(const std::function<QString(const char*)>& variable, const QStringList& available)
{
    const QStringList preferred = variable("LANGUAGE").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& entry : preferred) {
        for (const QString& candidate : candidatesOf(entry)) {
            if (available.contains(candidate))
                return candidate;
        }
    }
    for (const char* name : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        const QString value = variable(name);
        if (value.isEmpty())
            continue;
        for (const QString& candidate : candidatesOf(value)) {
            if (available.contains(candidate))
                return candidate;
        }
        // The first variable that is set decides alone. With LC_ALL "fr_FR" and LANG "de_DE", and
        // no French available, the answer is English, not German.
        break;
    }
    return English;
}

void setResourceFolder(const QString& folder)
{
    QMutexLocker locker(&lock());
    overrideFolder() = folder;
    // The next lookup chooses the language again, as the new folder may bring other languages, and
    // reloads both tables. Texts already handed out are copies and stay valid.
    texts() = Texts();
}

void installToolkitTranslations(QCoreApplication* application)
{
    // language takes the lock itself, so this must not run with it held.
    const QString chosen = language();
    if (chosen == English)
        return;
    auto* translator = new QTranslator(application);
    // Once installed, the translator lives as long as the application that owns it; one that finds
    // no file is deleted at once.
    if (translator->load(
            QStringLiteral("qtbase_") + chosen, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

// Lists the distinct place markers in ascending order, so two texts can be compared whatever their
// word order: "%2 of %1, %L1" gives 1 and 2.
QList<int> formatArguments(const QString& text)
{
    // One or two digits without a leading zero, as QString::arg reads them: "%10" is 10, and "%0"
    // is no match.
    static const QRegularExpression argument(QStringLiteral("%L?([1-9][0-9]?)"));
    QList<int> numbers;
    auto matches = argument.globalMatch(text);
    while (matches.hasNext()) {
        const int number = matches.next().captured(1).toInt();
        if (!numbers.contains(number))
            numbers << number;
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

} // namespace Localization
