#include "host/content.h"

#include <fmt/format.h>

#include <limits>
#include <string_view>

#include "engine/flow_xml.h"
#include "host/agent/selection.h"
#include "host/agent/write.h"
#include "host/free_memory.h"

namespace tessavant::host {
namespace {

using Outcome = quom::Result<nlohmann::json, HostError>;
using office::Kind;

bool continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

uint64_t scalar_count(std::string_view text) {
  uint64_t n = 0;
  for (const char c : text) n += !continuation_byte(c);
  return n;
}

// The byte offset of scalar value `index` of `text`, or its size when the text is shorter.
size_t byte_offset(std::string_view text, uint64_t index) {
  size_t at = 0;
  for (; at < text.size(); ++at) {
    if (continuation_byte(text[at])) continue;
    if (index == 0) return at;
    --index;
  }
  return at;
}

nlohmann::json text_selection(const Open& open) {
  const std::optional<agent::Selection>& s = open.selection;
  if (!s || !s->from || !s->to || *s->from == *s->to) return nullptr;
  const std::vector<office::flow::Paragraph> paragraphs =
      office::flow::paragraphs(open.document.body().handler());
  return {{"xml", engine::xml::Xml::of(paragraphs).slice(*s->from, *s->to)}};
}

nlohmann::json deck_selection(const Open& open, const std::vector<office::deck::Slide>& slides) {
  const std::optional<agent::Selection>& s = open.selection;
  if (!s || !s->slide || *s->slide >= slides.size()) return nullptr;
  const office::deck::Slide& slide = slides[*s->slide];
  nlohmann::json text = nullptr;
  if (s->text && !s->text->empty()) text = *s->text;
  return {{"slide", *s->slide + 1},
          {"slideId", slide.id},
          {"elements", agent::selected_elements(s->elements, slide)},
          {"text", std::move(text)}};
}

// The change just made to the document, as the updates `blob`, reaches its editors and counts as
// one revision; the saved size is the one `measured`, or grows by the change's allowance.
Outcome sent(Open& open, const std::string& blob, std::optional<uint64_t> measured) {
  open.send(blob);
  if (measured) {
    open.saved_size.measured(*measured);
  } else {
    open.saved_size.grew(allowance_for(open.document.kind(), blob));
  }
  open.changed();
  return nlohmann::json{{"revision", open.revision}};
}

// What the trial of a write gives the document's file: none when the change's blob surely keeps
// it within the bound; else its measured size, or the refusal when it would be past the bound.
quom::Result<std::optional<uint64_t>, HostError> trial_size(Open& open,
                                                            const office::Document& trial,
                                                            const office::VersionVector& before) {
  auto blob = trial.doc().export_(office::ExportMode::Updates{before});
  if (!blob) return quom::err(HostError(quom::to_string(blob.error())));
  const std::string_view bytes(reinterpret_cast<const char*>(blob->data()), blob->size());
  if (open.room_for(allowance_for(trial.kind(), bytes))) return std::optional<uint64_t>();
  const uint64_t after = saved_size_of(trial);
  if (open.saved_size.refuses(after)) {
    return quom::err(HostError(
        fmt::format("the edits would make the document {}; remove content first", kPastTheBound)));
  }
  return std::optional<uint64_t>(after);
}

}  // namespace

Outcome inspect(const Open& open, const Window& window) {
  const uint64_t offset = window.offset.value_or(Window::kDefaultOffset);
  const uint64_t limit = window.limit.value_or(Window::kDefaultLimit);
  const std::string text = office::source::of(open.document);
  const uint64_t total = scalar_count(text);
  const size_t begin = byte_offset(text, offset);
  const std::string_view rest = std::string_view(text).substr(begin);
  const std::string slice(rest.substr(0, byte_offset(rest, limit)));
  const uint64_t end =
      limit > std::numeric_limits<uint64_t>::max() - offset ? total : offset + limit;
  const nlohmann::json next = end < total ? nlohmann::json(end) : nlohmann::json(nullptr);

  nlohmann::json result = {{"offset", offset},
                           {"nextOffset", next},
                           {"revision", open.revision},
                           {"canUndo", open.undo.can_undo()},
                           {"canRedo", open.undo.can_redo()}};
  switch (open.document.kind()) {
    case Kind::Doc:
      result["xml"] = slice;
      result["selection"] = text_selection(open);
      break;
    case Kind::Sheet: {
      result["xml"] = slice;
      result["selection"] =
          open.selection ? agent::to_json(*open.selection) : nlohmann::json(nullptr);
      const bool current = open.calculated.revision == open.revision;
      result["values"] =
          current ? office::sheet::values_to_json(open.calculated.values) : nlohmann::json(nullptr);
      break;
    }
    case Kind::Slides: {
      const std::vector<office::deck::Slide> slides = office::deck::read(open.document.slides());
      result["html"] = slice;
      result["slideCount"] = slides.size();
      result["selection"] = deck_selection(open, slides);
      break;
    }
  }
  return result;
}

Outcome write(Open& open, const Request::Write& request) {
  // The edits are worked out on the source once, then made on a trial fork and, once they held
  // there, in the document: edits that cannot all apply are refused before it is touched.
  auto planned = agent::plan(open.document, request.edits, &open.kept);
  if (!planned) return quom::err(std::move(planned).error().context("no edits were made"));
  office::VersionVector before;
  std::optional<uint64_t> measured;
  {
    auto forked = open.trial();
    if (!forked) return quom::err(std::move(forked).error().context("no edits were made"));
    const office::QuomDoc& fork = *forked;
    // The fork committed what was pending here first.
    before = open.document.doc().oplog_vv();
    const office::Document trial(fork, open.document.kind());
    if (auto tried = agent::apply(trial, *planned); !tried) {
      return quom::err(std::move(tried).error().context("no edits were made"));
    }
    auto sized = trial_size(open, trial, before);
    if (!sized) return quom::err(std::move(sized).error().context("no edits were made"));
    measured = *sized;
  }
  if (measured) release_free_memory();
  // The ids of what the write takes away, and then of what it makes, are stored in changes that
  // are no undo steps, so that undoing and redoing it give them back. What the write leaves is
  // kept for the next one.
  auto outside_undo = [&](auto store) {
    open.undo.pause();
    auto stored = store();
    open.undo.resume();
    return stored;
  };
  office::source::Kept made;
  QUOM_TRY(outside_undo([&] { return agent::pin_ids(open.document, *planned); }));
  QUOM_TRY(agent::apply(open.document, *planned, made));
  office::CommitOptions renew;
  renew.immediate_renew = true;
  open.document.doc().commit_internal(renew, false);
  QUOM_TRY(outside_undo([&] { return agent::pin_ids(open.document, made); }));
  open.kept = std::move(made);
  return sent(open, QUOM_TRY(open.updates_since(before)), measured);
}

Outcome history(Open& open, bool redo) {
  const std::string_view step = redo ? "redo" : "undo";
  open.settle_saved_size();
  const office::VersionVector before = open.document.doc().oplog_vv();
  auto stepped = redo ? open.undo.redo() : open.undo.undo();
  if (!stepped) return quom::err(HostError(quom::to_string(stepped.error())));
  if (!*stepped) return quom::err(HostError(fmt::format("there is no agent edit to {}", step)));
  // A step of history cannot be tried on a copy: one that would take the file past the bound is
  // taken back by the opposite step, which leaves both stacks as they were.
  const std::string blob = QUOM_TRY(open.updates_since(before));
  std::optional<uint64_t> measured;
  if (!open.saved_size.surely_fits(allowance_for(open.document.kind(), blob))) {
    measured = saved_size_of(open.document);
    release_free_memory();
    if (open.saved_size.refuses(*measured)) {
      auto back = redo ? open.undo.undo() : open.undo.redo();
      if (!back) return quom::err(HostError(quom::to_string(back.error())));
      QUOM_TRY(open.send_since(before));
      return quom::err(HostError(fmt::format(
          "the {} would make the document {}; remove content first", step, kPastTheBound)));
    }
  }
  return sent(open, blob, measured);
}

}  // namespace tessavant::host
