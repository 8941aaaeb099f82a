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
#include "quom-internal/txn/transaction.h"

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

// A document exercising every mark and block attribute, one paragraph per feature.
inline TextDoc rich() {
  return TextDoc(
      "Title here\nHeading one\nbold italic under strike\ncolour size family\n"
      "a link & <more> \"quoted\"\nitem\ttab\nnumbered\xe2\x80\xa8line\ncentred caf\xc3\xa9 "
      "\xf0\x9f\x98\x80\n",
      {{10, 11, "style", "title"},
       {22, 23, "style", "h1"},
       {23, 27, "bold", true},
       {28, 34, "italic", true},
       {35, 40, "underline", true},
       {41, 47, "strike", true},
       {48, 54, "color", "#ff0000"},
       {55, 59, "size", int64_t{14}},
       {60, 66, "family", "mono"},
       {69, 73, "link", "https://example.com/?a=1&b=2"},
       {100, 101, "list", "bullet"},
       {100, 101, "indent", int64_t{2}},
       {114, 115, "list", "number"},
       {129, 130, "align", "center"}});
}

}  // namespace tessavant::formats::text_doc
