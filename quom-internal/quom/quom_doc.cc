#include "quom-internal/quom/quom_doc.h"

#include <utility>

#include "base/panic.h"
#include "quom-common/internal_string.h"
#include "quom-internal/diff_calc/diff_calculator.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/peer_id.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/subscription/observer.h"
#include "quom-internal/txn/transaction.h"

namespace quom {
namespace {

// A root id whose name is not a mergeable-child name: such roots exist once asked for.
bool is_plain_root_name(const ContainerID& id) {
  return std::holds_alternative<ContainerID::Root>(id.variant) && !id.is_mergeable();
}

template <class T>
std::optional<T> typed_root(const QuomDoc& doc, std::string_view name, ContainerType kind) {
  std::optional<Handler> handler = doc.get_handler(ContainerID::new_root(name, kind));
  if (!handler) return std::nullopt;
  const T* typed = handler->get_if<T>();
  QUOM_CHECK(typed != nullptr);
  return *typed;
}

}  // namespace

// The record exists before its state, so that the state's weak reference points at it; every
// field is set before the first handle leaves this constructor.
QuomDoc::QuomDoc() : inner_(std::make_shared<QuomDocInner>(SharedArena())) {
  QuomDocInner& doc = *inner_;
  doc.handles.store(1, std::memory_order_relaxed);
  // The op log builds the change store over the merge-interval cell, installs its creator
  // resolver in the arena and builds the causal graph.
  doc.oplog = std::make_shared<QuomMutex<OpLog>>(QuomMutexKind::kOpLog, std::in_place, doc.arena,
                                                 doc.config);
  doc.peer = std::make_shared<std::atomic<PeerID>>(draw_peer_id());
  doc.state = std::make_shared<QuomMutex<DocState>>(QuomMutexKind::kDocState, std::in_place,
                                                    doc.arena, doc.config, doc.peer,
                                                    std::weak_ptr<QuomDocInner>(inner_));
  // Edits and commits lock the op log and the state together, in one atomic step; a typed
  // character's commit the change store's lock with them.
  doc.history_lock = doc.oplog->lock()->change_store().shared_inner();
  doc.oplog->share_lock_word_of(doc.history_lock);
  doc.state->share_lock_word_of(doc.history_lock);
  doc.observer = std::make_shared<Observer>(doc.arena);
  doc.diff_calculator = std::make_shared<QuomMutex<DiffCalculator>>(QuomMutexKind::kDiffCalculator,
                                                                    DiffCalculator::kept());
  doc.txn =
      std::make_shared<QuomMutex<std::optional<Transaction>>>(QuomMutexKind::kTxn, std::nullopt);
  // And the transaction slot with both: a typed character's edit and its commit each take the
  // three.
  doc.txn->share_lock_word_of(doc.history_lock);
}

QuomDoc::QuomDoc(std::shared_ptr<QuomDocInner> inner) : inner_(std::move(inner)) {
  QUOM_CHECK(inner_ != nullptr);
  inner_->handles.fetch_add(1, std::memory_order_relaxed);
}

QuomDoc::QuomDoc(const QuomDoc& other) : inner_(other.inner_) {
  inner_->handles.fetch_add(1, std::memory_order_relaxed);
}

QuomDoc::QuomDoc(QuomDoc&& other) noexcept : inner_(std::move(other.inner_)) {}

QuomDoc& QuomDoc::operator=(QuomDoc other) noexcept {
  // The old document is let go by `other`'s drop, which commits when this was its last handle.
  std::swap(inner_, other.inner_);
  return *this;
}

QuomDoc::~QuomDoc() {
  if (!inner_) return;
  // One atomic step decides which drop is the last, so that two handles dropped at once on two
  // threads cannot both take themselves for one of two, and the pending edits be lost.
  if (inner_->handles.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (!inner_->txn) return;  // a bare record: nothing to commit
  // Held for the commit, so that the handles its events carry do not end here a second time.
  inner_->handles.fetch_add(1, std::memory_order_relaxed);
  {
    std::pair<std::optional<CommitOptions>, std::optional<TxnSlotGuard>> committed =
        commit_internal(CommitOptions{}, true);
    // The slot is released and nothing renewed: the document is going.
  }
  inner_->handles.fetch_sub(1, std::memory_order_acq_rel);
}

void QuomDoc::set_config(const Configure& config) {
  // Never both style locks at once: a copy under the source's read lock, then the write.
  StyleConfigMap styles = *config.text_style_config->read();
  *inner_->config.text_style_config->write() = std::move(styles);
  inner_->config.record_timestamp->store(config.record_timestamp->load(std::memory_order_acquire),
                                         std::memory_order_release);
  inner_->config.merge_interval->store(config.merge_interval->load(std::memory_order_acquire),
                                       std::memory_order_release);
  set_detached_editing(config.detached_editing->load(std::memory_order_acquire));
  set_decoded_value_cache_limit(config.decoded_value_cache_limit->load(std::memory_order_acquire));
}

void QuomDoc::set_detached_editing(bool enable) const {
  inner_->config.detached_editing->store(enable, std::memory_order_release);
  if (!enable || !is_detached()) return;
  // Edits on an older version must not continue the peer's counters from the latest one: commit,
  // and renew the peer while no one can open a transaction.
  auto [pending, slot] = commit_internal(CommitOptions{}, true);
  if (!slot) QUOM_PANIC("a commit without immediate renewal released the transaction slot");
  renew_peer_id();
  slot.reset();
  renew_txn_if_auto_commit(std::move(pending));
}

void QuomDoc::set_decoded_value_cache_limit(uint64_t limit) {
  auto state = inner_->state->lock();
  inner_->config.decoded_value_cache_limit->store(limit, std::memory_order_release);
  state->store.inner().trim_value_cache();
  if (const std::shared_ptr<GcStore>& shallow = state->store.shallow_store()) {
    shallow->store().lock()->trim_value_cache();
  }
}

void QuomDoc::config_text_style(const StyleConfigMap& config) {
  auto styles = inner_->config.text_style_config->write();
  const std::optional<StyleConfig> default_rule = styles->default_config();
  *styles = config;
  styles->set_default(default_rule);
}

bool QuomDoc::has_container(const ContainerID& id) const {
  if (is_plain_root_name(id)) return true;
  return inner_->state->lock()->does_container_exist(id);
}

std::optional<Handler> QuomDoc::get_handler(const ContainerID& id) const {
  if (!has_container(id)) return std::nullopt;
  if (is_plain_root_name(id)) inner_->state->lock()->store.ensure_container(id);
  return Handler::new_attached(id, *this);
}

std::optional<MapHandler> QuomDoc::try_get_map(std::string_view name) const {
  return typed_root<MapHandler>(*this, name, ContainerType::Map);
}

std::optional<TextHandler> QuomDoc::try_get_text(std::string_view name) const {
  return typed_root<TextHandler>(*this, name, ContainerType::Text);
}

std::optional<MovableListHandler> QuomDoc::try_get_movable_list(std::string_view name) const {
  return typed_root<MovableListHandler>(*this, name, ContainerType::MovableList);
}

std::optional<TreeHandler> QuomDoc::try_get_tree(std::string_view name) const {
  return typed_root<TreeHandler>(*this, name, ContainerType::Tree);
}

VersionVector QuomDoc::oplog_vv() const {
  return inner_->oplog->lock()->dag().vv();
}

void QuomDoc::renew_peer_id() const {
  PeerID peer = draw_peer_id();
  while (peer == kPeerIdMax) peer = draw_peer_id();
  const Counter counter = inner_->oplog->lock()->dag().vv().get(peer);
  const bool auto_commit = inner_->auto_commit.load(std::memory_order_acquire);
  bool commit_open = false;
  {
    auto state = inner_->state->lock();
    // Without auto-commit this is only called where no transaction can be open: after a commit
    // that keeps the transaction slot, or inside a checkout that holds it.
    if (!auto_commit && state->in_transaction) {
      QUOM_PANIC(
          "called `Result::unwrap()` on an `Err` value: Cannot change peer id during "
          "transaction");
    }
    inner_->peer->store(peer, std::memory_order_release);
    commit_open = auto_commit && state->in_transaction;
  }
  if (commit_open) {
    // The open transaction keeps the peer it was opened with; the renewed one takes the new one.
    auto [pending, slot] = commit_internal(CommitOptions{}, true);
    slot.reset();
    renew_txn_if_auto_commit(std::move(pending));
  }
  inner_->peer_id_change_subs.emit({}, ID{peer, counter});
}

}  // namespace quom
