// A change store over an arena with three root containers, and helpers that put encoded blocks
// straight into its key-value store.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "quom-internal/oplog/change_store/block_decode.h"
#include "quom-internal/oplog/change_store/block_encode.h"
#include "quom-internal/oplog/change_store/block_key.h"
#include "quom-internal/oplog/change_store/change_store.h"
#include "quom-internal/oplog/change_store/tests/change_fixtures.h"

namespace quom::testing {

class ChangeStoreFixture : public ::testing::Test {
 protected:
  SharedArena arena_;
  std::shared_ptr<std::atomic<int64_t>> interval_ = std::make_shared<std::atomic<int64_t>>(1000);
  ChangeStore store_ = ChangeStore::new_mem(arena_, interval_);
  ContainerIdx map_ = arena_.register_container(ContainerID::new_root("m", ContainerType::Map));
  ContainerIdx list_ = arena_.register_container(ContainerID::new_root("l", ContainerType::List));
  ContainerIdx text_ = arena_.register_container(ContainerID::new_root("t", ContainerType::Text));

  // Records with split allowed, as the op log does.
  void record(Change change, bool merge) {
    store_.insert_change_inner(std::move(change), true, merge);
  }

  // `n` map sets of root "m" from counter `start`.
  std::vector<Op> map_sets(Counter start, int n) const {
    std::vector<Op> ops;
    for (int i = 0; i < n; ++i) ops.push_back(map_set(map_, start + i));
    return ops;
  }

  // The message of the store's corrupt_block_error(), which must be a DecodeError.
  std::string corrupt_message() const {
    std::optional<QuomError> e = store_.corrupt_block_error();
    if (!e) return "(none)";
    const auto* d = std::get_if<QuomError::DecodeError>(&e->variant);
    return d ? d->message : "(not a DecodeError)";
  }

  std::map<ID, SharedBlock> snapshot() const { return store_.inner().lock()->blocks; }

  void put_raw(const ID& key, const Bytes& bytes) {
    EXPECT_TRUE((*store_.external_kv().lock())->set(block_key(key), kv::SharedBytes(bytes)).ok());
  }
  Bytes encode(const std::vector<Change>& changes) const { return encode_block(changes, arena_); }
  // Stores the block of `changes` under its first id; returns its bytes.
  Bytes put_block(const std::vector<Change>& changes) {
    Bytes bytes = encode(changes);
    put_raw(changes.front().id, bytes);
    return bytes;
  }
  // The block of `changes` with its ops section emptied: the header decodes, the parse fails.
  Bytes unparsable_block(const std::vector<Change>& changes) const {
    Bytes bytes = encode(changes);
    EncodedBlock doc = EncodedBlock::decode(bytes).value();
    doc.ops = {};
    return doc.encode();
  }
};

}  // namespace quom::testing

namespace quom {
using ChangeStoreDeathTest = testing::ChangeStoreFixture;
}  // namespace quom
