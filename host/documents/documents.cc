#include "host/documents/documents.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "files/commit.h"
#include "host/documents/absolute.h"
#include "host/free_memory.h"

namespace tessavant::host {
namespace {

HostError not_open(std::string_view id) {
  return HostError(fmt::format("document {} is not open", id));
}

std::string_view office_kind(office::Kind kind) {
  switch (kind) {
    case office::Kind::Doc:
      return "odt";
    case office::Kind::Slides:
      return "odp";
    case office::Kind::Sheet:
      break;
  }
  return "ods";
}

// A save of a file this large is followed by handing freed memory back to the system.
constexpr uint64_t kLargeSave = uint64_t{1} << 20;

std::string bytes_text(const quom::Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

namespace documents {

quom::Result<files::Fingerprint, HostError> commit_bytes(
    const std::filesystem::path& target, std::string_view bytes,
    const std::optional<files::Fingerprint>& expected, const files::FileOps& ops,
    std::optional<files::Prepared> prepared) {
  // The check's refusals name the file and say what to do; they go out as they are.
  if (auto checked = files::check(target, expected); !checked) {
    return quom::err(HostError(checked.error().message));
  }
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  auto written =
      prepared ? files::commit_prepared(*std::move(prepared), expected, ops)
               : files::write_beside(target, quom::BytesView(data, bytes.size()), expected, ops);
  if (!written) {
    return quom::err(HostError(written.error().message)
                         .context(fmt::format("could not save {}", display(target))));
  }
  return *std::move(written);
}

}  // namespace documents

Info Open::info() const {
  return Info{.id = id,
              .path = documents::display(path),
              .kind = std::string(office_kind(document.kind())),
              .format = std::string(document.kind().extension()),
              .revision = revision,
              .dirty = !(document.doc().oplog_vv() == saved),
              .error = error};
}

quom::Result<void, HostError> Open::save(const files::FileOps& ops,
                                         std::optional<files::Prepared> prepared) {
  if (auto written = write(path, true, ops, std::move(prepared)); !written) {
    error = written.error().chain();
    return written;
  }
  error.reset();
  return {};
}

quom::Result<void, HostError> Open::write(const std::filesystem::path& target, bool own_file,
                                          const files::FileOps& ops,
                                          std::optional<files::Prepared> prepared) {
  const office::VersionVector version = document.doc().oplog_vv();
  // Asked before the save, which takes the kept source.
  const bool kept = prepared && document.saves_kept_source();
  auto source = document.save();
  if (!source) return quom::err(HostError(office::document::to_string(source.error())));
  saved_size.measured(source->size());
  // The open request would refuse the file: the document stays open, and dirty, until it is
  // smaller again.
  if (source->size() > documents::kMaxFileBytes) {
    return quom::err(
        HostError(fmt::format("the document is {}; remove content to save it", kPastTheBound))
            .context(fmt::format("could not save {}", documents::display(target))));
  }
  const std::optional<files::Fingerprint> expected =
      own_file ? fingerprint : std::optional<files::Fingerprint>();
  // The kept source is the text the import told its first save: the prepared file holds it when
  // it was made for this target and has its size, which is all that is compared of 50 MB at most.
  if (prepared &&
      !(kept && !expected && prepared->target() == target && prepared->size() == source->size())) {
    prepared.reset();
  }
  fingerprint =
      QUOM_TRY(documents::commit_bytes(target, *source, expected, ops, std::move(prepared)));
  path = target;
  saved = version;
  changes.reset();
  return {};
}

quom::Result<std::string, HostError> Open::updates_since(
    const office::VersionVector& version) const {
  auto blob = document.doc().export_(office::ExportMode::Updates{version});
  if (!blob) return quom::err(HostError(quom::to_string(blob.error())));
  return bytes_text(*blob);
}

void Open::send(const std::string& blob) const {
  // A queue whose connection has ended refuses the message; the others still get it.
  for (const auto& [client, queue] : editors) queue.send(Message::binary(blob));
}

quom::Result<office::QuomDoc, HostError> Open::trial() const {
  auto forked = document.doc().fork();
  if (!forked) return quom::err(HostError(quom::to_string(forked.error())));
  office::QuomDoc trial = std::move(forked).value();
  trial.config_text_style(office::flow::text_styles());
  return trial;
}

quom::Result<void, HostError> Open::send_since(const office::VersionVector& version) {
  send(QUOM_TRY(updates_since(version)));
  return {};
}

bool Open::room_for(uint64_t allowance) {
  if (saved_size.surely_fits(allowance)) return true;
  if (saved_size.exact()) return false;
  saved_size.measured(saved_size_of(document));
  release_free_memory();
  return saved_size.surely_fits(allowance);
}

void Open::settle_saved_size() {
  if (saved_size.bound() > documents::kMaxFileBytes && !saved_size.exact()) {
    saved_size.measured(saved_size_of(document));
    release_free_memory();
  }
}

void Open::changed() {
  ++revision;
  const auto now = std::chrono::steady_clock::now();
  changes = Changes{changes ? changes->first : now, now};
}

quom::Result<void, HostError> Open::set_original(std::optional<std::string_view> name) {
  const office::VersionVector version = document.doc().oplog_vv();
  undo.pause();
  auto set = document.set_original(name);
  undo.resume();
  if (!set) return quom::err(HostError(quom::to_string(set.error())));
  const std::string blob = QUOM_TRY(updates_since(version));
  send(blob);
  saved_size.grew(allowance_for(document.kind(), blob));
  return {};
}

quom::Result<Open*, HostError> Documents::find(std::string_view id) {
  for (Open& open : documents_) {
    if (open.id == id) return &open;
  }
  return quom::err(not_open(id));
}

Open Documents::make(std::filesystem::path path, office::Document document,
                     std::optional<files::Fingerprint> fingerprint) {
  ++counter_;
  office::VersionVector saved = document.doc().oplog_vv();
  office::UndoManager undo = office::UndoManager::new_(document.doc());
  return Open{.id = fmt::format("v{}", counter_),
              .path = std::move(path),
              .office_path = std::nullopt,
              .document = std::move(document),
              .undo = std::move(undo),
              .editors = {},
              .revision = 0,
              .saved = std::move(saved),
              .fingerprint = std::move(fingerprint),
              .changes = std::nullopt,
              .error = std::nullopt,
              .selection = std::nullopt,
              .calculated = {},
              .saved_size = {},
              .kept = {}};
}

Open& Documents::add(Open open) {
  return documents_.emplace_back(std::move(open));
}

bool Documents::remove(std::string_view id) {
  const auto it =
      std::find_if(documents_.begin(), documents_.end(), [&](const Open& o) { return o.id == id; });
  if (it == documents_.end()) return false;
  documents_.erase(it);
  return true;
}

quom::Result<Info, HostError> Documents::save(std::string_view id) {
  Open* open = QUOM_TRY(find(id));
  if (open->document.doc().oplog_vv() == open->saved) return open->info();
  auto saved = open->save();
  // Writing a large document out takes a multiple of its size for a moment.
  if (open->saved_size.bound() >= kLargeSave) release_free_memory();
  QUOM_TRY(std::move(saved));
  return open->info();
}

std::string calculated_message(const CalculatedValues& values) {
  const nlohmann::json message = {{"calculated", office::sheet::values_to_json(values)}};
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

quom::Result<void, HostError> Documents::join(std::string_view id, ClientId client, Sender queue) {
  Open* open = QUOM_TRY(find(id));
  auto snapshot = open->document.doc().export_(office::ExportMode::Snapshot{});
  if (!snapshot) return quom::err(HostError(quom::to_string(snapshot.error())));
  if (!queue.send(Message::binary(bytes_text(*snapshot)))) {
    return quom::err(HostError("channel closed"));
  }
  if (open->calculated.revision == open->revision) {
    // Values the editor misses now come again with the next calculation.
    queue.send(Message::text(calculated_message(open->calculated.values)));
  }
  open->editors.emplace_back(client, std::move(queue));
  return {};
}

void Documents::remove_editor(ClientId client) {
  for (Open& open : documents_) {
    std::erase_if(open.editors, [&](const auto& editor) { return editor.first == client; });
  }
}

Open* Documents::at(const std::filesystem::path& path) {
  for (Open& open : documents_) {
    if (open.path == path) return &open;
  }
  return nullptr;
}

std::vector<std::string> Documents::ids() const {
  std::vector<std::string> ids;
  for (const Open& open : documents_) ids.push_back(open.id);
  return ids;
}

State Documents::state() const {
  State state;
  for (const Open& open : documents_) {
    state.documents.push_back(open.info());
    if (!state.error && state.documents.back().error) state.error = state.documents.back().error;
  }
  return state;
}

}  // namespace tessavant::host
