// ContainerType: the kind of a container (Text, Map, List, MovableList, Tree), or a kind this
// version does not know, kept by its byte code so that it can be written back unchanged.
//
//   ContainerType t = ContainerType::Map;
//   t.to_byte_code();                       // 0
//   ContainerType::from_byte_code(7);       // ContainerType::Unknown(7)
//
// Two numberings reach bytes and both are kept in explicit tables below:
//   byte code          Map 0, List 1, Text 2, Tree 3, MovableList 4, Unknown(k) k
//                      (container id byte form, mergeable markers, change blocks, state headers)
//   declaration index  Text 0, Map 1, List 2, MovableList 3, Tree 4, Unknown(k) k
//                      (compact form of container ids)
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quom {

struct QuomError;
class QuomValue;

struct ContainerType {
  // In declaration order.
  enum class Kind : uint8_t { Text, Map, List, MovableList, Tree, Unknown };

  Kind kind = Kind::Text;
  uint8_t unknown_code = 0;  // the code of an Unknown kind; 0 for the known kinds

  static const ContainerType Text;
  static const ContainerType Map;
  static const ContainerType List;
  static const ContainerType MovableList;
  static const ContainerType Tree;
  static constexpr ContainerType Unknown(uint8_t code) { return {Kind::Unknown, code}; }

  // Byte code: Map 0, List 1, Text 2, Tree 3, MovableList 4; an unknown kind its code.
  constexpr uint8_t to_byte_code() const {
    return kind == Kind::Unknown ? unknown_code : kByteCodeOfKind[static_cast<uint8_t>(kind)];
  }
  // 0..4 give the known kinds; any other code Unknown(code).
  static constexpr ContainerType from_byte_code(uint8_t code) {
    return code < 5 ? ContainerType{kKindOfByteCode[code], 0} : Unknown(code);
  }
  // Declaration index: Text 0, Map 1, List 2, MovableList 3, Tree 4; an unknown kind its code.
  constexpr uint8_t to_declaration_index() const {
    return kind == Kind::Unknown ? unknown_code : static_cast<uint8_t>(kind);
  }
  // 0..4 give the known kinds; any other byte Unknown(byte).
  static constexpr ContainerType from_declaration_index(uint8_t index) {
    return index < 5 ? ContainerType{static_cast<Kind>(index), 0} : Unknown(index);
  }

  bool is_unknown() const { return kind == Kind::Unknown; }

  // The value of an empty container of this kind: Text an empty String, Map an empty Map, List,
  // MovableList and Tree an empty List, an unknown kind Null. Defined in value.cc.
  QuomValue default_value() const;

  // Text to kind: "Text"/"text", "Map"/"map", "List"/"list", "Tree"/"tree",
  // "MovableList"/"movableList", or "<anything>(<byte code>)". Fails with QuomError::DecodeError
  // carrying the unknown-type or invalid-string message.
  static Result<ContainerType, QuomError> try_from(std::string_view text);

  friend constexpr bool operator==(const ContainerType&, const ContainerType&) = default;

 private:
  static constexpr uint8_t kByteCodeOfKind[5] = {2, 0, 1, 4, 3};  // indexed by Kind
  static constexpr Kind kKindOfByteCode[5] = {Kind::Map, Kind::List, Kind::Text, Kind::Tree,
                                              Kind::MovableList};
};

inline constexpr ContainerType ContainerType::Text{ContainerType::Kind::Text, 0};
inline constexpr ContainerType ContainerType::Map{ContainerType::Kind::Map, 0};
inline constexpr ContainerType ContainerType::List{ContainerType::Kind::List, 0};
inline constexpr ContainerType ContainerType::MovableList{ContainerType::Kind::MovableList, 0};
inline constexpr ContainerType ContainerType::Tree{ContainerType::Kind::Tree, 0};

// "Text", "Map", "List", "MovableList", "Tree", "Unknown(7)" (text and debug form).
std::string to_string(ContainerType t);
std::string debug_string(ContainerType t);
std::ostream& operator<<(std::ostream& os, ContainerType t);

}  // namespace quom

template <>
struct std::hash<quom::ContainerType> {
  size_t operator()(quom::ContainerType t) const {
    return std::hash<uint16_t>{}(
        static_cast<uint16_t>(static_cast<uint16_t>(t.kind) << 8 | t.unknown_code));
  }
};
