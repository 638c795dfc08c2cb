#include "QVPathPredicate.h"

struct QVPathPredicate::Compiled { };

QVPathPredicate::QVPathPredicate(Kind kind, const QString& text)
    : m_kind(kind)
    , m_text(text)
{
}

QVPathPredicate QVPathPredicate::matches(const QString& regularExpression)
{
    return QVPathPredicate(Kind::Matches, regularExpression);
}

QVPathPredicate QVPathPredicate::contains(const QString& text)
{
    return QVPathPredicate(Kind::Contains, text);
}

QString QVPathPredicate::format() const
{
    return (m_kind == Kind::Matches ? QStringLiteral("SELF MATCHES \"%1\"") : QStringLiteral("SELF contains[cd] \"%1\""))
        .arg(m_text);
}

bool QVPathPredicate::isValid() const { return true; }
bool QVPathPredicate::evaluate(const QString&) const { return false; }
