// Documents: the registry of open documents, guarded by the host's documents lock, and Open, one
// open document with everything the host keeps about it.
//
//   Open& open = documents.add(QUOM_TRY(documents.make(path, std::move(document), fingerprint)));
//   QUOM_TRY(open.save());                  // the native source through the safe file commit
//   documents.state();                      // {"documents":[{..."id":"v1"...}],"error":null}
//
// Every operation runs on the caller's thread with the documents lock held; nothing here takes a
// lock of its own. Files reach disk only through files::check and files::write_beside, or the
// commit of a file an import's first save prepared (PreparedFirstSave, first_save.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "engine/office.h"
#include "files/commit.h"
#include "files/file_ops.h"
#include "files/fingerprint.h"
#include "host/client_id.h"
#include "host/documents/info.h"
#include "host/documents/saved_size.h"
#include "host/error.h"
#include "host/outgoing.h"
#include "host/request.h"

namespace tessavant::host {

// When a document's unsaved changes began and when the latest happened.
struct Changes {
  std::chrono::steady_clock::time_point first;
  std::chrono::steady_clock::time_point last;
};

// Formula values calculated for a workbook, and the revision they belong to.
struct Calculated {
  CalculatedValues values;
  std::optional<uint64_t> revision;  // none: nothing calculated yet
};

// The editor message of calculated values: {"calculated":{sheet id:{address:{"error":...,
// "value":...}}}}, keys in ascending byte order.
std::string calculated_message(const CalculatedValues& values);

// A native file as an open found it: the document loaded from the bytes read, and the file they
// were read from, to fingerprint once the open takes the document.
struct LoadedFile {
  office::Document document;
  files::OpenedFile file;
};

// Where the import of an Office file lives.
struct ImportTarget {
  std::filesystem::path path;
  // The earlier import in the file at `path`, as it was read; none when nothing is there yet, or
  // when the earlier import is an open document.
  std::optional<LoadedFile> earlier;
};

// One open document.
struct Open {
  std::string id;                                    // "v1", "v2", ...
  std::filesystem::path path;                        // the native file, absolute
  std::optional<std::filesystem::path> office_path;  // the Office file it was imported from
  office::Document document;
  office::UndoManager undo;
  std::vector<std::pair<ClientId, Sender>> editors;  // in join order
  uint64_t revision = 0;
  office::VersionVector saved;  // the op-log version at open or at the last successful write
  std::optional<files::Fingerprint> fingerprint;  // none: no file existed at open
  std::optional<Changes> changes;                 // none at open and after each write
  std::optional<std::string> error;               // the last save failure, as one chain text
  std::optional<agent::Selection> selection;
  Calculated calculated;
  // How large the document's file would be, at most (saved_size.h). Every path that changes the
  // document keeps it, and refuses a change that would take the file past the bound.
  SavedSize saved_size;
  office::source::Kept kept;  // what the last agent write left for the next (a text document's)

  Info info() const;

  // Writes the document to its own path; a failure is also kept in `error`, a success clears it.
  // `prepared` as for write.
  quom::Result<void, HostError> save(const files::FileOps& ops = files::system_file_ops(),
                                     std::optional<files::Prepared> prepared = std::nullopt);

  // Writes Document::save's bytes to `target` through the safe file commit: the file the host
  // last opened or wrote when `own_file` and a fingerprint is held, else a file that must not
  // exist yet. On success the document continues at `target`. A refusal of the check comes back
  // unchanged; every later failure has the context "could not save {target}". A failure changes
  // nothing here but the saved size, which is then known exactly. Document bytes past the bound
  // of kMaxFileBytes are not written: "could not save {target}: the document is larger than 50
  // MB, ...".
  // `prepared`, the bytes of an import's first save written beside its native file while the
  // import finished (PreparedFirstSave), is committed in place of writing the bytes again when the
  // save writes the source the import kept, of its size, as a new file at its target. Otherwise,
  // and on any failure before its commit, it is removed.
  quom::Result<void, HostError> write(const std::filesystem::path& target, bool own_file,
                                      const files::FileOps& ops = files::system_file_ops(),
                                      std::optional<files::Prepared> prepared = std::nullopt);

  // Exports the updates after `version` and queues them, as one binary message, to every editor
  // whose connection is still open. The export runs even without editors.
  quom::Result<void, HostError> send_since(const office::VersionVector& version);
  // The two halves of send_since: the updates blob after `version`, and its queuing.
  quom::Result<std::string, HostError> updates_since(const office::VersionVector& version) const;
  void send(const std::string& blob) const;
  // A copy of the document, styled like it, to try a change on before the document takes it;
  // fails with the cause when the document cannot be copied.
  quom::Result<office::QuomDoc, HostError> trial() const;

  // Whether a change of `allowance` (allowance_for) surely keeps the file within the bound, the
  // document measured as it is now when the bound alone cannot tell (a writing of the whole
  // source, only near the bound). False: only a trial of the change can tell, and the bound is
  // then exact, as SavedSize::refuses needs.
  bool room_for(uint64_t allowance);
  // Makes `saved_size` exact when its bound is past kMaxFileBytes, for SavedSize::refuses.
  void settle_saved_size();

  // Counts one change of the document: the revision rises by one, and `changes` gets now as its
  // last instant (and as its first when there was none).
  void changed();

  // Sets (or with none removes) the name of the Office file the document came from, outside the
  // undo history, and sends the change to the editors.
  quom::Result<void, HostError> set_original(std::optional<std::string_view> name);
};

class Documents {
 public:
  // The open document with exactly this id, or "document {} is not open".
  quom::Result<Open*, HostError> find(std::string_view id);

  // A new Open for `document` at `path`: the next id, `saved` the document's current op-log
  // version, and only now its undo manager, so that what was done to the document before is not
  // undoable. The id is used up whatever becomes of the Open.
  Open make(std::filesystem::path path, office::Document document,
            std::optional<files::Fingerprint> fingerprint);
  // Appends `open` to the list and returns it where it now lives.
  Open& add(Open open);
  // Removes the first Open with the id; false when there is none. The memory it held stays with
  // the allocator for the next document, and goes back to the system on an autosave tick a moment
  // later, beyond the little the allocator may keep (FreeMemoryWatch).
  bool remove(std::string_view id);

  // Saves the document when it has unsaved changes and returns its Info.
  quom::Result<Info, HostError> save(std::string_view id);

  // Joins `client` to the document as an editor: the snapshot, then the calculated values when
  // they belong to the current revision, go on `queue` before the editor is added.
  quom::Result<void, HostError> join(std::string_view id, ClientId client, Sender queue);

  // Writes a copy of the document `id` as a new file at `path` (as the request named it): a text
  // document as txt, rtf, docx, odt or pdf, a workbook as csv, xlsx, ods or pdf (its calculated
  // values must belong to its current revision), a deck as the `pdf` bytes the app drew. Nothing
  // may exist at the target, which is neither the document's own file nor the Office file it was
  // imported from. The document and its Open are left exactly as they were.
  quom::Result<Exported, HostError> export_(std::string_view id, std::string_view path,
                                            const std::optional<std::string>& pdf);

  // Removes every editor entry of `client` from every open document.
  void remove_editor(ClientId client);

  // The native file that holds, or is to hold, the import of the Office file at the absolute
  // path `office` (whose kind is `kind`): an earlier import of it in its folder when one is found,
  // else the first free "{stem}.{ext}" or "{stem} (N).{ext}". An earlier import found in a file
  // comes with what was read and loaded to find it, for the open to use rather than read again.
  quom::Result<ImportTarget, HostError> imported(const std::filesystem::path& office,
                                                 office::Kind kind) const;

  // The open document at `path`, compared component by component; null when none.
  Open* at(const std::filesystem::path& path);

  // The ids of the open documents, in registry order.
  std::vector<std::string> ids() const;

  // The Info of every open document, and the first document error.
  State state() const;

 private:
  std::list<Open> documents_;  // a list, so that an Open stays put while others come and go
  uint64_t counter_ = 0;
};

namespace documents {

// The bound of a native or Office file the host reads: 50 MB.
inline constexpr uint64_t kMaxFileBytes = 50 * 1024 * 1024;

// The path's file name as text (invalid UTF-8 replaced); "" when it ends in no file name.
std::string name_of(const std::filesystem::path& path);

// The whole file, or none when it holds more than kMaxFileBytes, found without reading more than
// one byte past the bound: the file may have grown since its status was read. Only a regular
// file is read (a pipe would keep the caller waiting); failures are the system's message.
quom::Result<std::optional<std::string>, HostError> read_bounded(const std::filesystem::path& path);
// The same for the file open on `fd`, read from its current position.
quom::Result<std::optional<std::string>, HostError> read_bounded(int fd);

// "{path} is larger than 50 MB"
HostError too_large(const std::filesystem::path& path);

// Writes `bytes` to `target` through the safe file commit and returns the target's new
// fingerprint. `expected` is the fingerprint of the file to replace, or none for a new file, at
// whose place nothing may exist. The check's refusals come back unchanged; every later failure
// has the context "could not save {target}". `prepared`, when given, holds `bytes` already,
// written beside `target` for this commit: the check is made, and the prepared file committed
// instead of writing the bytes. REQUIRES: prepared->replaces() exactly when `expected` is given.
quom::Result<files::Fingerprint, HostError> commit_bytes(
    const std::filesystem::path& target, std::string_view bytes,
    const std::optional<files::Fingerprint>& expected,
    const files::FileOps& ops = files::system_file_ops(),
    std::optional<files::Prepared> prepared = std::nullopt);

}  // namespace documents

}  // namespace tessavant::host
