#include "quom-internal/container/richtext/fugue_span.h"

#include <fmt/format.h>

#include "quom-internal/utils/overloaded.h"

namespace quom::richtext {
namespace {

OptCompactId advanced(OptCompactId id, uint32_t k) {
  if (!id.has_value()) return id;
  const CompactId c = id.value();
  return CompactId(c.peer(), c.counter() + static_cast<Counter>(k));
}

std::string opt_id_string(const OptCompactId& id) {
  return id.has_value() ? "Some(" + quom::debug_string(id.value()) + ")" : "None";
}

std::string status_string(const Status& s) {
  return fmt::format("Status {{ future: {}, delete_times: {} }}", s.future, s.delete_times);
}

}  // namespace

RichtextChunkValue RichtextChunk::value() const {
  switch (start) {
    case kUnknown:
      return ChunkUnknown{end};
    case kStartAnchor:
      return ChunkStyleAnchor{end, AnchorType::kStart};
    case kEndAnchor:
      return ChunkStyleAnchor{end, AnchorType::kEnd};
    case kMoveAnchor:
      return ChunkMoveAnchor{};
    default:
      return ChunkText{start, end};
  }
}

RichtextChunk RichtextChunk::_slice(uint32_t from, uint32_t to) const {
  const uint32_t n = to > from ? to - from : 0;
  if (is_text()) {
    if (from > to || to > len()) {
      QUOM_PANIC(fmt::format("range: {}..{}, self: {}", from, to, debug_string(*this)));
    }
    return text(start + from, start + to);
  }
  if (is_unknown()) {
    if (n > end) QUOM_PANIC("unknown chunk sliced beyond its length");
    return unknown(n);
  }
  if (n != 1) QUOM_PANIC("an anchor chunk can only be taken whole");
  return *this;
}

std::string debug_string(const RichtextChunkValue& value) {
  return std::visit(
      Overloaded{
          [](const ChunkText& t) { return fmt::format("Text({}..{})", t.start, t.end); },
          [](const ChunkStyleAnchor& a) {
            return fmt::format("StyleAnchor {{ id: {}, anchor_type: {} }}", a.id,
                               a.anchor_type == AnchorType::kStart ? "Start" : "End");
          },
          [](const ChunkUnknown& u) { return fmt::format("Unknown({})", u.len); },
          [](const ChunkMoveAnchor&) { return std::string("MoveAnchor"); },
      },
      value);
}

std::string debug_string(const RichtextChunk& chunk) {
  return "RichtextChunk { value: " + debug_string(chunk.value()) + " }";
}

std::ostream& operator<<(std::ostream& os, const RichtextChunk& chunk) {
  return os << debug_string(chunk);
}

bool FugueSpan::can_merge(const FugueSpan& left, const FugueSpan& right) {
  const int64_t l = left.len();
  if (left.id.peer != right.id.peer || !(left.status == right.status) ||
      left.diff_status != right.diff_status) {
    return false;
  }
  if (int64_t{right.id.counter} != left.id.counter + l ||
      int64_t{right.id.lamport} != left.id.lamport + l) {
    return false;
  }
  if (!right.origin_left.has_value()) return false;
  const CompactId ol = right.origin_left.value();
  if (ol.peer() != left.id.peer || int64_t{ol.counter()} != left.id.counter + l - 1) return false;
  if (!(left.origin_right == right.origin_right) || !left.content.can_merge(right.content)) {
    return false;
  }
  if (left.real_id.has_value() != right.real_id.has_value()) return false;
  if (!left.real_id.has_value()) return true;
  const CompactId a = left.real_id.value();
  const CompactId b = right.real_id.value();
  return a.peer() == b.peer() && int64_t{b.counter()} == a.counter() + l;
}

FugueSpan FugueSpan::split(uint32_t k) {
  const uint32_t n = len();
  if (k == 0 || k >= n) QUOM_PANIC("span split outside the span");
  FugueSpan right = *this;
  right.id.counter += static_cast<Counter>(k);
  right.id.lamport += k;
  right.real_id = advanced(real_id, k);
  right.origin_left = CompactId(id.peer, id.counter + static_cast<Counter>(k) - 1);
  right.content = content._slice(k, n);
  content = content._slice(0, k);
  return right;
}

std::ostream& operator<<(std::ostream& os, const FugueSpan& s) {
  return os << "FugueSpan { id: " << quom::debug_string(s.id)
            << ", real_id: " << opt_id_string(s.real_id) << ", status: " << status_string(s.status)
            << ", diff_status: "
            << (s.diff_status ? "Some(" + status_string(*s.diff_status) + ")" : "None")
            << ", origin_left: " << opt_id_string(s.origin_left)
            << ", origin_right: " << opt_id_string(s.origin_right)
            << ", content: " << debug_string(s.content) << " }";
}

}  // namespace quom::richtext
