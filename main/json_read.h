// Reading request lines: a JSON text parsed once, then read field by field through values that
// know the path naming them, so that every decoding error says which field it is about.
//
//   auto line = QUOM_TRY(JsonLine::parse(text));
//   JsonObject object = QUOM_TRY(line.object());
//   int64_t id = QUOM_TRY(object["id"].int64());            // "\"id\" is missing."
//   auto limit = QUOM_TRY(optional(object["limit"], &JsonValue::int64));
//
// Rules: of a key given twice the last wins; an integer is a JSON number written without fraction
// or exponent, in the range the reading asks for; a number is any JSON number.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"
#include "main/failure.h"

namespace tessavant::computer_use {

// Why a line could not be decoded: a Failure raised while decoding a field (`failure` true, `text`
// its message), or a description of what is wrong with the JSON (`failure` false).
struct DecodeError {
  bool failure = false;
  std::string text;

  static DecodeError of(Failure f) { return {true, std::move(f.message)}; }

  friend bool operator==(const DecodeError&, const DecodeError&) = default;
  friend std::ostream& operator<<(std::ostream& os, const DecodeError& e) {
    return os << (e.failure ? "Failure" : "DecodeError") << "(\"" << e.text << "\")";
  }
};

template <class T>
using Decoded = quom::Result<T, DecodeError>;

class JsonObject;

// One value of a parsed line, possibly missing. Borrows the tree of its JsonLine.
class JsonValue {
 public:
  JsonValue(const nlohmann::json* json, std::string path) : json_(json), path_(std::move(path)) {}

  // Neither missing nor null.
  bool present() const;
  // Not missing (possibly null).
  bool exists() const { return json_ != nullptr; }
  const std::string& path() const { return path_; }

  // Each fails with "\"{path}\" is missing." when the value is missing, and with the wrong type or
  // range named otherwise.
  Decoded<int64_t> int64() const;
  Decoded<int32_t> int32() const;
  Decoded<uint32_t> uint32() const;
  Decoded<double> number() const;
  Decoded<std::string> string() const;
  Decoded<bool> boolean() const;
  Decoded<JsonObject> object() const;
  Decoded<std::vector<JsonValue>> list() const;

  // The description "\"{path}\" {what}".
  DecodeError error(std::string_view what) const;

 private:
  Decoded<int64_t> integer(int64_t min, int64_t max, std::string_view range) const;

  const nlohmann::json* json_;
  std::string path_;
};

// An object of a parsed line. Borrows the tree of its JsonLine.
class JsonObject {
 public:
  JsonObject(const nlohmann::json* json, std::string path) : json_(json), path_(std::move(path)) {}

  // The member `key`, missing when the object has none.
  JsonValue operator[](std::string_view key) const;
  // The keys of the object's members, in byte order.
  std::vector<std::string> keys() const;

 private:
  const nlohmann::json* json_;
  std::string path_;
};

// A parsed line; owns the tree that its values point into.
class JsonLine {
 public:
  // Fails with "the line is not JSON." for anything but one JSON value (the empty line included).
  static Decoded<JsonLine> parse(std::string_view text);

  JsonLine(JsonLine&&) noexcept;
  JsonLine& operator=(JsonLine&&) noexcept;
  ~JsonLine();

  // Fails with "the line is not a JSON object." unless the value is an object.
  Decoded<JsonObject> object() const;

 private:
  explicit JsonLine(std::unique_ptr<nlohmann::json> root);

  std::unique_ptr<nlohmann::json> root_;
};

// An optional field: missing or null gives none, anything else is read with `read(value)` (a
// JsonValue member such as &JsonValue::int64, or a function) → Decoded<T>.
template <class Read, class T = typename std::invoke_result_t<Read, const JsonValue&>::value_type>
Decoded<std::optional<T>> optional(const JsonValue& value, Read read) {
  if (!value.present()) return std::optional<T>();
  return std::optional<T>(QUOM_TRY(std::invoke(read, value)));
}

// A list whose items are read with `read(item)` → Decoded<T>; the first error stops it.
template <class T, class Read>
Decoded<std::vector<T>> list_of(const JsonValue& value, Read read) {
  std::vector<JsonValue> items = QUOM_TRY(value.list());
  std::vector<T> out;
  out.reserve(items.size());
  for (const JsonValue& item : items) out.push_back(QUOM_TRY(read(item)));
  return out;
}

}  // namespace tessavant::computer_use
