// Host::handle: one control request against the open documents, under the documents lock.
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "files/fingerprint.h"
#include "files/names.h"
#include "formats/import.h"
#include "host/base64.h"
#include "host/content.h"
#include "host/documents/absolute.h"
#include "host/documents/documents.h"
#include "host/documents/first_save.h"
#include "host/documents/info_json.h"
#include "host/formula.h"
#include "host/host.h"
#include "host/request.h"
#include "host/utf8.h"
#include "host/view.h"

namespace tessavant::host {
namespace {

namespace fs = std::filesystem;
using office::Document;
using office::Kind;
using Outcome = quom::Result<nlohmann::json, HostError>;

constexpr uint16_t kNormalClosure = 1000;

HostError errno_error(int code) {
  return HostError(std::strerror(code));
}

HostError file_error(const files::FileError& error) {
  return HostError(error.message);
}

HostError document_error(const office::document::Error& error) {
  return HostError(office::document::to_string(error));
}

// A save that was cut short leaves its temporary file beside the target. It holds a whole version
// of the document, but opening it as one would make a second document of it, and saving it would
// keep it for good; it is left where it is for the user to remove.
quom::Result<void, HostError> not_temporary(const fs::path& path) {
  if (!files::is_temporary_name(path)) return {};
  return quom::err(HostError(fmt::format(
      "{} is the temporary file of a save that did not finish, not a document. Open the document "
      "beside it; this file may be removed.",
      documents::display(path))));
}

// A native file and the fingerprint of what was read from it.
struct Native {
  Document document;
  files::Fingerprint fingerprint;
};

// The native file at `path` as read into `loaded`, which must hold `kind`. The fingerprint is
// taken only now, so a refused file is not hashed.
quom::Result<Native, HostError> native_of(const fs::path& path, LoadedFile loaded, Kind kind) {
  if (loaded.document.kind() != kind) {
    return quom::err(
        HostError(fmt::format("{} holds a different kind of document than its extension says",
                              documents::display(path))));
  }
  return Native{std::move(loaded.document), files::Fingerprint::take(std::move(loaded.file))};
}

// The native file `opened` at `path` (none when nothing is there), read whole within the bound and
// loaded; it must hold `kind`. Its size is checked from the status it was opened with, and the
// fingerprint is taken only once the document loaded, so a refused file is neither read beyond
// its status nor hashed.
quom::Result<Native, HostError> load_native(const fs::path& path,
                                            std::optional<files::OpenedFile> opened, Kind kind) {
  const std::string shown = documents::display(path);
  if (!opened) return quom::err(errno_error(ENOENT).context(fmt::format("cannot open {}", shown)));
  if (opened->size > documents::kMaxFileBytes) return quom::err(documents::too_large(path));
  auto read = documents::read_bounded(opened->file.get());
  if (!read)
    return quom::err(std::move(read).error().context(fmt::format("cannot read {}", shown)));
  if (!*read) return quom::err(documents::too_large(path));
  auto loaded = Document::load(**read);
  if (!loaded) {
    return quom::err(document_error(loaded.error()).context(fmt::format("cannot open {}", shown)));
  }
  return native_of(path, LoadedFile{*std::move(loaded), *std::move(opened)}, kind);
}

// The first import of the Office file `office`: refused when anything would be left out. The
// import tells `first_save` the bytes of the native file it makes.
quom::Result<Document, HostError> import_office(const fs::path& office,
                                                PreparedFirstSave& first_save) {
  struct stat status;
  if (::stat(office.c_str(), &status) != 0) return quom::err(errno_error(errno));
  // The reader would wait for a pipe's writer with the documents lock held.
  if (!S_ISREG(status.st_mode)) {
    return quom::err(
        HostError(fmt::format("{} is not a regular file", documents::display(office))));
  }
  if (static_cast<uint64_t>(status.st_size) > documents::kMaxFileBytes) {
    return quom::err(HostError("Office file is larger than 50 MB"));
  }
  formats::Imported imported = QUOM_TRY(formats::import(office.native(), &first_save));
  if (!imported.warnings.empty()) {
    return quom::err(HostError(formats::UnsupportedOfficeImport{std::move(imported.warnings)}));
  }
  // Before the undo manager exists, so the name is no undo step; no editor can have joined yet.
  const std::string name = documents::name_of(office);
  if (auto set = imported.document.set_original(name); !set) {
    return quom::err(HostError(quom::to_string(set.error())));
  }
  return std::move(imported.document);
}

// Builds the Open, saves it at once when no file was there to open (committing `prepared` when it
// holds that save's bytes), and lists it.
Outcome opened(Documents& documents, fs::path path, Document document,
               std::optional<files::Fingerprint> fingerprint,
               std::optional<fs::path> office_path = std::nullopt,
               std::optional<files::Prepared> prepared = std::nullopt) {
  const bool is_new = !fingerprint;
  Open open = documents.make(std::move(path), std::move(document), std::move(fingerprint));
  open.office_path = std::move(office_path);
  // A new document's first save measures it; a loaded one may write more than its file held.
  if (is_new) {
    QUOM_TRY(open.save(files::system_file_ops(), std::move(prepared)));
  } else {
    open.saved_size.measured(saved_size_of(open.document));
  }
  return to_json(documents.add(std::move(open)).info());
}

Outcome open(Documents& documents, const Request::Open& r) {
  std::optional<Kind> create;
  if (r.create) {
    create = Kind::from_extension(*r.create);
    if (!create) return quom::err(HostError(fmt::format("cannot create a .{}", *r.create)));
  }
  fs::path path = QUOM_TRY(documents::absolute(r.path));
  QUOM_TRY(not_temporary(path));
  const std::string extension = formats::extension(path.native());
  const std::optional<Kind> kind = formats::kind(extension);
  if (!kind) {
    return quom::err(
        HostError(fmt::format("unsupported Office file {}", documents::display(path))));
  }
  std::optional<fs::path> office;
  std::optional<LoadedFile> earlier;  // an earlier import, as it was read to be found
  if (!create && !Kind::from_extension(extension)) {
    office = path;
    ImportTarget target = QUOM_TRY(documents.imported(*office, *kind));
    path = std::move(target.path);
    earlier = std::move(target.earlier);
    QUOM_TRY(not_temporary(path));
  }
  if (const Open* already = documents.at(path)) return to_json(already->info());

  if (create) {
    const std::string_view native = create->extension();
    if (extension != native) {
      return quom::err(HostError(fmt::format("a new {} needs the .{} extension", native, native)));
    }
    Document document = Document::new_(*create);
    if (r.source) {
      auto loaded = Document::load(*r.source);
      if (!loaded) return quom::err(document_error(loaded.error()));
      document = *std::move(loaded);
      if (document.kind() != *create) {
        return quom::err(HostError(fmt::format("the template is not a .{}", native)));
      }
    }
    return opened(documents, std::move(path), std::move(document), std::nullopt);
  }

  if (earlier) {
    Native native = QUOM_TRY(native_of(path, *std::move(earlier), *kind));
    return opened(documents, std::move(path), std::move(native.document),
                  std::move(native.fingerprint), std::move(office));
  }
  auto file = files::open_with_status(path);
  if (!file) return quom::err(file_error(file.error()));
  if (*file || !office) {
    // The native file's own kind: an import's native file has the Office file's kind.
    Native native = QUOM_TRY(load_native(path, *std::move(file), *kind));
    return opened(documents, std::move(path), std::move(native.document),
                  std::move(native.fingerprint), std::move(office));
  }
  // The first save's bytes are written beside `path` while the import finishes; a refused or
  // failed import leaves nothing there.
  PreparedFirstSave first_save(path);
  Document document = QUOM_TRY(import_office(*office, first_save));
  return opened(documents, std::move(path), std::move(document), std::nullopt, std::move(office),
                first_save.take());
}

Outcome close(Documents& documents, const Request::Close& r) {
  QUOM_TRY(documents.save(r.document_id));
  Open* open = QUOM_TRY(documents.find(r.document_id));
  // A queue whose connection has ended refuses the message; the others still get it.
  for (const auto& [client, queue] : open->editors) {
    queue.send(Message::close(kNormalClosure, "closed"));
  }
  documents.remove(r.document_id);
  return nullptr;
}

Outcome copy(Documents& documents, const Request::Copy& r) {
  const fs::path target = QUOM_TRY(documents::absolute(r.path));
  Open* open = QUOM_TRY(documents.find(r.document_id));
  QUOM_TRY(not_temporary(target));
  const std::string_view native = open->document.kind().extension();
  const fs::path dotted = target.extension();
  const std::string_view extension =
      dotted.empty() ? std::string_view() : std::string_view(dotted.native()).substr(1);
  if (dotted.empty() || invalid_utf8_at(extension) || extension != native) {
    return quom::err(HostError(fmt::format("a copy needs the .{} extension", native)));
  }
  // The Office file's name means something only beside it.
  const std::optional<std::string> original = open->document.original();
  const bool forget = original && target.parent_path() != open->path.parent_path();
  if (forget) QUOM_TRY(open->set_original(std::nullopt));
  if (auto written = open->write(target, false); !written) {
    if (forget) QUOM_TRY(open->set_original(*original));
    return quom::err(std::move(written).error());
  }
  open->error.reset();
  return to_json(open->info());
}

}  // namespace

std::optional<Outcome> Host::handle(const Request& request) {
  auto serving = serving_documents();
  if (!serving) return std::nullopt;
  Guarded<Documents>& documents = *serving;
  return std::visit(
      [&](const auto& r) -> Outcome {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, Request::Open>) {
          return open(*documents, r);
        } else if constexpr (std::is_same_v<R, Request::Save>) {
          return to_json(QUOM_TRY(documents->save(r.document_id)));
        } else if constexpr (std::is_same_v<R, Request::Close>) {
          return close(*documents, r);
        } else if constexpr (std::is_same_v<R, Request::Copy>) {
          return copy(*documents, r);
        } else if constexpr (std::is_same_v<R, Request::Export>) {
          // A "pdf" that is no base64 fails before anything is looked up.
          std::optional<std::string> pdf;
          if (r.pdf) pdf = QUOM_TRY(decode_base64(*r.pdf));
          return to_json(QUOM_TRY(documents->export_(r.document_id, r.path, pdf)));
        } else if constexpr (std::is_same_v<R, Request::View>) {
          return view(*QUOM_TRY(documents->find(r.document_id)),
                      r.page.value_or(Request::View::kDefaultPage));
        } else if constexpr (std::is_same_v<R, Request::Deck>) {
          return deck(*QUOM_TRY(documents->find(r.document_id)));
        } else if constexpr (std::is_same_v<R, Request::Inspect>) {
          return inspect(*QUOM_TRY(documents->find(r.document_id)), r.window);
        } else if constexpr (std::is_same_v<R, Request::Write>) {
          return write(*QUOM_TRY(documents->find(r.document_id)), r);
        } else if constexpr (std::is_same_v<R, Request::History>) {
          return history(*QUOM_TRY(documents->find(r.document_id)), r.redo);
        } else if constexpr (std::is_same_v<R, Request::FormulaInput>) {
          return formula_input(*QUOM_TRY(documents->find(r.document_id)));
        } else if constexpr (std::is_same_v<R, Request::Calculated>) {
          return calculated(*QUOM_TRY(documents->find(r.document_id)), r);
        } else {
          static_assert(std::is_same_v<R, Request::State>);
          return to_json(documents->state());
        }
      },
      request.kind);
}

}  // namespace tessavant::host
