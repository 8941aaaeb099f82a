#include "engine/source_edit.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "engine/deck_html.h"
#include "engine/deck_reconcile.h"
#include "engine/document.h"
#include "engine/flow_reconcile.h"
#include "engine/flow_xml.h"
#include "engine/internal/commit_renewing.h"
#include "engine/roots.h"
#include "engine/sheet_reconcile.h"
#include "engine/sheet_source.h"
#include "engine/write_root.h"
#include "engine/xml.h"

namespace tessavant::engine::source {
namespace {

// A byte range of the source text.
struct Scope {
  size_t start = 0;
  size_t end = 0;
};

// The length of the UTF-8 character whose first byte is `b`; 1 for a byte that begins none, so
// the search always moves on.
size_t char_length(unsigned char b) {
  if (b >= 0xF0) return 4;
  if (b >= 0xE0) return 3;
  if (b >= 0xC0) return 2;
  return 1;
}

// The occurrences of `find` in `text` (as `occurrences` counts them) and where the first begins.
std::pair<uint64_t, size_t> count_from_first(std::string_view text, std::string_view find) {
  if (find.empty()) return {0, std::string_view::npos};
  uint64_t count = 0;
  size_t first = std::string_view::npos;
  for (size_t at = text.find(find); at != std::string_view::npos;) {
    if (count++ == 0) first = at;
    at = text.find(find, at + char_length(static_cast<unsigned char>(text[at])));
  }
  return {count, first};
}

Error no_element(size_t number, std::string_view id) {
  return Error::invalid(fmt::format("edit {}: there is no element {}; inspect again", number, id));
}

quom::Result<Scope, Error> xml_scope(std::string_view text, std::string_view id, size_t number) {
  const xml::Element root = QUOM_TRY(xml::parse(text));
  const xml::Element* found = xml::by_id(root, id);
  if (found == nullptr) return quom::err(no_element(number, id));
  return Scope{found->start, found->end};
}

// A slide with the id first; otherwise the one element with it over all slides.
quom::Result<Scope, Error> deck_scope(std::string_view text, std::string_view id, size_t number) {
  const html::Source source = QUOM_TRY(html::parse(text));
  for (const html::SourceSlide& slide : source.slides) {
    if (slide.id == id) return Scope{slide.start, slide.end};
  }
  const html::SourceElement* found = nullptr;
  for (const html::SourceSlide& slide : source.slides) {
    for (const html::SourceElement& element : slide.elements) {
      if (element.id != id) continue;
      if (found != nullptr) {
        return quom::err(Error::invalid(
            fmt::format("element {} is on more than one slide; use the id of its slide", id)));
      }
      found = &element;
    }
  }
  if (found == nullptr) return quom::err(no_element(number, id));
  return Scope{found->start, found->end};
}

// The final text's strict read, in the form the document's reconcile takes; for a text document
// as read against the `paragraphs` of its body, all of them.
quom::Result<Plan, Error> read_final(Kind kind, std::string_view text, size_t paragraphs = 0) {
  if (kind == Kind::Slides) return Plan{kind, QUOM_TRY(html::parse(text))};
  xml::Element root = QUOM_TRY(xml::parse(text));
  xml::IdSet seen;
  QUOM_TRY(xml::validate_ids(root, seen));
  if (kind == Kind::Sheet) return Plan{kind, std::move(root)};
  return Plan{kind, xml::WrittenPart{QUOM_TRY(xml::document_of(root)), 0, paragraphs}};
}

// The length of the body `body` reads, in code points.
uint64_t body_length(const flow::Body& body) {
  const flow::Paragraph& last = body.paragraphs.back();
  return last.start + last.len + (body.open_end ? 0 : 1);
}

// Every paragraph a text document's plan makes, read against its body.
std::vector<xml::Written> whole_written(const Plan& plan) {
  return xml::whole_written(std::get<xml::WrittenPart>(plan.read), plan.body.paragraphs);
}

quom::Result<void, Error> same_kind(const Document& document, const Plan& plan) {
  if (plan.kind == document.kind()) return {};
  return quom::err(Error::invalid("the edits were worked out for a document of another kind"));
}

// Whether the plan's read of a text document's body is still the body's: the document's history
// is the one the plan saw, and the body has the length it read.
bool planned_body(const Document& document, const Plan& plan) {
  return !plan.body.paragraphs.empty() &&
         root_text(document.doc(), "body").len_unicode() == body_length(plan.body) &&
         document.doc().oplog_vv() == plan.version;
}

// What the edits changed: the text before `from` and the last `unchanged_tail` bytes are as they
// were.
struct Changed {
  size_t from = std::string_view::npos;
  size_t unchanged_tail = std::string_view::npos;
};

// Applies the edits to the source text, one after another; `first` scopes the first edit when the
// text is a text document's source as just written.
quom::Result<Changed, Error> replace_all(
    Kind kind, std::string& text, std::span<const Replace> edits,
    const std::function<std::optional<Scope>(std::string_view)>& first) {
  Changed changed;
  for (size_t i = 0; i < edits.size(); ++i) {
    const Replace& edit = edits[i];
    Scope scope{0, text.size()};
    if (edit.element) {
      if (i == 0 && first) {
        const std::optional<Scope> found = first(*edit.element);
        if (!found) return quom::err(no_element(1, *edit.element));
        scope = *found;
      } else {
        scope = kind == Kind::Slides ? QUOM_TRY(deck_scope(text, *edit.element, i + 1))
                                     : QUOM_TRY(xml_scope(text, *edit.element, i + 1));
      }
    }
    const std::string_view inside =
        std::string_view(text).substr(scope.start, scope.end - scope.start);
    const auto [count, first_at] = count_from_first(inside, edit.find);
    if (count != 1) return quom::err(Error::Find{.edit = i, .count = count});
    const size_t at = scope.start + first_at;
    changed.from = std::min(changed.from, at);
    changed.unchanged_tail = std::min(changed.unchanged_tail, text.size() - at - edit.find.size());
    text.replace(at, edit.find.size(), edit.replace);
  }
  return changed;
}

}  // namespace

std::string of(const Document& document) {
  const std::optional<std::string> original = document.original();
  switch (document.kind()) {
    case Kind::Doc:
      return xml::document(document.doc(), original);
    case Kind::Slides:
      return html::of(document.doc(), original);
    case Kind::Sheet:
      break;
  }
  return sheet::source(document.doc(), original);
}

uint64_t occurrences(std::string_view text, std::string_view find) {
  return count_from_first(text, find).first;
}

quom::Result<void, Error> write(const Document& document, std::span<const Replace> edits) {
  const Plan planned = QUOM_TRY(plan(document, edits));
  return apply(document, planned);
}

quom::Result<Plan, Error> plan(const Document& document, std::span<const Replace> edits,
                               Kept* kept) {
  if (document.kind() != Kind::Doc) {
    std::string text = of(document);
    QUOM_TRY(replace_all(document.kind(), text, edits, nullptr));
    return read_final(document.kind(), text);
  }
  // A text document's body is read once: for its source, for the first edit's scope and for the
  // reconcile; not at all when the last write kept it.
  quom::VersionVector version = document.doc().oplog_vv();
  const quom::TextHandler body_text = root_text(document.doc(), "body");
  const std::optional<std::string> original = document.original();
  const bool from_kept = kept != nullptr && !kept->version.empty() && kept->version == version &&
                         kept->original == original && !kept->lines.elements.empty() &&
                         !kept->body.paragraphs.empty() &&
                         body_text.len_unicode() == body_length(kept->body);
  flow::Body read_body;
  xml::Lines read_lines;
  if (!from_kept) {
    read_body = flow::read(body_text);
    read_lines = xml::Lines::of(read_body.paragraphs, original);
  }
  flow::Body& body = from_kept ? kept->body : read_body;
  xml::Lines& lines = from_kept ? kept->lines : read_lines;
  auto first = [&](std::string_view id) -> std::optional<Scope> {
    const xml::Lines::Range* found = lines.by_id(body.paragraphs, id);
    if (found == nullptr) return std::nullopt;
    return Scope{found->start, found->end};
  };
  // One edit scoped by the lines is made on its own line, without a copy of the whole text.
  std::string text;
  bool whole = false;  // whether `text` holds the whole final text
  std::string_view changed_bytes;
  Changed changed;
  if (edits.size() == 1 && edits[0].element) {
    const Replace& edit = edits[0];
    const std::optional<Scope> scope = first(*edit.element);
    if (!scope) return quom::err(no_element(1, *edit.element));
    const std::string_view inside =
        std::string_view(lines.text).substr(scope->start, scope->end - scope->start);
    const auto [count, first_at] = count_from_first(inside, edit.find);
    if (count != 1) return quom::err(Error::Find{.edit = 0, .count = count});
    changed.from = scope->start + first_at;
    changed.unchanged_tail = lines.text.size() - changed.from - edit.find.size();
    changed_bytes = edit.replace;
  } else {
    text = lines.text;
    whole = true;
    changed = QUOM_TRY(replace_all(Kind::Doc, text, edits, first));
    if (changed.from != std::string_view::npos) {
      changed_bytes = std::string_view(text).substr(
          changed.from, text.size() - changed.unchanged_tail - changed.from);
    }
  }
  // The whole final text, for a read of all of it.
  auto whole_text = [&]() -> std::string_view {
    if (!whole) {
      text.append(lines.text, 0, changed.from);
      text.append(changed_bytes);
      text.append(lines.text, lines.text.size() - changed.unchanged_tail);
      whole = true;
    }
    return text;
  };
  // Only the lines the edits changed are read again where that reads the same as the whole text;
  // otherwise the whole text is, for its exact result or error.
  Plan planned;
  std::optional<xml::WrittenPart> quick;
  if (changed.from != std::string_view::npos) {
    quick = xml::document_of_changed(body.paragraphs, lines, changed_bytes, changed.from,
                                     changed.unchanged_tail);
  }
  if (quick) {
    planned.read = *std::move(quick);
  } else {
    planned = QUOM_TRY(read_final(Kind::Doc, whole_text(), body.paragraphs.size()));
  }
  // The characters are diffed only over the paragraphs read again.
  planned.characters =
      QUOM_TRY(xml::character_edits(body, std::get<xml::WrittenPart>(planned.read)));
  planned.body = std::move(body);
  planned.lines = std::move(lines);
  planned.version = std::move(version);
  if (from_kept) *kept = Kept{};
  return planned;
}

namespace {

// Stores every id of the document's items that is not stored yet and commits that; with `plan`,
// the plan's read of a text document's body, when it is still the body's, is used and kept
// true.
quom::Result<void, Error> pin_all(const Document& document, Plan* plan) {
  const bool as_planned =
      plan != nullptr && plan->kind == Kind::Doc && planned_body(document, *plan);
  auto pin = [&]() -> quom::Result<bool, Error> {
    switch (document.kind()) {
      case Kind::Slides:
        return html::pin_ids(document.doc());
      case Kind::Sheet:
        return sheet::pin_ids(document.doc());
      case Kind::Doc:
        break;
    }
    // A text document's write stores the ids of the paragraphs it makes itself (xml::Undoable).
    if (plan == nullptr) return false;
    const quom::TextHandler text = root_text(document.doc(), "body");
    if (!as_planned) {
      const flow::Body body = flow::read(text);
      const xml::WrittenPart written{whole_written(*plan), 0, body.paragraphs.size()};
      const std::vector<xml::CharacterEdit> edits =
          QUOM_TRY(xml::character_edits(body, written.made));
      return !QUOM_TRY(xml::pin_ids(text, body, written, edits)).empty();
    }
    const std::vector<size_t> pinned = QUOM_TRY(
        xml::pin_ids(text, plan->body, std::get<xml::WrittenPart>(plan->read), plan->characters));
    // The plan's read of the body holds on: only these paragraphs' "pid" changed.
    for (size_t i : pinned) plan->body.pids[i] = plan->body.paragraphs[i].id;
    return !pinned.empty();
  };
  const quom::Result<bool, Error> pinned = pin();
  // What was stored before a failure is committed too: it changes nothing that shows.
  if (!pinned.ok() || *pinned) internal::commit_renewing(document.doc());
  if (as_planned) plan->version = document.doc().oplog_vv();
  if (!pinned.ok()) return quom::err(pinned.error());
  return {};
}

}  // namespace

quom::Result<void, Error> pin_ids(const Document& document) {
  return pin_all(document, nullptr);
}

quom::Result<void, Error> pin_ids(const Document& document, Plan& plan) {
  QUOM_TRY(same_kind(document, plan));
  return pin_all(document, &plan);
}

quom::Result<void, Error> apply(const Document& document, const Plan& plan) {
  QUOM_TRY(same_kind(document, plan));
  if (const auto* source = std::get_if<html::Source>(&plan.read)) {
    return html::reconcile(document.doc(), *source);
  }
  if (const auto* root = std::get_if<xml::Element>(&plan.read)) {
    return xml::write_root(document, *root);
  }
  const auto& written = std::get<xml::WrittenPart>(plan.read);
  const quom::TextHandler text = root_text(document.doc(), "body");
  if (planned_body(document, plan)) {
    return xml::reconcile(text, written, plan.body, plan.characters, xml::Undoable::kYes);
  }
  return xml::reconcile(text, whole_written(plan), xml::Undoable::kYes);
}

quom::Result<void, Error> apply(const Document& document, Plan& plan, Kept& made) {
  made = Kept{};
  if (plan.kind != Kind::Doc || document.kind() != Kind::Doc || !planned_body(document, plan) ||
      plan.lines.elements.size() != plan.body.paragraphs.size()) {
    return apply(document, plan);
  }
  const auto& written = std::get<xml::WrittenPart>(plan.read);
  const quom::TextHandler text = root_text(document.doc(), "body");
  xml::Reread read =
      QUOM_TRY(xml::reconcile_read(text, written, plan.body, plan.characters, xml::Undoable::kYes));
  made.body = std::move(read.body);
  made.lines = std::move(plan.lines);
  if (const std::optional<xml::ReadLines>& c = read.changed) {
    made.lines.update(c->first, c->old_end, made.body.paragraphs, c->new_end);
  } else {
    made.lines.update(plan.body.paragraphs, made.body.paragraphs);
  }
  made.original = document.original();
  return {};
}

quom::Result<void, Error> pin_ids(const Document& document, Kept& made) {
  // A text document's write stored the ids of what it made itself.
  if (auto pinned = pin_ids(document); !pinned.ok()) {
    made = Kept{};
    return pinned;
  }
  if (made.body.paragraphs.empty() || made.lines.elements.empty()) {
    made = Kept{};
  } else {
    made.version = document.doc().oplog_vv();
  }
  return {};
}

}  // namespace tessavant::engine::source
