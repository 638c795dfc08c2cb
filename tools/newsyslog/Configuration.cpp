/*
 * Turns the text of a rotation configuration into Entry records, line by line. parseConfiguration
 * trims each line and skips blank and "#" lines; fields splits the rest, and parseEntry checks the
 * pieces from left to right, with parseOwnerGroup and parseNumber turning names and digits into
 * ids and values. A damaged line yields a message instead of an entry, and reading goes on, so one
 * run reports all damaged lines. Nothing is kept between calls: results go into the caller's
 * vector, messages through the caller's warn.
 */
#include "Configuration.h"
#include "MessageLanguage.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sstream>

using MessageLanguage::pick;

namespace {

const char* const blanks = " \t\r\n\v\f";

// Text of nothing but blanks gives an empty string; that is how parseConfiguration recognises an
// empty line.
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Our programs separate the fields by tabs, so a log path with spaces in it
// stays one field; other files separate them by any blanks. The log path is
// kept as it stands: trimming it would name another file.
std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> result;
    if (line.find('\t') != std::string::npos) {
        std::stringstream stream(line);
        std::string field;
        while (std::getline(stream, field, '\t')) {
            // Only the first field skips the trimming, so parseEntry can still see and refuse a
            // blank at its end. Empty pieces are dropped, so columns may be lined up with several
            // tabs: "/var/log/a b.log", two tabs and "644" make two fields.
            if (result.empty() && !field.empty()) {
                result.push_back(field);
                continue;
            }
            field = trimmed(field);
            if (!field.empty())
                result.push_back(field);
        }
    } else {
        std::stringstream stream(line);
        std::string field;
        while (stream >> field)
            result.push_back(field);
    }
    return result;
}

// Accepts a decimal number only when it fills the text: for "12k" parsing stops at the k and the
// answer is false. On failure *value keeps what it held.
bool parseNumber(const std::string& text, long long* value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtoll reports an overflow through errno but does not clear it on success, so an old error
    // would otherwise refuse a good number.
    errno = 0;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    *value = number;
    return true;
}

// Either side of the separator may be empty and then stays unset: "root:" sets only the owner,
// ":adm" only the group. Digits are taken as an id before any name is looked up. When the group is
// unknown the owner may already be stored, so the entry must be dropped, as parseEntry does.
bool parseOwnerGroup(const std::string& text, Entry* entry)
{
    const auto colon = text.find_first_of(":.");
    const std::string owner = text.substr(0, colon);
    const std::string groupName = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    long long number = 0;
    if (!owner.empty()) {
        if (parseNumber(owner, &number))
            entry->owner = uid_t(number);
        else if (const struct passwd* user = ::getpwnam(owner.c_str()))
            entry->owner = user->pw_uid;
        else
            return false;
    }
    if (!groupName.empty()) {
        if (parseNumber(groupName, &number))
            entry->group = gid_t(number);
        else if (const struct group* found = ::getgrnam(groupName.c_str()))
            entry->group = found->gr_gid;
        else
            return false;
    }
    return true;
}

// `at` points to the next unread field and moves on only once a field is accepted. Every refusal
// fills *error before it returns nothing.
std::optional<Entry> parseEntry(const std::vector<std::string>& parts, std::string* error, const Warn& warn)
{
    Entry entry;
    size_t at = 0;
    if (parts.empty()) {
        *error = pick("no log file name", "kein Name einer Protokolldatei");
        return std::nullopt;
    }
    entry.path = parts.at(at++);
    if (entry.path.empty() || entry.path.front() != '/') {
        *error = pick("log file name must be an absolute path: ",
                     "der Name der Protokolldatei muss ein absoluter Pfad sein: ")
            + entry.path;
        return std::nullopt;
    }
    // A name ending in a blank, or holding a line feed or another control
    // character, is refused: read back it would name another file.
    if (trimmed(entry.path) != entry.path || std::any_of(entry.path.begin(), entry.path.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        })) {
        *error = pick("log file name holds a control character or ends in a blank: ",
                     "der Name der Protokolldatei enthält ein Steuerzeichen oder endet mit einem Leerzeichen: ")
            + entry.path;
        return std::nullopt;
    }
    // owner:group is optional; it is told apart by its separator.
    if (at < parts.size() && parts[at].find_first_of(":.") != std::string::npos) {
        if (!parseOwnerGroup(parts[at], &entry)) {
            *error = pick("unknown owner or group: ", "unbekannter Eigentümer oder unbekannte Gruppe: ") + parts[at];
            return std::nullopt;
        }
        ++at;
    }
    // Mode, count, size and when must all follow. This check keeps the unchecked parts[at]
    // accesses below in range; only the flags need a test of their own.
    if (parts.size() < at + 4) {
        *error = pick("too few fields for ", "zu wenige Felder für ") + entry.path;
        return std::nullopt;
    }
    char* end = nullptr;
    // Read as octal: "644" becomes 0644, while "689" stops at the 8 and is refused.
    const long mode = std::strtol(parts[at].c_str(), &end, 8);
    if (*end != '\0' || mode < 0 || mode > 07777) {
        *error = pick("bad mode: ", "ungültige Zugriffsrechte: ") + parts[at];
        return std::nullopt;
    }
    entry.mode = mode_t(mode);
    ++at;
    long long number = 0;
    // The upper bound keeps the cast to int lossless and limits how many archives rotate has to
    // rename for one entry.
    if (!parseNumber(parts[at], &number) || number < 0 || number > 1000) {
        *error = pick("bad count: ", "ungültige Anzahl: ") + parts[at];
        return std::nullopt;
    }
    entry.count = int(number);
    ++at;
    // "*" leaves the size at -1, so handle rotates the log only under -F. A size of 0 is valid and
    // lets any existing regular log rotate on each run.
    if (parts[at] != "*") {
        if (!parseNumber(parts[at], &number) || number < 0) {
            *error = pick("bad size: ", "ungültige Größe: ") + parts[at];
            return std::nullopt;
        }
        entry.sizeInKilobytes = number;
    }
    ++at;
    // This is only a warning: the entry stays valid and the file still counts as undamaged.
    if (parts[at] != "*")
        warn("time-based rotation is not supported; only the size of " + entry.path + " is considered");
    ++at;
    if (at < parts.size()) {
        for (const char flag : parts[at]) {
            switch (flag) {
            case 'C':
            case 'c':
                entry.createWhenMissing = true;
                break;
            case 'J':
            case 'j':
                entry.bzip2 = true;
                break;
            case 'N':
            case 'n':
            case '-':
                break;
            default:
                // Other flags ask for things we do not do (signals, other
                // compressors); the rotation itself still happens.
                warn(std::string("flag ignored: ") + flag);
                break;
            }
        }
    }
    return entry;
}

} // namespace

// Entries from good lines are appended even when another line is damaged, so the caller must look
// at the answer before using them; main rotates nothing on false.
bool parseConfiguration(
    std::istream& in, const std::string& name, std::vector<Entry>* entries, const Warn& warn)
{
    std::string line;
    int lineNumber = 0;
    bool ok = true;
    while (std::getline(in, line)) {
        // Counted before comments and empty lines are skipped, so that messages give the line's
        // true place in the file.
        ++lineNumber;
        const std::string text = trimmed(line);
        if (text.empty() || text.front() == '#')
            continue;
        const std::vector<std::string> parts = fields(text);
        std::string error;
        if (const std::optional<Entry> entry = parseEntry(parts, &error, warn))
            entries->push_back(*entry);
        else {
            warn(name + ":" + std::to_string(lineNumber) + ": " + error);
            ok = false;
        }
    }
    return ok;
}
