#include "main/keys.h"

#include <array>
#include <utility>

namespace tessavant::computer_use {
namespace {

struct Key {
  std::string_view name;
  uint16_t code;
};

// The platform's codes; "delete" is the forward-delete key, "backspace" the one left of it.
constexpr std::array<Key, 78> kKeys = {{
    {"a", 0},          {"s", 1},          {"d", 2},        {"f", 3},       {"h", 4},
    {"g", 5},          {"z", 6},          {"x", 7},        {"c", 8},       {"v", 9},
    {"b", 11},         {"q", 12},         {"w", 13},       {"e", 14},      {"r", 15},
    {"y", 16},         {"t", 17},         {"1", 18},       {"2", 19},      {"3", 20},
    {"4", 21},         {"6", 22},         {"5", 23},       {"=", 24},      {"9", 25},
    {"7", 26},         {"-", 27},         {"8", 28},       {"0", 29},      {"]", 30},
    {"o", 31},         {"u", 32},         {"[", 33},       {"i", 34},      {"p", 35},
    {"l", 37},         {"j", 38},         {"'", 39},       {"k", 40},      {";", 41},
    {"\\", 42},        {",", 43},         {"/", 44},       {"n", 45},      {"m", 46},
    {".", 47},         {"`", 50},         {"enter", 36},   {"tab", 48},    {"space", 49},
    {"backspace", 51}, {"escape", 53},    {"delete", 117}, {"home", 115},  {"end", 119},
    {"pageup", 116},   {"pagedown", 121}, {"left", 123},   {"right", 124}, {"down", 125},
    {"up", 126},       {"f1", 122},       {"f2", 120},     {"f3", 99},     {"f4", 118},
    {"f5", 96},        {"f6", 97},        {"f7", 98},      {"f8", 100},    {"f9", 101},
    {"f10", 109},      {"f11", 103},      {"f12", 111},    {"cmd", 55},    {"shift", 56},
    {"alt", 58},       {"ctrl", 59},      {"fn", 63},
}};

constexpr std::array<std::pair<std::string_view, EventFlags>, 5> kModifiers = {{
    {"alt", 0x80000},
    {"cmd", 0x100000},
    {"ctrl", 0x40000},
    {"fn", 0x800000},
    {"shift", 0x20000},
}};

}  // namespace

std::optional<uint16_t> key_code(std::string_view name) {
  for (const Key& key : kKeys) {
    if (key.name == name) return key.code;
  }
  return std::nullopt;
}

std::optional<EventFlags> modifier_mask(std::string_view name) {
  for (const auto& [modifier, mask] : kModifiers) {
    if (modifier == name) return mask;
  }
  return std::nullopt;
}

}  // namespace tessavant::computer_use
