#include "host/agent/selection.h"

#include <array>
#include <string_view>

namespace tessavant::host::agent {
namespace {

using Tree = nlohmann::ordered_json;

// The member decoders: false when the value has the wrong type.
bool read_count(const Tree& value, std::optional<uint64_t>& out) {
  if (value.is_null()) {
    out.reset();
  } else if (value.is_number_unsigned()) {
    out = value.get<uint64_t>();
  } else {
    return false;  // negative integers and fractions alike
  }
  return true;
}

bool read_cells(const Tree& value, std::optional<std::pair<std::string, std::string>>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  if (!value.is_array() || value.size() != 2 || !value[0].is_string() || !value[1].is_string()) {
    return false;
  }
  out.emplace(value[0].get<std::string>(), value[1].get<std::string>());
  return true;
}

bool read_elements(const Tree& value, std::vector<std::string>& out) {
  if (!value.is_array()) return false;
  out.clear();
  for (const Tree& item : value) {
    if (!item.is_string()) return false;
    out.push_back(item.get<std::string>());
  }
  return true;
}

bool read_text(const Tree& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
  } else if (value.is_string()) {
    out = value.get<std::string>();
  } else {
    return false;
  }
  return true;
}

constexpr std::array<std::string_view, 7> kMembers = {"from",  "to",       "slide", "sheet",
                                                      "cells", "elements", "text"};

bool read_member(size_t index, const Tree& value, Selection& s) {
  switch (index) {
    case 0:
      return read_count(value, s.from);
    case 1:
      return read_count(value, s.to);
    case 2:
      return read_count(value, s.slide);
    case 3:
      return read_count(value, s.sheet);
    case 4:
      return read_cells(value, s.cells);
    case 5:
      return read_elements(value, s.elements);
    default:
      return read_text(value, s.text);
  }
}

template <class T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

std::optional<Selection> decode_selection(const Tree& value) {
  Selection selection;
  if (value.is_array()) {
    if (value.size() != kMembers.size()) return std::nullopt;
    for (size_t i = 0; i < kMembers.size(); ++i) {
      if (!read_member(i, value[i], selection)) return std::nullopt;
    }
    return selection;
  }
  if (!value.is_object()) return std::nullopt;
  std::array<bool, kMembers.size()> seen{};
  for (const auto& [key, member] : value.get_ref<const Tree::object_t&>()) {
    for (size_t i = 0; i < kMembers.size(); ++i) {
      if (key != kMembers[i]) continue;
      if (seen[i] || !read_member(i, member, selection)) return std::nullopt;
      seen[i] = true;
    }
  }
  return selection;
}

nlohmann::json to_json(const Selection& s) {
  nlohmann::json cells = nullptr;
  if (s.cells) cells = nlohmann::json::array({s.cells->first, s.cells->second});
  return {{"from", or_null(s.from)},   {"to", or_null(s.to)}, {"slide", or_null(s.slide)},
          {"sheet", or_null(s.sheet)}, {"cells", cells},      {"elements", s.elements},
          {"text", or_null(s.text)}};
}

std::vector<std::string> selected_elements(const std::vector<std::string>& selected,
                                           const office::deck::Slide& slide) {
  std::vector<std::string> ids;
  for (const std::string& wanted : selected) {
    for (const office::deck::Element& element : slide.elements) {
      if (quom::to_string(element.map.id()) == wanted) {
        ids.push_back(element.id);
        break;
      }
    }
  }
  return ids;
}

}  // namespace tessavant::host::agent
