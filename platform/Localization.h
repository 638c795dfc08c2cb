#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

class QCoreApplication;

// Localised texts looked up by key at the moment of use. The texts come from
// "Localizable.strings" files ("KEY" = "text";), one folder per language
// ("en.lproj", "de.lproj", ...), in the resource folder ":/" and, when set, a
// folder on disk whose texts come before the built-in ones.
//
// The language is chosen as desktop programs choose it: the first entry of
// LANGUAGE (a colon-separated list) that we have texts for, otherwise the
// first of LC_ALL, LC_MESSAGES and LANG that is set; "C" and "POSIX" mean
// English. A key the chosen language lacks shows its English text; a key
// without any text shows the key itself.
//
// Formats take positional arguments (%1, %2, ... in whatever order the
// language needs them; %L1 for a number written the locale's way), filled
// with QString::arg after lookup.
namespace Localization {

QString text(const QString& key);

// The text for a count: the chosen language's plural form of `key`, still to
// be filled with the count. A form is written as its own key, the key
// followed by the form's name in brackets ("KEY[one]"); the key itself holds
// the general form ("other"), so a language with fewer forms needs only it.
QString plural(const QString& key, qint64 count);

// The plural form ("one" or "other") that `count` takes in `language`.
QString pluralForm(const QString& language, qint64 count);

// The chosen language ("en", "de", ...).
QString language();

// The languages that have texts, English always among them.
QStringList availableLanguages();

// Chooses among `available` from the environment `variable` answers
// (the name of a variable to its value); exposed for tests.
QString chooseLanguage(const std::function<QString(const char*)>& variable, const QStringList& available);

// The folder on disk whose texts come first; empty for the built-in texts
// only. Also reads the environment's language again.
void setResourceFolder(const QString& folder);

// Loads the toolkit's own texts (standard buttons, file dialogs) in the chosen
// language, where the system has them.
void installToolkitTranslations(QCoreApplication* application);

// Parses the text of a strings file; exposed for tests.
QHash<QString, QString> parseStrings(const QString& text);

// The format arguments a text takes, by number (%L1 counts as %1).
QList<int> formatArguments(const QString& text);

} // namespace Localization
