#include "main/transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "main/main_loop.h"
#include "main/tests/connection.h"
#include "main/tests/manual_queue.h"

namespace tessavant::computer_use {
namespace {
namespace transport_test_local {

using nlohmann::json;
using testing::Connection;

using Answer = quom::Result<json, Failure>;

// A transport over a fresh connection whose handler the test scripts, ending the main loop when
// it is done.
class TransportTest : public ::testing::Test {
 protected:
  void serve(Transport::Handler handler) {
    transport_.serve(std::move(handler), [this] {
      replies_written_at_end_ = peer_.readable();
      loop_.terminate();
    });
  }

  // Ends the input and runs the main loop until the transport's end action.
  void finish() {
    peer_.end_input();
    loop_.run();
  }

  MainLoop loop_;
  Connection peer_;
  Transport transport_{peer_.descriptors(), loop_};
  bool replies_written_at_end_ = false;
};

TEST_F(TransportTest, RepliesInTheOrderRequestsFinish) {
  std::promise<void> second_answered;
  std::shared_future<void> release = second_answered.get_future().share();
  serve([release](const Request& request, std::string_view) -> Answer {
    if (request.id == 1) release.wait();
    return json{{"n", request.id * 10}};
  });
  peer_.send(R"({"id":1,"type":"slow"})"
             "\n"
             R"({"id":2,"type":"fast"})"
             "\n");
  EXPECT_EQ(peer_.reply(), json::parse(R"({"id":2,"ok":true,"n":20})"));
  second_answered.set_value();
  EXPECT_EQ(peer_.reply(), json::parse(R"({"id":1,"ok":true,"n":10})"));
  finish();
}

TEST_F(TransportTest, EndsOnlyAfterTheLastReply) {
  serve([](const Request&, std::string_view) -> Answer {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return json::object();
  });
  peer_.send(R"({"id":5,"type":"x"})"
             "\n");
  finish();
  EXPECT_TRUE(replies_written_at_end_);
  EXPECT_EQ(peer_.reply(), json::parse(R"({"id":5,"ok":true})"));
}

TEST_F(TransportTest, LinesAndTheirReplies) {
  struct Case {
    std::string_view name;
    std::string line;
    std::optional<json> reply;  // none: no reply line
    std::string error_output;
  };
  const Case cases[] = {
      {"no id", "{}", std::nullopt, "Could not read a request: \"id\" is missing.\n"},
      {"not JSON", "hello", std::nullopt, "Could not read a request: the line is not JSON.\n"},
      {"empty line", "", std::nullopt, "Could not read a request: the line is not JSON.\n"},
      {"no type", R"({"id":7})",
       json::parse(R"({"id":7,"ok":false,"error":"Unreadable request: \"type\" is missing."})"),
       ""},
      {"failure in a step", R"({"id":3,"type":"input","steps":[{"type":"drag"}]})",
       json::parse(R"({"id":3,"ok":false,"error":"Unknown input step \"drag\"."})"), ""},
      {"empty result", R"({"id":4,"type":"empty"})", json::parse(R"({"id":4,"ok":true})"), ""},
      {"unknown keys", R"({"id":6,"type":"echo","colour":"red"})",
       json::parse(
           R"({"id":6,"ok":true,"type":"echo","line":"{\"id\":6,\"type\":\"echo\",\"colour\":\"red\"}"})"),
       ""},
      {"ill-formed UTF-8", "{\"id\":8,\"type\":\"echo\",\"x\":\"x\xFF\"}",
       json::parse("{\"id\":8,\"ok\":true,\"type\":\"echo\",\"line\":"
                   "\"{\\\"id\\\":8,\\\"type\\\":\\\"echo\\\",\\\"x\\\":\\\"x\xEF\xBF\xBD\\\"}\"}"),
       ""},
      {"ill-formed type", "{\"id\":9,\"type\":\"x\xFF\"}",
       json::parse("{\"id\":9,\"ok\":true,\"type\":\"x\xEF\xBF\xBD\"}"), ""},
      {"failure", R"({"id":10,"type":"no"})", json::parse(R"({"id":10,"ok":false,"error":"No."})"),
       ""},
      {"result keys dropped on failure", R"({"id":11,"type":"half"})",
       json::parse(R"({"id":11,"ok":false,"error":"Half."})"), ""},
      {"exception", R"({"id":12,"type":"throw"})",
       json::parse(R"({"id":12,"ok":false,"error":"boom"})"), ""},
      {"result keys overwritten", R"({"id":13,"type":"claims"})",
       json::parse(R"({"id":13,"ok":true,"other":1})"), ""},
      {"non-finite number", R"({"id":14,"type":"nan"})", std::nullopt, ""},
  };
  auto handler = [](const Request& request, std::string_view line) -> Answer {
    if (request.type == "echo") return json{{"type", request.type}, {"line", line}};
    if (request.type == "x\xEF\xBF\xBD") return json{{"type", request.type}};
    if (request.type == "no") return quom::err(Failure{"No."});
    if (request.type == "half") return quom::err(Failure{"Half."});
    if (request.type == "throw") throw std::runtime_error("boom");
    if (request.type == "claims") return json{{"id", 99}, {"ok", false}, {"other", 1}};
    if (request.type == "nan") return json{{"x", std::nan("")}};
    return json::object();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MainLoop loop;
    Connection peer;
    Transport transport(peer.descriptors(), loop);
    transport.serve(handler, [&] { loop.terminate(); });
    peer.send(c.line + "\n");
    peer.end_input();
    loop.run();
    if (c.reply) {
      EXPECT_EQ(peer.reply(), *c.reply);
    }
    EXPECT_EQ(peer.rest_of_output(), "");
    EXPECT_EQ(peer.error_output(), c.error_output);
  }
}

TEST_F(TransportTest, LastLineWithoutLineFeedIsAnswered) {
  serve([](const Request&, std::string_view) -> Answer { return json::object(); });
  peer_.send(R"({"id":1,"type":"a"})"
             "\n"
             R"({"id":2,"type":"b"})");
  peer_.end_input();
  std::set<int64_t> ids;
  for (int i = 0; i < 2; ++i) ids.insert(peer_.reply().at("id").get<int64_t>());
  EXPECT_EQ(ids, (std::set<int64_t>{1, 2}));
  loop_.run();
}

TEST_F(TransportTest, ConcurrentLongRepliesStayWhole) {
  constexpr int kRequests = 50;
  serve([](const Request& request, std::string_view) -> Answer {
    return json{{"data", std::string(200'000, static_cast<char>('a' + request.id % 26))}};
  });
  std::string lines;
  for (int id = 0; id < kRequests; ++id) {
    lines += json{{"id", id}, {"type", "big"}}.dump() + "\n";
  }
  peer_.send(lines);
  std::set<int64_t> ids;
  for (int i = 0; i < kRequests; ++i) {
    const json reply = peer_.reply();  // fails unless the line is one whole JSON object
    const int64_t id = reply.at("id").get<int64_t>();
    ids.insert(id);
    EXPECT_EQ(reply.at("data"), std::string(200'000, static_cast<char>('a' + id % 26)));
  }
  EXPECT_EQ(ids.size(), size_t{kRequests});
  finish();
}

TEST_F(TransportTest, AFailedWriteEndsOnlyThatReply) {
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  serve([](const Request&, std::string_view) -> Answer { return json::object(); });
  peer_.close_output_reader();
  peer_.send(R"({"id":1,"type":"a"})"
             "\n");
  finish();  // the end action still runs
  sigaction(SIGPIPE, &old, nullptr);
}

TEST(TransportWhenIdle, RunsOnceNoRequestRuns) {
  testing::ManualQueue main;
  Connection peer;
  Transport transport(peer.descriptors(), main);
  std::atomic<bool> started = false;
  std::promise<void> released;
  std::shared_future<void> release = released.get_future().share();
  bool ended = false;
  transport.serve(
      [&started, release](const Request&, std::string_view) -> Answer {
        started = true;
        release.wait();
        return json::object();
      },
      [&] { ended = true; });

  int idle = 0;
  transport.when_idle([&] { ++idle; });  // nothing runs: posted at once
  main.advance(0);
  EXPECT_EQ(idle, 1);

  // While a request runs and the input is still open, the action waits for its reply.
  peer.send(R"({"id":1,"type":"a"})"
            "\n");
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  transport.when_idle([&] { ++idle; });
  main.advance(0);
  EXPECT_EQ(idle, 1);
  released.set_value();
  main.run_until([&] { return idle == 2; });
  EXPECT_EQ(peer.reply(), json::parse(R"({"id":1,"ok":true})"));

  peer.end_input();
  main.run_until([&] { return ended; });
}

}  // namespace transport_test_local
}  // namespace
}  // namespace tessavant::computer_use
