// Text documents for the writers' tests, built through the office engine as documents are: the
// flow style rules installed, auto-commit on, the root text "body" marked through its handle.
//
//   text_doc::TextDoc doc("Title\nText");
//   doc.mark(0, 6, "style", "h1");
//   auto bytes = write::docx(doc.body);
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/panic.h"
#include "engine/flow.h"
#include "engine/roots.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/quom/quom_doc.h"

namespace tessavant::formats::text_doc {

// One mark over the Unicode range [start, end) of the body.
struct Mark {
  uint64_t start;
  uint64_t end;
  std::string_view key;
  quom::QuomValue value;
};

struct TextDoc {
  explicit TextDoc(std::string_view text = {}, const std::vector<Mark>& marks = {})
      : doc(configured()), body(engine::root_text(doc, "body")) {
    if (!text.empty() && !body.insert(0, text, quom::richtext::PosType::kUnicode).ok()) {
      QUOM_PANIC("inserting the body failed");
    }
    for (const Mark& m : marks) mark(m.start, m.end, m.key, m.value);
  }

  void mark(uint64_t start, uint64_t end, std::string_view key, const quom::QuomValue& value) {
    if (!body.mark(start, end, key, value).ok()) QUOM_PANIC("marking the body failed");
  }

  std::vector<engine::flow::Paragraph> paragraphs() const { return engine::flow::paragraphs(body); }

  static quom::QuomDoc configured() {
    quom::QuomDoc d;
    d.config_text_style(engine::flow::text_styles());
    d.start_auto_commit();
    return d;
  }

  quom::QuomDoc doc;
  quom::TextHandler body;
};

}  // namespace tessavant::formats::text_doc
