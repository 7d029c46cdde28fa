// SPDX-License-Identifier: MIT
//
// The options a man page documents, read from its roff source, for the tests that hold each
// program's option table (and so its --help) and its man page to each other.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/common/option_table.h"

namespace quavix::cli::testing {

struct DocumentedOption {
  char short_name = 0;
  std::string long_name;
  std::string value_name;  // as the page writes it ("FILE", "wav|flac|raw"); empty for a flag
  auto operator<=>(const DocumentedOption&) const = default;
};

// Every ".TP" entry of the OPTIONS section whose tag names a long option ("--name").
std::vector<DocumentedOption> man_page_options(std::string_view roff);

// The table's options in the same form, sorted like man_page_options' result is after sorting.
std::vector<DocumentedOption> table_options(std::span<const OptionGroup> table);

// One line per option that the table and the page do not agree on; empty when they agree.
std::string compare_with_man_page(std::span<const OptionGroup> table, std::string_view roff);

}  // namespace quavix::cli::testing
