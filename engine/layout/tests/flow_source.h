// The paragraphs of a text-document source, for layout tests and the programs that draw pages:
// read strictly, with the text and spans of each paragraph (ids and positions left default).
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/flow.h"
#include "engine/flow_xml.h"
#include "engine/xml.h"

namespace tessavant::engine::flow_source {

// The paragraphs of `source`, or none when it does not read.
inline std::vector<flow::Paragraph> paragraphs(std::string_view source) {
  auto root = xml::parse(source);
  if (!root.ok()) return {};
  auto written = xml::document_of(*root);
  if (!written.ok()) return {};
  std::vector<flow::Paragraph> out;
  for (const xml::Written& w : *written) {
    flow::Paragraph p;
    p.block = w.block;
    for (const xml::Written::Run& run : w.runs) {
      p.spans.push_back({run.marks, {p.text.size(), p.text.size() + run.text.size()}});
      p.text += run.text;
    }
    out.push_back(std::move(p));
  }
  return out;
}

// The same from a saved file (which ends with a line feed); none when it cannot be read.
inline std::vector<flow::Paragraph> file_paragraphs(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (source.ends_with('\n')) source.pop_back();
  return paragraphs(source);
}

}  // namespace tessavant::engine::flow_source
