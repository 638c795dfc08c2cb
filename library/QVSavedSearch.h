#pragma once

#include <QString>
#include <QStringList>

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

    QString query;
    QStringList scopes;
};
