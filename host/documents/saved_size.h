// SavedSize: how large an open document's file would be, kept as an upper bound, so that no change
// makes the document larger than the open request reads (kMaxFileBytes) without the document being
// written out for every change.
//
//   const uint64_t allowance = allowance_for(kind, blob);
//   if (!open.room_for(allowance)) {              // near the bound: measure a trial of the change
//     const uint64_t after = saved_size_of(trial);
//     if (open.saved_size.refuses(after)) return too_large;
//     open.saved_size.measured(after);
//   } else {
//     open.saved_size.grew(allowance);
//   }
//
// The bound is the exact size measured at some version (at open, at each save, on a trial) plus an
// allowance for every change since, worked out from the change's update blob alone
// (allowance_for). A blob holds inserted text and values as they are: in a text document or deck
// a byte of them takes at most 6 bytes of source ("&quot;"), a line feed at most 40 (a paragraph
// line with its id); in a workbook a cell field of a few bytes is a whole cell line, about 17
// bytes for each of its bytes. A style given to a long range costs a blob of a few bytes but is
// written once per span it covers; such growth is not foreseen, and the save refuses a file past
// the bound instead.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/office.h"

namespace tessavant::host {

class SavedSize {
 public:
  SavedSize() = default;
  // A bound that is exactly `size`.
  explicit SavedSize(uint64_t size) : measured_(size) {}

  uint64_t bound() const;
  bool exact() const { return allowance_ == 0; }

  // Whether a change of `allowance` keeps the bound within kMaxFileBytes, so that it needs no
  // measure.
  bool surely_fits(uint64_t allowance) const;
  // Whether a change after which the saved form has `after` bytes is refused: it would be past
  // kMaxFileBytes and larger than before. A document already past the bound may still shrink.
  // REQUIRES: exact() whenever bound() > kMaxFileBytes (Open::room_for and
  // Open::settle_saved_size see to it).
  bool refuses(uint64_t after) const;

  // A change of `allowance` was made.
  void grew(uint64_t allowance);
  // The saved form was measured at `size` bytes.
  void measured(uint64_t size);

 private:
  uint64_t measured_ = 0;
  uint64_t allowance_ = 0;
};

// How much a change whose updates blob is `blob` may add to the saved form of a document of
// `kind`, at most (see above). Reads the blob once.
uint64_t allowance_for(office::Kind kind, std::string_view blob);

// The number of bytes Document::save gives: the source text and its line feed, worked out without
// the read-back. Costs a writing of the whole source.
uint64_t saved_size_of(const office::Document& document);

// The text a refusal names the bound with: "larger than 50 MB, the most Tessavant opens".
inline constexpr const char* kPastTheBound = "larger than 50 MB, the most Tessavant opens";

}  // namespace tessavant::host
