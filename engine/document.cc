#include "engine/document.h"

#include "base/panic.h"
#include "engine/deck.h"
#include "engine/flow.h"
#include "engine/internal/commit_renewing.h"
#include "engine/internal/kept_reading.h"
#include "engine/roots.h"
#include "engine/sheet.h"
#include "quom-common/text_helpers.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/txn/transaction.h"

namespace tessavant::engine {
namespace document {

std::string to_string(const Error& e) {
  if (const auto* n = e.get_if<Error::NotADocument>()) {
    return "not a Tessavant document: " + n->what;
  }
  if (const auto* s = e.get_if<Error::Source>()) return source::to_string(s->error);
  return quom::to_string(std::get<Error::Quom>(e.value).error);
}

std::string debug_string(const Error& e) {
  if (const auto* n = e.get_if<Error::NotADocument>()) {
    return "NotADocument(" + quom::quote_escaped(n->what) + ")";
  }
  if (const auto* s = e.get_if<Error::Source>()) {
    return "Source(" + source::debug_string(s->error) + ")";
  }
  return "Quom(" + quom::debug_string(std::get<Error::Quom>(e.value).error) + ")";
}

}  // namespace document

namespace {

quom::api::QuomMap document_root_map(const quom::QuomDoc& doc) {
  std::optional<quom::MapHandler> map = doc.try_get_map("document");
  if (!map) {
    QUOM_PANIC(
        "The container does not exist in the document. Use `try_get_map` or `get_container` to "
        "check for existence.");
  }
  return quom::api::QuomMap(*std::move(map));
}

quom::api::QuomMovableList document_root_list(const quom::QuomDoc& doc, std::string_view name) {
  std::optional<quom::MovableListHandler> list = doc.try_get_movable_list(name);
  if (!list) {
    QUOM_PANIC(
        "The container does not exist in the document. Use `try_get_movable_list` or "
        "`get_container` to check for existence.");
  }
  return quom::api::QuomMovableList(*std::move(list));
}

quom::Result<void, quom::QuomError> write_first_content(const quom::QuomDoc& doc, Kind kind) {
  const quom::api::QuomMap root = document_root_map(doc);
  QUOM_TRY(root.insert("kind", quom::QuomValue(std::string(kind.name()))));
  QUOM_TRY(root.insert("format", quom::QuomValue(int64_t{2})));
  switch (kind) {
    case Kind::Doc:
      QUOM_TRY(root_text(doc, "body").insert(0, "\n", quom::richtext::PosType::kUnicode));
      break;
    case Kind::Slides:
      QUOM_TRY(deck::insert_slide(document_root_list(doc, "slides"), 0, deck::SlideLayout::Title));
      break;
    case Kind::Sheet:
      QUOM_TRY(sheet::insert(document_root_list(doc, "sheets"), 0, "Sheet1"));
      break;
  }
  return {};
}

}  // namespace

Document Document::new_(Kind kind) {
  quom::QuomDoc doc;
  doc.start_auto_commit();
  doc.config_text_style(flow::text_styles());
  if (auto written = write_first_content(doc, kind); !written.ok()) {
    QUOM_PANIC("a fresh document takes its first content: " + quom::debug_string(written.error()));
  }
  internal::commit_renewing(doc);
  return Document(std::move(doc), kind);
}

quom::api::QuomText Document::body() const {
  return quom::api::QuomText(root_text(doc_, "body"));
}

quom::api::QuomMovableList Document::slides() const {
  return document_root_list(doc_, "slides");
}

std::optional<std::string> Document::original() const {
  std::optional<quom::QuomValue> value = document_root_map(doc_).get("original");
  if (!value) return std::nullopt;
  if (const auto* text = value->get_if<quom::QuomStringValue>()) return text->get();
  return std::nullopt;
}

quom::Result<void, quom::QuomError> Document::set_original(
    std::optional<std::string_view> original) const {
  const quom::api::QuomMap root = document_root_map(doc_);
  // The name is no part of the body: a reading kept for the next save stays true.
  const bool kept = reading_ && reading_->version == doc_.oplog_vv();
  QUOM_TRY(original ? root.insert("original", quom::QuomValue(std::string(*original)))
                    : root.delete_("original"));
  internal::commit_renewing(doc_);
  if (kept) reading_->version = doc_.oplog_vv();
  return {};
}

}  // namespace tessavant::engine
