// The style JSON of the workbook source: written compact with its members in a fixed order, read
// through a SAX handler of our own, which sees a member given twice (a parsed object would keep
// one of them silently).
#include <nlohmann/json.hpp>

#include <array>
#include <set>

#include "engine/sheet_source.h"

namespace tessavant::engine::sheet {
namespace {
namespace sheet_style_local {

using nlohmann::json;

// The members in their written order, which is also the order an array gives them in.
enum class Member { kBold, kItalic, kColor, kFill, kNumberFormat, kOther };
constexpr std::array<std::string_view, 5> kMembers = {"bold", "italic", "color", "fill",
                                                      "numberFormat"};

Member member_named(std::string_view name) {
  for (size_t i = 0; i < kMembers.size(); ++i) {
    if (kMembers[i] == name) return static_cast<Member>(i);
  }
  return Member::kOther;
}

// Reads one style value by value; any event that breaks the form returns false, which ends the
// parse. Values nested below a member of another name are skipped whole.
class StyleReader : public nlohmann::json_sax<json> {
 public:
  Style style;

  bool null() override {
    return scalar([&](Member m) {
      if (m == Member::kColor) {
        style.color.reset();
      } else if (m == Member::kFill) {
        style.fill.reset();
      } else {
        return false;
      }
      return true;
    });
  }
  bool boolean(bool value) override {
    return scalar([&](Member m) {
      if (m == Member::kBold) {
        style.bold = value;
      } else if (m == Member::kItalic) {
        style.italic = value;
      } else {
        return false;
      }
      return true;
    });
  }
  bool number_integer(number_integer_t) override { return scalar(refuse); }
  bool number_unsigned(number_unsigned_t) override { return scalar(refuse); }
  bool number_float(number_float_t, const string_t&) override { return scalar(refuse); }
  bool string(string_t& value) override {
    return scalar([&](Member m) {
      if (m == Member::kColor) {
        style.color = value;
      } else if (m == Member::kFill) {
        style.fill = value;
      } else if (m == Member::kNumberFormat) {
        style.number_format = value;
      } else {
        return false;
      }
      return true;
    });
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (depth_ == 1) {
      if (!keys_.insert(name).second) return false;
      current_ = member_named(name);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  static bool refuse(Member) { return false; }

  // The member the next value at the top level fills: by its key in an object, by its place in
  // an array (a sixth element has none and is refused).
  std::optional<Member> next_member() {
    if (!in_array_) return current_;
    if (index_ >= kMembers.size()) return std::nullopt;
    return static_cast<Member>(index_++);
  }

  template <class Fill>
  bool scalar(Fill fill) {
    if (depth_ == 0) return false;  // the style itself is an object or an array
    if (depth_ > 1) return true;    // inside a member of another name
    const std::optional<Member> m = next_member();
    if (!m) return false;
    return *m == Member::kOther || fill(*m);
  }

  bool open(bool array) {
    if (depth_ == 0) {
      in_array_ = array;
    } else if (depth_ == 1) {
      const std::optional<Member> m = next_member();
      if (m != Member::kOther) return false;
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  size_t depth_ = 0;
  bool in_array_ = false;
  size_t index_ = 0;
  Member current_ = Member::kOther;
  std::set<std::string, std::less<>> keys_;
};

}  // namespace sheet_style_local
}  // namespace

std::string style_json(const Style& style) {
  using nlohmann::ordered_json;
  ordered_json out = ordered_json::object();
  out["bold"] = style.bold;
  out["italic"] = style.italic;
  out["color"] = style.color ? ordered_json(*style.color) : ordered_json(nullptr);
  out["fill"] = style.fill ? ordered_json(*style.fill) : ordered_json(nullptr);
  out["numberFormat"] = style.number_format;
  // Stored texts may hold bytes that are not UTF-8 (a remote editor's): they become U+FFFD
  // instead of stopping the write.
  return out.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<Style> read_style(std::string_view json) {
  sheet_style_local::StyleReader reader;
  try {
    if (!nlohmann::json::sax_parse(json, &reader)) return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return reader.style;
}

}  // namespace tessavant::engine::sheet
