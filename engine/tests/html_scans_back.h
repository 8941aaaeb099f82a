// A check shared by the tests of balanced element content.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/html_scanner.h"

namespace tessavant::engine::html::html_testing {

// Whether `content`, written inside element `name` as the deck writer does, scans back as exactly
// itself with the end tag where the writer put it.
inline ::testing::AssertionResult scans_back(std::string_view name, std::string_view content) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string text = open + std::string(content) + "</" + std::string(name) + ">";
  Scanner s(text);
  s.pos = open.size();
  auto range = s.content(name, 0);
  if (!range.ok()) return ::testing::AssertionFailure() << to_string(range.error());
  if (*range != Range{open.size(), open.size() + content.size()} || s.pos != text.size()) {
    return ::testing::AssertionFailure()
           << "content ends at " << range->end << ", scan at " << s.pos << " of " << text.size();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tessavant::engine::html::html_testing
