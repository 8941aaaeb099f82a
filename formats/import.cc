#include "formats/import.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/byte_reader.h"
#include "formats/docx.h"
#include "formats/odf_text.h"
#include "formats/odp.h"
#include "formats/pptx.h"
#include "formats/workbook.h"
#include "formats/xml_walk.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/txn/transaction.h"

namespace tessavant::formats {
namespace {
namespace import_local {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

quom::Result<Imported, Error> docx_reader(std::string_view, const Package& package, FirstSave*) {
  return read::docx(package);
}

quom::Result<Imported, Error> odt_reader(std::string_view, const Package& package, FirstSave*) {
  return read::odt(package);
}

quom::Result<Imported, Error> odp_reader(std::string_view, const Package& package, FirstSave*) {
  return read::odp(package);
}

quom::Result<Imported, Error> pptx_reader(std::string_view, const Package& package, FirstSave*) {
  return read::pptx(package);
}

quom::Result<Imported, Error> xlsx_reader(std::string_view path, const Package& package,
                                          FirstSave* first_save) {
  return read::workbook(path, package, "xlsx", {}, first_save);
}

quom::Result<Imported, Error> ods_reader(std::string_view path, const Package& package,
                                         FirstSave* first_save) {
  return read::workbook(path, package, "ods", {}, first_save);
}

constexpr Row kReaders[] = {
    {"odt", odt_reader},   {"odp", odp_reader},   {"ods", ods_reader},
    {"docx", docx_reader}, {"pptx", pptx_reader}, {"xlsx", xlsx_reader},
};

bool is_metadata(std::string_view local) {
  static constexpr std::string_view kNames[] = {
      "title",        "subject",       "creator",        "keyword",         "keywords",
      "category",     "language",      "property",       "identifier",      "description",
      "user-defined", "contentStatus", "lastModifiedBy", "initial-creator",
  };
  for (std::string_view name : kNames) {
    if (local == name) return true;
  }
  return false;
}

// Whether `text` (UTF-8) holds a character that is not Unicode white space.
bool has_non_space(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    char32_t c = b;
    size_t n = 1;
    if (b >= 0xF0 && i + 3 < text.size()) {
      c = (b & 0x07u) << 18 | (text[i + 1] & 0x3Fu) << 12 | (text[i + 2] & 0x3Fu) << 6 |
          (text[i + 3] & 0x3Fu);
      n = 4;
    } else if (b >= 0xE0 && i + 2 < text.size()) {
      c = (b & 0x0Fu) << 12 | (text[i + 1] & 0x3Fu) << 6 | (text[i + 2] & 0x3Fu);
      n = 3;
    } else if (b >= 0xC0 && i + 1 < text.size()) {
      c = (b & 0x1Fu) << 6 | (text[i + 1] & 0x3Fu);
      n = 2;
    }
    const bool space = (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
                       c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
                       c == 0x202F || c == 0x205F || c == 0x3000;
    if (!space) return true;
    i += n;
  }
  return false;
}

bool is_text(pugi::xml_node node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

}  // namespace import_local
}  // namespace

std::string extension(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!quom::is_valid_utf8(quom::as_bytes(name))) return {};
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
  std::string out(name.substr(dot + 1));
  for (char& c : out) c = import_local::ascii_lower(c);
  return out;
}

std::optional<Kind> kind(std::string_view extension) {
  static constexpr std::pair<std::string_view, Kind> kKinds[] = {
      {"docx", Kind::Doc},  {"xlsx", Kind::Sheet}, {"pptx", Kind::Slides}, {"odt", Kind::Doc},
      {"ods", Kind::Sheet}, {"csv", Kind::Sheet},  {"odp", Kind::Slides},
  };
  for (const auto& [name, k] : kKinds) {
    if (extension == name) return k;
  }
  return Kind::from_extension(extension);
}

std::span<const Row> readers() {
  return import_local::kReaders;
}

quom::Result<quom::Bytes, Error> read_file(std::string_view path) {
  const std::string name(path);
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(name.c_str(), "rb"), std::fclose);
  if (!file) return quom::err(Error(std::strerror(errno)));
  // One byte past the bound tells a file that is too long; the file's size only sizes the buffer,
  // since the file may grow or shrink while it is read.
  constexpr size_t kLimit = kMaxFileBytes + 1;
  struct stat info {};
  size_t capacity = 64 * 1024;
  if (fstat(fileno(file.get()), &info) == 0 && info.st_size > 0) {
    capacity = std::min(kLimit, static_cast<size_t>(info.st_size) + 1);
  }
  quom::Bytes bytes(capacity);
  size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() >= kLimit) break;
      bytes.resize(std::min(kLimit, bytes.size() * 2));
    }
    const size_t n = std::fread(bytes.data() + filled, 1, bytes.size() - filled, file.get());
    filled += n;
    if (n == 0) {
      if (std::ferror(file.get())) return quom::err(Error(std::strerror(errno)));
      break;
    }
  }
  if (filled > kMaxFileBytes) return quom::err(Error("Office file is larger than 50 MB"));
  bytes.resize(filled);
  return bytes;
}

quom::Result<void, Error> add_declared(uint64_t& total, uint64_t declared) {
  if (declared > UINT64_MAX - total) return quom::err(Error("package is too large"));
  total += declared;
  if (total > kMaxExpandedBytes) return quom::err(Error("Office package expands beyond 200 MB"));
  return {};
}

bool has_metadata(const Package& package) {
  for (std::string_view part : {"docProps/core.xml", "docProps/custom.xml", "meta.xml"}) {
    auto text = package.text(part);
    if (!text.ok()) continue;
    auto doc = read::parse_owned(std::move(*text));
    if (!doc.ok()) continue;
    // A text node counts when some element around it is a metadata element.
    size_t inside = 0;
    bool found = false;
    read::walk_below(
        *doc,
        [&](pugi::xml_node node) {
          if (node.type() == pugi::node_element) {
            inside += import_local::is_metadata(read::local_name(node.name()));
          } else if (inside > 0 && import_local::is_text(node) &&
                     import_local::has_non_space(node.value())) {
            found = true;
          }
          return found ? read::Walk::kStop : read::Walk::kInto;
        },
        [&](pugi::xml_node node) {
          if (node.type() == pugi::node_element) {
            inside -= import_local::is_metadata(read::local_name(node.name()));
          }
        });
    if (found) return true;
  }
  return false;
}

quom::Result<Imported, Error> import(std::string_view path, std::span<const Row> rows,
                                     FirstSave* first_save) {
  const std::string ext = extension(path);
  if (ext == "csv") {
    const quom::Bytes bytes = QUOM_TRY(read_file(path));
    if (!quom::is_valid_utf8(bytes)) {
      return quom::err(Error("invalid data: the file is not valid UTF-8"));
    }
    return csv(quom::as_chars(bytes));
  }
  Package package = QUOM_TRY(Package::open(QUOM_TRY(read_file(path))));
  uint64_t total = 0;
  for (const std::string& name : package.names()) {
    QUOM_TRY(add_declared(total, QUOM_TRY(package.declared_size(name))));
  }
  const Row* row = nullptr;
  for (const Row& r : rows) {
    if (r.extension == ext) row = &r;
  }
  if (!row) return quom::err(Error(fmt::format("unsupported import .{}", ext)));
  Imported imported = QUOM_TRY(row->reader(path, package, first_save));
  if (has_metadata(package)) imported.warnings.emplace_back(kMetadataWarning);
  return imported;
}

void commit(const Document& document) {
  quom::CommitOptions options;
  options.immediate_renew = true;
  document.doc().commit_internal(options, false);
}

namespace read {

std::vector<std::string> warnings(pugi::xml_node node, std::span<const std::string_view> names) {
  // One walk sees every name, ending once all are seen.
  SeenNames seen(names);
  const auto see = [&](pugi::xml_node n) {
    if (n.type() == pugi::node_element) seen.see(local_name(n.name()));
  };
  see(node);
  if (!seen.all_seen()) {
    read::walk_below(node, [&](pugi::xml_node n) {
      see(n);
      return seen.all_seen() ? read::Walk::kStop : read::Walk::kInto;
    });
  }
  return seen.warnings();
}

std::vector<std::string> SeenNames::warnings() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < names_.size(); ++i) {
    if (seen_ >> i & 1) {
      out.push_back(
          fmt::format("{} content was not imported; the original file is unchanged.", names_[i]));
    }
  }
  return out;
}

Error outside_native_model(std::string_view why) {
  return Error(UnsupportedOfficeImport{{fmt::format("content outside the native model: {}", why)}});
}

quom::Result<Imported, Error> loaded(std::string_view source, std::vector<std::string> warnings) {
  if (source.size() > kMaxSourceBytes) return quom::err(outside_native_model(kSourceTooLarge));
  // The host saves an import at once: the save writes what the load read.
  auto document = Document::load_for_saving(source);
  if (!document.ok()) {
    return quom::err(outside_native_model(engine::document::to_string(document.error())));
  }
  return Imported{.warnings = std::move(warnings), .document = std::move(document).value()};
}

quom::Result<Imported, Error> loaded(std::string_view source,
                                     std::optional<std::vector<engine::xml::Written>> paragraphs,
                                     std::vector<std::string> warnings) {
  return loaded(Measured{.size = source.size(),
                         .warnings = std::move(warnings),
                         .paragraphs = std::move(paragraphs)},
                [&]() -> quom::Result<std::string, Error> { return std::string(source); });
}

quom::Result<Imported, Error> loaded(Measured measured,
                                     quom::FunctionRef<quom::Result<std::string, Error>()> source) {
  if (measured.paragraphs && measured.size <= kMaxSourceBytes) {
    auto document = Document::load_for_saving(*measured.paragraphs);
    if (document.ok()) {
      return Imported{.warnings = std::move(measured.warnings),
                      .document = std::move(document).value()};
    }
  }
  if (measured.size > kMaxSourceBytes) return quom::err(outside_native_model(kSourceTooLarge));
  const std::string text = QUOM_TRY(source());
  return loaded(text, std::move(measured.warnings));
}

}  // namespace read

}  // namespace tessavant::formats
