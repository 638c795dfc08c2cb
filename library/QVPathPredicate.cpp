#include "QVPathPredicate.h"

#include "SystemLog.h"

#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

bool isAscii(const QString& text)
{
    const char16_t* data = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (data[i] > 0x7f)
            return false;
    }
    return true;
}

char asciiLower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? char(c + (u'a' - u'A')) : char(c);
}

icu::UnicodeString aliasOf(const QString& text)
{
    // Read-only alias: QString and UnicodeString both hold UTF-16.
    return icu::UnicodeString(false, reinterpret_cast<const char16_t*>(text.utf16()), int32_t(text.size()));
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

// The longest run of plain characters that every whole-path match must
// contain, found by a conservative reading of the pattern: anything this
// reading does not fully understand gives no run, and then every path goes
// to the regular expression. Rejecting paths without the run by a plain
// substring search spares the interpreter most of its work.
QString requiredLiteral(const QString& pattern)
{
    const qsizetype n = pattern.size();
    QString best;
    QString run;
    auto endRun = [&]() {
        if (run.size() > best.size())
            best = run;
        run.clear();
    };
    int depth = 0;
    qsizetype i = 0;
    while (i < n) {
        const QChar c = pattern.at(i);
        if (c.unicode() > 0x7f)
            return QString();
        switch (c.unicode()) {
        case '\\': {
            if (i + 1 >= n)
                return QString();
            const QChar e = pattern.at(i + 1);
            if (e.unicode() > 0x7f)
                return QString();
            i += 2;
            if (e.isLetterOrNumber()) {
                // Escapes without arguments; any other may consume what follows.
                static const QString simple = QStringLiteral("dDwWsSbBhHvVRXAZzGntrfae");
                if (!simple.contains(e))
                    return QString();
                endRun();
            } else if (depth == 0) {
                run.append(e);
            }
            continue;
        }
        case '[': {
            // A set; one with nested sets is not looked into.
            qsizetype j = i + 1;
            if (j < n && pattern.at(j) == QLatin1Char('^'))
                ++j;
            if (j < n && pattern.at(j) == QLatin1Char(']'))
                ++j;
            while (j < n && pattern.at(j) != QLatin1Char(']')) {
                if (pattern.at(j) == QLatin1Char('['))
                    return QString();
                j += pattern.at(j) == QLatin1Char('\\') ? 2 : 1;
            }
            if (j >= n)
                return QString();
            i = j + 1;
            endRun();
            continue;
        }
        case '(':
            if (i + 1 < n && pattern.at(i + 1) == QLatin1Char('?')
                && !(i + 2 < n && pattern.at(i + 2) == QLatin1Char(':')))
                return QString(); // flags, look-arounds, named groups
            ++depth;
            endRun();
            break;
        case ')':
            --depth;
            endRun();
            break;
        case '|':
            if (depth == 0)
                return QString();
            break;
        case '*':
        case '?':
        case '{':
            // The quantified character is optional.
            if (!run.isEmpty())
                run.chop(1);
            endRun();
            if (c == QLatin1Char('{')) {
                while (i < n && pattern.at(i) != QLatin1Char('}'))
                    ++i;
            }
            if (i + 1 < n && (pattern.at(i + 1) == QLatin1Char('?') || pattern.at(i + 1) == QLatin1Char('+')))
                ++i;
            break;
        case '+':
            // The character is there at least once, but what follows need not adjoin it.
            endRun();
            if (i + 1 < n && (pattern.at(i + 1) == QLatin1Char('?') || pattern.at(i + 1) == QLatin1Char('+')))
                ++i;
            break;
        case '.':
        case '^':
        case '$':
        case ']':
        case '}':
            endRun();
            break;
        default:
            if (depth == 0)
                run.append(c);
            break;
        }
        ++i;
    }
    endRun();
    return best.size() >= 2 ? best : QString();
}

} // namespace

struct QVPathPredicate::Compiled {
    // Matches
    std::shared_ptr<const icu::RegexPattern> regex;
    QString literal;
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
    if (!literal.isEmpty() && !path.contains(literal))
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
    state.input.setTo(reinterpret_cast<const char16_t*>(path.utf16()), int32_t(path.size()));
    matcher->reset(state.input);
    const bool result = matcher->matches(status);
    return U_SUCCESS(status) && result;
}

bool QVPathPredicate::Compiled::contains(const QString& path) const
{
    if (asciiNeedle && isAscii(path)) {
        if (asciiLooseNeedle.empty())
            return false;
        thread_local std::string lowered;
        const char16_t* data = reinterpret_cast<const char16_t*>(path.utf16());
        lowered.resize(size_t(path.size()));
        for (qsizetype i = 0; i < path.size(); ++i)
            lowered[size_t(i)] = asciiLower(data[i]);
        return std::string_view(lowered).find(asciiLooseNeedle) != std::string_view::npos;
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
            compiled->literal = requiredLiteral(text);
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
