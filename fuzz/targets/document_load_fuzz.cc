// Native files of all three kinds. Any bytes load or are refused with an error value; whatever
// loads saves, and the saved bytes load again to the same source and save to the same bytes.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "engine/document.h"
#include "engine/source_edit.h"
#include "fuzz/fuzz_dir.h"
#include "fuzz/round_trip.h"
#include "fuzz/sheet_written.h"

namespace quom::fuzz {
namespace {
namespace document_load_fuzz_local {

using tessavant::engine::Document;
namespace source = tessavant::engine::source;

void run(BytesView input) {
  auto loaded = Document::load(as_chars(input));
  if (!loaded.ok()) return;
  auto saved = loaded->save();
  require(saved.ok(), "whatever loads saves");
  require(saved->ends_with('\n'), "a saved file ends with a line feed");
  auto again = Document::load(*saved);
  require(again.ok(), "a saved file loads");
  require(again->kind() == loaded->kind(), "a saved file keeps its kind");
  require(source::of(*again) == source::of(*loaded), "a saved file loads to the same source");
  auto resaved = again->save();
  require(resaved.ok() && *resaved == *saved, "a reloaded file saves the same bytes");
}

Bytes text_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

std::vector<Bytes> seeds() {
  std::vector<Bytes> out;
  for (std::string_view text : {
           "<document>\n<p></p>\n</document>\n",
           "<document original=\"a&amp;b.docx\">\n<p id=\"a\" style=\"h1\">T <span "
           "bold=\"true\">b</span></p>\n</document>\n",
           "<!doctype html>\n<html>\n<head>\n</head>\n<body>\n<section id=\"s\">\n<p "
           "id=\"t\">x</p>\n</section>\n</body>\n</html>\n",
           "\n <HTML original=\"a.pptx\">\n<head></head>\n<body>\n</body>\n</html>\n",
       }) {
    out.push_back(text_bytes(text));
  }
  for (const std::string& workbook : tessavant::engine::sheet::sheet_written::sample_sources()) {
    out.push_back(text_bytes(workbook + "\n"));
  }
  // The real documents of the engine's tests.
  const std::filesystem::path corpus =
      std::filesystem::path(fuzz_dir()) / ".." / "engine" / "tests" / "corpus";
  if (std::filesystem::is_directory(corpus)) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
      const auto extension = entry.path().extension();
      if (extension == ".vdoc" || extension == ".vslides") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
      std::ifstream in(path, std::ios::binary);
      out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return out;
}

}  // namespace document_load_fuzz_local
}  // namespace

TESSAVANT_FUZZ_TARGET(document_load, document_load_fuzz_local::run,
                      document_load_fuzz_local::seeds);

}  // namespace quom::fuzz
