#include "main/keysyms.h"

#include <array>
#include <string_view>

#include "main/keys.h"

namespace tessavant::computer_use {
namespace {

struct KeySymbol {
  std::string_view name;
  uint32_t keysym;  // 0: none
};

// The single characters are their Latin-1 keysyms; the others the keysyms of their keys.
constexpr std::array<KeySymbol, 78> kKeySymbols = {{
    {"a", 'a'},
    {"s", 's'},
    {"d", 'd'},
    {"f", 'f'},
    {"h", 'h'},
    {"g", 'g'},
    {"z", 'z'},
    {"x", 'x'},
    {"c", 'c'},
    {"v", 'v'},
    {"b", 'b'},
    {"q", 'q'},
    {"w", 'w'},
    {"e", 'e'},
    {"r", 'r'},
    {"y", 'y'},
    {"t", 't'},
    {"1", '1'},
    {"2", '2'},
    {"3", '3'},
    {"4", '4'},
    {"6", '6'},
    {"5", '5'},
    {"=", '='},
    {"9", '9'},
    {"7", '7'},
    {"-", '-'},
    {"8", '8'},
    {"0", '0'},
    {"]", ']'},
    {"o", 'o'},
    {"u", 'u'},
    {"[", '['},
    {"i", 'i'},
    {"p", 'p'},
    {"l", 'l'},
    {"j", 'j'},
    {"'", '\''},
    {"k", 'k'},
    {";", ';'},
    {"\\", '\\'},
    {",", ','},
    {"/", '/'},
    {"n", 'n'},
    {"m", 'm'},
    {".", '.'},
    {"`", '`'},
    {"enter", 0xff0d},      // Return
    {"tab", 0xff09},        // Tab
    {"space", 0x20},        // space
    {"backspace", 0xff08},  // BackSpace
    {"escape", 0xff1b},     // Escape
    {"delete", 0xffff},     // Delete
    {"home", 0xff50},       // Home
    {"end", 0xff57},        // End
    {"pageup", 0xff55},     // Prior
    {"pagedown", 0xff56},   // Next
    {"left", 0xff51},       // Left
    {"right", 0xff53},      // Right
    {"down", 0xff54},       // Down
    {"up", 0xff52},         // Up
    {"f1", 0xffbe},
    {"f2", 0xffbf},
    {"f3", 0xffc0},
    {"f4", 0xffc1},
    {"f5", 0xffc2},
    {"f6", 0xffc3},
    {"f7", 0xffc4},
    {"f8", 0xffc5},
    {"f9", 0xffc6},
    {"f10", 0xffc7},
    {"f11", 0xffc8},
    {"f12", 0xffc9},
    {"cmd", 0xffeb},    // Super_L
    {"shift", 0xffe1},  // Shift_L
    {"alt", 0xffe9},    // Alt_L
    {"ctrl", 0xffe3},   // Control_L
    {"fn", 0},
}};

}  // namespace

std::optional<uint32_t> x11_keysym(uint16_t code) {
  for (const KeySymbol& key : kKeySymbols) {
    if (key_code(key.name) == code) {
      if (key.keysym == 0) return std::nullopt;
      return key.keysym;
    }
  }
  return std::nullopt;
}

}  // namespace tessavant::computer_use
