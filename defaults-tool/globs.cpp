// SPDX-License-Identifier: MIT
#include "globs.h"

#include <fnmatch.h>
#include <set>

namespace quavix::defaults {
namespace {

constexpr std::string_view kNoGlobs = "__NOGLOBS__";

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool isLiteral(std::string_view pattern) {
    return pattern.find_first_of("*?[") == std::string_view::npos;
}

bool matches(const GlobRule& rule, std::string_view name) {
    std::string pattern = rule.caseSensitive ? rule.pattern : asciiLower(rule.pattern);
    std::string subject = rule.caseSensitive ? std::string(name) : asciiLower(name);
    if (isLiteral(pattern)) return pattern == subject;
    return ::fnmatch(pattern.c_str(), subject.c_str(), 0) == 0;
}

std::vector<std::string_view> splitColons(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        std::size_t colon = line.find(':');
        fields.push_back(line.substr(0, colon));
        if (colon == std::string_view::npos) return fields;
        line.remove_prefix(colon + 1);
    }
}

std::optional<int> parseWeight(std::string_view s) {
    if (s.empty() || s.size() > 3) return std::nullopt;
    int value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool hasFlag(std::string_view flags, std::string_view flag) {
    for (;;) {
        std::size_t comma = flags.find(',');
        if (flags.substr(0, comma) == flag) return true;
        if (comma == std::string_view::npos) return false;
        flags.remove_prefix(comma + 1);
    }
}

} // namespace

std::vector<GlobRule> parseGlobs2(std::string_view text) {
    std::vector<GlobRule> rules;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        std::vector<std::string_view> fields = splitColons(line);
        if (fields.size() < 3 || fields[1].empty() || fields[2].empty()) continue;
        std::optional<int> weight = parseWeight(fields[0]);
        if (!weight) continue;
        GlobRule rule;
        rule.weight = *weight;
        rule.type = std::string(fields[1]);
        rule.pattern = std::string(fields[2]);
        rule.caseSensitive = fields.size() > 3 && hasFlag(fields[3], "cs");
        rules.push_back(std::move(rule));
    }
    return rules;
}

std::vector<GlobRule> mergeGlobs(const std::vector<std::vector<GlobRule>>& byDirectory) {
    std::vector<GlobRule> merged;
    std::set<std::string> dropped;  // types a more important directory marked __NOGLOBS__
    for (const std::vector<GlobRule>& rules : byDirectory) {
        std::set<std::string> droppedHere;
        for (const GlobRule& rule : rules) {
            if (rule.pattern == kNoGlobs) {
                droppedHere.insert(rule.type);
            } else if (!dropped.count(rule.type)) {
                merged.push_back(rule);
            }
        }
        dropped.insert(droppedHere.begin(), droppedHere.end());
    }
    return merged;
}

std::optional<std::string> typeByGlobs(const std::vector<GlobRule>& rules, std::string_view name) {
    // Literal names first: any of them decides before the patterns are looked at.
    for (bool literals : {true, false}) {
        const GlobRule* best = nullptr;
        std::set<std::string> bestTypes;
        for (const GlobRule& rule : rules) {
            if (rule.pattern == kNoGlobs || isLiteral(rule.pattern) != literals) continue;
            if (!matches(rule, name)) continue;
            bool better = !best || rule.weight > best->weight ||
                          (rule.weight == best->weight && rule.pattern.size() > best->pattern.size());
            bool equal = best && rule.weight == best->weight &&
                         rule.pattern.size() == best->pattern.size();
            if (better) {
                best = &rule;
                bestTypes = {rule.type};
            } else if (equal) {
                bestTypes.insert(rule.type);
            }
        }
        if (!best) continue;
        if (bestTypes.size() != 1) return std::nullopt;
        return best->type;
    }
    return std::nullopt;
}

} // namespace quavix::defaults
