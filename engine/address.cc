#include "engine/address.h"

#include <algorithm>

#include "engine/internal/sheet_decimal.h"

namespace tessavant::engine::sheet {
namespace {

// The letter's value from 1 ("A" or "a") to 26, or 0 for any other byte.
uint32_t letter_value(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A') + 1;
  if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a') + 1;
  return 0;
}

// The letters of a column: 1 below 26, 2 below 702, and so on (bijective base 26).
size_t letter_count(uint32_t column) {
  size_t letters = 1;
  for (uint64_t first = 26, span = 26; column >= first && letters < 7; ++letters) {
    span *= 26;
    first += span;
  }
  return letters;
}

size_t digit_count(uint64_t n) {
  size_t digits = 1;
  for (; n >= 10; n /= 10) ++digits;
  return digits;
}

}  // namespace

std::optional<Address> Address::parse(std::string_view text) {
  // "$" may stand anywhere; the rest is read as if it were not there, without a copy unless
  // one is present.
  std::string without_dollars;
  if (text.find('$') != std::string_view::npos) {
    without_dollars.reserve(text.size());
    for (char c : text) {
      if (c != '$') without_dollars.push_back(c);
    }
    text = without_dollars;
  }
  size_t split = 0;
  uint32_t letters = 0;  // bijective base 26
  for (; split < text.size(); ++split) {
    const uint32_t digit = letter_value(text[split]);
    if (digit == 0) break;
    if (letters > (UINT32_MAX - digit) / 26) return std::nullopt;
    letters = letters * 26 + digit;
  }
  if (split == text.size()) return std::nullopt;
  const std::optional<uint32_t> row = internal::read_u32(text.substr(split));
  if (!row || letters < 1 || letters > kColumns || *row < 1 || *row > kRows) return std::nullopt;
  return Address{*row - 1, letters - 1};
}

std::string Address::column_name(uint32_t column) {
  std::string letters;
  uint32_t c = column;
  while (true) {
    letters.push_back(static_cast<char>('A' + c % 26));
    if (c < 26) break;
    c = c / 26 - 1;
  }
  std::reverse(letters.begin(), letters.end());
  return letters;
}

char* to_chars(const Address& address, char* out) {
  // Each part's length is counted first, so that both are written in place from their last
  // character: this names every cell an import writes, twice.
  const size_t letters = letter_count(address.column);
  uint32_t c = address.column;
  for (size_t i = letters; i > 0; --i) {
    out[i - 1] = static_cast<char>('A' + c % 26);
    c = c / 26 - 1;
  }
  out += letters;
  const uint64_t row = uint64_t{address.row} + 1;
  const size_t digits = digit_count(row);
  uint64_t r = row;
  for (size_t i = digits; i > 0; --i, r /= 10) out[i - 1] = static_cast<char>('0' + r % 10);
  return out + digits;
}

size_t text_size(const Address& address) {
  return letter_count(address.column) + digit_count(uint64_t{address.row} + 1);
}

std::string to_string(const Address& address) {
  char text[kMaxAddressText];
  return std::string(text, to_chars(address, text));
}

}  // namespace tessavant::engine::sheet
