// An editor's frames as the office host reads them: the first byte picks a text frame (the
// "selection" and "sync" decoders) or a binary frame (the update import) on a small open text
// document. A frame that the host refuses leaves the document exactly as it was.
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/office.h"
#include "fuzz/round_trip.h"
#include "host/editor.h"
#include "host/host.h"
#include "host/json_reader.h"
#include "host/stderr_writer.h"

namespace quom::fuzz {
namespace {
namespace host_editor_message_fuzz_local {

namespace host = tessavant::host;
namespace office = tessavant::office;

constexpr host::ClientId kSender{1};

office::Document small_document() {
  auto loaded = office::Document::load(
      "<document>\n<p>Hello <span bold=\"true\">there</span></p>\n<p>two</p>\n</document>\n");
  require(loaded.ok(), "the small document loads");
  return *std::move(loaded);
}

void run(BytesView input) {
  const auto [selector, body] = pick(input, 2);
  host::Host h;
  std::string id;
  {
    auto documents = h.documents();
    id = documents->add(documents->make("/nowhere/a.vdoc", small_document(), std::nullopt)).id;
  }
  const std::string bytes(as_chars(body));
  if (selector == 0) {
    if (auto answer = host::editor_text(h, id, bytes)) {
      auto parsed = host::read_json(*answer);
      require(parsed.ok() && parsed->is_object() && parsed->size() == 1, "a sync answer");
    }
    return;
  }
  office::Document& document = (*h.documents()->find(id))->document;
  const office::VersionVector before = document.doc().oplog_vv();
  const std::string source = office::source::of(document);
  host::editor_update(h, kSender, id, bytes);
  // A refused update is reported on standard error by the host's writer thread; waiting for it
  // keeps the line with this input rather than the next one.
  host::standard_error().drain(std::chrono::seconds(5));
  auto documents = h.documents();
  const host::Open& open = **documents->find(id);
  if (open.revision == 0) {
    require(document.doc().oplog_vv() == before, "a refused update keeps the version");
    require(office::source::of(document) == source, "a refused update keeps the text");
    require(!open.changes, "a refused update stamps no change");
  } else {
    require(open.revision == 1 && open.changes, "an applied update raises the revision once");
  }
}

// An editor's update: everything a fresh replica did, its text typed and marked.
Bytes update_blob() {
  office::Document editor = office::Document::new_(office::Kind::Doc);
  const auto body = editor.body();
  const auto& text = body.handler();
  require(text.insert(0, "typed", quom::richtext::PosType::kUnicode).ok(), "the edit");
  require(text.mark(0, 3, "bold", quom::QuomValue(true)).ok(), "the mark");
  editor.doc().commit_internal(office::CommitOptions{}, false);
  auto blob = editor.doc().export_(office::ExportMode::Updates{office::VersionVector()});
  require(blob.ok(), "the update exports");
  return *blob;
}

std::vector<Bytes> seeds() {
  std::vector<Bytes> out;
  for (std::string_view text :
       {R"({"sync":5})", R"({"sync":{"b":1,"a":[2,{"d":null,"c":"x"}]}})",
        R"({"selection":{"from":1,"to":4,"cells":["A1","B2"],"elements":["cid:1@2:Map"]}})",
        R"({"selection":[0,1,2,3,null,[],"t"],"sync":1})", R"({"selection":{"to":1,"to":2}})"}) {
    out.push_back(
        with_selector(0, BytesView(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
  }
  const Bytes update = update_blob();
  out.push_back(with_selector(1, update));
  out.push_back(with_selector(1, BytesView(update.data(), update.size() / 2)));
  return out;
}

TESSAVANT_FUZZ_TARGET(host_editor_message, run, seeds);

}  // namespace host_editor_message_fuzz_local
}  // namespace
}  // namespace quom::fuzz
