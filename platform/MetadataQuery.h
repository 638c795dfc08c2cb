#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The desktop's metadata index. This platform has none, so every query is
// answered as one that cannot be run.
namespace MetadataQuery {

// The paths the query finds within the scopes, in result order; nullopt
// when the query cannot be run.
std::optional<QStringList> run(const QString& query, const QStringList& scopes);

} // namespace MetadataQuery
