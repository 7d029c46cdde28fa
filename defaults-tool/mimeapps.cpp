// SPDX-License-Identifier: MIT
#include "mimeapps.h"

#include <optional>
#include <vector>

namespace quavix::defaults {
namespace {

// The key-file parser's notion of blank: what it strips around group names and keys.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimFront(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view trimBack(std::string_view s) {
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

struct Line {
    std::string_view body;  // without the line feed
    bool terminated;        // followed by a line feed
};

std::vector<Line> splitLines(std::string_view text) {
    std::vector<Line> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back({text, false});
            break;
        }
        lines.push_back({text.substr(0, end), true});
        text.remove_prefix(end + 1);
    }
    return lines;
}

enum class Kind { Other, Group, Key };

struct Classified {
    Kind kind;
    std::string_view name;  // group name or key
};

Classified classify(std::string_view body) {
    std::string_view s = trimFront(body);
    if (s.empty() || s.front() == '#') return {Kind::Other, {}};
    if (s.front() == '[') {
        std::size_t close = s.rfind(']');
        if (close == std::string_view::npos || close == 0) return {Kind::Other, {}};
        return {Kind::Group, s.substr(1, close - 1)};
    }
    std::size_t eq = s.find('=');
    if (eq == std::string_view::npos) return {Kind::Other, {}};
    return {Kind::Key, trimBack(s.substr(0, eq))};
}

bool endsInCarriageReturn(std::string_view body) { return !body.empty() && body.back() == '\r'; }

// CR LF when more of the file's lines end with it than with a bare LF.
std::string_view prevailingNewline(const std::vector<Line>& lines) {
    std::size_t crlf = 0, lf = 0;
    for (const Line& line : lines) {
        if (!line.terminated) continue;
        (endsInCarriageReturn(line.body) ? crlf : lf) += 1;
    }
    return crlf > lf ? "\r\n" : "\n";
}

} // namespace

std::string withDefaultApplication(std::string_view text, std::string_view type,
                                   std::string_view id,
                                   const std::function<bool(std::string_view key)>& sameType,
                                   WhenUnset unset) {
    std::vector<Line> lines = splitLines(text);
    const std::string_view newline = prevailingNewline(lines);
    std::vector<std::size_t> matches;
    std::optional<std::size_t> groupHeader;  // the first [Default Applications]
    std::optional<std::size_t> lastKeyInGroup;
    bool inDefaults = false;
    bool inFirstDefaults = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Classified c = classify(lines[i].body);
        if (c.kind == Kind::Group) {
            inDefaults = c.name == kDefaultsGroup;
            inFirstDefaults = inDefaults && !groupHeader;
            if (inFirstDefaults) groupHeader = i;
        } else if (c.kind == Kind::Key && inDefaults) {
            if (inFirstDefaults) lastKeyInGroup = i;
            if (sameType(c.name)) matches.push_back(i);
        }
    }

    std::string entry;
    entry.append(type).append(1, '=').append(id);

    if (matches.empty() && unset == WhenUnset::Leave) return std::string(text);

    std::string out;
    out.reserve(text.size() + entry.size() + kDefaultsGroup.size() + 12);
    auto emit = [&out](std::string_view body, bool terminated) {
        out.append(body);
        if (terminated) out.append(1, '\n');
    };

    if (!matches.empty() || groupHeader) {
        std::size_t insertAfter = lastKeyInGroup ? *lastKeyInGroup : groupHeader.value_or(0);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const Line& line = lines[i];
            if (!matches.empty() && i == matches.front()) {
                // Same line ending as the key it replaces.
                out.append(entry);
                if (endsInCarriageReturn(line.body)) out.append(1, '\r');
                if (line.terminated) out.append(1, '\n');
                continue;
            }
            bool dropped = false;
            for (std::size_t m = 1; m < matches.size(); ++m) dropped |= matches[m] == i;
            if (dropped) continue;
            if (matches.empty() && i == insertAfter) {
                if (line.terminated) {
                    emit(line.body, true);
                } else {
                    out.append(line.body).append(newline);
                }
                out.append(entry).append(newline);
                continue;
            }
            emit(line.body, line.terminated);
        }
        return out;
    }

    out.append(text);
    if (!lines.empty()) {
        if (!lines.back().terminated) out.append(newline);
        if (!trimFront(lines.back().body).empty()) out.append(newline);
    }
    out.append(1, '[').append(kDefaultsGroup).append("]").append(newline);
    out.append(entry).append(newline);
    return out;
}

std::vector<std::string> desktopListNames(std::string_view currentDesktops) {
    std::vector<std::string> names;
    for (;;) {
        std::size_t colon = currentDesktops.find(':');
        std::string name(currentDesktops.substr(0, colon));
        bool valid = !name.empty();
        for (char& c : name) {
            bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            valid = valid && (alnum || c == '-' || c == '_');
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (valid) names.push_back(name + "-mimeapps.list");
        if (colon == std::string_view::npos) return names;
        currentDesktops.remove_prefix(colon + 1);
    }
}

} // namespace quavix::defaults
