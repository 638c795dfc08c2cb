/*
 * Answers every query with nullopt, since there is no index to ask.
 */
#include "MetadataQuery.h"

namespace MetadataQuery {

std::optional<QStringList> run(const QString& query, const QStringList& scopes)
{
    Q_UNUSED(query);
    Q_UNUSED(scopes);
    return std::nullopt;
}

} // namespace MetadataQuery
