#include "host/documents/saved_size.h"

#include <limits>

#include "host/documents/documents.h"

namespace tessavant::host {
namespace {

constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > kMost - a ? kMost : a + b;
}

uint64_t allowance_for(uint64_t blob_bytes) {
  return blob_bytes > kMost / SavedSize::kGrowthPerBlobByte
             ? kMost
             : blob_bytes * SavedSize::kGrowthPerBlobByte;
}

}  // namespace

uint64_t SavedSize::bound() const {
  return saturating_add(measured_, allowance_);
}

bool SavedSize::surely_fits(uint64_t blob_bytes) const {
  return saturating_add(bound(), allowance_for(blob_bytes)) <= documents::kMaxFileBytes;
}

bool SavedSize::refuses(uint64_t after) const {
  return after > documents::kMaxFileBytes && after > bound();
}

void SavedSize::grew(uint64_t blob_bytes) {
  allowance_ = saturating_add(allowance_, allowance_for(blob_bytes));
}

void SavedSize::measured(uint64_t size) {
  measured_ = size;
  allowance_ = 0;
}

uint64_t saved_size_of(const office::Document& document) {
  return office::source::of(document).size() + 1;
}

}  // namespace tessavant::host
