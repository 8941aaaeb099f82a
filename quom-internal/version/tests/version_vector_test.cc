#include "quom-internal/version/version_vector.h"

#include <compare>
#include <map>
#include <random>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/version/im_version_vector.h"

namespace quom {
namespace {
namespace version_vector_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOkAndHolds;

constexpr PeerID kA = 1, kB = 2, kC = 3;

using Spans = boost::container::flat_map<PeerID, CounterSpan>;

TEST(VersionVector, CompareUnderAbsentIsZero) {
  struct Case {
    std::string_view name;
    VersionVector a, b;
    std::partial_ordering expected;
  };
  const Case kCases[] = {
      {"zero entry equals empty", {{kA, 0}}, {}, std::partial_ordering::equivalent},
      {"negative entry equals empty", {{kA, -3}}, {}, std::partial_ordering::equivalent},
      {"both empty", {}, {}, std::partial_ordering::equivalent},
      {"zero entries on both sides",
       {{kA, 1}, {kB, 0}},
       {{kA, 1}, {kC, 0}},
       std::partial_ordering::equivalent},
      {"ahead of empty", {{kA, 3}}, {}, std::partial_ordering::greater},
      {"empty behind positive", {}, {{kA, 3}}, std::partial_ordering::less},
      {"behind on one peer", {{kA, 3}}, {{kA, 5}}, std::partial_ordering::less},
      {"ahead with an extra peer", {{kA, 5}, {kB, 1}}, {{kA, 5}}, std::partial_ordering::greater},
      {"concurrent", {{kA, 2}, {kB, 1}}, {{kA, 1}, {kB, 2}}, std::partial_ordering::unordered},
      {"disjoint peers", {{kA, 1}}, {{kB, 1}}, std::partial_ordering::unordered},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a.partial_cmp(c.b), c.expected);
    EXPECT_EQ(c.a == c.b, c.expected == std::partial_ordering::equivalent);
    EXPECT_EQ(c.b == c.a, c.expected == std::partial_ordering::equivalent);
    EXPECT_EQ(c.a <= c.b, c.expected <= 0);
  }
}

TEST(VersionVector, Diff) {
  struct Case {
    std::string_view name;
    VersionVector a, b;
    Spans left, right;
  };
  const Case kCases[] = {
      {"concurrent", {{kA, 2}, {kB, 1}}, {{kA, 1}, {kB, 2}}, {{kA, {1, 2}}}, {{kB, {1, 2}}}},
      {"peer missing on the right", {{kA, 3}}, {}, {{kA, {0, 3}}}, {}},
      {"peer missing on the left", {}, {{kB, 2}}, {}, {{kB, {0, 2}}}},
      {"zero entries add nothing", {{kA, 0}}, {{kB, 0}}, {}, {}},
      {"negative counts as zero", {{kA, -2}}, {{kA, 3}}, {}, {{kA, {0, 3}}}},
      {"equal", {{kA, 4}}, {{kA, 4}}, {}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    VersionVectorDiff d = c.a.diff(c.b);
    EXPECT_EQ(d.left, c.left);
    EXPECT_EQ(d.right, c.right);
  }
}

TEST(VersionVector, IntersectionKeepsPositiveMinimumsOfSharedPeers) {
  VersionVector concurrent = VersionVector{{kA, 2}, {kB, 1}}.intersection({{kA, 1}, {kB, 2}});
  EXPECT_EQ(concurrent, (VersionVector{{kA, 1}, {kB, 1}}));
  EXPECT_TRUE((VersionVector{{kA, 5}}.intersection({{kB, 5}}).empty()));
  VersionVector zero = VersionVector{{kA, 0}}.intersection({{kA, 7}});
  EXPECT_TRUE(zero.empty());  // not {a: 0}
}

TEST(VersionVector, ExtendSkipsEntriesBelowOneAndNeverLowers) {
  const VersionVector other{{kA, 3}, {kB, 0}, {kC, 2}};
  const VersionVector expected{{kA, 5}, {kC, 2}};

  VersionVector plain{{kA, 5}};
  plain.extend_to_include_vv(other);
  EXPECT_EQ(plain.debug_string(), expected.debug_string());  // b is not inserted, not even as 0

  VersionVector from_im{{kA, 5}};
  from_im.extend_to_include_vv(ImVersionVector::from_vv(other));
  EXPECT_EQ(from_im.debug_string(), expected.debug_string());

  ImVersionVector im = ImVersionVector::from_vv({{kA, 5}});
  im.extend_to_include_vv(ImVersionVector::from_vv(other));
  EXPECT_EQ(im.to_vv().debug_string(), expected.debug_string());

  VersionVector raised{{kA, 1}, {kC, 9}};
  raised.extend_to_include_vv(VersionVector{{kA, 4}, {kB, 2}});
  EXPECT_EQ(raised.debug_string(), "VersionVector({1: 4, 2: 2, 3: 9})");
}

TEST(VersionVector, SubIterYieldsWhatTheOtherLacks) {
  const VersionVector v{{kA, 4}, {kB, 1}, {kC, 0}};
  EXPECT_EQ(v.sub_vec({{kA, 4}}), (std::vector<IdSpan>{{kB, {0, 1}}}));
  EXPECT_EQ(v.sub_vec({}), (std::vector<IdSpan>{{kA, {0, 4}}, {kB, {0, 1}}}));
  EXPECT_EQ(v.sub_vec({{kA, 2}, {kB, -5}}), (std::vector<IdSpan>{{kA, {2, 4}}, {kB, {0, 1}}}));
  EXPECT_TRUE((VersionVector{{kA, -1}}.sub_vec({}).empty()));

  std::vector<IdSpan> lazy;
  const VersionVector other{{kB, 1}};
  for (const IdSpan& span : v.sub_iter(other)) lazy.push_back(span);
  EXPECT_EQ(lazy, (std::vector<IdSpan>{{kA, {0, 4}}}));
}

TEST(VersionVector, MapOperations) {
  VersionVector v{{kA, 3}};
  EXPECT_EQ(v.get(kA), 3);
  EXPECT_EQ(v.get(kB), 0);
  EXPECT_TRUE(v.includes_id(ID{kA, 2}));
  EXPECT_FALSE(v.includes_id(ID{kA, 3}));
  EXPECT_FALSE(v.includes_id(ID{kB, 0}));
  v.set(kB, 1);
  EXPECT_TRUE(v.includes_id(ID{kB, 0}));
  v.remove(kA);
  EXPECT_FALSE(v.contains(kA));
  EXPECT_EQ(v.size(), 1u);
}

TEST(VersionVector, EncodeWritesEntriesAscendingByPeer) {
  EXPECT_EQ(to_hex(VersionVector{}.encode()), "00");
  EXPECT_EQ(to_hex(VersionVector{{kB, 1}, {kA, 3}}.encode()), "0201060202");
  EXPECT_EQ(to_hex(VersionVector{{300, -1}}.encode()), "01ac0201");
}

TEST(VersionVector, Decode) {
  struct Case {
    std::string_view name, hex;
    std::optional<VersionVector> expected;  // none: DecodeVersionVectorError
  };
  const Case kCases[] = {
      {"empty vector", "00", VersionVector{}},
      {"sorted", "0201060202", VersionVector{{kA, 3}, {kB, 1}}},
      {"any order", "0202020106", VersionVector{{kA, 3}, {kB, 1}}},
      {"later entry of a peer replaces the earlier", "0205120502", VersionVector{{5, 1}}},
      {"earlier larger entry is replaced too", "0205020512", VersionVector{{5, 9}}},
      {"smallest counter", "0101ffffffff0f", VersionVector{{kA, -2147483647 - 1}}},
      {"trailing bytes are ignored", "010102ffff", VersionVector{{kA, 1}}},
      {"no input", "", std::nullopt},
      {"count of three, two entries", "0301020202", std::nullopt},
      {"entry cut after the peer", "0101", std::nullopt},
      {"counter varint too long", "0101ffffffff10", std::nullopt},
      {"peer varint too long", "01ffffffffffffffffff0200", std::nullopt},
      {"forged huge count", "ffffffff0f0102", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto got = VersionVector::decode(hex_bytes(c.hex));
    if (c.expected) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(got->debug_string(), c.expected->debug_string());
    } else {
      EXPECT_THAT(got, IsErr(QuomError(QuomError::DecodeVersionVectorError{})));
    }
  }
}

TEST(VersionVector, RandomAgainstMapModel) {
  std::mt19937_64 gen(7);
  auto random_vv = [&](std::map<PeerID, Counter>& model) {
    VersionVector v;
    int n = static_cast<int>(gen() % 12);
    for (int i = 0; i < n; ++i) {
      PeerID peer = gen() % 16;
      Counter c = static_cast<Counter>(gen() % 8) - 2;
      v.set(peer, c);
      model[peer] = c;
    }
    return v;
  };
  auto at = [](const std::map<PeerID, Counter>& m, PeerID p) {
    auto it = m.find(p);
    return it == m.end() ? 0 : std::max(it->second, 0);
  };
  for (int round = 0; round < 500; ++round) {
    SCOPED_TRACE(round);
    std::map<PeerID, Counter> ma, mb;
    VersionVector a = random_vv(ma), b = random_vv(mb);
    bool ge = true, le = true;
    for (PeerID p = 0; p < 16; ++p) {
      ge &= at(ma, p) >= at(mb, p);
      le &= at(ma, p) <= at(mb, p);
    }
    std::partial_ordering expected = ge && le ? std::partial_ordering::equivalent
                                     : ge     ? std::partial_ordering::greater
                                     : le     ? std::partial_ordering::less
                                              : std::partial_ordering::unordered;
    EXPECT_EQ(a.partial_cmp(b), expected);

    VersionVector merged = a;
    merged.extend_to_include_vv(b);
    VersionVector inter = a.intersection(b);
    VersionVectorDiff d = a.diff(b);
    for (PeerID p = 0; p < 16; ++p) {
      EXPECT_EQ(std::max(merged.get(p), 0), std::max(at(ma, p), at(mb, p)));
      EXPECT_EQ(inter.get(p),
                ma.contains(p) && mb.contains(p) ? std::min(at(ma, p), at(mb, p)) : 0);
      auto l = d.left.find(p), r = d.right.find(p);
      CounterSpan want_left{at(mb, p), at(ma, p)}, want_right{at(ma, p), at(mb, p)};
      EXPECT_EQ(l != d.left.end() ? l->second : CounterSpan{},
                want_left.empty() ? CounterSpan{} : want_left);
      EXPECT_EQ(r != d.right.end() ? r->second : CounterSpan{},
                want_right.empty() ? CounterSpan{} : want_right);
    }
    EXPECT_THAT(VersionVector::decode(a.encode()), IsOkAndHolds(a));
  }
}

TEST(VersionRange, InsertReplacesThePeersRange) {
  VersionRange r;
  r.insert(kA, 0, 3);
  r.insert(kB, 2, 4);
  r.insert(kA, 1, 9);
  ASSERT_NE(r.get(kA), nullptr);
  EXPECT_EQ(*r.get(kA), (std::pair<Counter, Counter>{1, 9}));
  EXPECT_EQ(r.get(kC), nullptr);
  EXPECT_EQ(r.size(), 2u);
}

}  // namespace version_vector_test_local
}  // namespace
}  // namespace quom
