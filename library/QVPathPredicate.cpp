#include "QVPathPredicate.h"

#include "SystemLog.h"

#include <QStringList>

#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

char asciiLower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? char(c + (u'a' - u'A')) : char(c);
}

// Looks for a lower-case ASCII needle in the path, ignoring ASCII case:
// 1 found, 0 not there, -1 when a non-ASCII character was met first (the
// path then needs its loose form). A find is exact even when non-ASCII text
// follows, since loosening never changes ASCII letters.
int asciiFind(const QString& path, const std::string& needle)
{
    const char16_t* h = reinterpret_cast<const char16_t*>(path.constData());
    const qsizetype n = path.size();
    const qsizetype m = qsizetype(needle.size());
    const char first = needle[0];
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = h[i];
        if (c > 0x7f)
            return -1;
        if (asciiLower(c) != first || i + m > n)
            continue;
        qsizetype k = 1;
        for (; k < m; ++k) {
            const char16_t d = h[i + k];
            if (d > 0x7f)
                return -1;
            if (asciiLower(d) != needle[size_t(k)])
                break;
        }
        if (k == m)
            return 1;
    }
    return 0;
}

icu::UnicodeString aliasOf(const QString& text)
{
    // Read-only alias: QString and UnicodeString both hold UTF-16.
    return icu::UnicodeString(
        false, reinterpret_cast<const char16_t*>(text.constData()), int32_t(text.size()));
}

// Canonical caseless form without diacritics: decompose, fold case,
// decompose again (folding can compose), then drop every combining mark.
icu::UnicodeString looseForm(const icu::UnicodeString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status))
        return text;
    icu::UnicodeString folded = nfd->normalize(text, status);
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    folded = nfd->normalize(folded, status);
    if (U_FAILURE(status))
        return text;
    icu::UnicodeString result;
    result.getBuffer(folded.length());
    result.releaseBuffer(0);
    for (int32_t i = 0; i < folded.length();) {
        const UChar32 c = folded.char32At(i);
        if (!(U_GET_GC_MASK(c) & U_GC_M_MASK))
            result.append(c);
        i += U16_LENGTH(c);
    }
    return result;
}

// Texts of which every whole-path match must contain at least one, found by
// a conservative reading of the pattern: runs of plain characters, widened
// by groups of plain alternatives ("\.(iso|dmg)" gives ".iso" and ".dmg").
// Whatever this reading does not fully understand ends a run or, where it
// could change the meaning of the rest, gives no texts at all, and then every
// path goes to the regular expression. Rejecting the paths that hold none of
// the texts by a plain substring search spares the interpreter most of its
// work.
class LiteralReader {
public:
    explicit LiteralReader(const QString& pattern)
        : p(pattern)
        , n(pattern.size())
    {
    }

    QStringList read()
    {
        while (i < n) {
            if (!step())
                return {};
        }
        endRun();
        return bestScore >= 2 ? best : QStringList();
    }

private:
    static constexpr qsizetype maxAlternatives = 16;

    static bool isMeta(QChar c) { return QStringView(u"\\[](){}.*+?^$|").contains(c); }

    bool isQuantifier(qsizetype at) const { return at < n && QStringView(u"*?+{").contains(p.at(at)); }

    // Consumes the quantifier at i with its interval and lazy or possessive mark.
    void skipQuantifier()
    {
        if (p.at(i) == QLatin1Char('{')) {
            while (i < n && p.at(i) != QLatin1Char('}'))
                ++i;
        }
        ++i;
        if (i < n && (p.at(i) == QLatin1Char('?') || p.at(i) == QLatin1Char('+')))
            ++i;
    }

    void endRun()
    {
        qsizetype score = run.isEmpty() ? 0 : run.first().size();
        for (const QString& text : std::as_const(run))
            score = std::min(score, text.size());
        if (score > bestScore) {
            bestScore = score;
            best = run;
        }
        run = QStringList { QString() };
    }

    void append(const QStringList& alternatives)
    {
        if (run.size() * alternatives.size() > maxAlternatives)
            endRun();
        if (run.size() * alternatives.size() > maxAlternatives)
            return;
        QStringList product;
        for (const QString& head : std::as_const(run)) {
            for (const QString& tail : alternatives)
                product << head + tail;
        }
        run = product;
    }

    // A plain character, alone or quantified.
    void literal(QChar c)
    {
        if (isQuantifier(i)) {
            const bool required = p.at(i) == QLatin1Char('+');
            if (required)
                append({ QString(c) });
            endRun();
            skipQuantifier();
            return;
        }
        append({ QString(c) });
    }

    // Skips a set starting at i; sets within sets are not looked into.
    bool skipSet()
    {
        qsizetype j = i + 1;
        if (j < n && p.at(j) == QLatin1Char('^'))
            ++j;
        if (j < n && p.at(j) == QLatin1Char(']'))
            ++j;
        while (j < n && p.at(j) != QLatin1Char(']')) {
            if (p.at(j) == QLatin1Char('['))
                return false;
            j += p.at(j) == QLatin1Char('\\') ? 2 : 1;
        }
        if (j >= n)
            return false;
        i = j + 1;
        return true;
    }

    // A group starting at i: its alternatives when all are plain text.
    bool group(std::optional<QStringList>* alternatives)
    {
        if (i + 1 < n && p.at(i + 1) == QLatin1Char('?')) {
            if (!(i + 2 < n && p.at(i + 2) == QLatin1Char(':')))
                return false; // flags, look-arounds, named groups
            i += 3;
        } else {
            ++i;
        }
        QStringList found { QString() };
        bool plain = true;
        int depth = 0;
        while (i < n) {
            const QChar c = p.at(i);
            if (c == QLatin1Char('\\')) {
                if (i + 1 >= n)
                    return false;
                const QChar e = p.at(i + 1);
                if (e.unicode() > 0x7f || e.isLetterOrNumber())
                    plain = false;
                else
                    found.last().append(e);
                i += 2;
                continue;
            }
            if (c == QLatin1Char('[')) {
                plain = false;
                if (!skipSet())
                    return false;
                continue;
            }
            if (c == QLatin1Char('(')) {
                if (i + 1 < n && p.at(i + 1) == QLatin1Char('?')
                    && !(i + 2 < n && p.at(i + 2) == QLatin1Char(':')))
                    return false;
                plain = false;
                ++depth;
            } else if (c == QLatin1Char(')')) {
                if (depth == 0) {
                    ++i;
                    if (plain)
                        *alternatives = found;
                    return true;
                }
                --depth;
            } else if (c == QLatin1Char('|') && depth == 0) {
                found << QString();
            } else if (isMeta(c) || c.unicode() > 0x7f) {
                plain = false;
            } else {
                found.last().append(c);
            }
            ++i;
        }
        return false;
    }

    // Reads one item at i; answers false when the pattern is beyond this reading.
    bool step()
    {
        const QChar c = p.at(i);
        if (c.unicode() > 0x7f) {
            endRun();
            ++i;
            return true;
        }
        switch (c.unicode()) {
        case '\\': {
            if (i + 1 >= n)
                return false;
            const QChar e = p.at(i + 1);
            i += 2;
            if (e.unicode() > 0x7f) {
                endRun();
            } else if (e.isLetterOrNumber()) {
                // Escapes without arguments; any other may consume what follows.
                if (!QStringView(u"dDwWsSbBhHvVRXAZzGntrfae").contains(e))
                    return false;
                endRun();
            } else {
                literal(e);
            }
            return true;
        }
        case '[':
            endRun();
            return skipSet();
        case '(': {
            std::optional<QStringList> alternatives;
            if (!group(&alternatives))
                return false;
            if (isQuantifier(i)) {
                const bool required = p.at(i) == QLatin1Char('+');
                if (required && alternatives)
                    append(*alternatives);
                endRun();
                skipQuantifier();
            } else if (alternatives) {
                append(*alternatives);
            } else {
                endRun();
            }
            return true;
        }
        case ')':
        case '|':
            return false;
        case '*':
        case '?':
        case '+':
        case '{':
            endRun();
            skipQuantifier();
            return true;
        case '.':
        case '^':
        case '$':
        case ']':
        case '}':
            endRun();
            ++i;
            return true;
        default:
            ++i;
            literal(c);
            return true;
        }
    }

    const QString& p;
    const qsizetype n;
    qsizetype i = 0;
    QStringList run { QString() };
    QStringList best;
    qsizetype bestScore = 0;
};

} // namespace

struct QVPathPredicate::Compiled {
    // Matches
    std::shared_ptr<const icu::RegexPattern> regex;
    QStringList literals; // a match contains one of them
    // Contains, in loose form; the ASCII copy serves ASCII paths, whose
    // loose form is their lower-case form.
    icu::UnicodeString looseNeedle;
    bool asciiNeedle = false;
    std::string asciiLooseNeedle;

    bool matches(const QString& path) const;
    bool contains(const QString& path) const;
};

bool QVPathPredicate::Compiled::matches(const QString& path) const
{
    if (!regex)
        return false;
    if (!literals.isEmpty() && std::none_of(literals.cbegin(), literals.cend(), [&](const QString& text) {
            return path.contains(text);
        }))
        return false;

    // Matchers are not shareable between threads but are costly to make, so
    // each thread keeps one per pattern it has used; the entry holds the
    // pattern so that it outlives its matcher.
    struct Cached {
        std::shared_ptr<const icu::RegexPattern> pattern;
        std::unique_ptr<icu::RegexMatcher> matcher;
    };
    struct ThreadState {
        icu::UnicodeString input; // the matcher refers to it; destroyed last
        std::vector<Cached> cache;
    };
    thread_local ThreadState state;

    icu::RegexMatcher* matcher = nullptr;
    for (const Cached& entry : state.cache) {
        if (entry.pattern == regex) {
            matcher = entry.matcher.get();
            break;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    if (!matcher) {
        std::unique_ptr<icu::RegexMatcher> made(regex->matcher(status));
        if (U_FAILURE(status) || !made)
            return false;
        if (state.cache.size() >= 32)
            state.cache.erase(state.cache.begin());
        state.cache.push_back({ regex, std::move(made) });
        matcher = state.cache.back().matcher.get();
    }
    state.input.setTo(reinterpret_cast<const char16_t*>(path.constData()), int32_t(path.size()));
    matcher->reset(state.input);
    const bool result = matcher->matches(status);
    return U_SUCCESS(status) && result;
}

bool QVPathPredicate::Compiled::contains(const QString& path) const
{
    if (asciiNeedle) {
        if (asciiLooseNeedle.empty())
            return false;
        const int found = asciiFind(path, asciiLooseNeedle);
        if (found >= 0)
            return found == 1;
    }
    if (looseNeedle.isEmpty())
        return false;
    return looseForm(aliasOf(path)).indexOf(looseNeedle) >= 0;
}

QVPathPredicate::QVPathPredicate(Kind kind, const QString& text)
    : m_kind(kind)
    , m_text(text)
{
    auto compiled = std::make_shared<Compiled>();
    if (kind == Kind::Matches) {
        UParseError where {};
        UErrorCode status = U_ZERO_ERROR;
        std::shared_ptr<const icu::RegexPattern> regex(
            icu::RegexPattern::compile(aliasOf(text), 0, where, status));
        if (U_FAILURE(status)) {
            SystemLog::write(QStringLiteral("ignoring exclusion \"%1\": not a valid regular expression (%2)")
                                 .arg(text, QString::fromLatin1(u_errorName(status))));
        } else {
            compiled->regex = std::move(regex);
            compiled->literals = LiteralReader(text).read();
        }
    } else {
        compiled->looseNeedle = looseForm(aliasOf(text));
        compiled->asciiNeedle = true;
        for (int32_t i = 0; i < compiled->looseNeedle.length() && compiled->asciiNeedle; ++i) {
            const char16_t c = compiled->looseNeedle.charAt(i);
            compiled->asciiNeedle = c <= 0x7f;
            compiled->asciiLooseNeedle.push_back(char(c));
        }
    }
    m_compiled = std::move(compiled);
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
    return (m_kind == Kind::Matches ? QStringLiteral("SELF MATCHES \"%1\"")
                                    : QStringLiteral("SELF contains[cd] \"%1\""))
        .arg(m_text);
}

bool QVPathPredicate::isValid() const
{
    return m_kind == Kind::Contains || m_compiled->regex != nullptr;
}

bool QVPathPredicate::evaluate(const QString& path) const
{
    return m_kind == Kind::Matches ? m_compiled->matches(path) : m_compiled->contains(path);
}
