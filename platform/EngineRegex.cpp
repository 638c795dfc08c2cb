/*
 * Wraps a POSIX regex_t: the constructor compiles the pattern once and matches runs it on each
 * path.
 */
#include "EngineRegex.h"

#include <QFile>

EngineRegex::EngineRegex(const QString& pattern)
    : m_pattern(pattern)
{
    const QByteArray encoded = QFile::encodeName(pattern);
    m_endsWithSlash = encoded.endsWith('/');
    m_valid = regcomp(&m_regex, encoded.constData(), REG_EXTENDED | REG_NOSUB) == 0;
}

EngineRegex::~EngineRegex()
{
    // Only a successful regcomp leaves something to free.
    if (m_valid)
        regfree(&m_regex);
}

bool EngineRegex::matches(const QByteArray& path) const
{
    if (!m_valid)
        return false;
    if (m_endsWithSlash) {
        // The pattern "sub/" finds "a/sub" only because it is tested against "a/sub/".
        const QByteArray withSlash = path + '/';
        return regexec(&m_regex, withSlash.constData(), 0, nullptr, 0) == 0;
    }
    return regexec(&m_regex, path.constData(), 0, nullptr, 0) == 0;
}
