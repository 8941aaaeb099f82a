// mark_all against the marks it stands for, made one by one: the same history and state (the
// snapshot and update bytes), value and events, also after further edits, whether the marks are
// planned together or not.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/container/richtext/style_config.h"
#include "quom-internal/encoding/export_mode.h"
#include "quom-internal/event/diff_event.h"
#include "quom-internal/handler/apply_diff.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/quom/peer_id.h"
#include "quom-internal/quom/quom_doc.h"

namespace quom {
namespace {
namespace text_handler_mark_all_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using richtext::PosType;
using MarkRange = TextHandler::MarkRange;

// "after", "before", "both" and "none" expand so; "unruled" has no rule.
StyleConfigMap rules() {
  StyleConfigMap out;
  out.insert(InternalString("after"), StyleConfig{StyleExpand::kAfter});
  out.insert(InternalString("before"), StyleConfig{StyleExpand::kBefore});
  out.insert(InternalString("both"), StyleConfig{StyleExpand::kBoth});
  out.insert(InternalString("none"), StyleConfig{StyleExpand::kNone});
  return out;
}

// A document of peer 7 holding `text` in its committed body, with what each later commit did to
// the body.
struct Doc {
  explicit Doc(std::string_view text) {
    set_peer_id_source_for_test([] { return PeerID{7}; });
    doc = std::make_unique<QuomDoc>();
    set_peer_id_source_for_test(nullptr);
    doc->config_text_style(rules());
    doc->start_auto_commit();
    EXPECT_THAT(body().insert(0, text, PosType::kUnicode), IsOk());
    commit();
    events_sub = doc->subscribe_root([this](const DiffEvent& e) {
      for (const ContainerDiff* d : e.events) {
        if (const TextDiff* t = d->diff.as_text()) {
          for (const TextDelta& delta : handler::text_diff_to_delta(*t)) {
            events.push_back(debug_string(delta));
          }
        }
      }
    });
  }
  TextHandler body() const { return *doc->try_get_text("body"); }
  void commit() const {
    CommitOptions renew;
    renew.immediate_renew = true;
    doc->commit_internal(renew, false);
  }
  std::string snapshot() const {
    const Bytes bytes = doc->export_(ExportMode::Snapshot{}).value();
    return std::string(bytes.begin(), bytes.end());
  }
  std::string updates() const {
    const Bytes bytes = doc->export_(ExportMode::Updates{}).value();
    return std::string(bytes.begin(), bytes.end());
  }

  std::unique_ptr<QuomDoc> doc;
  std::vector<std::string> events;
  Subscription events_sub;
};

Result<void, QuomError> one_by_one(const TextHandler& text, std::span<const MarkRange> marks) {
  for (const MarkRange& m : marks) QUOM_TRY(text.mark(m.start, m.end, m.key.str(), m.value));
  return {};
}

// Both ways from `text`: the same result, then the same state, events and further edits.
void expect_same(std::string_view text, const std::vector<MarkRange>& marks, uint64_t seed) {
  Doc all(text);
  Doc each(text);
  const Result<void, QuomError> a = all.body().mark_all(marks);
  const Result<void, QuomError> b = one_by_one(each.body(), marks);
  ASSERT_EQ(a.ok(), b.ok());
  if (!a.ok()) {
    EXPECT_EQ(a.error(), b.error());
  }
  all.commit();
  each.commit();
  EXPECT_EQ(all.snapshot(), each.snapshot());
  EXPECT_EQ(all.updates(), each.updates());
  EXPECT_EQ(all.body().get_richtext_value(), each.body().get_richtext_value());
  EXPECT_EQ(all.events, each.events);
  std::mt19937_64 rng(seed);
  for (int k = 0; k < 8; ++k) {
    const uint64_t len = all.body().len_unicode();
    const uint64_t at = rng() % (len + 1);
    const uint64_t to = std::min(len, at + 1 + rng() % 4);
    const std::string_view key = std::array{"after", "before", "both", "none"}[rng() % 4];
    for (const Doc* d : {&all, &each}) {
      if (k % 3 == 0) {
        ASSERT_THAT(d->body().insert(at, "zß", PosType::kUnicode), IsOk());
      } else if (k % 3 == 1 && at < to) {
        ASSERT_THAT(d->body().mark(at, to, key, QuomValue(true)), IsOk());
      } else if (at < to) {
        ASSERT_THAT(d->body().delete_(at, to - at, PosType::kUnicode), IsOk());
      }
      d->commit();
    }
  }
  EXPECT_EQ(all.snapshot(), each.snapshot());
  EXPECT_EQ(all.updates(), each.updates());
  EXPECT_EQ(all.body().get_richtext_value(), each.body().get_richtext_value());
  EXPECT_EQ(all.events, each.events);
}

MarkRange mark(uint64_t start, uint64_t end, std::string_view key, QuomValue value) {
  return {start, end, InternalString(key), std::move(value)};
}

// Ranges from the start of the text to its end, each equal to the one before it or after it,
// adjacent more often than not, with distinct keys on one range and any value.
std::vector<MarkRange> ordered_marks(uint64_t len, std::mt19937_64& rng) {
  const std::vector<std::string> keys = {"after", "before", "both", "none"};
  const std::vector<QuomValue> values = {QuomValue(true), QuomValue(false), QuomValue("v"),
                                         QuomValue()};
  std::vector<MarkRange> out;
  uint64_t at = rng() % 2;
  while (at < len) {
    const uint64_t end = std::min(len, at + 1 + rng() % 3);
    std::vector<std::string> shuffled = keys;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    const size_t n = 1 + rng() % keys.size();
    for (size_t k = 0; k < n; ++k) {
      out.push_back(mark(at, end, shuffled[k], values[rng() % values.size()]));
    }
    at = end + (rng() % 3 == 0 ? 1 : 0);
  }
  return out;
}

TEST(TextHandlerMarkAll, PlannedTogetherAsOneByOne) {
  struct Case {
    std::string_view name;
    std::vector<MarkRange> marks;
  };
  const std::vector<Case> cases = {
      {"adjacent ranges",
       {mark(0, 2, "after", QuomValue(true)), mark(2, 4, "after", QuomValue(true))}},
      // The End anchor of "after" is not passed by typed text, so the unmark after it covers it.
      {"unmark after a mark that expands after",
       {mark(0, 3, "after", QuomValue(true)), mark(3, 5, "after", QuomValue())}},
      {"unmark of what is nowhere", {mark(1, 3, "none", QuomValue())}},
      {"unmark after a mark that expands neither way",
       {mark(0, 3, "none", QuomValue(1)), mark(3, 5, "none", QuomValue())}},
      {"one range, every key",
       {mark(2, 5, "before", QuomValue(true)), mark(2, 5, "after", QuomValue(false)),
        mark(2, 5, "both", QuomValue()), mark(2, 5, "none", QuomValue("x"))}},
      {"to the end", {mark(0, 8, "both", QuomValue(true)), mark(8, 9, "before", QuomValue(true))}},
  };
  uint64_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same("abcdéfg😀h", c.marks, seed++);
  }
  std::mt19937_64 rng(3);
  for (int i = 0; i < 300; ++i) {
    const std::vector<std::string_view> chars = {"a", "é", "😀", "b", "\n", "c", "d"};
    std::string text;
    for (size_t n = 1 + rng() % 12; n > 0; --n) text += chars[rng() % chars.size()];
    const uint64_t len = Doc(text).body().len_unicode();
    SCOPED_TRACE(i);
    expect_same(text, ordered_marks(len, rng), seed++);
  }
}

TEST(TextHandlerMarkAll, OtherMarksOneByOne) {
  struct Case {
    std::string_view name;
    std::vector<MarkRange> marks;
  };
  const std::vector<Case> cases = {
      {"overlapping", {mark(0, 4, "after", QuomValue(true)), mark(2, 6, "none", QuomValue(1))}},
      {"backwards", {mark(4, 6, "after", QuomValue(true)), mark(0, 2, "after", QuomValue(true))}},
      {"a key twice on one range",
       {mark(0, 4, "after", QuomValue(true)), mark(0, 4, "after", QuomValue(false))}},
      {"no rule for the key",
       {mark(0, 2, "after", QuomValue(true)), mark(2, 4, "unruled", QuomValue(1))}},
      {"past the end", {mark(0, 2, "after", QuomValue(true)), mark(2, 40, "none", QuomValue(1))}},
      {"empty range", {mark(0, 2, "after", QuomValue(true)), mark(2, 2, "none", QuomValue(1))}},
  };
  uint64_t seed = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same("abcdefgh", c.marks, seed++);
  }
}

TEST(TextHandlerMarkAll, MarkedTextMarksOneByOne) {
  Doc all("abcdefgh");
  Doc each("abcdefgh");
  for (const Doc* d : {&all, &each}) {
    ASSERT_THAT(d->body().mark(1, 5, "after", QuomValue(true)), IsOk());
    d->commit();
  }
  const std::vector<MarkRange> marks = {mark(0, 2, "none", QuomValue(1)),
                                        mark(5, 7, "after", QuomValue())};
  ASSERT_THAT(all.body().mark_all(marks), IsOk());
  ASSERT_THAT(one_by_one(each.body(), marks), IsOk());
  all.commit();
  each.commit();
  EXPECT_EQ(all.snapshot(), each.snapshot());
}

TEST(TextHandlerMarkAll, ErrorsOfTheMarks) {
  Doc d("abcd");
  EXPECT_THAT(d.body().mark_all(std::vector{mark(0, 2, "unruled", QuomValue(1))}),
              IsErr(QuomError(QuomError::StyleConfigMissing{InternalString("unruled")})));
  const TextHandler local = TextHandler::new_detached();
  ASSERT_THAT(local.insert(0, "abcd", PosType::kUnicode), IsOk());
  ASSERT_THAT(local.mark_all(std::vector{mark(0, 2, "unruled", QuomValue(1))}), IsOk());
  EXPECT_EQ(local.get_richtext_value(),
            QuomValue(QuomList{
                QuomValue(QuomMap{{"insert", QuomValue("ab")},
                                  {"attributes", QuomValue(QuomMap{{"unruled", QuomValue(1)}})}}),
                QuomValue(QuomMap{{"insert", QuomValue("cd")}})}));
}

}  // namespace text_handler_mark_all_test_local
}  // namespace
}  // namespace quom
