// SavedSize: how large an open document's file would be, kept as an upper bound, so that no change
// makes the document larger than the open request reads (kMaxFileBytes) without the document being
// written out for every change.
//
//   if (!open.saved_size.surely_fits(blob.size())) {       // near the bound: measure a trial
//     const uint64_t after = saved_size_of(trial);
//     if (open.saved_size.refuses(after)) return too_large;
//     open.saved_size.measured(after);
//   } else {
//     open.saved_size.grew(blob.size());
//   }
//
// The bound is the exact size measured at some version (at open, at each save, on a trial) plus an
// allowance for every change since: kGrowthPerBlobByte bytes for each byte of the change's update
// blob. A blob holds inserted text and values as they are, and one byte of them takes at most 40
// bytes in a source (a line feed opens a paragraph line with its id; an ampersand is "&amp;";
// a cell field is a whole cell line), so the allowance covers what inserted content adds. A style
// given to a long range costs a blob of a few bytes but is written once per span it covers; such
// growth is not foreseen, and the save refuses a file past the bound instead.
#pragma once

#include <cstdint>

#include "engine/office.h"

namespace tessavant::host {

class SavedSize {
 public:
  static constexpr uint64_t kGrowthPerBlobByte = 48;

  SavedSize() = default;
  // A bound that is exactly `size`.
  explicit SavedSize(uint64_t size) : measured_(size) {}

  uint64_t bound() const;
  bool exact() const { return allowance_ == 0; }

  // Whether a change with an update blob of `blob_bytes` keeps the bound within kMaxFileBytes, so
  // that it needs no measure.
  bool surely_fits(uint64_t blob_bytes) const;
  // Whether a change after which the saved form has `after` bytes is refused: it would be past
  // kMaxFileBytes and larger than before. A document already past the bound may still shrink.
  // REQUIRES: exact() whenever bound() > kMaxFileBytes (see Open::settle_saved_size).
  bool refuses(uint64_t after) const;

  // A change with an update blob of `blob_bytes` was made.
  void grew(uint64_t blob_bytes);
  // The saved form was measured at `size` bytes.
  void measured(uint64_t size);

 private:
  uint64_t measured_ = 0;
  uint64_t allowance_ = 0;
};

// The number of bytes Document::save gives: the source text and its line feed, worked out without
// the read-back. Costs a writing of the whole source.
uint64_t saved_size_of(const office::Document& document);

// The text a refusal names the bound with: "larger than 50 MB, the most Tessavant opens".
inline constexpr const char* kPastTheBound = "larger than 50 MB, the most Tessavant opens";

}  // namespace tessavant::host
