#pragma once

#include <QByteArray>
#include <QString>

#include <regex.h>

// A regular expression in the engine's own syntax and with its own rule for
// exclusions: POSIX extended, matched anywhere in the path's bytes, and a
// pattern that ends in "/" is matched against the path with a "/" appended
// (so "--exclude-dir=sub/" keeps out a folder named "sub"). One object is
// not to be shared between threads: matching locks the compiled pattern.
class EngineRegex {
public:
    explicit EngineRegex(const QString& pattern);
    ~EngineRegex();
    EngineRegex(const EngineRegex&) = delete;
    EngineRegex& operator=(const EngineRegex&) = delete;

    bool isValid() const { return m_valid; }
    QString pattern() const { return m_pattern; }
    // `path` in its file-system encoding. An invalid pattern matches nothing.
    bool matches(const QByteArray& path) const;

private:
    QString m_pattern;
    regex_t m_regex {};
    bool m_valid = false;
    bool m_endsWithSlash = false;
};
