#pragma once

// The configuration our newsyslog reads: one entry a line, "#" comments.

#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct Entry {
    std::string path;
    std::optional<uid_t> owner;
    std::optional<gid_t> group;
    mode_t mode = 0644;
    int count = 0;
    long long sizeInKilobytes = -1; // -1: size plays no part
    bool createWhenMissing = false;
    bool bzip2 = false;
};

using Warn = std::function<void(const std::string&)>;

// Reads every entry of the configuration `name` from `in`. Answers false, with
// a message through `warn` for each, when a line is damaged.
bool parseConfiguration(
    std::istream& in, const std::string& name, std::vector<Entry>* entries, const Warn& warn);
