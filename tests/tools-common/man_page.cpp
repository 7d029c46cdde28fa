// SPDX-License-Identifier: MIT
#include "tests/tools-common/man_page.h"

#include <algorithm>
#include <sstream>

namespace quavix::cli::testing {
namespace {

// A tag line of roff as text: fonts dropped, "\-" a dash, the macro and its quotes gone.
std::string plain(std::string_view line) {
  // A macro line keeps only what follows its first blank, so ".SH OPTIONS" becomes "OPTIONS"; a
  // macro with no argument leaves nothing.
  if (line.starts_with('.')) {
    const size_t space = line.find(' ');
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  }
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    // A backslash that ends the line has no partner and is copied as it stands; the test also
    // keeps the look-ahead within the line.
    if (line[i] == '\\' && i + 1 < line.size()) {
      if (line[i + 1] == 'f' && i + 2 < line.size()) {
        i += 2;  // \fB, \fI, \fR, \fP
      } else {
        out += line[i + 1];  // \- and the like
        ++i;
      }
    } else if (line[i] != '"') {
      out += line[i];
    }
  }
  return out;
}

// Splits at blanks and drops trailing commas, so "-o, --output" gives "-o" and "--output". A word
// made of commas alone, as a quoted ", " leaves behind, disappears.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) {
    while (!w.empty() && w.back() == ',') w.pop_back();
    if (!w.empty()) out.push_back(w);
  }
  return out;
}

// "-o, --output FILE" -> {'o', "output", "FILE"}; "--x=N" is read as "--x N".
DocumentedOption read_tag(const std::string& tag) {
  DocumentedOption option;
  std::string text = tag;
  std::replace(text.begin(), text.end(), '=', ' ');
  for (const std::string& w : words(text)) {
    // Other words count as part of the value only once an option name has been seen, and several
    // are joined with single blanks.
    if (w.starts_with("--")) option.long_name = w.substr(2);
    else if (w.size() == 2 && w[0] == '-') option.short_name = w[1];
    else if (!option.long_name.empty() || option.short_name) option.value_name += (option.value_name.empty() ? "" : " ") + w;
  }
  return option;
}

}  // namespace

std::vector<DocumentedOption> man_page_options(std::string_view roff) {
  std::vector<DocumentedOption> out;
  std::istringstream in{std::string(roff)};
  // tag_next carries over from a ".TP" line to the one after it, which holds the tag; the
  // description lines that follow find it false and are passed over.
  bool in_options = false, tag_next = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(".SH")) {
      in_options = plain(line) == "OPTIONS";
      continue;
    }
    if (!in_options) continue;
    if (line.starts_with(".TP")) {
      tag_next = true;
    } else if (tag_next) {
      tag_next = false;
      DocumentedOption option = read_tag(plain(line));
      if (!option.long_name.empty()) out.push_back(std::move(option));
    }
  }
  // The defaulted comparison orders by short name, then long name, then value name.
  // compare_with_man_page needs this order for its binary searches.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<DocumentedOption> table_options(std::span<const OptionGroup> table) {
  std::vector<DocumentedOption> out;
  for (const OptionGroup& group : table)
    for (const Option& option : group.options)
      out.push_back({option.short_name, std::string(option.long_name), std::string(option.value_name)});
  std::sort(out.begin(), out.end());
  return out;
}

// Whole entries are compared, so an option whose short name or value name differs is reported
// twice, once from each side.
std::string compare_with_man_page(std::span<const OptionGroup> table, std::string_view roff) {
  const auto describe = [](const DocumentedOption& o) {
    std::string text = o.short_name ? std::string("-") + o.short_name + ", " : "";
    return text + "--" + o.long_name + (o.value_name.empty() ? "" : " " + o.value_name);
  };
  const std::vector<DocumentedOption> in_table = table_options(table), in_page = man_page_options(roff);
  std::string report;
  for (const auto& o : in_table)
    if (!std::binary_search(in_page.begin(), in_page.end(), o)) report += "only in --help: " + describe(o) + "\n";
  for (const auto& o : in_page)
    if (!std::binary_search(in_table.begin(), in_table.end(), o)) report += "only in the man page: " + describe(o) + "\n";
  return report;
}

}  // namespace quavix::cli::testing
