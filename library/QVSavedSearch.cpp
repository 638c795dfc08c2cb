/*
 * Extracts a query and its search scopes from a property list, held in a file or in memory. Both
 * public readers hand the parsed contents to fromContents, which insists on a dictionary and tries
 * two layouts in turn. The helpers answer nullopt for what a layout lacks, and that drives the
 * fallback.
 */
#include "QVSavedSearch.h"

#include "PropertyList.h"

#include <QVariant>
#include <QVariantMap>

namespace {

// A query is usable only when it says something.
std::optional<QString> queryIn(const QVariantMap& dictionary)
{
    const QVariant value = dictionary.value(QStringLiteral("RawQuery"));
    // A missing key gives an invalid variant, which fails the type test as a number would.
    // Trimming serves the test alone: the query is returned with its blanks.
    if (value.typeId() != QMetaType::QString || value.toString().trimmed().isEmpty())
        return std::nullopt;
    return value.toString();
}

// Scopes are a list of strings; older files may hold a single path.
std::optional<QStringList> scopesIn(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString)
        return QStringList { value.toString() };
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList scopes;
    for (const QVariant& scope : value.toList()) {
        // Unusable entries are dropped one by one, so a list of "" and 5 gives an empty list,
        // which still counts as scopes.
        if (scope.typeId() == QMetaType::QString && !scope.toString().isEmpty())
            scopes << scope.toString();
    }
    return scopes;
}

} // namespace

std::optional<QVSavedSearch> QVSavedSearch::read(const QString& path)
{
    QVariant contents;
    if (!PropertyList::read(path, &contents, nullptr, InputFile::savedSearchLimit))
        return std::nullopt;
    return fromContents(contents);
}

std::optional<QVSavedSearch> QVSavedSearch::fromData(const QByteArray& data)
{
    QVariant contents;
    if (!PropertyList::fromData(data, &contents))
        return std::nullopt;
    return fromContents(contents);
}

std::optional<QVSavedSearch> QVSavedSearch::fromContents(const QVariant& contents)
{
    if (contents.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap top = contents.toMap();

    const QVariantMap raw = top.value(QStringLiteral("RawQueryDict")).toMap();
    std::optional<QString> query = queryIn(raw);
    std::optional<QStringList> scopes = scopesIn(raw.value(QStringLiteral("SearchScopes")));
    // A layout counts only as a whole: a nested query without nested scopes is replaced too, so
    // the two never come from different layouts.
    if (!query || !scopes) {
        query = queryIn(top);
        const QVariantMap criteria = top.value(QStringLiteral("SearchCriteria")).toMap();
        scopes = scopesIn(criteria.value(QStringLiteral("CurrentFolderPath")));
    }
    if (!query || !scopes)
        return std::nullopt;
    return QVSavedSearch { *query, *scopes };
}
