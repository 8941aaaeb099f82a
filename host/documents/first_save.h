// PreparedFirstSave: the first save of an import written while the import finishes its document.
//
//   PreparedFirstSave first_save(native_path);
//   auto imported = formats::import(office_path, &first_save);   // start, then finish
//   std::optional<files::Prepared> prepared = first_save.take();
//   // Open::write commits `prepared` when the document's save gives its bytes, else discards it.
//
// `start` writes the bytes beside the native path (files::prepare_beside, as a new file) on a
// thread of its own, which touches nothing but that temporary file and the bytes; `finish` waits
// for it. The import runs under the documents lock as before; so does the commit.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>

#include "files/commit.h"
#include "files/file_ops.h"
#include "formats/import.h"

namespace tessavant::host {

class PreparedFirstSave final : public formats::FirstSave {
 public:
  explicit PreparedFirstSave(std::filesystem::path target,
                             files::FileOps ops = files::system_file_ops());
  PreparedFirstSave(const PreparedFirstSave&) = delete;
  PreparedFirstSave& operator=(const PreparedFirstSave&) = delete;
  // Waits for a write still running; a prepared file not taken is removed.
  ~PreparedFirstSave() override;

  // Starts writing `bytes`, which stay alive until finish. A thread that cannot be started leaves
  // nothing prepared; a later start replaces what an earlier one prepared.
  void start(std::string_view bytes) override;
  void finish() override;

  // After finish: the prepared file, or none when start never came, no thread could be started or
  // the write failed (the first save then writes as it would have).
  std::optional<files::Prepared> take();

 private:
  std::filesystem::path target_;
  files::FileOps ops_;
  std::thread writer_;
  std::optional<files::Prepared> prepared_;  // set by the writer, read only after it is joined
};

}  // namespace tessavant::host
