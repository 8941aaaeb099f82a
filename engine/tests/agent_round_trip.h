// A native file through the host's road for agent edits, shared by the engine's tests and the
// check over a recorded trace: loaded and saved to the same bytes; edited by random agent edits,
// each tried on a fork first and then made on the document and committed; saved, loaded and saved
// again to the same bytes; and saved to the same bytes by a replica that imported its snapshot.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/deck_html.h"
#include "engine/document.h"
#include "engine/flow.h"
#include "engine/internal/commit_renewing.h"
#include "engine/source_edit.h"
#include "engine/xml.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/encoding/export_mode.h"
#include "quom-internal/quom/quom_doc.h"

namespace tessavant::engine::agent_round_trip {

struct Span {
  size_t start = 0;
  size_t end = 0;
};

inline void collect_ids(const xml::Element& e, std::vector<std::pair<std::string, Span>>& out) {
  if (auto id = e.attribute("id")) out.emplace_back(std::string(*id), Span{e.start, e.end});
  for (const xml::Node& child : e.children) {
    if (const xml::Element* element = child.element()) collect_ids(*element, out);
  }
}

// Every id of the source with the range an edit scoped to it searches (REQUIRES: the text reads).
inline std::vector<std::pair<std::string, Span>> scopes(Kind kind, std::string_view text) {
  std::vector<std::pair<std::string, Span>> out;
  if (kind == Kind::Slides) {
    auto source = html::parse(text);
    if (!source.ok()) return out;
    for (const html::SourceSlide& slide : source->slides) {
      if (slide.id) out.emplace_back(*slide.id, Span{slide.start, slide.end});
      for (const html::SourceElement& element : slide.elements) {
        if (element.id) out.emplace_back(*element.id, Span{element.start, element.end});
      }
    }
    return out;
  }
  auto root = xml::parse(text);
  if (root.ok()) collect_ids(*root, out);
  return out;
}

// Bytes an edit may take without touching markup.
inline bool plain(char c) {
  return c >= ' ' && c <= '~' && c != '<' && c != '>' && c != '&' && c != '"' && c != '\'';
}

// One random edit of `text` that finds a unique run of plain bytes, scoped to a random id half
// the time; none when the attempt found no such run.
inline std::optional<source::Replace> random_edit(Kind kind, std::string_view text,
                                                  std::mt19937_64& rng) {
  source::Replace edit;
  Span scope{0, text.size()};
  if (rng() % 2 == 0) {
    const auto ids = scopes(kind, text);
    if (!ids.empty()) {
      const auto& [id, span] = ids[rng() % ids.size()];
      edit.element = id;
      scope = span;
    }
  }
  // Start in the text between tags: a plain byte outside every "<...>" of the scope.
  std::vector<size_t> starts;
  bool in_tag = false;
  for (size_t i = scope.start; i < scope.end; ++i) {
    if (text[i] == '<') in_tag = true;
    if (!in_tag && plain(text[i])) starts.push_back(i);
    if (text[i] == '>') in_tag = false;
  }
  if (starts.empty()) return std::nullopt;
  const size_t start = starts[rng() % starts.size()];
  // The shortest run from there that occurs once in the scope, at most 40 bytes.
  const std::string_view inside = text.substr(scope.start, scope.end - scope.start);
  for (size_t end = start + 1; end <= scope.end && end - start <= 40 && plain(text[end - 1]);
       ++end) {
    edit.find = std::string(text.substr(start, end - start));
    if (source::occurrences(inside, edit.find) == 1) break;
    edit.find.clear();
  }
  if (edit.find.empty()) return std::nullopt;
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz XYZ";
  const size_t n = rng() % 9;
  for (size_t i = 0; i < n; ++i) edit.replace += kLetters[rng() % kLetters.size()];
  return edit;
}

inline std::string saved(const Document& document) {
  auto bytes = document.save();
  return bytes.ok() ? *std::move(bytes) : "save failed: " + document::to_string(bytes.error());
}

// Empty when every step holds; otherwise what failed first.
inline std::string check(std::string_view bytes, uint64_t seed, size_t edits = 20) {
  auto loaded = Document::load(bytes);
  if (!loaded.ok()) return "load: " + document::to_string(loaded.error());
  Document document = *std::move(loaded);
  if (saved(document) != bytes) return "load then save changed the bytes";
  std::mt19937_64 rng(seed);
  size_t made = 0;
  for (size_t attempt = 0; made < edits && attempt < 100 * edits; ++attempt) {
    const std::string text = source::of(document);
    std::optional<source::Replace> edit = random_edit(document.kind(), text, rng);
    if (!edit) continue;
    const Document fork(document.doc().fork().value(), document.kind());
    if (!source::write(fork, std::span(&*edit, 1)).ok()) continue;
    if (auto written = source::write(document, std::span(&*edit, 1)); !written.ok()) {
      return "an edit the fork took failed: " + source::to_string(written.error());
    }
    internal::commit_renewing(document.doc());
    if (source::of(document) != source::of(fork)) return "the fork and the document differ";
    ++made;
  }
  if (made < edits) return "too few edits applied";
  const std::string once = saved(document);
  auto again = Document::load(once);
  if (!again.ok()) return "reload: " + document::to_string(again.error());
  if (saved(*again) != once) return "save, load and save changed the bytes";
  auto snapshot = document.doc().export_(quom::ExportMode::Snapshot{});
  if (!snapshot.ok()) return "snapshot export failed";
  quom::QuomDoc replica;
  if (!replica.import_with_history_mode(*snapshot, quom::InternalString(), false).ok()) {
    return "snapshot import failed";
  }
  replica.config_text_style(flow::text_styles());
  if (saved(Document(replica, document.kind())) != once) return "the replica saves other bytes";
  return "";
}

}  // namespace tessavant::engine::agent_round_trip
