// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

// For the small tools that link no toolkit (newsyslog, gfslogger): whether
// their messages for people are to be German, chosen as the programs with a
// window choose their language: the first entry of LANGUAGE that is English
// or German, then the first of LC_ALL, LC_MESSAGES and LANG that is set ("C"
// and "POSIX" are English). The texts themselves are compiled into each
// tool, so a language only ever picks one of two fixed tables.
namespace MessageLanguage {

// "de_DE.UTF-8@euro" → "de"; "C", "POSIX" → "en"; "" when nothing is named.
inline std::string languageOf(const char* entry)
{
    std::string name = entry ? entry : "";
    name = name.substr(0, name.find_first_of(".@"));
    if (name == "C" || name == "POSIX")
        return "en";
    return name.substr(0, name.find('_'));
}

inline bool german(const char* (*variable)(const char*) = [](const char* name) -> const char* {
    return std::getenv(name);
})
{
    const char* preferred = variable("LANGUAGE");
    for (std::string list = preferred ? preferred : ""; !list.empty();) {
        const std::size_t colon = list.find(':');
        const std::string language = languageOf(list.substr(0, colon).c_str());
        if (language == "de" || language == "en")
            return language == "de";
        list = colon == std::string::npos ? std::string() : list.substr(colon + 1);
    }
    for (const char* name : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        const char* value = variable(name);
        if (value && *value)
            return languageOf(value) == "de";
    }
    return false;
}

// The text for the language the environment names now.
inline const char* pick(const char* english, const char* german)
{
    return MessageLanguage::german() ? german : english;
}

} // namespace MessageLanguage
