#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// The query of a saved search file (a property-list dictionary whose name
// ends in "savedSearch") and the folders or scope names it searches.
class QVSavedSearch {
public:
    // Reads "RawQuery" and "SearchScopes" from "RawQueryDict"; when either is
    // missing, the top-level "RawQuery" and the "CurrentFolderPath" of
    // "SearchCriteria". Answers nullopt when the file is not a property-list
    // dictionary or no layout gives both a query and scopes.
    static std::optional<QVSavedSearch> read(const QString& path);
    // The same for the bytes of such a file.
    static std::optional<QVSavedSearch> fromData(const QByteArray& data);

    QString query;
    QStringList scopes;

private:
    static std::optional<QVSavedSearch> fromContents(const QVariant& contents);
};
