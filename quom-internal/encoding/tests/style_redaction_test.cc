// The redaction of dead text styles, on stores written by the document state's own encoders and
// on entries built by hand around the faults the walk must refuse.
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "base/testing/result_matchers.h"
#include "quom-internal/encoding/style_redaction.h"
#include "quom-internal/encoding/tests/snapshot_test_util.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/state/container_wrapper.h"
#include "quom-internal/state/entry_readers.h"
#include "quom-internal/state/richtext_state_snapshot.h"
#include "quom-internal/utils/kv_wrapper.h"

namespace quom {
namespace {
namespace style_redaction_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using ::quom::testing::IsOkAndHolds;
using namespace ::quom::snapshot_test;
using richtext::PosType;
using shallow_snapshot::redact_dead_text_styles;
using shallow_snapshot::redact_export_states;

constexpr PeerID kA = 41;

// A text edited through its handle, one commit per step, with the style "both" expanding on
// both sides.
struct StyledText {
  FixedPeerIds peers{{kA}};
  QuomDoc doc;
  TextHandler text;
  StyledText() : text(*doc.try_get_text("text")) {
    doc.config().text_style_config->write()->insert(InternalString("both"),
                                                    StyleConfig{StyleExpand::kBoth});
    doc.start_auto_commit();
  }
  // The next op's id: where a mark made now starts.
  ID next_id() const { return ID{kA, doc.oplog_vv().get(kA)}; }
  ID mark(uint64_t from, uint64_t to, std::string_view key, const QuomValue& v) {
    const ID at = next_id();
    EXPECT_THAT(text.mark(from, to, key, v), IsOk());
    commit_and_renew(doc);
    return at;
  }
  void erase(uint64_t from, uint64_t len) {
    EXPECT_THAT(text.delete_(from, len, PosType::kUnicode), IsOk());
    commit_and_renew(doc);
  }
  // A copy of the state's store as the exports take it.
  KvWrapper store() const {
    auto state = doc.inner()->state->lock();
    EXPECT_THAT(state->store.inner().flush(), IsOk());
    return state->store.inner().kv().clone();
  }
};

Bytes text_key() {
  return ContainerID::new_root("text", ContainerType::Text).to_bytes();
}

// The marks of a stored text entry, and its bytes before the encoded spans.
struct Parsed {
  BytesView prefix;
  std::vector<EncodedMark> marks;
  std::vector<EncodedTextSpan> spans;
};
Parsed parse(BytesView entry) {
  const ContainerWrapper::Header header = ContainerWrapper::decode_header(entry).value();
  ByteReader r(entry.subspan(header.body_offset));
  EXPECT_TRUE(r.str().ok());
  auto [peers, fields] = decode_peer_table(r.rest(), "test").value();
  EncodedText text = EncodedText::decode(fields).value();
  Parsed out{entry.first(entry.size() - fields.size()), text.marks, {}};
  while (std::optional<EncodedTextSpan> s = text.next_span().value()) out.spans.push_back(*s);
  return out;
}

TEST(RedactDeadStyles, NullsMarksOverNothingUnlessTheyExpandBothWays) {
  StyledText t;
  ASSERT_THAT(t.text.insert(0, "hello world!", PosType::kUnicode), IsOk());
  commit_and_renew(t.doc);
  const ID bold = t.mark(0, 5, "bold", QuomValue(true));    // "hello", expands after
  t.mark(6, 9, "both", QuomValue("b"));                     // "wor", expands both ways
  t.mark(9, 11, "link", QuomValue("x"));                    // "ld", stays covered
  const ID bang = t.mark(11, 12, "bold", QuomValue(true));  // "!"
  t.mark(11, 12, "bold", QuomValue());  // ... then taken off: a mark already Null
  t.erase(11, 1);
  t.erase(6, 3);
  t.erase(0, 5);
  ASSERT_EQ(t.text.to_string(), " ld");

  KvWrapper store = t.store();
  const kv::SharedBytes before = *store.get(text_key());
  EXPECT_THAT(redact_dead_text_styles(store, nullptr),
              IsOkAndHolds(std::optional<std::set<ID>>(std::set<ID>{bold, bang})));
  const kv::SharedBytes after = *store.get(text_key());
  const Parsed was = parse(before);
  const Parsed now = parse(after);
  // Only the two marks' values differ; every other byte before the marks is the same.
  EXPECT_TRUE(
      std::equal(was.prefix.begin(), was.prefix.end(), now.prefix.begin(), now.prefix.end()));
  EXPECT_EQ(was.spans, now.spans);
  ASSERT_EQ(was.marks.size(), 5u);
  ASSERT_EQ(now.marks.size(), 5u);
  size_t nulled = 0;
  for (size_t i = 0; i < was.marks.size(); ++i) {
    EXPECT_EQ(was.marks[i].flags, now.marks[i].flags);
    EXPECT_EQ(was.marks[i].key_index, now.marks[i].key_index);
    if (was.marks[i].value == now.marks[i].value) continue;
    ++nulled;
    EXPECT_EQ(was.marks[i].value, QuomValue(true));
    EXPECT_TRUE(now.marks[i].value.is_null());
  }
  EXPECT_EQ(nulled, 2u);

  // Once more: nothing left to redact, nothing rewritten.
  EXPECT_THAT(redact_dead_text_styles(store, nullptr), IsOkAndHolds(std::optional<std::set<ID>>()));
  EXPECT_EQ(*store.get(text_key()), after);

  // The rewritten entry still loads, and reads as before.
  QuomDoc loaded;
  {
    auto state = loaded.inner()->state->lock();
    ASSERT_THAT(state->store.inner().decode(store.export_all()), IsOk());
  }
  EXPECT_EQ(root_values(loaded), root_values(t.doc));
}

TEST(RedactDeadStyles, CoveredMarksAndOtherEntriesStayByteForByte) {
  StyledText t;
  ASSERT_THAT(t.text.insert(0, "abc", PosType::kUnicode), IsOk());
  commit_and_renew(t.doc);
  t.mark(0, 2, "bold", QuomValue(true));
  MapHandler map = *t.doc.try_get_map("map");
  ASSERT_THAT(map.insert("k", QuomValue(1)), IsOk());
  commit_and_renew(t.doc);
  KvWrapper store = t.store();
  const std::vector<kv::KvEntry> before = store.scan_all_entries();
  EXPECT_THAT(redact_dead_text_styles(store, nullptr), IsOkAndHolds(std::optional<std::set<ID>>()));
  const std::vector<kv::KvEntry> after = store.scan_all_entries();
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(before[i].key, after[i].key);
    EXPECT_EQ(before[i].value, after[i].value);
  }
  KvWrapper empty = KvWrapper::new_mem();
  EXPECT_THAT(redact_export_states(empty, nullptr), IsOkAndHolds(false));
}

TEST(RedactExportStates, TheOverlayLosesOnlyWhatTheRootLost) {
  StyledText t;
  ASSERT_THAT(t.text.insert(0, "abcdef", PosType::kUnicode), IsOk());
  commit_and_renew(t.doc);
  const ID early = t.mark(0, 2, "bold", QuomValue(true));  // "ab", dead at the root
  const ID late = t.mark(4, 6, "link", QuomValue("x"));    // "ef", dead only later
  t.erase(0, 2);
  KvWrapper shallow = t.store();
  t.erase(2, 2);
  ASSERT_EQ(t.text.to_string(), "cd");
  KvWrapper overlay = t.store();

  EXPECT_THAT(redact_export_states(shallow, &overlay), IsOkAndHolds(true));
  const Parsed root_marks = parse(*shallow.get(text_key()));
  const Parsed later_marks = parse(*overlay.get(text_key()));
  ASSERT_EQ(later_marks.marks.size(), 2u);
  // Marks in rope order: "ab"'s first.
  EXPECT_TRUE(root_marks.marks[0].value.is_null());
  EXPECT_EQ(root_marks.marks[1].value, QuomValue("x"));
  EXPECT_TRUE(later_marks.marks[0].value.is_null());
  EXPECT_EQ(later_marks.marks[1].value, QuomValue("x"));

  // Unfiltered, the overlay would lose the later one too.
  KvWrapper alone = t.store();
  EXPECT_THAT(redact_dead_text_styles(alone, nullptr),
              IsOkAndHolds(std::optional<std::set<ID>>(std::set<ID>{early, late})));
}

// A text entry of the root "text": the header (kind 2, depth 1, no parent), then `body`.
Bytes entry_with_body(const Bytes& body) {
  Bytes entry = hex_bytes("02 01 00");
  entry.insert(entry.end(), body.begin(), body.end());
  return entry;
}

Bytes text_body(std::string_view text, const std::vector<EncodedTextSpan>& spans, size_t mark_count,
                uint8_t flags = 0) {
  ByteWriter w;
  w.str(text);
  write_peer_table(w, {kA});
  EncodedText::SpanWriter writer;
  for (const EncodedTextSpan& s : spans) EncodedText::push_span(writer, s);
  const std::vector<std::string_view> keys = {"bold"};
  std::vector<EncodedMark> marks(mark_count, EncodedMark{0, QuomValue(true), flags});
  EncodedText::encode(std::move(writer), keys, marks, w);
  return w.take();
}

TEST(RedactDeadStyles, MalformedTextEntriesFailWithTheirReason) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    const char* name;
    Bytes body;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"text cut short", hex_bytes("05 61"), "invalid text value"},
      {"text not UTF-8", hex_bytes("01 ff 01 00"), "invalid text value"},
      {"start without mark", text_body("", {{0, 1, 0, 0}}, 0), "missing style mark"},
      {"start at the last counter", text_body("", {{0, kMax, 0, 0}}, 1), "counter overflow"},
      {"start twice", text_body("", {{0, 1, 0, 0}, {0, 1, 0, 0}}, 2), "duplicated style start"},
      {"end without start", text_body("", {{0, 2, 0, -1}}, 0), "unmatched style end"},
      {"peer past the table", text_body("", {{5, 1, 0, 0}, {5, 2, 0, -1}}, 1),
       "peer index out of range"},
      {"length below -1", text_body("", {{0, 1, 0, -2}}, 0), "invalid text span length"},
      {"mark left over", text_body("", {}, 1), "unused style mark"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KvWrapper store = KvWrapper::new_mem();
    ASSERT_THAT(store.insert(text_key(), kv::SharedBytes(entry_with_body(c.body))), IsOk());
    EXPECT_THAT(redact_dead_text_styles(store, nullptr),
                IsErr(QuomEncodeError(
                    QuomEncodeError::DecodeError{"Redact dead style values failed: " + c.reason})));
  }
  // The same shapes, well formed: a start and its end over nothing, with the peer in the table.
  KvWrapper store = KvWrapper::new_mem();
  ASSERT_THAT(store.insert(text_key(), kv::SharedBytes(entry_with_body(
                                           text_body("", {{0, 1, 0, 0}, {0, 2, 0, -1}}, 1)))),
              IsOk());
  EXPECT_THAT(redact_dead_text_styles(store, nullptr),
              IsOkAndHolds(std::optional<std::set<ID>>(std::set<ID>{ID{kA, 1}})));
  // Expanding both ways (0x02 and 0x04), it stays.
  ASSERT_THAT(store.insert(text_key(), kv::SharedBytes(entry_with_body(
                                           text_body("", {{0, 1, 0, 0}, {0, 2, 0, -1}}, 1, 0x06)))),
              IsOk());
  EXPECT_THAT(redact_dead_text_styles(store, nullptr), IsOkAndHolds(std::optional<std::set<ID>>()));
}

}  // namespace style_redaction_test_local
}  // namespace
}  // namespace quom
