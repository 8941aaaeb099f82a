// Mergeable child containers: a child stored under a map key that every peer names alike, so
// that concurrent creations land in one container.
//
//   ContainerID parent = ContainerID::Normal{12, 3, ContainerType::Map};
//   ContainerID child = ContainerID::new_mergeable(parent, "a/b", ContainerType::Text);
//   // child is Root{"\xF0\x9F\xA4\x9D:@c:3>a\\sb", Text}
//   QuomValue marker = mergeable_marker(parent, "a/b", ContainerType::Text);  // stored in the map
//   translate_mergeable_marker_value(parent, "a/b", marker);  // Container(child)
//
// Name: kMergeablePrefix, then the payload: parent reference, ">", escaped key. The parent
// reference is "@<peer base 36>:<counter base 36, "-" and magnitude when negative>" for a Normal
// parent, the parent's own payload for a mergeable Map parent, "$<escaped name>" for another Root.
// Escaping: "\" -> "\\", ">" -> "\>", "/" -> "\s", NUL -> "\0".
//
// Marker, a Binary value of 8 bytes:
//   [0x00]["QM"][0x01][byte code of the child's kind][low 24 bits of the CRC-32, big-endian]
// The CRC-32 (reflected, polynomial 0xEDB88320) covers "quom.mergeable.marker.v1", the parent's
// byte form with a LEB128 length before it, the key with a LEB128 length before it, and the kind's
// byte code.
//
// Nothing here reports an error: malformed names, payloads, segments and markers give absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quom-common/container_id.h"
#include "quom-common/value.h"

namespace quom {

// U+1F91D followed by ":".
inline constexpr std::string_view kMergeablePrefix = "\xF0\x9F\xA4\x9D:";

// The 8-byte Binary marker of the child (parent, key, type).
QuomValue mergeable_marker(const ContainerID& parent, std::string_view key, ContainerType type);
// The child's kind when `value` is a genuine marker for (parent, key): Binary of exactly 8 bytes,
// the fixed header, a known kind (byte code 0 to 4) and a matching checksum.
std::optional<ContainerType> parse_mergeable_marker(const ContainerID& parent, std::string_view key,
                                                    const QuomValue& value);
// A Container value of the child's id when `value` is a genuine marker; otherwise `value` as is.
// REQUIRES: parent is a Map.
QuomValue translate_mergeable_marker_value(const ContainerID& parent, std::string_view key,
                                           QuomValue value);

// The low 24 bits of the marker's CRC-32 for (parent, key, type).
uint32_t mergeable_marker_crc24(const ContainerID& parent, std::string_view key,
                                ContainerType type);

// Whether `payload` (a name without the prefix) follows the grammar of mergeable names.
bool validate_mergeable_payload(std::string_view payload);
// The unescaped text of an escaped segment; absent on a raw NUL or "/", an unknown escape, or a
// trailing lone "\".
std::optional<std::string> decode_mergeable_segment(std::string_view escaped);
// The byte position of the last ">" not escaped by "\"; absent when there is none or the text
// ends in a lone "\".
std::optional<size_t> find_last_mergeable_separator(std::string_view escaped);
// Appends `n` in base 36 (0-9, a-z, most significant first, no leading zeros).
void push_u64_base36(std::string& out, uint64_t n);
// Appends `text` escaped.
void push_mergeable_escaped(std::string& out, std::string_view text);

}  // namespace quom
