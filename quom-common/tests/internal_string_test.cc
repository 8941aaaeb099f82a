#include "quom-common/internal_string.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unordered_set>
#include <vector>

#include <fmt/core.h>

#include "base/testing/result_matchers.h"
#include "quom-common/tests/alloc_counter.h"

namespace quom {
namespace {
namespace internal_string_test_local {

using ::quom::testing::IsErr;

TEST(InternalString, FormDependsOnByteLengthAlone) {
  struct Case {
    std::string_view text;
    bool inline_form;
  };
  const Case kCases[] = {
      {"", true},
      {"bold", true},
      {"1234567", true},
      {"12345678", false},
      {"\xc3\xa9t\xc3\xa9s!", true},
      {"\xc3\xa9t\xc3\xa9s!!", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    InternalString s(c.text);
    EXPECT_EQ(s.is_inline(), c.inline_form);
    EXPECT_EQ(s.str(), c.text);
    InternalString copy = s;
    EXPECT_EQ(copy.str(), c.text);
  }
}

TEST(InternalString, ShortTextsAllocateNothing) {
  size_t before = ::quom::testing::thread_allocations();
  {
    InternalString a("bold");
    InternalString b = a;
    InternalString c("1234567");
    InternalString d(std::move(c));
    InternalString e;
    e = b;
    EXPECT_EQ(e, "bold");
    EXPECT_EQ(d, "1234567");
  }
  EXPECT_EQ(::quom::testing::thread_allocations(), before);
}

TEST(InternalString, EqualLongTextsShareOneAllocationUntilBothAreReleased) {
  const std::string text = "a twenty byte text!!";
  ASSERT_EQ(text.size(), 20u);
  ASSERT_FALSE(internal_string_set_contains(text));
  auto first = std::make_unique<InternalString>(text);
  size_t before = ::quom::testing::thread_allocations();
  auto second = std::make_unique<InternalString>(std::string_view(text));
  EXPECT_EQ(::quom::testing::thread_allocations(),
            before + 1);  // the unique_ptr's allocation only: the text is shared
  EXPECT_EQ(first->interned_data(), second->interned_data());
  EXPECT_EQ(first->interned_data()->ref_count(), 3u);  // two handles and the set
  first.reset();
  EXPECT_TRUE(internal_string_set_contains(text));
  EXPECT_EQ(second->str(), text);
  second.reset();
  EXPECT_FALSE(internal_string_set_contains(text));
}

TEST(InternalString, CopiesAndMovesKeepTheCountRight) {
  const std::string text = "copied and moved around";
  {
    InternalString a(text);
    InternalString b = a;
    InternalString c = std::move(b);
    b = c;
    a = InternalString("short");
    EXPECT_EQ(c.interned_data()->ref_count(), 3u);
    c = std::move(b);
    EXPECT_EQ(c.interned_data()->ref_count(), 2u);
    EXPECT_TRUE(internal_string_set_contains(text));
  }
  EXPECT_FALSE(internal_string_set_contains(text));
}

TEST(InternalString, ComparesHashesAndOrdersByContent) {
  std::string built = "ab";
  built += "cde";
  InternalString a("abcde"), b(built), longer("abcdefghij"), other("abcdf");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, "abcde");
  EXPECT_EQ(a, std::string("abcde"));
  EXPECT_EQ(std::hash<InternalString>{}(a), std::hash<InternalString>{}(b));
  EXPECT_EQ(std::hash<InternalString>{}(a), std::hash<std::string_view>{}("abcde"));
  EXPECT_LT(a, longer);  // a shorter text before a longer one it begins
  EXPECT_LT(longer, other);
  EXPECT_LT(InternalString(""), a);
  EXPECT_EQ(a <=> b, std::strong_ordering::equal);
  EXPECT_NE(InternalString("abcdefgh1"), InternalString("abcdefgh2"));
}

TEST(InternalString, TextAndDebugForms) {
  EXPECT_EQ(fmt::format("[{:>6}]", InternalString("ab")), "[    ab]");
  EXPECT_EQ(fmt::format("[{:<10}]", InternalString("long text")), "[long text ]");
  EXPECT_EQ(debug_string(InternalString("bold")), "InternalString(\"bold\")");
  EXPECT_EQ(debug_string(InternalString("a\"b\\\n")), "InternalString(\"a\\\"b\\\\\\n\")");
  std::ostringstream os;
  os << InternalString("plain text");
  EXPECT_EQ(os.str(), "plain text");
}

TEST(InternalString, CompactForm) {
  auto abc = from_compact_bytes<InternalString>(hex_bytes("03 616263"));
  ASSERT_TRUE(abc.ok());
  EXPECT_TRUE(abc->is_inline());
  EXPECT_EQ(*abc, "abc");
  EXPECT_THAT(from_compact_bytes<InternalString>(hex_bytes("02 c328")),
              IsErr(DecodeFailure::kBadText));
  EXPECT_THAT(from_compact_bytes<InternalString>(hex_bytes("05 6162")),
              IsErr(DecodeFailure::kUnexpectedEnd));
  EXPECT_EQ(to_hex(to_compact_bytes(InternalString("a longer key"))), "0c61206c6f6e676572206b6579");

  // A list of strings from the front of a buffer, with the rest returned.
  Bytes list = hex_bytes("02 0162 0c61206c6f6e676572206b6579 ff");
  auto read = from_compact_prefix<std::vector<InternalString>>(list);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->first, (std::vector<InternalString>{"b", "a longer key"}));
  EXPECT_EQ(to_hex(read->second), "ff");
}

// Holding more distinct texts than the sweep threshold triggers sweeps; none may remove a text
// that is still held, and releasing them all empties the set again.
TEST(InternalString, SweepKeepsLiveTextsAndReleaseEmptiesTheSet) {
  size_t baseline = internal_string_set_size();
  constexpr int kCount = 140'000;
  std::vector<InternalString> held;
  held.reserve(kCount);
  for (int i = 0; i < kCount; ++i) held.emplace_back(fmt::format("sweep-key-{:08}", i));
  EXPECT_EQ(internal_string_set_size(), baseline + kCount);
  for (int i = 0; i < kCount; i += 997) {
    std::string text = fmt::format("sweep-key-{:08}", i);
    EXPECT_EQ(held[static_cast<size_t>(i)], text);
    EXPECT_EQ(InternalString(text).interned_data(), held[static_cast<size_t>(i)].interned_data());
  }
  held.clear();
  EXPECT_EQ(internal_string_set_size(), baseline);
}

TEST(InternalString, HandlesAreSharedBetweenThreads) {
  const std::vector<std::string> texts = {"shared text number one", "shared text number two",
                                          "shared text number three"};
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20'000; ++i) {
        const std::string& text = texts[static_cast<size_t>(i + t) % texts.size()];
        InternalString a(text);
        InternalString b = a;
        if (b.str() != text) mismatches.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  // Entries left behind by simultaneous releases hold only the set's reference; a fresh handle
  // still finds the right text.
  for (const std::string& text : texts) EXPECT_EQ(InternalString(text).str(), text);
}

TEST(InternalStringPool, TextsOutsideTheSetCompareHashAndOrderAsInternedOnes) {
  const std::string long_text(3000, 'x');  // longer than a first chunk
  const std::string_view kTexts[] = {
      "", "bold", "1234567", "B12:text", "pool text of its own", long_text};
  InternalStringPool pool;
  for (std::string_view text : kTexts) {
    SCOPED_TRACE(text.substr(0, 20));
    const InternalString made = pool.make(text);
    EXPECT_EQ(made.str(), text);
    EXPECT_EQ(made.is_inline(), text.size() <= InternalString::kMaxInline);
    EXPECT_EQ(made.interned_data() != nullptr && made.interned_data()->pooled(), !made.is_inline());
    if (!made.is_inline()) {
      EXPECT_FALSE(internal_string_set_contains(text));
    }
    const InternalString interned(text);
    EXPECT_EQ(made, interned);
    EXPECT_EQ(made <=> interned, std::strong_ordering::equal);
    EXPECT_EQ(std::hash<InternalString>{}(made), std::hash<InternalString>{}(interned));
    EXPECT_LT(made, InternalString(std::string(text) + "~"));
  }
}

TEST(InternalStringPool, ManyTextsShareFewAllocations) {
  constexpr int kCount = 20'000;
  std::vector<InternalString> keys;
  keys.reserve(kCount);
  const size_t before = ::quom::testing::thread_allocations();
  {
    InternalStringPool pool;
    for (int i = 0; i < kCount; ++i) keys.push_back(pool.make(fmt::format("B{}:source", i)));
  }
  // Chunks doubling to 64 KiB for some 650 KB of texts (the formatted texts are short enough to
  // need no allocation of their own).
  EXPECT_LT(::quom::testing::thread_allocations() - before, size_t{30});
  for (int i = 0; i < kCount; i += 999) {
    EXPECT_EQ(keys[static_cast<size_t>(i)], fmt::format("B{}:source", i));
  }
}

// The texts outlive their pool, are copied, and are released on other threads in any order: the
// sanitizers' run finds a chunk freed while a text in it is held, or never freed.
TEST(InternalStringPool, ChunksLiveUntilTheirLastTextIsReleased) {
  std::vector<InternalString> texts;
  {
    InternalStringPool pool;
    for (int i = 0; i < 5'000; ++i) texts.push_back(pool.make(fmt::format("pooled-{:06}", i)));
    InternalStringPool moved = std::move(pool);
    texts.push_back(moved.make("made after the move"));
  }
  std::vector<InternalString> copies = texts;
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = static_cast<size_t>(t); i < texts.size(); i += 4) {
        const InternalString held = std::move(texts[i]);
        if (held != copies[i]) mismatches.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  for (size_t i = copies.size(); i-- > 0;) {
    if (i < 5'000) {
      EXPECT_EQ(copies[i], fmt::format("pooled-{:06}", i));
    }
    copies.pop_back();
  }
}

}  // namespace internal_string_test_local
}  // namespace
}  // namespace quom
