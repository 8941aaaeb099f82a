// Request: one control request, decoded from the JSON object of a text frame.
//
// The object's "type" names the variant; every other member belongs to it. Members a variant
// does not declare (such as the "id" every request carries) are ignored.
//
//   {"type":"save","documentId":"v1","id":7}   ->  Request::Save{"v1"}
//   {"type":"Open"}  ->  "unknown variant `Open`, expected one of `open`, `save`, ..."
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "engine/office.h"
#include "host/error.h"

namespace tessavant::host {

namespace agent {

// One find-and-replace edit of a document's native source.
struct Edit {
  std::optional<std::string> element_id;  // none: search the whole source
  std::string find;
  std::string replace;

  bool operator==(const Edit&) const = default;
};

// The selection an editor last reported, stored as sent: positions, indexes, cell names,
// element ids and text are not checked against the document.
struct Selection {
  std::optional<uint64_t> from;
  std::optional<uint64_t> to;
  std::optional<uint64_t> slide;
  std::optional<uint64_t> sheet;
  std::optional<std::pair<std::string, std::string>> cells;
  std::vector<std::string> elements;
  std::optional<std::string> text;

  bool operator==(const Selection&) const = default;
};

}  // namespace agent

namespace sheet {

// One computed cell value, the office engine's: {"value": any JSON value, "error": text or null}.
using engine::sheet::Value;

}  // namespace sheet

// Formula values by sheet id, then by A1 cell address.
using CalculatedValues = engine::sheet::ComputedValues;

// The window on a document's source that inspect shows, in Unicode scalar values.
struct Window {
  static constexpr uint64_t kDefaultOffset = 0;
  static constexpr uint64_t kDefaultLimit = 20000;

  std::optional<uint64_t> offset;
  std::optional<uint64_t> limit;

  bool operator==(const Window&) const = default;
};

struct Request {
  struct Open {
    std::string path;
    std::optional<std::string> create;  // a native extension: make a new document at `path`
    std::optional<std::string> source;  // the template of a new document
    bool operator==(const Open&) const = default;
  };
  struct Save {
    std::string document_id;
    bool operator==(const Save&) const = default;
  };
  struct Close {
    std::string document_id;
    bool operator==(const Close&) const = default;
  };
  struct Copy {
    std::string document_id;
    std::string path;
    bool operator==(const Copy&) const = default;
  };
  struct Inspect {
    std::string document_id;
    Window window;
    bool operator==(const Inspect&) const = default;
  };
  struct Write {
    std::string document_id;
    std::vector<agent::Edit> edits;
    bool operator==(const Write&) const = default;
  };
  struct History {
    std::string document_id;
    bool redo = false;
    bool operator==(const History&) const = default;
  };
  struct View {
    static constexpr uint64_t kDefaultPage = 1;
    std::string document_id;
    std::optional<uint64_t> page;
    bool operator==(const View&) const = default;
  };
  struct Export {
    std::string document_id;
    std::string path;
    std::optional<std::string> pdf;  // base64 of the PDF the app drew of a deck
    bool operator==(const Export&) const = default;
  };
  struct Deck {
    std::string document_id;
    bool operator==(const Deck&) const = default;
  };
  struct FormulaInput {
    std::string document_id;
    bool operator==(const FormulaInput&) const = default;
  };
  struct Calculated {
    std::string document_id;
    uint64_t revision = 0;
    CalculatedValues values;
    bool operator==(const Calculated&) const = default;
  };
  // The state request (not the State it returns).
  struct State {
    bool operator==(const State&) const = default;
  };

  using Kind = std::variant<Open, Save, Close, Copy, Inspect, Write, History, View, Export, Deck,
                            FormulaInput, Calculated, State>;
  Kind kind;

  // Decodes one parsed JSON value (members in their order, repeated members kept), or fails with
  // the decoding message: "invalid type: {found}, expected {what}", "invalid value: ...",
  // "missing field `{}`", "duplicate field `{}`", "unknown variant `{}`, expected one of ...",
  // "unknown field `{}`, expected one of ...".
  static quom::Result<Request, HostError> deserialize(const nlohmann::ordered_json& value);

  bool operator==(const Request&) const = default;
};

}  // namespace tessavant::host
