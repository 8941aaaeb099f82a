#include "quom-common/mergeable.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#include "base/byte_writer.h"
#include "base/panic.h"

namespace quom {

namespace {

constexpr std::string_view kMarkerDomain = "quom.mergeable.marker.v1";
constexpr uint8_t kMarkerHeader[4] = {0x00, 'Q', 'M', 0x01};
constexpr size_t kMarkerSize = 8;

int base36_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return -1;
}

// Base-36 digits (lower case), no leading 0 unless exactly "0", at most `max`.
std::optional<uint64_t> parse_base36(std::string_view s, uint64_t max) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int d = base36_digit(c);
    if (d < 0 || v > (max - static_cast<uint64_t>(d)) / 36) return std::nullopt;
    v = v * 36 + static_cast<uint64_t>(d);
  }
  return v;
}

// "peer:counter" of the "@" parent reference.
std::optional<ID> parse_normal_reference(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto peer = parse_base36(s.substr(0, colon), UINT64_MAX);
  std::string_view counter = s.substr(colon + 1);
  if (!peer) return std::nullopt;
  if (counter.starts_with('-')) {
    auto magnitude = parse_base36(counter.substr(1), uint64_t{1} << 31);
    if (!magnitude || *magnitude == 0) return std::nullopt;
    return ID{*peer, static_cast<Counter>(-static_cast<int64_t>(*magnitude))};
  }
  auto value = parse_base36(counter, INT32_MAX);
  if (!value) return std::nullopt;
  return ID{*peer, static_cast<Counter>(*value)};
}

// Every "\" in `s` is followed by one of `allowed`; no raw NUL or "/".
bool escapes_are_valid(std::string_view s, std::string_view allowed) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\0' || c == '/') return false;
    if (c == '\\') {
      if (i + 1 >= s.size() || allowed.find(s[i + 1]) == std::string_view::npos) return false;
      ++i;
    }
  }
  return true;
}

// A root name usable in the "$" form after decoding: non-empty, not itself mergeable-prefixed, no
// NUL or "/".
bool is_plain_root_name(std::string_view name) {
  return !name.empty() && !name.starts_with(kMergeablePrefix) &&
         name.find('\0') == std::string_view::npos && name.find('/') == std::string_view::npos;
}

// The payload of a Root id's name when it carries the prefix and a valid payload.
std::optional<std::string_view> mergeable_payload(const ContainerID& id) {
  const ContainerID::Root* root = id.as_root();
  if (root == nullptr) return std::nullopt;
  std::string_view name = root->name.str();
  if (!name.starts_with(kMergeablePrefix)) return std::nullopt;
  std::string_view payload = name.substr(kMergeablePrefix.size());
  if (!validate_mergeable_payload(payload)) return std::nullopt;
  return payload;
}

}  // namespace

void push_u64_base36(std::string& out, uint64_t n) {
  char digits[16];
  size_t len = 0;
  do {
    digits[len++] = "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36];
    n /= 36;
  } while (n != 0);
  while (len > 0) out += digits[--len];
}

void push_mergeable_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '>':
        out += "\\>";
        break;
      case '/':
        out += "\\s";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        out += c;
    }
  }
}

std::optional<size_t> find_last_mergeable_separator(std::string_view t) {
  std::optional<size_t> last;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\\') {
      if (i + 1 >= t.size()) return std::nullopt;
      ++i;
    } else if (t[i] == '>') {
      last = i;
    }
  }
  return last;
}

std::optional<std::string> decode_mergeable_segment(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '\0' || c == '/') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= t.size()) return std::nullopt;
    switch (t[i]) {
      case '0':
        out += '\0';
        break;
      case '>':
        out += '>';
        break;
      case 's':
        out += '/';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

bool validate_mergeable_payload(std::string_view p) {
  size_t sep = std::string_view::npos;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\') {
      ++i;
    } else if (p[i] == '>') {
      sep = i;
      break;
    }
  }
  if (sep == std::string_view::npos || sep == 0) return false;
  std::string_view parent = p.substr(0, sep);
  std::string_view key = p.substr(sep + 1);
  if (parent[0] == '@') {
    if (!parse_normal_reference(parent.substr(1))) return false;
  } else if (parent[0] == '$') {
    std::string_view name = parent.substr(1);
    if (name.empty() || name.starts_with(kMergeablePrefix) || !escapes_are_valid(name, ">\\")) {
      return false;
    }
  } else {
    return false;
  }
  return escapes_are_valid(key, ">\\s0");
}

ContainerID ContainerID::new_mergeable(const ContainerID& parent, std::string_view key,
                                       ContainerType type) {
  if (parent.container_type() != ContainerType::Map) {
    QUOM_PANIC("mergeable child parent must be a map");
  }
  std::string name(kMergeablePrefix);
  if (const Normal* n = parent.as_normal()) {
    name += '@';
    push_u64_base36(name, n->peer);
    name += ':';
    if (n->counter < 0) name += '-';
    push_u64_base36(name, static_cast<uint64_t>(std::abs(int64_t{n->counter})));
  } else if (auto payload = mergeable_payload(parent)) {
    name += *payload;
  } else {
    name += '$';
    push_mergeable_escaped(name, parent.as_root()->name.str());
  }
  name += '>';
  push_mergeable_escaped(name, key);
  return ContainerID::new_root(name, type);
}

bool ContainerID::is_mergeable() const {
  return mergeable_payload(*this).has_value();
}

std::optional<MergeableChild> ContainerID::parse_mergeable() const {
  auto payload = mergeable_payload(*this);
  if (!payload) return std::nullopt;
  auto sep = find_last_mergeable_separator(*payload);
  if (!sep) return std::nullopt;
  auto key = decode_mergeable_segment(payload->substr(*sep + 1));
  if (!key) return std::nullopt;
  std::string_view parent_part = payload->substr(0, *sep);
  if (find_last_mergeable_separator(parent_part)) {
    // The parent is itself a mergeable map.
    return MergeableChild{
        ContainerID::new_root(std::string(kMergeablePrefix) + std::string(parent_part),
                              ContainerType::Map),
        std::move(*key), container_type()};
  }
  auto decoded = decode_mergeable_segment(parent_part);
  if (!decoded || decoded->empty()) return std::nullopt;
  std::string_view rest = std::string_view(*decoded).substr(1);
  if ((*decoded)[0] == '@') {
    auto id = parse_normal_reference(rest);
    if (!id) return std::nullopt;
    return MergeableChild{ContainerID::new_normal(*id, ContainerType::Map), std::move(*key),
                          container_type()};
  }
  if ((*decoded)[0] == '$' && is_plain_root_name(rest)) {
    return MergeableChild{ContainerID::new_root(rest, ContainerType::Map), std::move(*key),
                          container_type()};
  }
  return std::nullopt;
}

uint32_t mergeable_marker_crc24(const ContainerID& parent, std::string_view key,
                                ContainerType type) {
  ByteWriter w;
  w.raw(kMarkerDomain);
  w.byte_string(parent.to_bytes());
  w.str(key);
  w.u8(type.to_byte_code());
  const Bytes& input = w.bytes();
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, input.data(), static_cast<uInt>(input.size()));
  return static_cast<uint32_t>(crc) & 0xFFFFFF;
}

QuomValue mergeable_marker(const ContainerID& parent, std::string_view key, ContainerType type) {
  uint32_t crc = mergeable_marker_crc24(parent, key, type);
  return Bytes{kMarkerHeader[0],
               kMarkerHeader[1],
               kMarkerHeader[2],
               kMarkerHeader[3],
               type.to_byte_code(),
               static_cast<uint8_t>(crc >> 16),
               static_cast<uint8_t>(crc >> 8),
               static_cast<uint8_t>(crc)};
}

std::optional<ContainerType> parse_mergeable_marker(const ContainerID& parent, std::string_view key,
                                                    const QuomValue& value) {
  const QuomBinaryValue* binary = value.get_if<QuomBinaryValue>();
  if (binary == nullptr || binary->get().size() != kMarkerSize) return std::nullopt;
  const Bytes& b = binary->get();
  if (!std::equal(std::begin(kMarkerHeader), std::end(kMarkerHeader), b.begin())) {
    return std::nullopt;
  }
  if (b[4] > 4) return std::nullopt;  // unknown kinds are never markers
  ContainerType type = ContainerType::from_byte_code(b[4]);
  uint32_t crc = mergeable_marker_crc24(parent, key, type);
  uint32_t stored = uint32_t{b[5]} << 16 | uint32_t{b[6]} << 8 | b[7];
  if (crc != stored) return std::nullopt;
  return type;
}

QuomValue translate_mergeable_marker_value(const ContainerID& parent, std::string_view key,
                                           QuomValue value) {
  if (auto type = parse_mergeable_marker(parent, key, value)) {
    return ContainerID::new_mergeable(parent, key, *type);
  }
  return value;
}

}  // namespace quom
