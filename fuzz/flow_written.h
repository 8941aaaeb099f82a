// Paragraphs read from a flow source, put into a text body through the handles, and paragraphs
// seen as what their source would read back as; shared by the flow source's tests and its fuzz
// target.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/flow.h"
#include "engine/flow_xml.h"
#include "engine/roots.h"
#include "engine/xml.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/quom/peer_id.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/txn/transaction.h"

namespace tessavant::engine::xml::flow_written {

// Whether `paragraphs`, which a reader built beside the source `text` it wrote, are what the
// text reads as: none counts, since the import then reads the text.
inline bool read_as(const std::optional<std::vector<Written>>& paragraphs, std::string_view text) {
  if (!paragraphs) return true;
  auto root = parse(text, /*bounded=*/true);
  if (!root.ok()) return false;
  IdSet ids;
  if (!validate_ids(*root, ids).ok()) return false;
  auto read = document_of(*root);
  return read.ok() && *read == *paragraphs;
}

inline uint64_t code_points(std::string_view s) {
  uint64_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Appends `written` to the end of `body` (REQUIRES: the flow rules installed): the runs' text and
// a newline per paragraph, then each set mark, the newline's marks and block, and the written id
// as "pid". Text goes in first, so no mark spreads onto later text.
inline quom::Result<void, quom::QuomError> put(const quom::TextHandler& body,
                                               const std::vector<Written>& written) {
  const uint64_t base = body.len_unicode();
  std::string text;
  for (const Written& w : written) {
    for (const Written::Run& run : w.runs) text += run.text;
    text += '\n';
  }
  QUOM_TRY(body.insert(base, text, quom::richtext::PosType::kUnicode));
  auto mark_all = [&](uint64_t start, uint64_t end,
                      const auto& values) -> quom::Result<void, quom::QuomError> {
    for (const auto& [key, value] : values) {
      if (value) QUOM_TRY(body.mark(start, end, key, *value));
    }
    return {};
  };
  auto marks_of = [](const flow::Marks& marks) {
    std::vector<std::pair<std::string_view, std::optional<quom::QuomValue>>> out;
    for (const flow::Mark& m : marks.all()) out.emplace_back(m.key(), m.value());
    return out;
  };
  uint64_t at = base;
  for (const Written& w : written) {
    for (const Written::Run& run : w.runs) {
      const uint64_t n = code_points(run.text);
      QUOM_TRY(mark_all(at, at + n, marks_of(run.marks)));
      at += n;
    }
    QUOM_TRY(mark_all(at, at + 1, marks_of(w.marks)));
    QUOM_TRY(mark_all(at, at + 1, w.block.values()));
    if (w.id) QUOM_TRY(body.mark(at, at + 1, "pid", quom::QuomValue(*w.id)));
    ++at;
  }
  return {};
}

// What the source of `p` reads back as: its spans as runs, its id, newline marks and block.
inline Written of(const flow::Paragraph& p) {
  Written w{.id = p.id, .marks = p.marks, .block = p.block};
  for (const flow::Span& s : p.spans) {
    w.runs.push_back({p.text.substr(s.range.start, s.range.end - s.range.start), s.marks});
  }
  return w;
}

inline std::vector<Written> of(const std::vector<flow::Paragraph>& ps) {
  std::vector<Written> out;
  for (const flow::Paragraph& p : ps) out.push_back(of(p));
  return out;
}

// A document of peer 0x1a2b with the flow rules and auto-commit on, as documents are, so that the
// same content always gives the same ids.
inline quom::QuomDoc fresh_document() {
  quom::set_peer_id_source_for_test([] { return quom::PeerID{0x1a2b}; });
  quom::QuomDoc doc;
  quom::set_peer_id_source_for_test(nullptr);
  doc.config_text_style(flow::text_styles());
  doc.start_auto_commit();
  return doc;
}

// Sources as the writer makes them: a new document, and one with every mark and block key, a
// source id, escapes, control characters and an original name.
inline std::vector<std::string> sample_sources() {
  std::vector<std::string> out;
  quom::QuomDoc doc = fresh_document();
  const quom::TextHandler body = root_text(doc, "body");
  auto unicode = quom::richtext::PosType::kUnicode;
  if (!body.insert(0, "\n", unicode).ok()) return out;
  out.push_back(document(doc, std::nullopt));
  const std::string_view text = "Title\nbold italic <&> link\x1b\tmono\r\nend";
  if (!body.insert(0, text, unicode).ok()) return out;
  const std::pair<std::pair<uint64_t, uint64_t>, std::pair<std::string_view, quom::QuomValue>>
      marks[] = {
          {{5, 6}, {"style", "title"}},       {{5, 6}, {"pid", "intro"}},
          {{6, 17}, {"bold", true}},          {{11, 17}, {"italic", true}},
          {{18, 21}, {"underline", true}},    {{22, 27}, {"link", "https://a.example/?a&b"}},
          {{22, 27}, {"color", "#ff000080"}}, {{28, 32}, {"family", "mono"}},
          {{28, 34}, {"size", int64_t{14}}},  {{33, 34}, {"list", "number"}},
          {{33, 34}, {"indent", int64_t{2}}}, {{33, 34}, {"align", "center"}},
          {{34, 37}, {"strike", true}},
      };
  for (const auto& [range, mark] : marks) {
    if (!body.mark(range.first, range.second, mark.first, mark.second).ok()) return out;
  }
  out.push_back(document(doc, "Report 'Q4'\t&<>.docx"));
  return out;
}

}  // namespace tessavant::engine::xml::flow_written
