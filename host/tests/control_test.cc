#include "host/control.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/documents/info_json.h"
#include "host/host.h"

namespace tessavant::host {
namespace {
namespace control_test_local {

constexpr std::string_view kEmptyState = R"({"documents":[],"error":null})";
constexpr std::string_view kVariants =
    "`open`, `save`, `close`, `copy`, `inspect`, `write`, `history`, `view`, `export`, `deck`, "
    "`formulaInput`, `calculated`, `state`";

std::string error_reply(std::string_view error, std::string_view id = "null") {
  return "{\"error\":\"" + std::string(error) + "\",\"id\":" + std::string(id) +
         ",\"state\":" + std::string(kEmptyState) + "}";
}

TEST(ControlReply, RepliesWithIdOutcomeAndState) {
  struct Case {
    std::string_view name;
    std::string_view frame;
    std::string reply;
  };
  const Case kCases[] = {
      {"state", R"({"type":"state","id":4})",
       R"({"id":4,"result":{"documents":[],"error":null},"state":{"documents":[],"error":null}})"},
      {"an object id comes back with sorted keys",
       R"({"id":{"z":1,"a":{"y":2,"b":3}},"type":"state"})",
       R"({"id":{"a":{"b":3,"y":2},"z":1},"result":{"documents":[],"error":null},"state":{"documents":[],"error":null}})"},
      {"of two ids the last", R"({"id":1,"type":"state","id":"two"})",
       R"({"id":"two","result":{"documents":[],"error":null},"state":{"documents":[],"error":null}})"},
      {"not JSON", "hello",
       error_reply("invalid type: null, expected internally tagged enum Request")},
      {"JSON that is no object", "[1,2]",
       error_reply("invalid type: sequence, expected internally tagged enum Request")},
      {"unknown variant", R"({"type":"Open"})",
       error_reply("unknown variant `Open`, expected one of " + std::string(kVariants))},
      {"an undecodable request keeps its id", R"({"id":1,"type":"save"})",
       error_reply("missing field `documentId`", "1")},
      {"save of a document that is not open", R"({"id":2,"type":"save","documentId":"v9"})",
       error_reply("document v9 is not open", "2")},
      {"close", R"({"id":3,"type":"close","documentId":"v1"})",
       error_reply("document v1 is not open", "3")},
      {"inspect", R"({"type":"inspect","documentId":"v1"})",
       error_reply("document v1 is not open")},
      {"write", R"({"type":"write","documentId":"v4","edits":[]})",
       error_reply("document v4 is not open")},
      {"history", R"({"type":"history","documentId":"v1","redo":true})",
       error_reply("document v1 is not open")},
      {"view", R"({"type":"view","documentId":"v1"})", error_reply("document v1 is not open")},
      {"deck", R"({"type":"deck","documentId":"v1"})", error_reply("document v1 is not open")},
      {"formulaInput", R"({"type":"formulaInput","documentId":"v1"})",
       error_reply("document v1 is not open")},
      {"calculated", R"({"type":"calculated","documentId":"v1","revision":0,"values":{}})",
       error_reply("document v1 is not open")},
      {"copy checks its path first", R"({"type":"copy","documentId":"v1","path":"a/.."})",
       error_reply("a/.. names no file")},
      {"copy to a missing folder",
       R"({"type":"copy","documentId":"v1","path":"/no-such-folder/a.vdoc"})",
       error_reply("the folder /no-such-folder does not exist: No such file or directory")},
      {"copy with a good path", R"({"type":"copy","documentId":"v1","path":"a.vdoc"})",
       error_reply("document v1 is not open")},
      {"export checks its pdf first",
       R"({"type":"export","documentId":"v1","path":"","pdf":"AA="})",
       error_reply("invalid input length")},
      {"export checks its path next",
       R"({"type":"export","documentId":"v1","path":"","pdf":"AAAA"})",
       error_reply(" names no file")},
      {"export with a good path", R"({"type":"export","documentId":"v1","path":"x.pdf"})",
       error_reply("document v1 is not open")},
      {"open", R"({"type":"open","path":"/no-such-folder/a.vdoc"})",
       error_reply("the folder /no-such-folder does not exist: No such file or directory")},
  };
  Host host;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(control_reply(host, c.frame), c.reply);
  }
}

TEST(InfoJson, KeysInByteOrder) {
  const Info workbook{"v1", "/docs/Budget.vsheet", "ods", "vsheet", 3, true, std::nullopt};
  const Info text{"v2", "/docs/a \"b\".vdoc", "odt", "vdoc", 0, false, "could not save /x: full"};
  EXPECT_EQ(
      to_json(workbook).dump(),
      R"({"dirty":true,"error":null,"format":"vsheet","id":"v1","kind":"ods","path":"/docs/Budget.vsheet","revision":3})");
  EXPECT_EQ(
      state_push_text(State{{workbook, text}, text.error}),
      R"({"state":{"documents":[{"dirty":true,"error":null,"format":"vsheet","id":"v1","kind":"ods","path":"/docs/Budget.vsheet","revision":3},)"
      R"({"dirty":false,"error":"could not save /x: full","format":"vdoc","id":"v2","kind":"odt","path":"/docs/a \"b\".vdoc","revision":0}],)"
      R"("error":"could not save /x: full"},"type":"state"})");
  EXPECT_EQ(state_push_text(State{}), R"({"state":{"documents":[],"error":null},"type":"state"})");
}

// A control client's queue as the announcement sees it.
struct Client {
  Client() {
    auto [s, r] = make_outgoing_queue();
    sender.emplace(std::move(s));
    receiver.emplace(std::move(r));
  }
  std::vector<std::string> received() {
    std::vector<std::string> out;
    Message m;
    while (receiver->take(m) == Receiver::Take::kMessage) out.push_back(m.payload);
    return out;
  }
  std::optional<Sender> sender;
  std::optional<Receiver> receiver;
};

TEST(Announce, PushesOnlyAStateThatDiffersFromTheLastPushed) {
  const std::string push = R"({"state":{"documents":[],"error":null},"type":"state"})";
  Host host;
  Client a, b, gone;
  host.add_control(ClientId{1}, *a.sender);
  host.add_control(ClientId{2}, *gone.sender);
  host.add_control(ClientId{3}, *b.sender);
  gone.receiver->close();

  host.announce();  // the first announcement always pushes, even the empty state
  EXPECT_EQ(a.received(), std::vector<std::string>{push});
  EXPECT_EQ(b.received(), std::vector<std::string>{push});

  host.announce();  // nothing changed
  host.remove_control(ClientId{3});
  host.announce();
  EXPECT_TRUE(a.received().empty());
  EXPECT_TRUE(b.received().empty());
}

TEST(Announce, AClientThatConnectsLaterGetsNoPushUntilAChange) {
  Host host;
  host.announce();  // the first tick records the empty state, pushed to no one
  Client late;
  host.add_control(ClientId{1}, *late.sender);
  EXPECT_EQ(control_reply(host, R"({"type":"state"})")->substr(0, 10), R"({"id":null)");
  host.announce();
  EXPECT_TRUE(late.received().empty());
}

}  // namespace control_test_local
}  // namespace
}  // namespace tessavant::host
