#include "main/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/simulated/permission_service.h"
#include "main/tests/manual_queue.h"
#include "main/tests/recorders.h"

namespace tessavant::computer_use {
namespace {
namespace server_test_local {

using nlohmann::json;
using Reply = quom::Result<json, Failure>;
using testing::RecordingGuide;
using testing::RecordingWorkers;

class ServerTest : public ::testing::Test {
 protected:
  // Decodes `line` and handles it on a request thread, as the transport does, running the main
  // queue meanwhile.
  Reply handle(std::string_view line) {
    auto request = decode_request(line);
    EXPECT_TRUE(request.ok()) << line;
    if (!request.ok()) return quom::err(Failure{"undecodable"});
    std::optional<Reply> reply;
    std::atomic<bool> done = false;
    std::thread thread([&] {
      reply = server_.handle(*request, line);
      done = true;
    });
    main_.run_until([&] { return done.load(); });
    thread.join();
    return *reply;
  }

  testing::ManualQueue main_;
  std::atomic<bool> screen_ = false;
  std::atomic<bool> input_ = false;
  SimulatedPermissionService service_{main_, [this] { return Grants{screen_, input_, input_}; }};
  RecordingGuide guide_{main_};
  RecordingWorkers workers_;
  Server server_{service_, main_, guide_, workers_};
};

TEST_F(ServerTest, RequestsTheirRepliesAndWhatTheyCall) {
  const Permission screen = Permission::kScreen;
  const Permission input = Permission::kInput;
  struct Case {
    std::string_view name;
    bool screen, input;
    std::string line;
    Reply reply;
    std::vector<std::string> worker_calls;
    std::vector<std::string> guide_calls;
  };
  const std::string capture = R"({"id":1,"type":"capture")";
  const Case cases[] = {
      {"access, nothing granted",
       false,
       false,
       R"({"id":1,"type":"access"})",
       json{{"input", false}, {"screen", false}},
       {},
       {}},
      {"access, both granted",
       true,
       true,
       R"({"id":1,"type":"access"})",
       json{{"input", true}, {"screen", true}},
       {},
       {}},
      {"access, input only",
       false,
       true,
       R"({"id":1,"type":"access"})",
       json{{"input", true}, {"screen", false}},
       {},
       {}},
      {"guide", true, true, R"({"id":1,"type":"guide"})", json::object(), {}, {"show(false)"}},
      {"offer, both granted", true, true, R"({"id":1,"type":"offer"})", json::object(), {}, {}},
      {"offer, screen missing",
       false,
       true,
       R"({"id":1,"type":"offer"})",
       json::object(),
       {},
       {"offer()"}},
      {"capture without screen",
       false,
       true,
       capture + "}",
       quom::err(Failure{screen.missing()}),
       {},
       {"offer()"}},
      {"capture without screen, fields complete",
       false,
       true,
       capture + R"(,"display":1,"width":8,"height":6})",
       quom::err(Failure{screen.missing()}),
       {},
       {"offer()"}},
      {"capture without display",
       true,
       false,
       capture + R"(,"width":8,"height":6})",
       quom::err(Failure{"A capture names its display and size."}),
       {},
       {}},
      {"capture with an incomplete region",
       true,
       false,
       capture + R"(,"display":1,"width":8,"height":6,"region":{"x":1,"y":2,"width":3}})",
       quom::err(Failure{"A capture names its display and size."}),
       {},
       {}},
      {"capture with a width of the wrong type",
       true,
       false,
       capture + R"(,"display":1,"width":"8","height":6})",
       quom::err(Failure{"A capture names its display and size."}),
       {},
       {}},
      {"capture",
       true,
       false,
       capture +
           R"(,"display":1,"width":8,"height":6,"region":{"x":1,"y":2,"width":3,"height":4}})",
       json{{"height", 2}, {"jpeg", "AQID"}, {"width", 3}},
       {"screenshot(1, 1,2,3,4, 8x6, [])"},
       {}},
      {"capture with exclude",
       true,
       false,
       capture + R"(,"display":0,"width":80,"height":60,"exclude":[9001,7]})",
       json{{"height", 2}, {"jpeg", "AQID"}, {"width", 3}},
       {"screenshot(0, -, 80x60, [9001,7])"},
       {}},
      {"bogus without input",
       true,
       false,
       R"({"id":1,"type":"bogus"})",
       quom::err(Failure{input.missing()}),
       {},
       {"offer()"}},
      {"bogus",
       false,
       true,
       R"({"id":1,"type":"bogus"})",
       quom::err(Failure{"Unknown request \"bogus\"."}),
       {},
       {}},
      {"paste without text",
       false,
       true,
       R"({"id":1,"type":"paste"})",
       quom::err(Failure{"paste takes text."}),
       {},
       {}},
      {"act without ref",
       false,
       true,
       R"({"id":1,"type":"act","action":"press"})",
       quom::err(Failure{"An element action names its ref and action."}),
       {},
       {}},
      {"act without action",
       false,
       true,
       R"({"id":1,"type":"act","ref":"412/w1"})",
       quom::err(Failure{"An element action names its ref and action."}),
       {},
       {}},
      {"open without target",
       false,
       true,
       R"({"id":1,"type":"open"})",
       quom::err(Failure{"open names a URL, a path or an application."}),
       {},
       {}},
      {"text without png",
       false,
       true,
       R"({"id":1,"type":"text"})",
       quom::err(Failure{"text takes an image, a base64 PNG."}),
       {},
       {}},
      {"tree alone",
       false,
       true,
       R"({"id":1,"type":"tree"})",
       json{{"elements", json::array()}, {"truncated", false}},
       {"tree(-, false, 2000)"},
       {}},
      {"tree of a pid",
       false,
       true,
       R"({"id":1,"type":"tree","app":123,"menus":true,"limit":5})",
       json{{"elements", json::array()}, {"truncated", false}},
       {"tree(pid 123, true, 5)"},
       {}},
      {"tree of a name",
       false,
       true,
       R"({"id":1,"type":"tree","app":"Finder"})",
       json{{"elements", json::array()}, {"truncated", false}},
       {"tree(name Finder, false, 2000)"},
       {}},
      {"act with everything",
       false,
       true,
       R"({"id":1,"type":"act","ref":"412/w1","action":"select","role":"textfield","name":"N",)"
       R"("value":"v","selection":{"text":"ab","prefix":"p","caret":"after"}})",
       json::object(),
       {"act(412/w1, select, textfield, N, v, ab/p/-/after)"},
       {}},
      {"act with nothing optional",
       false,
       true,
       R"({"id":1,"type":"act","ref":"412/w1","action":"press"})",
       json::object(),
       {"act(412/w1, press, -, -, -, -)"},
       {}},
      {"input without steps",
       false,
       true,
       R"({"id":1,"type":"input"})",
       json::object(),
       {"run_input(0 steps)"},
       {}},
      {"input",
       false,
       true,
       R"({"id":1,"type":"input","steps":[{"type":"text","text":"a"},{"type":"scroll","lines":1}]})",
       json::object(),
       {"run_input(2 steps)"},
       {}},
      {"apps",
       false,
       true,
       R"({"id":1,"type":"apps"})",
       json{{"apps", json::array({json{{"name", "Finder"}}})}},
       {"apps()"},
       {}},
      {"text",
       false,
       true,
       R"({"id":1,"type":"text","png":"AQID"})",
       json{{"lines", json::array({json{{"text", "Invoices"}}})}},
       {"text_lines(AQID)"},
       {}},
      {"paste",
       false,
       true,
       R"({"id":1,"type":"paste","text":"hé"})",
       json::object(),
       {"paste(hé)"},
       {}},
      {"open",
       false,
       true,
       R"({"id":1,"type":"open","target":"Safari"})",
       json::object(),
       {"open(Safari)"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen_ = c.screen;
    input_ = c.input;
    workers_.calls.clear();
    guide_.calls.clear();
    EXPECT_EQ(handle(c.line), c.reply);
    EXPECT_EQ(workers_.calls, c.worker_calls);
    EXPECT_EQ(guide_.calls, c.guide_calls);
  }
}

TEST_F(ServerTest, AWorkersFailureIsTheErrorUnchanged) {
  input_ = true;
  screen_ = true;
  workers_.fail_with = Failure{"Could not open Nope: no such application."};
  for (std::string_view line : {
           R"({"id":1,"type":"open","target":"Nope"})",
           R"({"id":1,"type":"apps"})",
           R"({"id":1,"type":"tree"})",
           R"({"id":1,"type":"text","png":""})",
           R"({"id":1,"type":"capture","display":1,"width":8,"height":6})",
       }) {
    SCOPED_TRACE(line);
    EXPECT_EQ(handle(line), quom::err(*workers_.fail_with));
  }
}

TEST_F(ServerTest, PermissionsAreAskedAfreshForEveryRequest) {
  const std::string line = R"({"id":1,"type":"bogus"})";
  EXPECT_EQ(handle(line), quom::err(Failure{Permission(Permission::kInput).missing()}));
  input_ = true;
  EXPECT_EQ(handle(line), quom::err(Failure{"Unknown request \"bogus\"."}));
}

}  // namespace server_test_local
}  // namespace
}  // namespace tessavant::computer_use
