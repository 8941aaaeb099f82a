// The token, base64, the error chain, the engine warnings' lines, the outgoing queue and the watch
// over freed memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "base/testing/result_matchers.h"
#include "host/base64.h"
#include "host/error.h"
#include "host/free_memory.h"
#include "host/outgoing.h"
#include "host/tests/error_text.h"
#include "host/token.h"

namespace tessavant::host {
namespace {
namespace small_parts_test_local {

using quom::testing::IsOkAndHolds;

TEST(Token, DigitsOfBothNumbersHighHalfFirst) {
  EXPECT_EQ(token_text({0, 0, 0, 0}), std::string(64, '0'));
  EXPECT_EQ(token_text({0x1, 0x0, 0xabc, 0xfedcba9876543210}),
            "0000000000000000000000000000000"
            "1"
            "fedcba9876543210"
            "0000000000000abc");
}

TEST(Token, DrawnTokensAreFreshLowerCaseHex) {
  const std::string a = draw_token().value(), b = draw_token().value();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{64}"))) << a;
  EXPECT_NE(a, b);
}

TEST(Token, MatchesOnlyTheSameBytes) {
  const std::string token(64, 'a');
  EXPECT_TRUE(token_matches(token, token));
  EXPECT_FALSE(token_matches(std::string(63, 'a'), token));
  EXPECT_FALSE(token_matches(token + "a", token));
  EXPECT_FALSE(token_matches(std::string(63, 'a') + "b", token));
  EXPECT_FALSE(token_matches("", token));
}

TEST(Base64, EncodesAndDecodesStandardPaddedText) {
  struct Case {
    std::string_view text;
    std::string_view bytes;
  };
  const Case kCases[] = {
      {"", ""},
      {"AAAA", std::string_view("\0\0\0", 3)},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xfb\xff\xbf"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(decode_base64(c.text), IsOkAndHolds(std::string(c.bytes)));
    EXPECT_EQ(encode_base64(c.bytes), c.text);
  }
}

TEST(Base64, EveryByteAtEveryPlaceRoundTrips) {
  // Each length from 0 to 5 leaves a different remainder for the padding; each byte value sits
  // at each place of a group of three.
  for (size_t length = 0; length <= 5; ++length) {
    for (int value = 0; value < 256; ++value) {
      std::string bytes(length, '\0');
      for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((value + 85 * i) % 256);
      const std::string text = encode_base64(bytes);
      ASSERT_EQ(text.size(), (length + 2) / 3 * 4);
      ASSERT_THAT(decode_base64(text), IsOkAndHolds(bytes)) << text;
    }
  }
}

TEST(Base64, Refusals) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case kCases[] = {
      {"!AAA", "invalid symbol 33, offset 0"},
      {"AA-A", "invalid symbol 45, offset 2"},
      {"AA=A", "invalid symbol 61, offset 2"},
      {"Zm9", "invalid input length"},
      {"Zg", "invalid input length"},
      {"A===", "invalid padding"},
      {"====", "invalid padding"},
      {"Zh==", "invalid last symbol 104, offset 1"},
      {"Zm9=", "invalid last symbol 57, offset 2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_text(decode_base64(c.text)), c.message);
  }
}

TEST(HostError, ChainAndDebugForm) {
  const HostError e = HostError("deadline has elapsed").context("no greeting").context("outer");
  EXPECT_EQ(e.message(), "outer");
  EXPECT_EQ(e.chain(), "outer: no greeting: deadline has elapsed");
  EXPECT_EQ(e.debug(), "outer\n\nCaused by:\n    no greeting\n    deadline has elapsed");
  EXPECT_EQ(HostError("alone").debug(), "alone");
}

TEST(EngineWarnings, OneReportLinePerWarning) {
  using quom::diag::Level;
  EXPECT_EQ(engine_warning_line(Level::Warn, "a record was dropped\nfrom peer 7"),
            "tessavant office host: a record was dropped from peer 7\n");
  EXPECT_EQ(engine_warning_line(Level::Error, "x\r\n"), "tessavant office host: x  \n");
  for (const Level quiet : {Level::Info, Level::Debug, Level::Trace}) {
    EXPECT_EQ(engine_warning_line(quiet, "detail"), std::nullopt);
  }
}

TEST(Outgoing, DeliversInOrderAndClosesWithTheLastSender) {
  auto [sender, receiver] = make_outgoing_queue();
  int wakes = 0;
  receiver.set_waker([&] { ++wakes; });
  Message m;
  EXPECT_EQ(receiver.take(m), Receiver::Take::kEmpty);
  Sender copy = sender;
  EXPECT_TRUE(copy.send(Message::text("one")));
  EXPECT_EQ(wakes, 1);  // armed by the empty take
  EXPECT_TRUE(sender.send(Message::binary("two")));
  EXPECT_EQ(wakes, 1);  // not armed again
  EXPECT_TRUE(sender.send(Message::close(1000, "closed")));
  {
    Sender drop = std::move(sender);
    Sender also = std::move(copy);
  }
  EXPECT_EQ(receiver.take(m), Receiver::Take::kMessage);
  EXPECT_EQ(m, Message::text("one"));
  EXPECT_EQ(receiver.take(m), Receiver::Take::kMessage);
  EXPECT_EQ(m, Message::binary("two"));
  EXPECT_EQ(receiver.take(m), Receiver::Take::kMessage);
  EXPECT_EQ(m, Message::close(1000, "closed"));
  EXPECT_EQ(receiver.take(m), Receiver::Take::kClosed);
}

TEST(Outgoing, TheLastSenderGoneWakesAWaitingReceiver) {
  auto [sender, receiver] = make_outgoing_queue();
  int wakes = 0;
  receiver.set_waker([&] { ++wakes; });
  Message m;
  EXPECT_EQ(receiver.take(m), Receiver::Take::kEmpty);
  { Sender gone = std::move(sender); }
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(receiver.take(m), Receiver::Take::kClosed);
}

TEST(Outgoing, SendsFailOnceTheReceiverHasEnded) {
  auto [sender, receiver] = make_outgoing_queue();
  EXPECT_TRUE(sender.send(Message::text("dropped")));
  receiver.close();
  EXPECT_FALSE(sender.send(Message::text("late")));
  Message m;
  EXPECT_EQ(receiver.take(m), Receiver::Take::kClosed);
  std::optional<Receiver> gone(std::move(receiver));
  gone.reset();
  EXPECT_FALSE(sender.send(Message::text("later")));
}

// Taken messages make room again; the send that would pass the bound drops everything held, fails
// with every later send, and calls the overflow callback once.
TEST(Outgoing, ASendPastTheBoundEndsTheQueue) {
  auto [sender, receiver] = make_outgoing_queue(10);
  int overflows = 0;
  receiver.set_overflow_callback([&] { ++overflows; });
  Message m;
  EXPECT_TRUE(sender.send(Message::binary("123456")));
  EXPECT_TRUE(sender.send(Message::text("7890")));  // exactly the bound
  EXPECT_EQ(receiver.take(m), Receiver::Take::kMessage);
  EXPECT_EQ(m.payload, "123456");
  EXPECT_TRUE(sender.send(Message::text("abcdef")));
  EXPECT_EQ(overflows, 0);
  EXPECT_FALSE(receiver.overflowed());
  EXPECT_FALSE(sender.send(Message::text("g")));
  EXPECT_TRUE(receiver.overflowed());
  EXPECT_EQ(overflows, 1);
  EXPECT_FALSE(sender.send(Message::text("")));
  EXPECT_EQ(overflows, 1);
  EXPECT_EQ(receiver.take(m), Receiver::Take::kOverflow);
  EXPECT_EQ(receiver.take(m), Receiver::Take::kOverflow);
  // One message larger than the whole bound.
  auto [big_sender, big_receiver] = make_outgoing_queue(3);
  EXPECT_FALSE(big_sender.send(Message::binary("abcd")));
  EXPECT_EQ(big_receiver.take(m), Receiver::Take::kOverflow);
}

// Queues sharing a budget: one may fill it alone; once it is spent, a send ends the queues that
// hold more than their share, largest first, and a queue that is itself the largest ends instead.
TEST(Outgoing, QueuesShareTheHostsBudget) {
  auto budget = std::make_shared<OutgoingBudget>(12);
  auto [a, a_receiver] = make_outgoing_queue(100, budget);
  auto [b, b_receiver] = make_outgoing_queue(100, budget);
  auto [c, c_receiver] = make_outgoing_queue(100, budget);
  int a_overflows = 0, b_overflows = 0;
  a_receiver.set_overflow_callback([&] { ++a_overflows; });
  b_receiver.set_overflow_callback([&] { ++b_overflows; });
  EXPECT_TRUE(a.send(Message::binary("12345678")));  // a third of 12 is 4: a holds twice its share
  EXPECT_TRUE(b.send(Message::binary("123")));
  EXPECT_EQ(budget->queued(), 11u);
  EXPECT_TRUE(c.send(Message::binary("12")));  // no room: a, the largest over its share, ends
  EXPECT_EQ(a_overflows, 1);
  EXPECT_TRUE(a_receiver.overflowed());
  Message m;
  EXPECT_EQ(a_receiver.take(m), Receiver::Take::kOverflow);
  EXPECT_FALSE(a.send(Message::binary("x")));
  EXPECT_EQ(budget->queued(), 5u);
  // Two queues left, a share of 6 each: b would hold 9 but has room in the budget, so it keeps it.
  EXPECT_TRUE(b.send(Message::binary("123456")));
  EXPECT_EQ(budget->queued(), 11u);
  // Now b holds more than its share and is the largest: its own send ends it, c keeps its bytes.
  EXPECT_FALSE(b.send(Message::binary("12")));
  EXPECT_EQ(b_overflows, 1);
  EXPECT_EQ(budget->queued(), 2u);
  EXPECT_EQ(c_receiver.take(m), Receiver::Take::kMessage);
  EXPECT_EQ(m.payload, "12");
  EXPECT_EQ(budget->queued(), 0u);
  // A queue whose receiver is gone gives its bytes back.
  EXPECT_TRUE(c.send(Message::binary("1234")));
  c_receiver.close();
  EXPECT_EQ(budget->queued(), 0u);
}

// A state push takes the place of the one the client has not taken yet; other messages stay.
TEST(Outgoing, AStatePushReplacesTheUnsentOne) {
  auto [sender, receiver] = make_outgoing_queue(12);
  EXPECT_TRUE(sender.send(Message::state_push("s1")));
  EXPECT_TRUE(sender.send(Message::text("reply")));
  EXPECT_TRUE(sender.send(Message::state_push("s2")));
  EXPECT_TRUE(sender.send(Message::state_push("s3")));
  // Only one push is held, so a bound that four would pass is never reached.
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(sender.send(Message::state_push("s4")));
  Message m;
  EXPECT_EQ(receiver.take(m), Receiver::Take::kMessage);
  EXPECT_EQ(m, Message::text("reply"));
  EXPECT_EQ(receiver.take(m), Receiver::Take::kMessage);
  EXPECT_EQ(m, Message::state_push("s4"));
  EXPECT_EQ(receiver.take(m), Receiver::Take::kEmpty);
  // Once taken, a push is no longer replaced.
  EXPECT_TRUE(sender.send(Message::state_push("s5")));
  EXPECT_EQ(receiver.take(m), Receiver::Take::kMessage);
  EXPECT_EQ(m.payload, "s5");
}

// Each case is a run of looks (the ticks), each with what the allocator keeps then, and the looks
// at which the watch releases.
TEST(FreeMemoryWatch, ReleasesWhatIsKeptBeyondThePadOnceItWasKeptForTheDelay) {
  using std::chrono::milliseconds;
  using namespace std::chrono_literals;
  const uint64_t over = kKeptFreeBytes + 1;
  const milliseconds delay = kKeptFreeFor;
  struct Look {
    milliseconds at;
    std::optional<uint64_t> kept;
  };
  struct Case {
    std::string_view name;
    std::vector<Look> looks;
    std::vector<size_t> released;
  };
  const Case kCases[] = {
      {"the pad itself is kept", {{0ms, kKeptFreeBytes}, {10 * delay, kKeptFreeBytes}}, {}},
      {"unknown is never released", {{0ms, std::nullopt}, {10 * delay, std::nullopt}}, {}},
      {"over the pad for the delay", {{0ms, over}, {delay - 1ms, over}, {delay, over}}, {2}},
      {"counted from the first look over the pad",
       {{0ms, 0}, {delay / 2, over}, {delay, over}, {delay + delay / 2, over}},
       {3}},
      {"back under the pad starts the wait again",
       {{0ms, over}, {delay / 2, 0}, {delay, over}, {delay + delay / 2, over}, {2 * delay, over}},
       {4}},
      {"an unknown look starts the wait again",
       {{0ms, over}, {delay / 2, std::nullopt}, {delay, over}, {2 * delay, over}},
       {3}},
      {"after a release the wait starts afresh",
       {{0ms, over},
        {delay, over},
        {delay + 1ms, over},
        {2 * delay, over},
        {2 * delay + 1ms, over}},
       {1, 4}},
  };
  const auto start = std::chrono::steady_clock::now();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FreeMemoryWatch watch;
    std::vector<size_t> released;
    for (size_t i = 0; i < c.looks.size(); ++i) {
      if (watch.due(c.looks[i].kept, start + c.looks[i].at)) released.push_back(i);
    }
    EXPECT_EQ(released, c.released);
  }
}

}  // namespace small_parts_test_local
}  // namespace
}  // namespace tessavant::host
