#include "host/content.h"

#include <fmt/format.h>

#include <limits>
#include <string_view>

#include "engine/flow_xml.h"
#include "host/agent/selection.h"
#include "host/agent/write.h"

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

// The change just made to the document reaches its editors and counts as one revision.
Outcome sent_since(Open& open, const office::VersionVector& before) {
  QUOM_TRY(open.send_since(before));
  open.changed();
  return nlohmann::json{{"revision", open.revision}};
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
  {
    office::QuomDoc fork = open.document.doc().fork();
    fork.config_text_style(office::flow::text_styles());
    if (auto tried = agent::apply(office::Document(fork, open.document.kind()), *planned); !tried) {
      return quom::err(std::move(tried).error().context("no edits were made"));
    }
  }
  const office::VersionVector before = open.document.doc().oplog_vv();
  // The ids of what the write takes away, and then of what it makes, are stored in changes that
  // are no undo steps, so that undoing and redoing it give them back.
  // What the write leaves is kept for the next one.
  office::source::Kept made;
  auto pin = [&](office::source::Plan* plan) {
    open.undo.pause();
    auto pinned = plan != nullptr ? agent::pin_ids(open.document, *plan)
                                  : agent::pin_ids(open.document, made);
    open.undo.resume();
    return pinned;
  };
  QUOM_TRY(pin(&*planned));
  QUOM_TRY(agent::apply(open.document, *planned, made));
  office::CommitOptions renew;
  renew.immediate_renew = true;
  open.document.doc().commit_internal(renew, false);
  QUOM_TRY(pin(nullptr));
  open.kept = std::move(made);
  return sent_since(open, before);
}

Outcome history(Open& open, bool redo) {
  const office::VersionVector before = open.document.doc().oplog_vv();
  auto stepped = redo ? open.undo.redo() : open.undo.undo();
  if (!stepped) return quom::err(HostError(quom::to_string(stepped.error())));
  if (!*stepped) {
    return quom::err(
        HostError(fmt::format("there is no agent edit to {}", redo ? "redo" : "undo")));
  }
  return sent_since(open, before);
}

}  // namespace tessavant::host
