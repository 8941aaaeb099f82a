#include "host/request.h"

#include <fmt/format.h>

#include <functional>
#include <initializer_list>

#include "host/json_reader.h"

namespace tessavant::host {
namespace {

using Tree = nlohmann::ordered_json;
using Members = Tree::object_t;
using Decoded = quom::Result<void, HostError>;

HostError invalid_type(const Tree& value, std::string_view expected) {
  return HostError(fmt::format("invalid type: {}, expected {}", describe_json(value), expected));
}

// One declared member of a record: its key, whether it must be present, and how its value is read.
struct Field {
  std::string_view key;
  bool required;
  std::function<Decoded(const Tree&)> read;
};

// Reads the members of a record in their order. Undeclared keys are skipped, or refused with
// "unknown field" naming `expected` when that is given. Then the first missing required key, in
// declaration order, is reported.
Decoded read_fields(const Members& members, std::initializer_list<Field> fields,
                    std::string_view refuse_unknown_expecting = {}) {
  std::vector<bool> seen(fields.size());
  for (const auto& [key, value] : members) {
    size_t i = 0;
    while (i < fields.size() && fields.begin()[i].key != key) ++i;
    if (i == fields.size()) {
      if (refuse_unknown_expecting.empty()) continue;
      return quom::err(
          HostError(fmt::format("unknown field `{}`, expected {}", key, refuse_unknown_expecting)));
    }
    if (seen[i]) return quom::err(HostError(fmt::format("duplicate field `{}`", key)));
    seen[i] = true;
    QUOM_TRY(fields.begin()[i].read(value));
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& field = fields.begin()[i];
    if (field.required && !seen[i]) {
      return quom::err(HostError(fmt::format("missing field `{}`", field.key)));
    }
  }
  return {};
}

// Readers of one member value into its destination; optional members treat null as absent.

auto text(std::string& out) {
  return [&out](const Tree& value) -> Decoded {
    if (!value.is_string()) return quom::err(invalid_type(value, "a string"));
    out = value.get<std::string>();
    return {};
  };
}

auto optional_text(std::optional<std::string>& out) {
  return [&out](const Tree& value) -> Decoded {
    if (value.is_null()) {
      out.reset();
      return {};
    }
    std::string read;
    QUOM_TRY(text(read)(value));
    out = std::move(read);
    return {};
  };
}

auto boolean(bool& out) {
  return [&out](const Tree& value) -> Decoded {
    if (!value.is_boolean()) return quom::err(invalid_type(value, "a boolean"));
    out = value.get<bool>();
    return {};
  };
}

// `expected` names the integer type: "u64" or "usize".
auto unsigned_number(uint64_t& out, std::string_view expected) {
  return [&out, expected](const Tree& value) -> Decoded {
    if (value.type() == Tree::value_t::number_integer && value.get<int64_t>() < 0) {
      return quom::err(
          HostError(fmt::format("invalid value: {}, expected {}", describe_json(value), expected)));
    }
    if (!value.is_number_integer()) return quom::err(invalid_type(value, expected));
    out = value.get<uint64_t>();
    return {};
  };
}

auto optional_unsigned(std::optional<uint64_t>& out, std::string_view expected) {
  return [&out, expected](const Tree& value) -> Decoded {
    if (value.is_null()) {
      out.reset();
      return {};
    }
    uint64_t read = 0;
    QUOM_TRY(unsigned_number(read, expected)(value));
    out = read;
    return {};
  };
}

auto any_json(nlohmann::json& out) {
  return [&out](const Tree& value) -> Decoded {
    out = sorted_json(value);
    return {};
  };
}

auto edits(std::vector<agent::Edit>& out) {
  return [&out](const Tree& value) -> Decoded {
    if (!value.is_array()) return quom::err(invalid_type(value, "a sequence"));
    out.clear();
    for (const Tree& item : value) {
      if (!item.is_object()) return quom::err(invalid_type(item, "struct Edit"));
      agent::Edit edit;
      QUOM_TRY(read_fields(item.get_ref<const Members&>(),
                           {{"elementId", false, optional_text(edit.element_id)},
                            {"find", true, text(edit.find)},
                            {"replace", true, text(edit.replace)}},
                           "one of `elementId`, `find`, `replace`"));
      out.push_back(std::move(edit));
    }
    return {};
  };
}

// An object from sheet id to an object from cell address to a sheet::Value. Of keys given twice
// the last one wins.
auto calculated_values(CalculatedValues& out) {
  return [&out](const Tree& value) -> Decoded {
    if (!value.is_object()) return quom::err(invalid_type(value, "a map"));
    out.clear();
    for (const auto& [sheet_id, cells] : value.get_ref<const Members&>()) {
      if (!cells.is_object()) return quom::err(invalid_type(cells, "a map"));
      engine::sheet::SheetValues sheet;
      for (const auto& [address, cell] : cells.get_ref<const Members&>()) {
        if (!cell.is_object()) return quom::err(invalid_type(cell, "struct Value"));
        sheet::Value read;
        QUOM_TRY(read_fields(
            cell.get_ref<const Members&>(),
            {{"value", true, any_json(read.value)}, {"error", false, optional_text(read.error)}}));
        sheet[address] = std::move(read);
      }
      out[sheet_id] = std::move(sheet);
    }
    return {};
  };
}

using Kind = Request::Kind;
using ReadResult = quom::Result<Kind, HostError>;

// The record of a variant that has only "documentId".
template <class R>
ReadResult document_only(const Members& members) {
  R r;
  QUOM_TRY(read_fields(members, {{"documentId", true, text(r.document_id)}}));
  return Kind(std::move(r));
}

ReadResult read_open(const Members& members) {
  Request::Open r;
  QUOM_TRY(read_fields(members, {{"path", true, text(r.path)},
                                 {"create", false, optional_text(r.create)},
                                 {"source", false, optional_text(r.source)}}));
  return Kind(std::move(r));
}

ReadResult read_copy(const Members& members) {
  Request::Copy r;
  QUOM_TRY(read_fields(members,
                       {{"documentId", true, text(r.document_id)}, {"path", true, text(r.path)}}));
  return Kind(std::move(r));
}

ReadResult read_inspect(const Members& members) {
  Request::Inspect r;
  QUOM_TRY(read_fields(members, {{"documentId", true, text(r.document_id)}}));
  // The window is a record of its own, read from the members left after "documentId".
  QUOM_TRY(read_fields(members, {{"offset", false, optional_unsigned(r.window.offset, "usize")},
                                 {"limit", false, optional_unsigned(r.window.limit, "usize")}}));
  return Kind(std::move(r));
}

ReadResult read_write(const Members& members) {
  Request::Write r;
  QUOM_TRY(read_fields(
      members, {{"documentId", true, text(r.document_id)}, {"edits", true, edits(r.edits)}}));
  return Kind(std::move(r));
}

ReadResult read_history(const Members& members) {
  Request::History r;
  QUOM_TRY(read_fields(
      members, {{"documentId", true, text(r.document_id)}, {"redo", true, boolean(r.redo)}}));
  return Kind(std::move(r));
}

ReadResult read_view(const Members& members) {
  Request::View r;
  QUOM_TRY(read_fields(members, {{"documentId", true, text(r.document_id)},
                                 {"page", false, optional_unsigned(r.page, "usize")}}));
  return Kind(std::move(r));
}

ReadResult read_export(const Members& members) {
  Request::Export r;
  QUOM_TRY(read_fields(members, {{"documentId", true, text(r.document_id)},
                                 {"path", true, text(r.path)},
                                 {"pdf", false, optional_text(r.pdf)}}));
  return Kind(std::move(r));
}

ReadResult read_calculated(const Members& members) {
  Request::Calculated r;
  QUOM_TRY(read_fields(members, {{"documentId", true, text(r.document_id)},
                                 {"revision", true, unsigned_number(r.revision, "u64")},
                                 {"values", true, calculated_values(r.values)}}));
  return Kind(std::move(r));
}

ReadResult read_state(const Members&) {
  return Kind(Request::State{});
}

struct Variant {
  std::string_view tag;
  ReadResult (*read)(const Members&);
};

// The variants in declaration order, the order the unknown-variant message lists them in.
constexpr Variant kVariants[] = {
    {"open", read_open},
    {"save", document_only<Request::Save>},
    {"close", document_only<Request::Close>},
    {"copy", read_copy},
    {"inspect", read_inspect},
    {"write", read_write},
    {"history", read_history},
    {"view", read_view},
    {"export", read_export},
    {"deck", document_only<Request::Deck>},
    {"formulaInput", document_only<Request::FormulaInput>},
    {"calculated", read_calculated},
    {"state", read_state},
};

HostError unknown_variant(std::string_view tag) {
  std::string expected;
  for (const Variant& v : kVariants) {
    if (!expected.empty()) expected += ", ";
    expected += fmt::format("`{}`", v.tag);
  }
  return HostError(fmt::format("unknown variant `{}`, expected one of {}", tag, expected));
}

}  // namespace

quom::Result<Request, HostError> Request::deserialize(const Tree& value) {
  if (!value.is_object()) return quom::err(invalid_type(value, "internally tagged enum Request"));
  const Members& members = value.get_ref<const Members&>();
  const Tree* tag = nullptr;
  for (const auto& [key, member] : members) {
    if (key != "type") continue;
    if (tag != nullptr) return quom::err(HostError("duplicate field `type`"));
    tag = &member;
  }
  if (tag == nullptr) return quom::err(HostError("missing field `type`"));
  if (!tag->is_string()) return quom::err(invalid_type(*tag, "variant identifier"));
  const std::string& name = tag->get_ref<const std::string&>();
  for (const Variant& v : kVariants) {
    if (v.tag == name) return Request{QUOM_TRY(v.read(members))};
  }
  return quom::err(unknown_variant(name));
}

}  // namespace tessavant::host
