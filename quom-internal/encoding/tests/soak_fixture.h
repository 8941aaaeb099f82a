// The randomised tests' shared fixture: replicas that edit every container kind through the
// handles, and the one reading of a whole document that replicas holding the same history must
// agree on.
//
//   EditGenerator gen(seed);
//   const QuomDoc a = soak::replica();
//   gen.edit_batch(a);                         // a few random edits, then a commit
//   EXPECT_EQ(soak::read_doc(a), soak::read_doc(b));
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "quom-common/value.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/txn/transaction.h"
#include "quom-internal/version/frontiers.h"
#include "quom-internal/version/version_vector.h"

namespace quom::soak {

// The root containers the generator edits, one of each kind.
inline constexpr const char* kTextRoot = "text";
inline constexpr const char* kMapRoot = "map";
inline constexpr const char* kListRoot = "list";
inline constexpr const char* kMovableListRoot = "mlist";
inline constexpr const char* kTreeRoot = "tree";

// A document as the editor makes one: the default text style rules, auto-commit on.
QuomDoc replica();

// Which edits the generator makes.
struct EditMix {
  // Tree creates, moves and deletes, and edits of node metadata maps.
  bool trees = true;
  // Child containers under map keys, in lists and movable lists; edits of the children.
  bool children = true;
};

// Random edits through the handles over every container kind: text inserts, deletes, marks,
// unmarks and apply_delta; map sets and deletes on a few shared keys and child containers under
// them; list inserts and deletes; movable-list inserts, deletes, sets and moves; tree creates,
// moves (cyclic ones included, which the handle refuses locally) and deletes. Keys and values
// are drawn from small sets so that peers collide on them.
class EditGenerator {
 public:
  explicit EditGenerator(uint64_t seed, EditMix mix = {});

  // Between 1 and `max_edits` random edits, then a commit.
  void edit_batch(const QuomDoc& doc, size_t max_edits = 6);
  // One random edit of one container the document shows (not committed).
  void edit(const QuomDoc& doc);

  size_t pick(size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_);
  }
  std::mt19937_64& rng() { return rng_; }

 private:
  void edit_text(const QuomDoc& doc, const TextHandler& t);
  void edit_map(const QuomDoc& doc, const MapHandler& m);
  void edit_list(const QuomDoc& doc, const ListHandler& l);
  void edit_movable_list(const QuomDoc& doc, const MovableListHandler& ml);
  void edit_tree(const QuomDoc& doc, const TreeHandler& t);
  QuomValue random_value();
  std::optional<ContainerType> child_kind();

  std::mt19937_64 rng_;
  EditMix mix_;
};

// Replicas from one snapshot that edit in turn and meet through blobs that are duplicated,
// reordered and held back for later rounds, so that imports park changes and release them.
class SoakRun {
 public:
  SoakRun(uint64_t seed, size_t docs, EditMix mix = {});

  // A random replica makes a batch of edits and commits; random pairs send what the receiver
  // lacks (Updates from its version) or a random span of the sender's history (UpdatesInRange);
  // the blobs due this round arrive in random order.
  void round();
  // Everything in flight arrives, then every pair exchanges until nothing changes.
  void settle();

  const std::vector<QuomDoc>& docs() const { return docs_; }
  EditGenerator& generator() { return gen_; }
  // Every blob made so far, for tests that damage them.
  const std::vector<Bytes>& sent() const { return sent_; }
  // How many imports left changes parked.
  size_t parked_imports() const { return parked_; }

 private:
  struct InFlight {
    size_t to;
    size_t due;  // the round it arrives in
    Bytes bytes;
  };
  void send(size_t from, size_t to);

  EditGenerator gen_;
  std::vector<QuomDoc> docs_;
  std::vector<InFlight> in_flight_;
  std::vector<Bytes> sent_;
  size_t round_ = 0;
  size_t parked_ = 0;
};

// Every container the document shows, reached from the roots (children under map keys, list
// elements and tree node metadata maps), at most `limit` of them; the roots first.
std::vector<Handler> reachable_containers(const QuomDoc& doc, size_t limit = 64);

// The live nodes of a tree, parents before children. Sets `acyclic` to false when a node's
// parent chain does not reach the root within as many steps as there are nodes.
std::vector<TreeID> live_tree_nodes(const TreeHandler& tree, bool* acyclic = nullptr);

// What replicas holding the same history read alike: every root's deep value (texts as
// rich-text values, child containers followed, roots showing nothing left out), the history's
// version vector and frontiers, and whether every tree is acyclic.
struct DocReading {
  std::map<std::string, QuomValue> roots;
  VersionVector vv;
  Frontiers frontiers;
  bool trees_acyclic = true;
  friend bool operator==(const DocReading&, const DocReading&) = default;
  friend std::ostream& operator<<(std::ostream& os, const DocReading& r);
};
DocReading read_doc(const QuomDoc& doc);
// The roots alone, as a document showing an older version reads them.
std::map<std::string, QuomValue> read_roots(const QuomDoc& doc);

// The blob's import, which must succeed and drop nothing (a test failure otherwise).
ImportStatus import_ok(const QuomDoc& doc, BytesView blob);
Bytes exported(const QuomDoc& doc, const ExportMode& mode);

// Runs `f` with the transaction slot held and empty, as checkouts need it.
Result<void, QuomError> checkout(const QuomDoc& doc, const Frontiers& to);

// The seed and count of a randomised test: `fixed` unless the environment variable `name` holds
// a number.
uint64_t env_or(const char* name, uint64_t fixed);

}  // namespace quom::soak
