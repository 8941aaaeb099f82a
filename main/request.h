// The request model: one request line decoded into a Request, and a capture's own fields decoded
// from the same line into a Shot.
//
// Fields are decoded in the order they are declared here and the first error met is the result;
// unlisted keys are ignored; an optional field holding null counts as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "main/geometry.h"
#include "main/json_read.h"
#include "main/step.h"

namespace tessavant::computer_use {

// The application a "tree" request addresses: a process id or an application's name.
using Target = std::variant<int32_t, std::string>;

// The text an "act" request selects ("selection").
struct Selection {
  std::string text;
  std::optional<std::string> prefix;
  std::optional<std::string> suffix;
  std::optional<std::string> caret;
  friend bool operator==(const Selection&, const Selection&) = default;
};

// One decoded request line. `id` and `type` are required; every other field is absent when its key
// is. Each field has the JSON key of its name.
struct Request {
  int64_t id = 0;
  std::string type;
  std::optional<std::vector<Step>> steps;
  // "app": a number that fits a 32-bit signed integer is a pid; anything else must be a string.
  std::optional<Target> app;
  std::optional<bool> menus;
  std::optional<int64_t> limit;
  std::optional<std::string> ref;
  std::optional<std::string> action;
  std::optional<std::string> role;
  std::optional<std::string> name;
  std::optional<std::string> value;
  std::optional<Selection> selection;
  std::optional<std::string> target;
  std::optional<std::string> text;
  std::optional<std::string> png;
  friend bool operator==(const Request&, const Request&) = default;
};

// The part of a display a capture takes, in display points.
using Region = Rect;

// The fields of a "capture" request.
struct Shot {
  uint32_t display = 0;
  std::optional<Region> region;
  int64_t width = 0;
  int64_t height = 0;
  std::optional<std::vector<uint32_t>> exclude;
  friend bool operator==(const Shot&, const Shot&) = default;
};

Decoded<Request> decode_request(std::string_view line);
Decoded<Shot> decode_shot(std::string_view line);
// {"x", "y", "width", "height"}, all numbers and all required.
Decoded<Rect> decode_rect(const JsonValue& value);
// The fallback reading of a line that is no Request: its "id" alone.
Decoded<int64_t> decode_envelope(std::string_view line);

}  // namespace tessavant::computer_use
