#include "files/names.h"

#include <openssl/rand.h>

#include <algorithm>
#include <optional>
#include <random>

#include <fmt/format.h>

namespace tessavant::files {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Calls `valid(offset, length)` for each well-formed UTF-8 sequence and `invalid(offset, length)`
// for each maximal subpart of an ill-formed one (the unit the Unicode standard replaces by one
// U+FFFD).
template <class Valid, class Invalid>
void scan_utf8(std::string_view s, Valid valid, Invalid invalid) {
  size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<unsigned char>(s[i]);
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the first continuation byte
    if (lead < 0x80) {
      need = 0;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      if (lead == 0xE0) lo = 0xA0;  // no overlong forms
      if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) lo = 0x90;  // no overlong forms
      if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      invalid(i, 1);
      ++i;
      continue;
    }
    size_t j = i + 1;
    int got = 0;
    while (got < need && j < s.size()) {
      const auto c = static_cast<unsigned char>(s[j]);
      if (c < lo || c > hi) break;
      lo = 0x80;
      hi = 0xBF;
      ++j;
      ++got;
    }
    if (got == need) {
      valid(i, j - i);
    } else {
      invalid(i, j - i);
    }
    i = j;
  }
}

// A file name split at its last dot, as the commit names files: no extension when there is no dot
// or the only dot is the first character.
struct NameParts {
  std::string stem;
  std::optional<std::string> extension;
};

NameParts split_name(const std::filesystem::path& target) {
  const std::string name = target.filename().native();
  if (name.empty() || name == "." || name == "..") return {};
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// Two 64-bit draws: from the system's secure generator, or the standard device if it fails.
std::pair<uint64_t, uint64_t> random_128() {
  uint64_t words[2];
  if (RAND_bytes(reinterpret_cast<unsigned char*>(words), sizeof words) != 1) {
    std::random_device device;
    for (uint64_t& w : words) w = (uint64_t{device()} << 32) | device();
  }
  return {words[0], words[1]};
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  scan_utf8(
      bytes, [&](size_t at, size_t n) { out.append(bytes.substr(at, n)); },
      [&](size_t, size_t) { out.append(kReplacement); });
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  bool valid = true;
  scan_utf8(
      bytes, [](size_t, size_t) {}, [&](size_t, size_t) { valid = false; });
  return valid;
}

std::string display(const std::filesystem::path& path) {
  return lossy_utf8(path.native());
}

std::filesystem::path beside(const std::filesystem::path& target) {
  const NameParts parts = split_name(target);
  const bool usable = parts.extension && is_valid_utf8(*parts.extension);
  const auto [high, low] = random_128();
  return target.parent_path() /
         fmt::format(".tessavant-{:016x}{:016x}.{}", high, low, usable ? *parts.extension : "tmp");
}

bool is_temporary_name(const std::filesystem::path& path) {
  constexpr std::string_view kPrefix = ".tessavant-";
  constexpr size_t kDigits = 32;
  const std::string name = path.filename().native();
  if (name.size() < kPrefix.size() + kDigits + 1 || !name.starts_with(kPrefix)) return false;
  const std::string_view digits = std::string_view(name).substr(kPrefix.size(), kDigits);
  const auto lower_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  if (!std::all_of(digits.begin(), digits.end(), lower_hex)) return false;
  const std::string_view rest = std::string_view(name).substr(kPrefix.size() + kDigits);
  return rest.front() == '.' && rest.find('.', 1) == std::string_view::npos;
}

std::filesystem::path kept_path(const std::filesystem::path& target, uint64_t n) {
  const NameParts parts = split_name(target);
  std::string name = lossy_utf8(parts.stem);
  name += n == 1 ? std::string(" (changed outside Tessavant)")
                 : fmt::format(" (changed outside Tessavant {})", n);
  if (parts.extension) name += "." + lossy_utf8(*parts.extension);
  return target.parent_path() / name;
}

}  // namespace tessavant::files
