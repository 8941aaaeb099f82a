// QuomDoc: a cheap shared handle to one replicated document. Every copy reaches the same
// QuomDocInner; attached container handles hold one each, so a document lives as long as any
// handle of it.
//
//   QuomDoc doc;                                          // a new, empty document
//   std::optional<TextHandler> body = doc.try_get_text("body");   // handler/handler.h
//   doc.config_text_style(office_rules);
//   VersionVector before = doc.oplog_vv();
//
// Lock order inside a document: transaction slot, op log, document state, diff calculator. The
// settings are cells of their own (Configure) and need no document lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "quom-common/container_id.h"
#include "quom-common/id.h"
#include "quom-internal/configure/configure.h"
#include "quom-internal/container/richtext/style_config.h"
#include "quom-internal/quom/doc_inner.h"
#include "quom-internal/version/version_vector.h"

namespace quom {

struct Handler;
struct MapHandler;
struct TextHandler;
struct MovableListHandler;

class QuomDoc {
 public:
  // A new, empty document: empty history and state, a random peer id, auto-commit off, attached.
  // A failing random source stops the process.
  QuomDoc();
  // Another handle to the document of `inner`. REQUIRES: inner is not null.
  explicit QuomDoc(std::shared_ptr<QuomDocInner> inner);

  // Copies the settings of `config` into this document's own cells: the text style rules (per-key
  // and default), record_timestamp, merge_interval, detached_editing and the decoded-value cache
  // limit (as their setters do). The deleted-root set is not copied; the cells stay this
  // document's, so later changes of `config` do not reach it.
  void set_config(const Configure& config);
  // Stores the setting.
  void set_detached_editing(bool enable);
  // Stores the limit and trims the state store's decoded-value cache to it (and the shallow-root
  // store's, when the state has one), under the state lock.
  void set_decoded_value_cache_limit(uint64_t limit);
  // Replaces the per-key text style rules by those of `config`; the document's default rule stays.
  void config_text_style(const StyleConfigMap& config);

  // True for any root id whose name is not a mergeable-child name; otherwise whether the state
  // knows the container (DocState::does_container_exist).
  bool has_container(const ContainerID& id) const;
  // The attached handle of the id's kind, or none when has_container is false. A plain root is
  // created empty in the state when it is asked for.
  std::optional<Handler> get_handler(const ContainerID& id) const;
  // get_handler of the root of that name and kind; none only for a mergeable-child name that the
  // state does not know.
  std::optional<MapHandler> try_get_map(std::string_view name) const;
  std::optional<TextHandler> try_get_text(std::string_view name) const;
  std::optional<MovableListHandler> try_get_movable_list(std::string_view name) const;

  // A copy of the history's version vector: every change the document holds.
  VersionVector oplog_vv() const;

  // Takes a new random peer id (never 18446744073709551615) and tells the peer-id listeners
  // {new peer, its next counter in the history}, after the state lock is released.
  // REQUIRES: no transaction is open (the process stops otherwise).
  void renew_peer_id();

  PeerID peer_id() const { return inner_->peer->load(std::memory_order_acquire); }
  const Configure& config() const { return inner_->config; }
  bool is_detached() const { return inner_->detached.load(std::memory_order_acquire); }
  bool auto_commit() const { return inner_->auto_commit.load(std::memory_order_acquire); }
  const std::shared_ptr<QuomDocInner>& inner() const { return inner_; }

  // The same document.
  friend bool operator==(const QuomDoc& a, const QuomDoc& b) { return a.inner_ == b.inner_; }

 private:
  std::shared_ptr<QuomDocInner> inner_;
};

}  // namespace quom
