// editor_blob: acts as an editor's replica for the host's integration tests.
//
//   editor_blob SNAPSHOT [BLOB...] < SCRIPT   > UPDATE   the updates blob of the script's edits
//   editor_blob --source EXT SNAPSHOT [BLOB...] > TEXT   the replica's native source text
//   editor_blob --elements SNAPSHOT [BLOB...] > LINES    "SLIDE ID CONTAINER" per deck element
//   editor_blob --each SNAPSHOT [BLOB...] < SCRIPT > BLOBS   one updates blob per script line,
//                                                            each after its 4-byte big-endian size
//
// The replica is the snapshot an editor received with every later blob imported in order. Script
// lines, positions in Unicode scalar values:
//   text NAME POS TEXT...     insert TEXT (the rest of the line) into the root text NAME
//   lines NAME POS N TEXT...  insert N paragraphs: TEXT and a line feed, N times over
//   mark NAME START END KEY   give [START, END) of the root text NAME the style KEY = true
//   map NAME KEY VALUE...     set KEY of the root map NAME to the string VALUE
//   move NAME FROM TO         move an item of the root movable list NAME
//   sheet NAME...             add a workbook sheet named NAME (the rest of the line) at the end
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "engine/office.h"
#include "quom-internal/container/richtext/pos_type.h"
#include "quom-internal/handler/handler.h"

namespace {

using tessavant::office::QuomDoc;

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "editor_blob: " << message << "\n";
  std::exit(1);
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(std::string("cannot read ") + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void import(const QuomDoc& doc, const std::string& bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  auto imported = doc.import_with_history_mode(quom::BytesView(data, bytes.size()),
                                               quom::InternalString(), false);
  if (!imported) fail("import: " + quom::to_string(imported.error()));
}

template <class R>
void must(const R& result, const std::string& line) {
  if (!result) fail(line + ": " + quom::to_string(result.error()));
}

// The rest of the stream after one separating space.
std::string rest(std::istringstream& words) {
  std::string text;
  if (words.peek() == ' ') words.get();
  std::getline(words, text);
  return text;
}

void run(const QuomDoc& doc, const std::string& line) {
  std::istringstream words(line);
  std::string op, name;
  words >> op >> name;
  if (op == "text") {
    uint64_t pos = 0;
    words >> pos;
    must(doc.try_get_text(name)->insert(pos, rest(words), quom::richtext::PosType::kUnicode), line);
  } else if (op == "lines") {
    uint64_t pos = 0, n = 0;
    words >> pos >> n;
    const std::string paragraph = rest(words) + "\n";
    std::string text;
    text.reserve(paragraph.size() * n);
    for (uint64_t i = 0; i < n; ++i) text += paragraph;
    must(doc.try_get_text(name)->insert(pos, text, quom::richtext::PosType::kUnicode), line);
  } else if (op == "mark") {
    uint64_t start = 0, end = 0;
    std::string key;
    words >> start >> end >> key;
    must(doc.try_get_text(name)->mark(start, end, key, quom::QuomValue(true)), line);
  } else if (op == "map") {
    std::string key;
    words >> key;
    must(doc.try_get_map(name)->insert(key, quom::QuomValue(rest(words))), line);
  } else if (op == "move") {
    size_t from = 0, to = 0;
    words >> from >> to;
    must(doc.try_get_movable_list(name)->mov(from, to), line);
  } else if (op == "sheet") {
    const std::string more = rest(words);
    const std::string sheet_name = more.empty() ? name : name + " " + more;
    const quom::api::QuomMovableList sheets(*doc.try_get_movable_list("sheets"));
    must(tessavant::office::sheet::insert(sheets, sheets.len(), sheet_name), line);
  } else if (!op.empty()) {
    fail("unknown edit: " + line);
  }
}

}  // namespace

// Each element of the replica's deck: its slide's index, its id and its container id's text.
void print_elements(const QuomDoc& doc) {
  const tessavant::office::Document deck(doc, tessavant::office::Kind::Slides);
  const auto slides = tessavant::office::deck::read(deck.slides());
  for (size_t i = 0; i < slides.size(); ++i) {
    for (const auto& element : slides[i].elements) {
      std::cout << i << " " << element.id << " " << quom::to_string(element.map.id()) << "\n";
    }
  }
}

int main(int argc, char** argv) {
  int first = 1;
  std::optional<tessavant::office::Kind> kind;
  const bool elements = argc > 1 && std::string(argv[1]) == "--elements";
  const bool each = argc > 1 && std::string(argv[1]) == "--each";
  if (elements || each) {
    first = 2;
  } else if (argc > 2 && std::string(argv[1]) == "--source") {
    kind = tessavant::office::Kind::from_extension(argv[2]);
    if (!kind) fail(std::string("unknown kind ") + argv[2]);
    first = 3;
  }
  if (argc <= first) fail("usage: editor_blob [--source EXT] SNAPSHOT [BLOB...]");
  QuomDoc doc;
  doc.start_auto_commit();
  doc.config_text_style(tessavant::office::flow::text_styles());
  for (int i = first; i < argc; ++i) import(doc, read_file(argv[i]));
  if (elements) {
    print_elements(doc);
    return 0;
  }
  if (kind) {
    std::cout << tessavant::office::source::of(tessavant::office::Document(doc, *kind));
    return 0;
  }
  tessavant::office::VersionVector before = doc.oplog_vv();
  const auto write_since = [&](bool sized) {
    doc.commit_internal(tessavant::office::CommitOptions{}, false);
    auto blob = doc.export_(tessavant::office::ExportMode::Updates{before});
    if (!blob) fail("export: " + quom::to_string(blob.error()));
    if (sized) {
      const uint32_t n = static_cast<uint32_t>(blob->size());
      const unsigned char size[4] = {
          static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
          static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
      std::fwrite(size, 1, 4, stdout);
    }
    std::fwrite(blob->data(), 1, blob->size(), stdout);
    before = doc.oplog_vv();
  };
  for (std::string line; std::getline(std::cin, line);) {
    run(doc, line);
    if (each) write_since(true);
  }
  if (!each) write_since(false);
  return 0;
}
