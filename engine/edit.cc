#include "engine/edit.h"

#include <array>
#include <string>
#include <vector>

#include "engine/internal/flow_text_edits.h"
#include "engine/xml_chars.h"
#include "quom-internal/handler/text_handler.h"

namespace tessavant::engine::edit {
namespace {

using quom::QuomError;
using quom::richtext::PosType;

// Gives [start, end) `key` with `value`, or clears the key there when there is no value.
quom::Result<void, QuomError> edit_put(const quom::TextHandler& text, uint64_t start, uint64_t end,
                                       std::string_view key,
                                       const std::optional<quom::QuomValue>& value) {
  if (value) return text.mark(start, end, key, *value);
  return text.unmark(start, end, key, PosType::kUnicode);
}

}  // namespace

quom::Result<void, QuomError> style_as(const quom::TextHandler& text, uint64_t start, uint64_t end,
                                       const flow::Marks& marks) {
  const std::array<flow::Mark, 8> wanted = marks.all();
  std::vector<quom::TextDelta> runs = QUOM_TRY(text.slice_delta(start, end, PosType::kUnicode));
  uint64_t q = start;
  for (const quom::TextDelta& delta : runs) {
    const auto* run = std::get_if<quom::TextDelta::Insert>(&delta.variant);
    if (run == nullptr) continue;
    const uint64_t len = xml::internal::code_points(run->insert);
    const std::array<flow::Mark, 8> current = flow::read_attributes(run->attributes).first.all();
    for (size_t k = 0; k < wanted.size(); ++k) {
      if (wanted[k] == current[k]) continue;
      if (const auto* link = std::get_if<flow::Mark::Link>(&wanted[k].kind);
          link && link->target && xml::xml_chars::has_control(*link->target)) {
        return quom::err(
            QuomError(QuomError::ArgErr{"links cannot contain XML control characters"}));
      }
      QUOM_TRY(edit_put(text, q, q + len, wanted[k].key(), wanted[k].value()));
    }
    q += len;
  }
  return {};
}

quom::Result<void, QuomError> set_block(const quom::TextHandler& text, uint64_t position,
                                        const flow::Block& block) {
  for (const auto& [key, value] : block.values()) {
    QUOM_TRY(edit_put(text, position, position + 1, key, value));
  }
  return {};
}

}  // namespace tessavant::engine::edit
