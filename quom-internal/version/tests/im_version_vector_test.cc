#include "quom-internal/version/im_version_vector.h"

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace quom {
namespace {
namespace im_version_vector_test_local {

std::map<PeerID, Counter> entries_of(const ImVersionVector& v) {
  std::map<PeerID, Counter> out;
  v.for_each([&](PeerID peer, Counter counter) {
    EXPECT_TRUE(out.emplace(peer, counter).second) << "peer visited twice: " << peer;
  });
  return out;
}

// Peers that share many low hash bits are unlikely; these share many low raw bits, and the large
// ones differ only in the top bits, which the mix spreads.
std::vector<PeerID> awkward_peers() {
  std::vector<PeerID> peers = {0, 1, 2, 3, 31, 32, 33, 1024, ~PeerID{0}, ~PeerID{0} - 1};
  for (int shift = 40; shift < 64; ++shift) peers.push_back(PeerID{1} << shift);
  return peers;
}

TEST(ImVersionVector, MatchesAMapModelAndStaysPersistent) {
  std::mt19937_64 gen(3);
  std::vector<PeerID> peers = awkward_peers();
  for (int i = 0; i < 400; ++i) peers.push_back(gen());

  ImVersionVector v;
  std::map<PeerID, Counter> model;
  std::vector<std::pair<ImVersionVector, std::map<PeerID, Counter>>> snapshots;
  for (int step = 0; step < 4000; ++step) {
    PeerID peer = peers[gen() % peers.size()];
    Counter counter = static_cast<Counter>(gen() % 100) - 5;
    v.insert(peer, counter);
    model[peer] = counter;
    if (step % 500 == 0) snapshots.emplace_back(v, model);
  }
  EXPECT_EQ(v.size(), model.size());
  EXPECT_EQ(entries_of(v), model);
  for (PeerID peer : peers) {
    auto it = model.find(peer);
    EXPECT_EQ(v.get(peer), it == model.end() ? std::nullopt : std::optional<Counter>(it->second));
  }
  EXPECT_EQ(v.get(123456789), std::nullopt);
  // Earlier copies never see later inserts.
  for (const auto& [copy, copy_model] : snapshots) {
    EXPECT_EQ(copy.size(), copy_model.size());
    EXPECT_EQ(entries_of(copy), copy_model);
  }
}

TEST(ImVersionVector, OrderDependsOnlyOnThePeers) {
  std::vector<PeerID> peers = awkward_peers();
  std::vector<PeerID> reversed(peers.rbegin(), peers.rend());
  ImVersionVector a, b;
  for (PeerID p : peers) a.insert(p, 1);
  for (PeerID p : reversed) b.insert(p, 1);
  std::vector<PeerID> order_a, order_b;
  a.for_each([&](PeerID p, Counter) { order_a.push_back(p); });
  b.for_each([&](PeerID p, Counter) { order_b.push_back(p); });
  EXPECT_EQ(order_a, order_b);
}

TEST(ImVersionVector, ConversionsKeepZeroEntries) {
  const VersionVector vv{{1, 0}, {2, 5}, {3, -1}};
  ImVersionVector im = ImVersionVector::from_vv(vv);
  EXPECT_EQ(im.size(), 3u);
  EXPECT_EQ(im.get(1), 0);
  EXPECT_EQ(im.to_vv().debug_string(), vv.debug_string());
  EXPECT_EQ(VersionVector::from_im_vv(im).debug_string(), vv.debug_string());
}

TEST(ImVersionVector, ExtendRaisesAndAddsWithoutTouchingCopies) {
  ImVersionVector base = ImVersionVector::from_vv({{1, 5}, {2, 1}});
  ImVersionVector copy = base;
  copy.extend_to_include_vv(ImVersionVector::from_vv({{1, 3}, {2, 4}, {3, 0}, {4, 2}}));
  EXPECT_EQ(copy.to_vv().debug_string(), "VersionVector({1: 5, 2: 4, 4: 2})");
  EXPECT_EQ(base.to_vv().debug_string(), "VersionVector({1: 5, 2: 1})");
  copy.extend_to_include_vv(copy);
  EXPECT_EQ(copy.size(), 3u);
}

}  // namespace im_version_vector_test_local
}  // namespace
}  // namespace quom
