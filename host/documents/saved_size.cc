#include "host/documents/saved_size.h"

#include <algorithm>
#include <limits>

#include "host/documents/documents.h"

namespace tessavant::host {
namespace {

constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > kMost - a ? kMost : a + b;
}

uint64_t times(uint64_t n, uint64_t factor) {
  return n > kMost / factor ? kMost : n * factor;
}

// Source bytes per blob byte at most, and per line feed of a text document or deck.
constexpr uint64_t kPerTextByte = 6;
constexpr uint64_t kPerLineFeed = 40;
constexpr uint64_t kPerWorkbookByte = 24;

}  // namespace

uint64_t allowance_for(office::Kind kind, std::string_view blob) {
  if (kind == office::Kind::Sheet) return times(blob.size(), kPerWorkbookByte);
  const auto line_feeds = static_cast<uint64_t>(std::count(blob.begin(), blob.end(), '\n'));
  return saturating_add(times(blob.size(), kPerTextByte), times(line_feeds, kPerLineFeed));
}

uint64_t SavedSize::bound() const {
  return saturating_add(measured_, allowance_);
}

bool SavedSize::surely_fits(uint64_t allowance) const {
  return saturating_add(bound(), allowance) <= documents::kMaxFileBytes;
}

bool SavedSize::refuses(uint64_t after) const {
  return after > documents::kMaxFileBytes && after > bound();
}

void SavedSize::grew(uint64_t allowance) {
  allowance_ = saturating_add(allowance_, allowance);
}

void SavedSize::measured(uint64_t size) {
  measured_ = size;
  allowance_ = 0;
}

uint64_t saved_size_of(const office::Document& document) {
  return office::source::of(document).size() + 1;
}

}  // namespace tessavant::host
