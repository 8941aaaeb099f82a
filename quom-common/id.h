// Identifiers of the engine: peers, counters, Lamport timestamps, and the small records built from
// them (operation ids, ids with Lamport times, tree node ids, counter spans).
//
//   ID id{12, 3};                            // prints as 3@12
//   auto parsed = ID::try_from("3@12");      // Result<ID, QuomError> (include error.h)
//   IdLp a{9, 1}, b{1, 2};                   // a < b: Lamport time first, then peer
//
// All records are plain values, compared and hashed by all their fields. Their compact form (the
// `Compact<T>` codecs at the end) is the record of their fields: a PeerID as a u64 varint, a
// Counter as a zig-zag i32 varint, a Lamport as a u32 varint, in declaration order.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "base/result.h"
#include "quom-common/compact.h"
#include "quom-common/hash.h"

namespace quom {

struct QuomError;

using PeerID = uint64_t;
using Counter = int32_t;
using Lamport = uint32_t;

// The largest peer id is reserved; a document may not take it as its own.
inline constexpr PeerID kPeerIdMax = std::numeric_limits<PeerID>::max();

// The id of one operation atom. Orders by peer (unsigned), then counter (signed).
struct ID {
  PeerID peer = 0;
  Counter counter = 0;

  // Parses "counter@peer": exactly one "@"; the counter a signed 32-bit decimal (optional "+" or
  // "-"), the peer an unsigned 64-bit decimal (optional "+"). Anything else fails with
  // QuomError::DecodeError("Invalid ID format").
  static Result<ID, QuomError> try_from(std::string_view text);

  // This id moved by `offset` counters.
  ID inc(Counter offset) const { return {peer, counter + offset}; }

  friend auto operator<=>(const ID&, const ID&) = default;
  friend bool operator==(const ID&, const ID&) = default;
};

// An atom named by its peer and Lamport time. Orders by Lamport time first, then by peer.
struct IdLp {
  PeerID peer = 0;
  Lamport lamport = 0;

  friend bool operator==(const IdLp&, const IdLp&) = default;
  friend std::strong_ordering operator<=>(const IdLp& a, const IdLp& b) {
    if (auto c = a.lamport <=> b.lamport; c != 0) return c;
    return a.peer <=> b.peer;
  }
};

// Both names of one atom.
struct IdFull {
  PeerID peer = 0;
  Lamport lamport = 0;
  Counter counter = 0;

  ID id() const { return {peer, counter}; }
  IdLp idlp() const { return {peer, lamport}; }

  friend auto operator<=>(const IdFull&, const IdFull&) = default;
  friend bool operator==(const IdFull&, const IdFull&) = default;
};

// A node of a movable tree, named by the id of the operation that created it.
struct TreeID {
  PeerID peer = 0;
  Counter counter = 0;

  ID id() const { return {peer, counter}; }

  friend auto operator<=>(const TreeID&, const TreeID&) = default;
  friend bool operator==(const TreeID&, const TreeID&) = default;
};

// An ID whose counter is never 2^31 - 1, so that OptCompactId can use that value as "absent" and
// take no more room than the plain id.
class CompactId {
 public:
  static constexpr Counter kAbsent = std::numeric_limits<Counter>::max();

  // REQUIRES: counter != kAbsent (stops the process otherwise).
  CompactId(PeerID peer, Counter counter) : peer_(peer), counter_(counter) {
    if (counter == kAbsent) QUOM_PANIC("CompactId counter must not be the largest Counter");
  }
  // Absent when the counter is the excluded largest value.
  static std::optional<CompactId> try_new(PeerID peer, Counter counter) {
    if (counter == kAbsent) return std::nullopt;
    return CompactId(peer, counter);
  }
  static CompactId from(const ID& id) { return {id.peer, id.counter}; }

  PeerID peer() const { return peer_; }
  Counter counter() const { return counter_; }
  ID to_id() const { return {peer_, counter_}; }

  friend auto operator<=>(const CompactId&, const CompactId&) = default;
  friend bool operator==(const CompactId&, const CompactId&) = default;

 private:
  friend class OptCompactId;
  PeerID peer_;
  Counter counter_;
};

// An IdLp whose Lamport time is never 2^32 - 1 (the mark of absence in OptCompactIdLp).
class CompactIdLp {
 public:
  static constexpr Lamport kAbsent = std::numeric_limits<Lamport>::max();

  // REQUIRES: lamport != kAbsent (stops the process otherwise).
  CompactIdLp(PeerID peer, Lamport lamport) : peer_(peer), lamport_(lamport) {
    if (lamport == kAbsent) QUOM_PANIC("CompactIdLp lamport must not be the largest Lamport");
  }
  static std::optional<CompactIdLp> try_new(PeerID peer, Lamport lamport) {
    if (lamport == kAbsent) return std::nullopt;
    return CompactIdLp(peer, lamport);
  }
  static CompactIdLp from(const IdLp& id) { return {id.peer, id.lamport}; }

  PeerID peer() const { return peer_; }
  Lamport lamport() const { return lamport_; }
  IdLp to_idlp() const { return {peer_, lamport_}; }

  friend bool operator==(const CompactIdLp&, const CompactIdLp&) = default;
  friend std::strong_ordering operator<=>(const CompactIdLp& a, const CompactIdLp& b) {
    return a.to_idlp() <=> b.to_idlp();
  }

 private:
  friend class OptCompactIdLp;
  PeerID peer_;
  Lamport lamport_;
};

// An optional CompactId of the same size as a CompactId.
class OptCompactId {
 public:
  OptCompactId() = default;
  OptCompactId(CompactId id) : peer_(id.peer_), counter_(id.counter_) {}
  bool has_value() const { return counter_ != CompactId::kAbsent; }
  // REQUIRES: has_value().
  CompactId value() const {
    QUOM_CHECK(has_value());
    return CompactId(peer_, counter_);
  }
  std::optional<CompactId> get() const { return CompactId::try_new(peer_, counter_); }
  friend bool operator==(const OptCompactId&, const OptCompactId&) = default;

 private:
  PeerID peer_ = 0;
  Counter counter_ = CompactId::kAbsent;
};

// An optional CompactIdLp of the same size as a CompactIdLp.
class OptCompactIdLp {
 public:
  OptCompactIdLp() = default;
  OptCompactIdLp(CompactIdLp id) : peer_(id.peer_), lamport_(id.lamport_) {}
  bool has_value() const { return lamport_ != CompactIdLp::kAbsent; }
  // REQUIRES: has_value().
  CompactIdLp value() const {
    QUOM_CHECK(has_value());
    return CompactIdLp(peer_, lamport_);
  }
  std::optional<CompactIdLp> get() const { return CompactIdLp::try_new(peer_, lamport_); }
  friend bool operator==(const OptCompactIdLp&, const OptCompactIdLp&) = default;

 private:
  PeerID peer_ = 0;
  Lamport lamport_ = CompactIdLp::kAbsent;
};

// The counters from `start` up to but not including `end`.
struct CounterSpan {
  Counter start = 0;
  Counter end = 0;

  // Number of counters covered; 0 when end <= start.
  uint64_t len() const { return end > start ? static_cast<uint64_t>(int64_t{end} - start) : 0; }
  bool empty() const { return end <= start; }
  bool contains(Counter c) const { return start <= c && c < end; }

  friend auto operator<=>(const CounterSpan&, const CounterSpan&) = default;
  friend bool operator==(const CounterSpan&, const CounterSpan&) = default;
};

// Consecutive atoms of one peer.
struct IdSpan {
  PeerID peer = 0;
  CounterSpan counter;

  uint64_t len() const { return counter.len(); }
  bool empty() const { return counter.empty(); }
  bool contains(const ID& id) const { return id.peer == peer && counter.contains(id.counter); }
  ID id_start() const { return {peer, counter.start}; }

  friend auto operator<=>(const IdSpan&, const IdSpan&) = default;
  friend bool operator==(const IdSpan&, const IdSpan&) = default;
};

static_assert(sizeof(OptCompactId) == sizeof(CompactId));
static_assert(sizeof(OptCompactIdLp) == sizeof(CompactIdLp));

// Text forms. ID: "3@12" (text and debug). The others are debug forms: IdLp "L17@12",
// CounterSpan "0~5", IdSpan "IdSpan { peer: 12, counter: 0~5 }", IdFull "IdFull { peer: 12,
// lamport: 17, counter: 3 }", TreeID "TreeID { peer: 12, counter: 3 }", CompactId "CompactId {
// peer: 12, counter: 3 }", CompactIdLp "CompactIdLp { peer: 12, lamport: 17 }".
std::string to_string(const ID& id);
std::string debug_string(const ID& id);
std::string debug_string(const IdLp& id);
std::string debug_string(const IdFull& id);
std::string debug_string(const TreeID& id);
std::string debug_string(const CompactId& id);
std::string debug_string(const CompactIdLp& id);
std::string debug_string(const CounterSpan& span);
std::string debug_string(const IdSpan& span);

// Stream output (used by test failure messages): the text form of ID, the debug form otherwise.
std::ostream& operator<<(std::ostream& os, const ID& id);
std::ostream& operator<<(std::ostream& os, const IdLp& id);
std::ostream& operator<<(std::ostream& os, const IdFull& id);
std::ostream& operator<<(std::ostream& os, const TreeID& id);
std::ostream& operator<<(std::ostream& os, const CompactId& id);
std::ostream& operator<<(std::ostream& os, const CompactIdLp& id);
std::ostream& operator<<(std::ostream& os, const CounterSpan& span);
std::ostream& operator<<(std::ostream& os, const IdSpan& span);

// Compact form: each record is its fields in order.
template <>
struct Compact<ID> {
  static void write(ByteWriter& w, const ID& v) {
    w.varint_u64(v.peer);
    w.varint_i32(v.counter);
  }
  static DecodeResult<ID> read(ByteReader& r) {
    PeerID peer = QUOM_TRY(r.varint_u64());
    Counter counter = QUOM_TRY(r.varint_i32());
    return ID{peer, counter};
  }
};

template <>
struct Compact<IdLp> {
  static void write(ByteWriter& w, const IdLp& v) {
    w.varint_u64(v.peer);
    w.varint_u32(v.lamport);
  }
  static DecodeResult<IdLp> read(ByteReader& r) {
    PeerID peer = QUOM_TRY(r.varint_u64());
    Lamport lamport = QUOM_TRY(r.varint_u32());
    return IdLp{peer, lamport};
  }
};

template <>
struct Compact<IdFull> {
  static void write(ByteWriter& w, const IdFull& v) {
    w.varint_u64(v.peer);
    w.varint_u32(v.lamport);
    w.varint_i32(v.counter);
  }
  static DecodeResult<IdFull> read(ByteReader& r) {
    PeerID peer = QUOM_TRY(r.varint_u64());
    Lamport lamport = QUOM_TRY(r.varint_u32());
    Counter counter = QUOM_TRY(r.varint_i32());
    return IdFull{peer, lamport, counter};
  }
};

template <>
struct Compact<TreeID> {
  static void write(ByteWriter& w, const TreeID& v) { Compact<ID>::write(w, v.id()); }
  static DecodeResult<TreeID> read(ByteReader& r) {
    ID id = QUOM_TRY(Compact<ID>::read(r));
    return TreeID{id.peer, id.counter};
  }
};

// A CompactId whose decoded counter is the excluded value is a shape error.
template <>
struct Compact<CompactId> {
  static void write(ByteWriter& w, const CompactId& v) { Compact<ID>::write(w, v.to_id()); }
  static DecodeResult<CompactId> read(ByteReader& r) {
    ID id = QUOM_TRY(Compact<ID>::read(r));
    auto c = CompactId::try_new(id.peer, id.counter);
    if (!c) return err(DecodeFailure::kShape);
    return *c;
  }
};

template <>
struct Compact<CompactIdLp> {
  static void write(ByteWriter& w, const CompactIdLp& v) { Compact<IdLp>::write(w, v.to_idlp()); }
  static DecodeResult<CompactIdLp> read(ByteReader& r) {
    IdLp id = QUOM_TRY(Compact<IdLp>::read(r));
    auto c = CompactIdLp::try_new(id.peer, id.lamport);
    if (!c) return err(DecodeFailure::kShape);
    return *c;
  }
};

template <>
struct Compact<CounterSpan> {
  static void write(ByteWriter& w, const CounterSpan& v) {
    w.varint_i32(v.start);
    w.varint_i32(v.end);
  }
  static DecodeResult<CounterSpan> read(ByteReader& r) {
    Counter start = QUOM_TRY(r.varint_i32());
    Counter end = QUOM_TRY(r.varint_i32());
    return CounterSpan{start, end};
  }
};

template <>
struct Compact<IdSpan> {
  static void write(ByteWriter& w, const IdSpan& v) {
    w.varint_u64(v.peer);
    Compact<CounterSpan>::write(w, v.counter);
  }
  static DecodeResult<IdSpan> read(ByteReader& r) {
    PeerID peer = QUOM_TRY(r.varint_u64());
    CounterSpan span = QUOM_TRY(Compact<CounterSpan>::read(r));
    return IdSpan{peer, span};
  }
};

}  // namespace quom

template <>
struct std::hash<quom::ID> {
  size_t operator()(const quom::ID& v) const { return quom::hash_values(v.peer, v.counter); }
};
template <>
struct std::hash<quom::IdLp> {
  size_t operator()(const quom::IdLp& v) const { return quom::hash_values(v.peer, v.lamport); }
};
template <>
struct std::hash<quom::IdFull> {
  size_t operator()(const quom::IdFull& v) const {
    return quom::hash_values(v.peer, v.lamport, v.counter);
  }
};
template <>
struct std::hash<quom::TreeID> {
  size_t operator()(const quom::TreeID& v) const { return quom::hash_values(v.peer, v.counter); }
};
template <>
struct std::hash<quom::CompactId> {
  size_t operator()(const quom::CompactId& v) const {
    return quom::hash_values(v.peer(), v.counter());
  }
};
template <>
struct std::hash<quom::CompactIdLp> {
  size_t operator()(const quom::CompactIdLp& v) const {
    return quom::hash_values(v.peer(), v.lamport());
  }
};
template <>
struct std::hash<quom::CounterSpan> {
  size_t operator()(const quom::CounterSpan& v) const { return quom::hash_values(v.start, v.end); }
};
template <>
struct std::hash<quom::IdSpan> {
  size_t operator()(const quom::IdSpan& v) const {
    return quom::hash_values(v.peer, v.counter.start, v.counter.end);
  }
};
