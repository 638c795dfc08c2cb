#pragma once

#include <QString>

#include <memory>

// A test on a full path, as the file counter applies the user's exclusions:
// either a whole-path regular-expression match ("SELF MATCHES %@", ICU
// syntax) or a case- and diacritic-insensitive substring test
// ("SELF contains[cd] %@"). Copies share their compiled form; evaluate may be
// called from several threads at once.
class QVPathPredicate {
public:
    enum class Kind { Matches, Contains };

    static QVPathPredicate matches(const QString& regularExpression);
    static QVPathPredicate contains(const QString& text);

    Kind kind() const { return m_kind; }
    QString text() const { return m_text; }
    // The predicate in the platform's format language, for logs and tests.
    QString format() const;
    // A regular expression that does not compile matches nothing.
    bool isValid() const;

    bool evaluate(const QString& path) const;

    bool operator==(const QVPathPredicate& other) const
    {
        return m_kind == other.m_kind && m_text == other.m_text;
    }

private:
    struct Compiled;
    QVPathPredicate(Kind kind, const QString& text);

    Kind m_kind;
    QString m_text;
    std::shared_ptr<const Compiled> m_compiled;
};
