// Scopes over the history, captures of a movable list, anchor searches and their completion.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/event/diff.h"
#include "quom-internal/handler/tests/handler_test_util.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/tests/import_test_util.h"
#include "quom-internal/state/movable_list_iter.h"
#include "quom-internal/undo/diff_batch.h"
#include "quom-internal/undo/movable_list.h"
#include "quom-internal/undo/tests/movable_list_test_util.h"

namespace quom::undo::movable_list {
namespace {
namespace movable_list_capture_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace ::quom::undo::movable_list::testing;

constexpr PeerID kPeer = 7;
constexpr PeerID kRemote = 9;

// The span of this document's peer that `edit` adds, committed, with the version before it.
template <class F>
Piece piece_of(const ListDoc& d, F&& edit) {
  const Frontiers deps = d.version();
  const Counter start = d.next_counter();
  edit();
  d.commit();
  return Piece{IdSpan{d.peer(), CounterSpan{start, d.next_counter()}}, deps};
}

Result<std::vector<ScopeMap>, QuomError> scopes_of(const ListDoc& d,
                                                   const std::vector<Piece>& pieces,
                                                   ScopeMap& combined) {
  auto oplog = d.doc.inner()->oplog->lock();
  return scopes(d.doc, *oplog, pieces, combined);
}

// A list delete op at visible index `pos` naming the slots from `first` on.
void delete_naming(const ListDoc& d, size_t pos, ID first, int64_t len = 1) {
  doc_test::edit_in_slot(
      d.doc, d.idx(), RawListOp(DeleteSpanWithId{first, DeleteSpan{int64_t(d.op_pos(pos)), len}}),
      EventHint::DeleteList{DeleteSpan{int64_t(pos), len}});
}

TEST(MovableListScopes, EachOpKindNamesTheElementsItTouched) {
  ListDoc d({kPeer}, {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9"});
  ASSERT_EQ(d.next_counter(), 10);
  const ContainerID l = d.id();
  // A history change of another peer at Lamport 30 (counters 0 and 1), never applied to the state:
  // scopes read the history only.
  Change remote;
  remote.id = ID{kRemote, 0};
  remote.lamport = 30;
  remote.deps = d.version();
  remote.ops.push(
      Op{0, d.idx(),
         InnerListOp::Insert{ValueSlice::from_values({QuomValue("r0"), QuomValue("r1")}), 0}});
  doc_test::receive(d.doc, std::move(remote));

  struct Case {
    const char* what;
    Piece piece;
    Scope expected;
  };
  std::vector<Case> cases;
  const Piece run = piece_of(d, [&] { d.insert_run(10, {"x", "y", "z"}); });
  ASSERT_EQ(d.at(10), el(kPeer, 10));
  cases.push_back({"an insert of three at Lamport 10 names its three elements", run,
                   Scope{{el(kPeer, 10), el(kPeer, 11), el(kPeer, 12)}, false}});
  cases.push_back({"an insert of another peer names Lamports from its change's",
                   Piece{IdSpan{kRemote, CounterSpan{0, 2}}, {}},
                   Scope{{el(kRemote, 30), el(kRemote, 31)}, false}});
  cases.push_back({"a span starting inside an insert is cut to it",
                   Piece{IdSpan{kRemote, CounterSpan{1, 2}}, {}}, Scope{{el(kRemote, 31)}, false}});
  cases.push_back({"a span ending inside an insert is cut too",
                   Piece{IdSpan{kPeer, CounterSpan{10, 12}}, {}},
                   Scope{{el(kPeer, 10), el(kPeer, 11)}, false}});
  const CompactIdLp p0 = d.at(0);
  cases.push_back({"a move names its element",
                   piece_of(d, [&] { EXPECT_THAT(d.list.mov(0, 5), IsOk()); }),
                   Scope{{p0}, false}});
  const CompactIdLp p1 = d.at(0);
  cases.push_back({"a set names its element",
                   piece_of(d,
                            [&] {
                              doc_test::edit_in_slot(
                                  d.doc, d.idx(),
                                  RawListOp(RawListOp::Set{p1.to_idlp(), QuomValue(1)}),
                                  EventHint::SetList{0, QuomValue(1)});
                            }),
                   Scope{{p1}, false}});
  ASSERT_EQ(d.at(5), p0);
  cases.push_back({"deleting a slot that a move made names the moved element",
                   piece_of(d, [&] { EXPECT_THAT(d.list.delete_(5, 1), IsOk()); }),
                   Scope{{p0}, false}});
  cases.push_back({"deleting slots that an insert made names counter + Lamport - change counter",
                   piece_of(d,
                            [&] {
                              delete_naming(d, 0, ID{kRemote, 0}, 2);
                            }),
                   Scope{{el(kRemote, 30), el(kRemote, 31)}, false}});
  cases.push_back({"a slot whose creating change is unknown marks the scope whole",
                   piece_of(d,
                            [&] {
                              delete_naming(d, 0, ID{424242, 5});
                            }),
                   Scope{{}, true}});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopeMap combined;
    Result<std::vector<ScopeMap>, QuomError> got = scopes_of(d, {c.piece}, combined);
    ASSERT_THAT(got, IsOk());
    ASSERT_EQ(got->size(), 1u);
    ASSERT_EQ(got->at(0).size(), 1u);
    EXPECT_EQ(got->at(0).at(l), c.expected);
    EXPECT_EQ(combined.at(l), c.expected);
  }

  // All pieces at once: one map per piece in order, and their union with `all` or-ed.
  std::vector<Piece> pieces;
  Scope all;
  for (const Case& c : cases) {
    pieces.push_back(c.piece);
    all.ids.insert(c.expected.ids.begin(), c.expected.ids.end());
    all.all = all.all || c.expected.all;
  }
  ScopeMap combined;
  Result<std::vector<ScopeMap>, QuomError> got = scopes_of(d, pieces, combined);
  ASSERT_THAT(got, IsOk());
  ASSERT_EQ(got->size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got->at(i).at(l), cases[i].expected) << i;
  EXPECT_EQ(combined.at(l), all);
  EXPECT_TRUE(combined.at(l).all);
}

TEST(MovableListScopes, OtherContainersAreSkippedAndAnUnknownListIsAnError) {
  ListDoc d({kPeer}, {"a"});
  const Piece map_only =
      piece_of(d, [&] { EXPECT_THAT(d.doc.try_get_map("m")->insert("k", QuomValue(1)), IsOk()); });
  ScopeMap combined;
  Result<std::vector<ScopeMap>, QuomError> got = scopes_of(d, {map_only}, combined);
  ASSERT_THAT(got, IsOk());
  EXPECT_TRUE(got->at(0).empty());
  EXPECT_TRUE(combined.empty());

  // A received op on a movable list that the arena never registered.
  Change remote;
  remote.id = ID{kRemote, 0};
  remote.lamport = 5;
  remote.deps = d.version();
  remote.ops.push(Op{0, ContainerIdx::from_index_and_type(4000, ContainerType::MovableList),
                     InnerListOp::Move{0, IdLp{kPeer, 0}, 0}});
  doc_test::receive(d.doc, std::move(remote));
  const Piece unknown{IdSpan{kRemote, CounterSpan{0, 1}}, {}};
  EXPECT_THAT(scopes_of(d, {map_only, unknown}, combined),
              IsErr(QuomError::NotFoundError{"MovableList undo history container is missing"}));
}

TEST(MovableListCapture, WholeListsAndScopesAreCapturedWithSlotsAndValueIds) {
  ListDoc d({kPeer}, {"a", "b", "c", "d"});
  const std::vector<CompactIdLp> abcd = d.ids();
  const CompactIdLp a = abcd[0], b = abcd[1], c = abcd[2], x = abcd[3];
  EXPECT_THAT(d.list.mov(3, 0), IsOk());  // x a b c; x's slot is the move (counter 4)
  doc_test::edit_in_slot(d.doc, d.idx(), RawListOp(RawListOp::Set{b.to_idlp(), QuomValue(2)}),
                         EventHint::SetList{2, QuomValue(2)});  // counter 5
  EXPECT_THAT(d.list.delete_(3, 1), IsOk());                    // c gone
  d.commit();

  const Snapshot whole = Snapshot::capture(d.doc, d.id());
  EXPECT_TRUE(whole.complete);
  EXPECT_TRUE(whole.reachable);
  EXPECT_TRUE(whole.anchors.empty());
  EXPECT_EQ(whole.ids, (IdSet{x, a, b}));
  EXPECT_THAT(whole.elements,
              ElementsAre(Element{QuomValue("d"), x, 0, IdLp{kPeer, 4}, IdLp{kPeer, 3}},
                          Element{QuomValue("a"), a, 1, IdLp{kPeer, 0}, IdLp{kPeer, 0}},
                          Element{QuomValue(2), b, 2, IdLp{kPeer, 1}, IdLp{kPeer, 5}}));

  const Scope piece{{b, c, x}, false};
  const Scope combined{{a, b, c, x}, false};
  const Snapshot span = Snapshot::capture_span(d.doc, d.id(), piece, combined, false);
  EXPECT_FALSE(span.complete);
  EXPECT_TRUE(span.reachable);
  EXPECT_EQ(span.ids, piece.ids);
  EXPECT_EQ(ids_of(span.elements), (std::vector<CompactIdLp>{x, b}));  // c deleted, by index
  EXPECT_TRUE(span.anchors.empty());

  // With anchors the combined scope's elements are captured, searches only for the piece's.
  const Snapshot anchored = Snapshot::capture_span(d.doc, d.id(), piece, combined, true);
  EXPECT_EQ(ids_of(anchored.elements), (std::vector<CompactIdLp>{x, a, b}));
  EXPECT_EQ(anchored.ids, piece.ids);
  ASSERT_EQ(anchored.anchors.size(), 4u);  // b's two, then x's two, in capture order
  const std::vector<AnchorSearch>& s = anchored.anchors;
  std::vector<std::tuple<int64_t, int64_t, bool, size_t>> shape;
  for (const AnchorSearch& one : s)
    shape.emplace_back(one.step, one.next, one.exhausted, one.limit);
  // b < x in id order (Lamport 1 before 3): b's searches come first. b at 2: the front search
  // passes a and x (both in the combined scope) to the front; the end search starts past the
  // end. x at 0: nothing before it; after it only a and b, both excluded.
  EXPECT_THAT(shape, ElementsAre(std::make_tuple(-1, -1, true, 2), std::make_tuple(1, 3, true, 2),
                                 std::make_tuple(-1, -1, true, 2), std::make_tuple(1, 3, true, 2)));
  for (const AnchorSearch& one : s) EXPECT_TRUE(one.elements.empty());

  // A scope marked whole falls back to the complete capture.
  for (const auto& [p, all] : {std::pair{Scope{{b}, true}, combined}, {piece, Scope{{b}, true}}}) {
    const Snapshot fallback = Snapshot::capture_span(d.doc, d.id(), p, all, true);
    EXPECT_TRUE(fallback.complete);
    EXPECT_EQ(fallback.elements, whole.elements);
    EXPECT_EQ(fallback.ids, whole.ids);
  }
}

TEST(MovableListCapture, UnknownAndUnreachableListsAreFlagged) {
  ListDoc d({kPeer}, {"a"});
  const ContainerID never = ContainerID::new_normal(ID{kPeer, 999}, ContainerType::MovableList);
  const Snapshot whole = Snapshot::capture(d.doc, never);
  EXPECT_TRUE(whole.complete);
  EXPECT_TRUE(whole.elements.empty());
  const Snapshot span =
      Snapshot::capture_span(d.doc, never, Scope{{d.at(0)}, false}, Scope{{d.at(0)}, false}, true);
  EXPECT_FALSE(span.complete);
  EXPECT_TRUE(span.elements.empty());
  EXPECT_TRUE(span.anchors.empty());

  // A child list whose map entry was removed is no longer reachable.
  const MapHandler m = *d.doc.try_get_map("m");
  const Handler child =
      m.insert_container("k", Handler(MovableListHandler::new_detached())).value();
  ASSERT_THAT(child.get_if<MovableListHandler>()->insert(0, QuomValue("c")), IsOk());
  d.commit();
  EXPECT_TRUE(Snapshot::capture(d.doc, child.id()).reachable);
  ASSERT_THAT(m.delete_("k"), IsOk());
  d.commit();
  const Snapshot gone = Snapshot::capture(d.doc, child.id());
  EXPECT_FALSE(gone.reachable);
  EXPECT_FALSE(Snapshot::capture_span(d.doc, child.id(), Scope{}, Scope{}, false).reachable);
}

TEST(MovableListAnchorSearch, ExtendsByALimitThatDoublesAndSkipsExcludedElements) {
  ListDoc d({kPeer}, {"e0", "e1", "e2", "e3", "e4", "e5", "e6", "e7"});
  const std::vector<CompactIdLp> e = d.ids();
  const IdSet excluded{e[3], e[4]};
  auto state = d.doc.inner()->state->lock();
  const MovableListState& list = *state->store.get_or_create_imm(d.idx()).as<MovableListState>();

  struct Step {
    std::vector<CompactIdLp> candidates;  // after the call
    int64_t next;
    bool exhausted;
    size_t limit;
  };
  struct Case {
    const char* what;
    int64_t next;
    int64_t step;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"towards the front",
       5,
       -1,
       {{{e[5]}, 4, false, 2},
        {{e[5], e[2], e[1]}, 0, false, 4},
        {{e[5], e[2], e[1], e[0]}, -1, true, 8},
        {{e[5], e[2], e[1], e[0]}, -1, true, 16}}},
      {"towards the end over excluded ones",
       2,
       1,
       {{{e[2]}, 3, false, 2},
        {{e[2], e[5], e[6]}, 7, false, 4},
        {{e[2], e[5], e[6], e[7]}, 8, true, 8}}},
      {"starting past the end examines nothing", 8, 1, {{{}, 8, true, 2}}},
      {"starting before the front examines nothing", -1, -1, {{{}, -1, true, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnchorSearch s;
    s.next = c.next;
    s.step = c.step;
    for (const Step& want : c.steps) {
      s.extend(list, excluded);
      EXPECT_EQ(ids_of(s.elements), want.candidates);
      EXPECT_EQ(s.next, want.next);
      EXPECT_EQ(s.exhausted, want.exhausted);
      EXPECT_EQ(s.limit, want.limit);
      EXPECT_FALSE(s.done);
    }
  }
  // Candidates are captured like the elements of a capture.
  AnchorSearch s;
  s.next = 6;
  s.extend(list, excluded);
  ASSERT_EQ(s.elements.size(), 1u);
  EXPECT_EQ(s.elements[0], (Element{QuomValue("e6"), e[6], 6, e[6].to_idlp(), e[6].to_idlp()}));
}

// The list a b c d T e f; the undone piece deletes T; afterwards a remote peer deletes b, c and d.
struct AnchorFixture {
  AnchorFixture() {
    ListDoc& l = local;
    ids = l.ids();
    piece = Piece{};
    const Frontiers deps = l.version();
    const Counter start = l.next_counter();
    EXPECT_THAT(l.list.delete_(4, 1), IsOk());
    l.commit();
    piece = Piece{IdSpan{l.peer(), CounterSpan{start, l.next_counter()}}, deps};
    after_piece = l.version();

    const QuomDoc remote = l.doc.fork().value();
    const MovableListHandler rl = *remote.try_get_movable_list("l");
    EXPECT_THAT(rl.delete_(1, 3), IsOk());
    import_test::commit(remote);
    import_test::import_ok(l.doc, import_test::updates_for(remote, l.doc));
    EXPECT_EQ(l.strings(), (std::vector<std::string>{"a", "e", "f"}));
    EXPECT_FALSE(l.doc.is_detached());
  }

  Inverse inverse() {
    Result<std::vector<ScopeMap>, QuomError> s = scopes_of(local, {piece}, combined);
    EXPECT_THAT(s, IsOk());
    const Scope& scope = s->at(0).at(local.id());
    Snapshot before = at_version(local.doc, piece.deps, [&] {
      return Snapshot::capture_span(local.doc, local.id(), scope, combined.at(local.id()), true);
    });
    Snapshot after = at_version(local.doc, after_piece, [&] {
      return Snapshot::capture_span(local.doc, local.id(), scope, combined.at(local.id()), false);
    });
    return Inverse{local.id(), piece.deps, std::move(before), std::move(after), 0};
  }

  ListDoc local{{kPeer, kRemote}, {"a", "b", "c", "d", "T", "e", "f"}};
  std::vector<CompactIdLp> ids;
  Piece piece;
  Frontiers after_piece;
  ScopeMap combined;
};

TEST(MovableListAnchors, SearchesExtendOneTwoFourUntilANeighbourThatExistsNowIsFound) {
  AnchorFixture f;
  std::vector<Inverse> inverses{f.inverse()};
  const CompactIdLp a = f.ids[0], d = f.ids[3], t = f.ids[4], e = f.ids[5];
  // At the version before the piece: T with its first candidates d and e.
  ASSERT_EQ(ids_of(inverses[0].before.elements), (std::vector<CompactIdLp>{t}));
  ASSERT_EQ(inverses[0].before.anchors.size(), 2u);
  EXPECT_EQ(ids_of(inverses[0].before.anchors[0].elements), (std::vector<CompactIdLp>{d}));
  EXPECT_EQ(ids_of(inverses[0].before.anchors[1].elements), (std::vector<CompactIdLp>{e}));

  size_t checkouts = 0;
  const Frontiers latest = f.local.version();
  ASSERT_THAT(in_slot(f.local.doc,
                      [&] {
                        return complete_anchors(f.local.doc, inverses, f.combined, {}, {}, latest,
                                                &checkouts);
                      }),
              IsOk());
  // d is gone now (deleted remotely): the front search takes c and b (2), then a (4), which
  // exists. Two passes at the before version, each out and back.
  EXPECT_EQ(checkouts, 4u);
  EXPECT_EQ(ids_of(inverses[0].before.elements), (std::vector<CompactIdLp>{a, t, e}));
  EXPECT_EQ(inverses[0].before.elements[0].index, 0u);
  EXPECT_TRUE(inverses[0].before.anchors.empty());
  EXPECT_EQ(checkout_test::state_version(f.local.doc), latest);
}

TEST(MovableListAnchors, TheRevertPutsTheElementBackAfterTheNearestSurvivor) {
  AnchorFixture f;
  std::vector<Inverse> inverses{f.inverse()};
  const Frontiers latest = f.local.version();
  ASSERT_THAT(
      in_slot(f.local.doc,
              [&] { return complete_anchors(f.local.doc, inverses, f.combined, {}, {}, latest); }),
      IsOk());
  DiffBatch batch;
  PlanMap plans = prepare(f.local.doc, batch, std::move(inverses), {}, {}, {});
  ASSERT_EQ(plans.size(), 1u);
  ContainerRemap containers;
  ElementRemap elements;
  {
    auto slot = quom::testing::open_txn(f.local.doc);
    ASSERT_THAT(plans.at(f.local.id()).apply_native(f.local.list, **slot, containers, elements),
                IsOk());
  }
  // b, c and d stay deleted; T comes back right after a, the nearest earlier survivor.
  EXPECT_EQ(f.local.strings(), (std::vector<std::string>{"a", "T", "e", "f"}));
  EXPECT_EQ(elements.at(f.ids[4]), f.local.at(1));
}

TEST(MovableListAnchors, ASideWithoutSurvivorsEndsAtTheListEndAndRemappedIdsCount) {
  AnchorFixture f;
  // The front search's survivor a is also gone now; the end search's e was re-created as f (as
  // an earlier revert records it).
  ASSERT_THAT(f.local.list.delete_(0, 1), IsOk());
  f.local.commit();
  std::vector<Inverse> inverses{f.inverse()};
  const CompactIdLp t = f.ids[4], e = f.ids[5], last = f.ids[6];
  ASSERT_THAT(f.local.list.delete_(0, 1), IsOk());  // e
  f.local.commit();
  const ElementRemap elements{{e, last}};
  size_t checkouts = 0;
  const Frontiers latest = f.local.version();
  ASSERT_THAT(in_slot(f.local.doc,
                      [&] {
                        return complete_anchors(f.local.doc, inverses, f.combined, {}, elements,
                                                latest, &checkouts);
                      }),
              IsOk());
  // Front: d; c, b; a (end reached, none exists). End: e resolves to f, which exists.
  EXPECT_EQ(checkouts, 4u);
  EXPECT_EQ(ids_of(inverses[0].before.elements), (std::vector<CompactIdLp>{t, e}));
  EXPECT_EQ(checkout_test::state_version(f.local.doc), latest);
}

TEST(MovableListAnchors, AListThatIsGoneNowEndsTheSearchesWithoutCheckouts) {
  AnchorFixture f;
  std::vector<Inverse> inverses{f.inverse()};
  // An earlier revert re-created the list under an id this document never registered.
  const ContainerRemap containers{
      {f.local.id(), ContainerID::new_normal(ID{kRemote, 777}, ContainerType::MovableList)}};
  size_t checkouts = 0;
  const Frontiers latest = f.local.version();
  ASSERT_THAT(in_slot(f.local.doc,
                      [&] {
                        return complete_anchors(f.local.doc, inverses, f.combined, containers, {},
                                                latest, &checkouts);
                      }),
              IsOk());
  EXPECT_EQ(checkouts, 0u);
  EXPECT_EQ(ids_of(inverses[0].before.elements), (std::vector<CompactIdLp>{f.ids[4]}));
  EXPECT_TRUE(inverses[0].before.anchors.empty());
}

TEST(MovableListAnchors, AFailedCheckoutIsReturned) {
  AnchorFixture f;
  std::vector<Inverse> inverses{f.inverse()};
  inverses[0].frontiers = Frontiers(ID{kPeer, 500});
  const Frontiers latest = f.local.version();
  EXPECT_THAT(
      in_slot(f.local.doc,
              [&] { return complete_anchors(f.local.doc, inverses, f.combined, {}, {}, latest); }),
      IsErr(QuomError::FrontiersNotFound{ID{kPeer, 500}}));
}

TEST(MovableListFullCapture, HoldsForInsertOnlyDiffsAsLongAsTheList) {
  ListDoc d({kPeer}, {"a", "b"});
  auto inserts = [](size_t n) {
    std::vector<ValueOrHandler> v(n, ValueOrHandler(QuomValue(1)));
    ListDiff diff;
    for (auto& chunk : delta::ListDeltaValue<ValueOrHandler>::from_many(v)) {
      diff.push(ListDiff::Item::replace(std::move(chunk), {}, 0));
    }
    return diff;
  };
  struct Case {
    const char* what;
    Diff diff;
    ContainerID id;
    bool holds;
  };
  ListDiff with_retain = inserts(2);
  with_retain.push_retain(1);
  ListDiff with_delete = inserts(2);
  with_delete.push_delete(1);
  const Case cases[] = {
      {"as many inserted values as elements", Diff(inserts(2)), d.id(), true},
      {"fewer", Diff(inserts(1)), d.id(), false},
      {"more", Diff(inserts(3)), d.id(), false},
      {"a retained run", Diff(std::move(with_retain)), d.id(), false},
      {"a deleted run", Diff(std::move(with_delete)), d.id(), false},
      {"not a list diff", Diff(TextDiff()), d.id(), false},
      {"a list the arena does not know", Diff(inserts(2)),
       ContainerID::new_normal(ID{kPeer, 99}, ContainerType::MovableList), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(needs_full_capture(d.doc, c.id, c.diff), c.holds);
  }
}

TEST(MovableListRemap, ChainsAreFollowedToTheirEnd) {
  const ContainerID a = ContainerID::new_normal(ID{1, 0}, ContainerType::Map);
  const ContainerID b = ContainerID::new_normal(ID{1, 1}, ContainerType::Map);
  const ContainerID c = ContainerID::new_normal(ID{1, 2}, ContainerType::Map);
  EXPECT_EQ(remap(a, {}), a);
  EXPECT_EQ(remap(a, {{a, b}, {b, c}}), c);
  EXPECT_EQ(remap(c, {{a, b}, {b, c}}), c);
  EXPECT_EQ(remap_element(el(1, 0), {{el(1, 0), el(2, 5)}, {el(2, 5), el(3, 9)}}), el(3, 9));
  EXPECT_EQ(remap_element(el(4, 4), {{el(1, 0), el(2, 5)}}), el(4, 4));
  // A broken table with a cycle still ends.
  const CompactIdLp end = remap_element(el(1, 0), {{el(1, 0), el(2, 0)}, {el(2, 0), el(1, 0)}});
  EXPECT_TRUE(end == el(1, 0) || end == el(2, 0));
}

}  // namespace movable_list_capture_test_local
}  // namespace
}  // namespace quom::undo::movable_list
