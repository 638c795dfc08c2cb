#pragma once

#include <QHash>
#include <QString>

// Localised texts looked up by key at the moment of use. The texts come from
// "Localizable.strings" files ("KEY" = "text";) in the resource folder
// ":/en.lproj/" and, when set, a folder on disk that overrides them.
// A key without a text shows the key itself.
namespace Localization {

QString text(const QString& key);
void setResourceFolder(const QString& folder);

// Parses the text of a strings file; exposed for tests.
QHash<QString, QString> parseStrings(const QString& text);

} // namespace Localization
