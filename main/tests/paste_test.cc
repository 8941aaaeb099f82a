#include "main/paste.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "main/input.h"
#include "main/simulated/events.h"
#include "main/simulated/pasteboard.h"
#include "main/tests/expected_events.h"
#include "main/tests/fake_clock.h"
#include "main/tests/hooked_events.h"
#include "main/tests/temp_dir.h"

namespace tessavant::computer_use {
namespace {
namespace paste_test_local {

using Entry = SimulatedPasteboard::Entry;
using Item = SimulatedPasteboard::Item;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kCmd;
using testing::key;
using testing::kShift;
using testing::Posted;

Entry typed(std::string type, std::string_view data) {
  return {std::move(type), quom::Bytes(data.begin(), data.end())};
}

Entry promised(std::string type) {
  return {std::move(type), std::nullopt};
}

const std::vector<Posted> kKeystroke = {key(55, true, kCmd), key(9, true, kCmd),
                                        key(9, false, kCmd), key(55, false, 0)};

// A machine whose clipboard holds `items` at first.
struct Machine {
  explicit Machine(std::vector<Item> items = {}) : pasteboard(std::move(items), journal) {}

  Desktop desktop;
  Journal journal;
  SimulatedEvents simulated{desktop, journal};
  testing::HookedEvents events{simulated};
  SimulatedPasteboard pasteboard;
  testing::FakeClock clock;
  InputState state;
  Input input{state, events, pasteboard, clock};
};

TEST(Paste, PressesCommandVWhileTheTextIsOnTheClipboard) {
  Machine machine({{typed("text/html", "<b>keep</b>")}});
  std::vector<std::vector<Item>> while_posted;
  machine.events.inside_post = [&] { while_posted.push_back(machine.pasteboard.contents()); };
  ASSERT_TRUE(machine.input.paste("h\xC3\xA9").ok());

  EXPECT_EQ(machine.simulated.posted(), kKeystroke);
  EXPECT_EQ(machine.clock.sleeps(), (std::vector<double>{0.01, 0.01, 0.01, 0.01, 0.5}));
  const std::vector<Item> text_only = {{typed(SimulatedPasteboard::kPlainText, "h\xC3\xA9")}};
  EXPECT_EQ(while_posted, std::vector<std::vector<Item>>(4, text_only));
  EXPECT_EQ(machine.pasteboard.contents(),
            (std::vector<Item>{{typed("text/html", "<b>keep</b>")}}));
  EXPECT_EQ(machine.state.flags, 0u);
}

TEST(Paste, AnEmptyClipboardStaysEmpty) {
  Machine machine;
  ASSERT_TRUE(machine.input.paste("x").ok());
  EXPECT_THAT(machine.pasteboard.contents(), IsEmpty());
  EXPECT_EQ(machine.simulated.posted(), kKeystroke);
}

TEST(Paste, EveryTypeOfEveryItemComesBack) {
  const std::string png("\x89PNG\r\n\x1a\n\0\xff", 10);
  const std::vector<Item> items = {
      {typed("image/png", png), typed("image/tiff", std::string("II*\0", 4))},
      {typed("text/plain", "Invoices"), typed("text/html", "<p>Invoices</p>"),
       typed("text/rtf", "{\\rtf1 Invoices}")},
  };
  Machine machine(items);
  ASSERT_TRUE(machine.input.paste("pasted").ok());
  EXPECT_EQ(machine.pasteboard.contents(), items);
}

TEST(Paste, TypesThatOnlyPromiseDataAreLeftOut) {
  Machine machine({{promised("image/heic"), typed("image/png", "png")}});
  ASSERT_TRUE(machine.input.paste("x").ok());
  EXPECT_EQ(machine.pasteboard.contents(), (std::vector<Item>{{typed("image/png", "png")}}));
}

TEST(Paste, RefusesWhenAnItemWouldBeLost) {
  struct Case {
    std::string_view name;
    std::vector<Item> items;
  };
  const Case cases[] = {
      {"only promises", {{typed("text/plain", "a")}, {promised("image/png"), promised("a/b")}}},
      {"no types", {Item{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine(c.items);
    auto done = machine.input.paste("x");
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(),
              Failure{"Pasting would lose what the clipboard holds; type() the text instead."});
    EXPECT_THAT(machine.simulated.posted(), IsEmpty());
    EXPECT_THAT(machine.clock.sleeps(), IsEmpty());
    EXPECT_EQ(machine.pasteboard.contents(), c.items);
  }
}

TEST(Paste, AClipboardThatCannotBePutBackIsReported) {
  Machine machine({{typed("text/plain", "keep me")}});
  machine.pasteboard.set_writes_fail(true);
  auto done = machine.input.paste("x");
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), Failure{"The text went in, but the clipboard could not be put back."});
  EXPECT_EQ(machine.simulated.posted(), kKeystroke);
  EXPECT_THAT(machine.pasteboard.contents(), IsEmpty());
}

TEST(Paste, HeldModifiersJoinTheKeystroke) {
  Machine machine;
  ASSERT_TRUE(machine.input.run({KeyStep{"shift", true}}).ok());
  ASSERT_TRUE(machine.input.paste("x").ok());
  EXPECT_THAT(
      machine.simulated.posted(),
      ElementsAre(key(56, true, kShift), key(55, true, kCmd | kShift), key(9, true, kCmd | kShift),
                  key(9, false, kCmd | kShift), key(55, false, kShift)));
  EXPECT_EQ(machine.state.flags, kShift);
}

TEST(Paste, WaitsForAnInputRequestThatIsPosting) {
  Machine machine({{typed("text/plain", "keep me")}});
  const std::vector<Item> original = machine.pasteboard.contents();
  std::vector<Step> steps;
  for (int i = 0; i < 20; ++i) steps.push_back(MoveStep{double(i), 0});

  std::atomic<bool> pasting = false;
  std::thread paster;
  std::vector<bool> clipboard_kept;
  machine.events.inside_post = [&] {
    if (!paster.joinable()) {
      // The input request holds the lock: start a paste and give it time to reach the lock.
      paster = std::thread([&] {
        pasting = true;
        EXPECT_TRUE(machine.input.paste("x").ok());
      });
      while (!pasting) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (clipboard_kept.size() < steps.size())
      clipboard_kept.push_back(machine.pasteboard.contents() == original);
  };
  ASSERT_TRUE(machine.input.run(steps).ok());
  paster.join();

  const std::vector<Posted> posted = machine.simulated.posted();
  ASSERT_EQ(posted.size(), steps.size() + 4);
  for (size_t i = 0; i < steps.size(); ++i)
    EXPECT_TRUE(std::holds_alternative<SimulatedEvents::Mouse>(posted[i].made)) << i;
  EXPECT_EQ(std::vector<Posted>(posted.begin() + steps.size(), posted.end()), kKeystroke);
  EXPECT_EQ(clipboard_kept, std::vector<bool>(steps.size(), true));
}

TEST(SimulatedPasteboard, FixtureSection) {
  auto line = JsonLine::parse(R"({"pasteboard": [
      [{"type": "text/plain", "text": "keep me"}, {"type": "image/png", "base64": "iVBORw=="}],
      [{"type": "image/gif", "promised": true}, {"type": "a", "text": "b", "promised": false}]]})");
  ASSERT_TRUE(line.ok());
  auto parsed = SimulatedPasteboard::parse((*line->object())["pasteboard"]);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(*parsed, (std::vector<Item>{
                         {typed("text/plain", "keep me"), typed("image/png", "\x89PNG")},
                         {promised("image/gif"), typed("a", "b")},
                     }));

  struct Case {
    std::string_view text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"pasteboard": {}})", R"("pasteboard" is not a list.)"},
      {R"({"pasteboard": [[{"text": "x"}]]})", R"("pasteboard[0][0].type" is missing.)"},
      {R"({"pasteboard": [[{"type": "a", "base64": "!!"}]]})",
       R"("pasteboard[0][0].base64" is not base64.)"},
      {R"({"pasteboard": [[], [{"type": "a"}]]})",
       R"("pasteboard[1][0]" gives no "text", "base64" or "promised": true.)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto bad = JsonLine::parse(c.text);
    ASSERT_TRUE(bad.ok());
    auto refused = SimulatedPasteboard::parse((*bad->object())["pasteboard"]);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text, c.error);
  }
}

TEST(SimulatedDesktop, JournalsEveryPostAndEveryChangeOfTheClipboard) {
  testing::TempDir dir;
  auto journal = Journal::open(dir.path("journal"));
  ASSERT_TRUE(journal.ok());
  Desktop desktop;
  SimulatedEvents events(desktop, *journal);
  SimulatedPasteboard pasteboard({{promised("image/heic")}}, *journal);

  auto drag = events.mouse(MouseEventType::kLeftDragged, {1.5, 2}, 0);
  drag->set_flags(0);
  drag->set_click_state(2);
  drag->post();
  auto text = events.keyboard(0, false);
  text->set_unicode(u"\U0001F600");
  text->post();
  events.scroll_lines(-3, 0)->post();
  pasteboard.set_string("h\xC3\xA9");
  pasteboard.clear();
  ASSERT_TRUE(pasteboard.write({{TypedData{"image/png", quom::Bytes{0x89, 'P'}}}}));
  pasteboard.set_writes_fail(true);
  EXPECT_FALSE(pasteboard.write({{TypedData{"a", {}}}}));
  EXPECT_EQ(desktop.snapshot().pointer, (Point{1.5, 2}));

  std::vector<nlohmann::json> entries;
  std::istringstream lines(testing::read_file(dir.path("journal")));
  for (std::string line; std::getline(lines, line);) entries.push_back(nlohmann::json::parse(line));
  EXPECT_EQ(entries, (std::vector<nlohmann::json>{
                         nlohmann::json::parse(R"({"what":"event","event":"mouse","type":6,)"
                                               R"("x":1.5,"y":2,"button":0,"flags":0,)"
                                               R"("clickState":2})"),
                         nlohmann::json::parse(R"({"what":"event","event":"keyboard","code":0,)"
                                               R"("down":false,"unicode":[55357,56832]})"),
                         nlohmann::json::parse(R"({"what":"event","event":"scroll","wheel1":-3,)"
                                               R"("wheel2":0})"),
                         nlohmann::json::parse(R"({"what":"pasteboard","items":[[)"
                                               R"({"type":"image/heic","promised":true},)"
                                               R"({"type":"text/plain;charset=utf-8",)"
                                               R"("text":"h\u00e9"}]]})"),
                         nlohmann::json::parse(R"({"what":"pasteboard","items":[]})"),
                         nlohmann::json::parse(R"({"what":"pasteboard","items":[[)"
                                               R"({"type":"image/png","base64":"iVA="}]]})"),
                     }));
}

}  // namespace paste_test_local
}  // namespace
}  // namespace tessavant::computer_use
