#include "engine/sheet_names.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <set>

namespace tessavant::engine::sheet {
namespace {
namespace sheet_names_local {

constexpr std::string_view kForbiddenInNames = "[]:*?/\\";

// Calls `visit` with each scalar value of `text`, U+FFFD for each byte that starts no UTF-8
// sequence; the result tells whether there was none.
template <class Visit>
bool for_each_scalar(std::string_view text, Visit visit) {
  bool utf8 = true;
  int32_t i = 0;
  const auto n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    if (c < 0) {
      utf8 = false;
      c = 0xFFFD;
    }
    visit(c);
  }
  return utf8;
}

bool is_forbidden(UChar32 c) {
  return c < 0x80 && kForbiddenInNames.find(static_cast<char>(c)) != std::string_view::npos;
}

void append(std::string& out, UChar32 c) {
  char buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  // A scalar value always fits, so the append cannot fail.
  [[maybe_unused]] UBool error = false;
  U8_APPEND(buffer, length, U8_MAX_LENGTH, c, error);
  out.append(buffer, static_cast<size_t>(length));
}

// The first `scalars` scalar values of a UTF-8 name, trimmed again: a reader trims the name.
std::string cut(std::string_view name, size_t scalars) {
  std::string out;
  size_t taken = 0;
  for_each_scalar(name, [&](UChar32 c) {
    if (taken++ < scalars) append(out, c);
  });
  return trimmed(out);
}

// What a stored name that breaks the rule goes by before it is made unique.
std::string replacement(std::string_view stored) {
  std::string utf8;
  for_each_scalar(stored, [&](UChar32 c) { append(utf8, is_forbidden(c) ? U'_' : c); });
  std::string name = trimmed(utf8);
  return name.empty() ? std::string("Sheet") : name;
}

}  // namespace sheet_names_local
}  // namespace

std::string trimmed(std::string_view text) {
  int32_t start = 0;
  const auto n = static_cast<int32_t>(text.size());
  while (start < n) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(text.data(), next, n, c);
    if (!u_isUWhiteSpace(c)) break;
    start = next;
  }
  int32_t end = n;
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(text.data(), 0, previous, c);
    if (!u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return std::string(text.substr(start, end - start));
}

std::u16string lower_case(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  const auto size = static_cast<int32_t>(name.size());
  u_strFromUTF8WithSub(nullptr, 0, &length, name.data(), size, 0xFFFD, nullptr, &status);
  std::u16string utf16(static_cast<size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(utf16.data(), length, nullptr, name.data(), size, 0xFFFD, nullptr, &status);
  // Lower-casing may lengthen a text (U+0130 gives two units); ask for the size first.
  status = U_ZERO_ERROR;
  const int32_t lowered = u_strToLower(nullptr, 0, utf16.data(), length, "", &status);
  std::u16string out(static_cast<size_t>(lowered), u'\0');
  status = U_ZERO_ERROR;
  u_strToLower(out.data(), lowered, utf16.data(), length, "", &status);
  return out;
}

bool is_good_name(std::string_view name) {
  using namespace sheet_names_local;
  size_t length = 0;
  bool forbidden = false;
  for_each_scalar(name, [&](UChar32 c) {
    ++length;
    forbidden = forbidden || is_forbidden(c);
  });
  return length >= 1 && length <= kMaxNameLength && !forbidden;
}

std::vector<std::string> unique_names(const std::vector<std::string_view>& names) {
  using namespace sheet_names_local;
  std::vector<std::string> out(names.size());
  std::vector<bool> kept(names.size(), false);
  std::set<std::u16string> taken;
  for (size_t i = 0; i < names.size(); ++i) {
    const bool utf8 = for_each_scalar(names[i], [](UChar32) {});
    const std::string name = utf8 ? trimmed(names[i]) : std::string();
    if (utf8 && is_good_name(name) && taken.insert(lower_case(name)).second) {
      out[i] = std::string(names[i]);
      kept[i] = true;
    }
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (kept[i]) continue;
    const std::string base = replacement(names[i]);
    std::string name = cut(base, kMaxNameLength);
    // At most names.size() names are taken, so one of that many + 1 suffixes is free.
    for (size_t k = 2; !taken.insert(lower_case(name)).second; ++k) {
      const std::string suffix = " (" + std::to_string(k) + ")";
      name = cut(base, kMaxNameLength - suffix.size()) + suffix;
    }
    out[i] = std::move(name);
  }
  return out;
}

}  // namespace tessavant::engine::sheet
