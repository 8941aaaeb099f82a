// Scripts of agent writes, undos, redos and saves on an office document, made as the host makes
// them and checked after every step; shared by the agent-write fuzz target and the engine's tests
// of undo. A script is a string of bytes read one at a time (zeros past its end):
//   a step's byte: 0 to 9 a write, 10 and 11 an undo, 12 a redo, 13 a save, 14 and 15 a write of
//   a whole line; each write reads its edits from the bytes that follow (edits_from).
// A write takes its texts to find from the current source (a span widened until it occurs once
// in its scope) and its replacements from the script: raw bytes, another span of the source, or a
// piece of markup of the document's kind. Checked after each step: the document saves, and the
// saved file loads to the same source; a refused write changed nothing; an undo gives back the
// exact source before the write it undoes, a redo the exact source after it. run_both runs one
// script on the two roads of a write, from a fresh read and from what the last write kept, and
// checks that they agree.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/deck.h"
#include "engine/document.h"
#include "engine/flow.h"
#include "engine/flow_xml.h"
#include "engine/internal/commit_renewing.h"
#include "engine/roots.h"
#include "engine/sheet.h"
#include "engine/source_edit.h"
#include "engine/tests/agent_round_trip.h"
#include "quom-internal/encoding/export_mode.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/quom/peer_id.h"
#include "quom/undo_manager.h"

namespace tessavant::engine::agent_writes {

// The bytes of a script, read from the front.
class Script {
 public:
  explicit Script(std::string_view bytes) : bytes_(bytes) {}

  bool done() const { return at_ >= bytes_.size(); }
  uint8_t byte() { return done() ? 0 : static_cast<uint8_t>(bytes_[at_++]); }
  // A number below `n` (REQUIRES: n > 0), from two bytes.
  size_t below(size_t n) {
    const size_t high = byte();
    return (high << 8 | byte()) % n;
  }
  // Up to `n` raw bytes.
  std::string take(size_t n) {
    const std::string_view out = bytes_.substr(std::min(at_, bytes_.size()), n);
    at_ += out.size();
    return std::string(out);
  }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

// A document of `kind` as editors leave one: made through the handles, so that no id of its
// paragraphs, slides, elements or sheets is stored, each derives from its item's creation. Its
// peer is fixed, so that a script finds the same texts from one run to the next.
inline Document first_document(Kind kind) {
  quom::set_peer_id_source_for_test([] { return quom::PeerID{0x1a2b}; });
  Document document = Document::new_(kind);
  quom::set_peer_id_source_for_test(nullptr);
  const quom::QuomDoc& doc = document.doc();
  auto made = [](const auto& r) {
    if (!r.ok()) abort();
  };
  switch (kind) {
    case Kind::Doc: {
      const quom::TextHandler body = root_text(doc, "body");
      made(body.insert(0, "Title of it\nThe first words here\nand more words\n\nend",
                       quom::richtext::PosType::kUnicode));
      made(body.mark(4, 9, "bold", true));
      made(body.mark(11, 12, "style", "h1"));
      break;
    }
    case Kind::Slides: {
      const quom::api::QuomMovableList slides = document.slides();
      auto slide = deck::insert_slide(slides, 1, deck::SlideLayout::Blank);
      made(slide);
      const quom::api::QuomMovableList elements(
          *slide->handler().get_("elements")->as_handler()->get_if<quom::MovableListHandler>());
      made(deck::insert_element(elements, 0, {"p", "some <b>bold</b> words", {}, std::nullopt}));
      made(deck::insert_element(elements, 1,
                                {"div", "a box", {{"class", "box"}}, deck::Frame{1, 2, 30, 40}}));
      break;
    }
    case Kind::Sheet: {
      const quom::api::QuomMovableList sheets(*doc.try_get_movable_list("sheets"));
      auto second = sheet::insert(sheets, 1, "Second");
      made(second);
      sheet::Cell cell;
      cell.source = "12";
      made(sheet::set(*second, 0, 0, cell));
      cell.source = "words";
      cell.text = true;
      made(sheet::set(*second, 1, 2, cell));
      break;
    }
  }
  internal::commit_renewing(doc);
  return document;
}

// An open document as the host holds one: the document and its undo manager, made after it.
struct Open {
  explicit Open(Document d)
      : document(std::move(d)), undo(quom::api::UndoManager::new_(document.doc())) {}
  Document document;
  quom::api::UndoManager undo;
  // Whether writes start from what the last one kept (source::Kept), as the host's do.
  bool keeps = false;
  // Whether each write is made as though the document changed after its plan: its body read and
  // diffed whole, every paragraph compared.
  bool whole = false;
  source::Kept kept{};
};

// What a write did.
enum class Written { kRefused, kNothing, kStep };

// One write on the host's road: the batch worked out once and tried on a fork; once it held
// there, the ids not stored yet stored in a change of their own that no undo step holds, the
// batch made in the document and committed as one undo step, and the ids of what it made stored
// so too. Gives kNothing when that commit held no operation (nothing to undo), kRefused for a
// write refused before the document was touched; a write the fork took and the document refused,
// or a failed storing of ids, is a fault, given as `fault`.
inline Written write(Open& open, std::span<const source::Replace> edits, std::string& fault) {
  auto plan = source::plan(open.document, edits, open.keeps ? &open.kept : nullptr);
  if (!plan.ok()) return Written::kRefused;
  if (open.whole) plan->version = quom::VersionVector{};
  {
    auto forked = open.document.doc().fork();
    if (!forked.ok()) return Written::kRefused;  // as the host refuses the write
    quom::QuomDoc fork = std::move(forked).value();
    fork.config_text_style(flow::text_styles());
    if (!source::apply(Document(fork, open.document.kind()), *plan).ok()) {
      return Written::kRefused;
    }
  }
  open.undo.pause();
  auto pinned = source::pin_ids(open.document, *plan);
  open.undo.resume();
  if (!pinned.ok()) {
    fault = "storing the ids a write takes away failed: " + source::to_string(pinned.error());
    return Written::kRefused;
  }
  const quom::VersionVector before = open.document.doc().oplog_vv();
  source::Kept made;
  if (auto applied = open.keeps ? source::apply(open.document, *plan, made)
                                : source::apply(open.document, *plan);
      !applied.ok()) {
    fault = "a write the fork took failed: " + source::to_string(applied.error());
    return Written::kRefused;
  }
  internal::commit_renewing(open.document.doc());
  const bool step = open.document.doc().oplog_vv() != before;
  open.undo.pause();
  pinned = open.keeps ? source::pin_ids(open.document, made) : source::pin_ids(open.document);
  open.undo.resume();
  if (open.keeps) open.kept = std::move(made);
  if (!pinned.ok()) {
    fault = "storing the ids a write made failed: " + source::to_string(pinned.error());
  }
  return step ? Written::kStep : Written::kNothing;
}

// Pieces of markup an agent writes into a source of `kind`.
inline std::span<const std::string_view> markup(Kind kind) {
  static constexpr std::string_view kDoc[] = {"<p>new words</p>\n",
                                              "</p>\n<p>",
                                              "<p id=\"fresh\">x</p>\n",
                                              "<span bold=\"true\">b</span>",
                                              "<p style=\"h2\">heading</p>\n",
                                              "<p/>\n",
                                              "\n",
                                              "&amp;"};
  static constexpr std::string_view kDeck[] = {"<section>\n<p>new</p>\n</section>\n",
                                               "<div>x</div>\n",
                                               "<p id=\"fresh\">y</p>\n",
                                               "</section>\n<section>\n",
                                               "<b>bold</b>",
                                               "<section id=\"s9\">\n</section>\n",
                                               "<img src=\"a.png\">\n",
                                               " class=\"c\""};
  static constexpr std::string_view kSheet[] = {"<sheet name=\"New\">\n</sheet>\n",
                                                "<cell address=\"C3\">7</cell>\n",
                                                "</sheet>\n<sheet name=\"Other\">\n",
                                                "<sheet id=\"fresh\" name=\"Fresh\">\n</sheet>\n",
                                                "<column index=\"2\" width=\"40\"/>\n",
                                                "\"Renamed\"",
                                                "99",
                                                ""};
  switch (kind) {
    case Kind::Doc:
      return kDoc;
    case Kind::Slides:
      return kDeck;
    case Kind::Sheet:
      break;
  }
  return kSheet;
}

// One edit worked out from the script on `text`, the source as the edits before it in its batch
// left it, with where its text to find begins; none when no span of its scope occurs once. A
// whole-line edit takes lines from a line start to past a line feed.
inline std::optional<std::pair<source::Replace, size_t>> edit_from(Kind kind, std::string_view text,
                                                                   Script& script,
                                                                   bool whole_lines) {
  source::Replace edit;
  agent_round_trip::Span scope{0, text.size()};
  if (script.byte() % 3 == 0) {
    const auto ids = agent_round_trip::scopes(kind, text);
    if (!ids.empty()) {
      const auto& [id, span] = ids[script.below(ids.size())];
      edit.element = id;
      scope = span;
    }
  }
  if (scope.end <= scope.start) return std::nullopt;
  size_t start = scope.start + script.below(scope.end - scope.start);
  size_t end = std::min(scope.end, start + 1 + script.byte() % 24);
  if (whole_lines) {
    while (start > scope.start && text[start - 1] != '\n') --start;
    size_t lines = 1 + script.byte() % 3;
    while (end < scope.end && lines > 0) lines -= text[end++] == '\n';
  } else if (script.byte() % 2 == 0) {
    // From a tag's "<" to past a ">": whole tags, such as the end and start of two paragraphs.
    while (start > scope.start && text[start] != '<') --start;
    while (end < scope.end && text[end - 1] != '>') ++end;
  }
  // Widened, on both sides in turn, until it occurs once in its scope.
  const std::string_view inside = text.substr(scope.start, scope.end - scope.start);
  size_t at = 0;
  for (size_t grow = 1;; grow *= 2) {
    edit.find = std::string(text.substr(start, end - start));
    if (source::occurrences(inside, edit.find) == 1) {
      at = scope.start + inside.find(edit.find);
      break;
    }
    if (start == scope.start && end == scope.end) return std::nullopt;
    start = start - std::min(grow, start - scope.start);
    end = end + std::min(grow, scope.end - end);
  }
  switch (script.byte() % 6) {
    case 0:
      break;  // deleted
    case 1:
      edit.replace = script.take(script.byte() % 16);
      break;
    case 2: {
      const size_t from = script.below(text.size());
      edit.replace = std::string(text.substr(from, 1 + script.byte() % 48));
      break;
    }
    case 3: {
      const std::span<const std::string_view> pieces = markup(kind);
      edit.replace = std::string(pieces[script.byte() % pieces.size()]);
      break;
    }
    case 4:
      edit.replace = edit.find + std::string(markup(kind)[script.byte() % markup(kind).size()]);
      break;
    default:
      edit.replace = edit.find;
      if (!edit.replace.empty()) edit.replace[script.byte() % edit.replace.size()] ^= 0x20;
      break;
  }
  return std::pair(std::move(edit), at);
}

// A batch of one to three edits from the script, each found in the text the previous one left;
// with `edited`, also the text the batch leaves.
inline std::vector<source::Replace> edits_from(Kind kind, std::string text, Script& script,
                                               bool whole_lines, std::string* edited = nullptr) {
  std::vector<source::Replace> out;
  for (size_t n = 1 + script.byte() % 3; n > 0; --n) {
    auto edit = edit_from(kind, text, script, whole_lines);
    if (!edit) break;
    text.replace(edit->second, edit->first.find.size(), edit->first.replace);
    out.push_back(std::move(edit->first));
  }
  if (edited != nullptr) *edited = std::move(text);
  return out;
}

// Whether the document saves, and its file loads to the same source.
inline std::string saves_and_loads(const Document& document) {
  auto saved = document.save();
  if (!saved.ok()) return "the document does not save: " + document::to_string(saved.error());
  auto loaded = Document::load(*saved);
  if (!loaded.ok()) return "its saved file does not load: " + document::to_string(loaded.error());
  if (source::of(*loaded) != source::of(document)) return "its saved file loads another source";
  return "";
}

// The sources an undo or a redo of a script's writes must give back: before and after each.
struct Steps {
  struct Step {
    std::string before;
    std::string after;
  };
  std::vector<Step> undos;
  std::vector<Step> redos;
};

// Runs the next step of `script` on `open`; "" when every check held, otherwise what failed.
inline std::string step(Open& open, Script& script, Steps& steps) {
  const std::string before = source::of(open.document);
  const uint8_t op = script.byte() % 16;
  if (op == 10 || op == 11 || op == 12) {
    const bool redo = op == 12;
    std::vector<Steps::Step>& from = redo ? steps.redos : steps.undos;
    std::vector<Steps::Step>& to = redo ? steps.undos : steps.redos;
    auto stepped = redo ? open.undo.redo() : open.undo.undo();
    if (!stepped.ok()) return "an undo or redo failed: " + quom::to_string(stepped.error());
    if (from.empty()) {
      if (*stepped) return "an undo or redo with nothing to take back changed the document";
      return "";
    }
    const Steps::Step step = from.back();
    from.pop_back();
    if (!*stepped) return "an undo or redo of a write did nothing";
    if (source::of(open.document) != (redo ? step.after : step.before)) {
      return redo ? "a redo did not give back the source after its write"
                  : "an undo did not give back the source before its write";
    }
    to.push_back(step);
  } else if (op == 13) {
    // A save, as the host makes one: the checks below.
  } else {
    const std::vector<source::Replace> edits =
        edits_from(open.document.kind(), before, script, op >= 14);
    const quom::VersionVector version = open.document.doc().oplog_vv();
    std::string fault;
    const Written written = write(open, edits, fault);
    if (!fault.empty()) return fault;
    if (written == Written::kRefused) {
      internal::commit_renewing(open.document.doc());
      if (open.document.doc().oplog_vv() != version || source::of(open.document) != before) {
        return "a refused write changed the document";
      }
    } else if (written == Written::kStep) {
      steps.undos.push_back({before, source::of(open.document)});
      steps.redos.clear();
    }
  }
  return saves_and_loads(open.document);
}

// Runs at most `max_steps` steps of `script` on `open`; "" when every check held, otherwise what
// failed first.
inline std::string run(Open& open, Script& script, size_t max_steps) {
  Steps steps;
  for (size_t n = 0; n < max_steps && !script.done(); ++n) {
    if (std::string failed = step(open, script, steps); !failed.empty()) return failed;
  }
  return "";
}

// Whether what `open` kept from its last write, while it is true of the document's history, is
// what a read of the document gives.
inline std::string kept_holds(const Open& open) {
  const source::Kept& kept = open.kept;
  if (kept.version.empty() || kept.version != open.document.doc().oplog_vv()) return "";
  const flow::Body body = flow::read(root_text(open.document.doc(), "body"));
  if (kept.body != body) return "the body kept is not the body a read gives";
  const xml::Lines lines = xml::Lines::of(body.paragraphs, open.document.original());
  if (kept.lines.text != source::of(open.document)) return "the source kept is not the source";
  if (kept.lines.elements.size() != lines.elements.size()) {
    return "the source lines kept are not the lines of the source";
  }
  for (size_t i = 0; i < lines.elements.size(); ++i) {
    const auto& k = kept.lines.elements[i];
    const auto& l = lines.elements[i];
    if (k.start != l.start || k.end != l.end || k.with_id != l.with_id) {
      return "the source lines kept are not the lines of the source";
    }
  }
  return "";
}

// Runs the script `bytes`, at most `max_steps` steps, on `fresh`, whose writes read the document
// anew, and on `keeping`, whose writes start from what the last one kept, as the host's do. Each
// must pass every check of a run; after each step both hold the same source and history, and
// what `keeping` kept is what a read gives. "" when all held, otherwise what failed first.
inline std::string run_both(Open& fresh, Open& keeping, std::string_view bytes, size_t max_steps) {
  Script a(bytes);
  Script b(bytes);
  Steps fresh_steps;
  Steps keeping_steps;
  for (size_t n = 0; n < max_steps && !a.done(); ++n) {
    if (std::string failed = step(fresh, a, fresh_steps); !failed.empty()) {
      return "reading anew: " + failed;
    }
    if (std::string failed = step(keeping, b, keeping_steps); !failed.empty()) {
      return "from what was kept: " + failed;
    }
    if (source::of(keeping.document) != source::of(fresh.document)) {
      return "writes from what was kept gave another source";
    }
    if (keeping.document.doc().oplog_vv() != fresh.document.doc().oplog_vv()) {
      return "writes from what was kept made another history";
    }
    if (std::string failed = kept_holds(keeping); !failed.empty()) return failed;
  }
  const quom::ExportMode all = quom::ExportMode::Updates{quom::VersionVector{}};
  auto fresh_history = fresh.document.doc().export_(all);
  auto keeping_history = keeping.document.doc().export_(all);
  if (!fresh_history.ok() || !keeping_history.ok()) return "a history does not export";
  if (*fresh_history != *keeping_history) return "writes from what was kept made other operations";
  return "";
}

}  // namespace tessavant::engine::agent_writes
