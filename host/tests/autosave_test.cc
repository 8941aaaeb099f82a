// The autosave tick on a clock the test sets, the final save and the stop it begins, and one
// tick schedule in real time.
#include "host/autosave.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "formats/import.h"
#include "host/control.h"
#include "host/documents/documents.h"
#include "host/editor.h"
#include "host/host.h"
#include "host/request.h"
#include "host/server.h"
#include "host/stderr_writer.h"
#include "host/tests/error_text.h"
#include "host/tests/scratch_folder.h"

namespace tessavant::host {
namespace {
namespace autosave_test_local {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;
using testing::read_file;
using testing::write_file;

constexpr std::string_view kOutside =
    " changed outside Tessavant, so it was not overwritten. Your edits stay open here; save a "
    "copy to keep them.";

// Which file is at a path: the safe commit swaps a new one in, so a write changes it.
struct FileIdentity {
  ino_t inode = 0;
  int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return {status.st_ino, status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec};
}

// A control client's queue: the state pushes it has received since the last look.
struct Pushes {
  Pushes() : queue(make_outgoing_queue()) {}
  std::vector<std::string> taken() {
    std::vector<std::string> out;
    Message m;
    while (queue.second.take(m) == Receiver::Take::kMessage) out.push_back(m.payload);
    return out;
  }
  std::pair<Sender, Receiver> queue;
};

class AutosaveTest : public ::testing::Test {
 protected:
  // A new text document with its file, opened through the host.
  std::string create(std::string_view name) {
    auto handled = host_.handle(Request{Request::Open{(dir_ / name).string(), "vdoc", {}}});
    EXPECT_TRUE(handled && handled->ok()) << (handled ? error_text(*handled) : "dropped");
    return handled && handled->ok() ? (**handled)["id"].get<std::string>() : "";
  }
  // An edit made as the request and editor paths make them, with its change times.
  void edit(const std::string& id, std::optional<Changes> changes) {
    auto documents = host_.documents();
    Open& open = **documents->find(id);
    ASSERT_TRUE(
        open.document.body().handler().insert(0, "Words ", quom::richtext::PosType::kUnicode).ok());
    formats::commit(open.document);
    open.changes = changes;
  }
  Info info(const std::string& id) { return (*host_.documents()->find(id))->info(); }
  bool has_changes(const std::string& id) {
    return (*host_.documents()->find(id))->changes.has_value();
  }
  void tick(Instant at) {
    autosave_tick(host_, [at] { return at; });
  }

  testing::ScratchFolder scratch_;
  const fs::path dir_ = scratch_.path();
  Host host_;
  const Instant now_ = std::chrono::steady_clock::now();
};

TEST_F(AutosaveTest, SavesADocumentOnceItsChangesAreOldEnoughInWholeSeconds) {
  struct Case {
    std::string_view name;
    std::chrono::milliseconds first_age;  // negative: later than the tick's now
    std::chrono::milliseconds last_age;
    bool saved;
  };
  const Case kCases[] = {
      {"a single change just short of 2 s", 1999ms, 1999ms, false},
      {"a single change 2 s old", 2000ms, 2000ms, true},
      {"a single change long ago", 3600'000ms, 3600'000ms, true},
      {"changes going on, the first just short of 15 s", 14'999ms, 1000ms, false},
      {"changes going on, the first 15 s old", 15'000ms, 1000ms, true},
      {"changes going on, the last later than now", 15'000ms, -1ms, true},
      {"every change later than now", -1000ms, -1000ms, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string id = create(std::string(c.name) + ".vdoc");
    const fs::path path = dir_ / (std::string(c.name) + ".vdoc");
    const std::string before = read_file(path);
    edit(id, Changes{now_ - c.first_age, now_ - c.last_age});
    tick(now_);
    EXPECT_EQ(read_file(path) != before, c.saved);
    EXPECT_EQ(info(id).dirty, !c.saved);
    EXPECT_EQ(has_changes(id), !c.saved);  // saved: clean until the next change
  }
}

TEST_F(AutosaveTest, WritesNoDocumentWithoutChangesNorOneAtItsSavedVersion) {
  // Changed, but with no change times: not due, however long ago it was saved.
  const std::string unmarked = create("unmarked.vdoc");
  edit(unmarked, std::nullopt);
  // Due, but its version is the saved one.
  const std::string unchanged = create("unchanged.vdoc");
  {
    auto documents = host_.documents();
    (*documents->find(unchanged))->changes = Changes{now_ - 1h, now_ - 1h};
  }
  const FileIdentity unmarked_file = identity(dir_ / "unmarked.vdoc");
  const FileIdentity unchanged_file = identity(dir_ / "unchanged.vdoc");
  tick(now_ + 24h);
  EXPECT_EQ(identity(dir_ / "unmarked.vdoc"), unmarked_file);
  EXPECT_EQ(identity(dir_ / "unchanged.vdoc"), unchanged_file);
  EXPECT_TRUE(info(unmarked).dirty);
}

TEST_F(AutosaveTest, KeepsAFailureRetriesItSilentlyAndPushesOnlyWhatChanged) {
  const std::string refused = create("refused.vdoc");
  const std::string fine = create("fine.vdoc");
  Pushes control;
  host_.add_control(ClientId{1}, control.queue.first);
  tick(now_);  // the first tick pushes the state as it is
  ASSERT_EQ(control.taken().size(), 1u);

  edit(refused, Changes{now_, now_});
  edit(fine, Changes{now_, now_});
  write_file(dir_ / "refused.vdoc", "another program's words\n");
  const std::string expected_error = (dir_ / "refused.vdoc").string() + std::string(kOutside);

  ::testing::internal::CaptureStderr();
  tick(now_ + 2s);
  // The failure of one document keeps no other from being saved.
  EXPECT_FALSE(info(fine).dirty);
  EXPECT_EQ(info(refused).error, expected_error);
  EXPECT_TRUE(info(refused).dirty);
  EXPECT_TRUE(has_changes(refused));  // due again at the next tick
  const std::vector<std::string> pushes = control.taken();
  ASSERT_EQ(pushes.size(), 1u);
  const nlohmann::json state = nlohmann::json::parse(pushes[0])["state"];
  EXPECT_EQ(state["error"], expected_error);
  EXPECT_EQ(state["documents"][0]["error"], expected_error);
  EXPECT_EQ(state["documents"][1]["dirty"], false);

  // Retried at the next tick: the same failure again, and so no push.
  write_file(dir_ / "refused.vdoc", "another program's second words\n");
  tick(now_ + 2500ms);
  EXPECT_EQ(read_file(dir_ / "refused.vdoc"), "another program's second words\n");
  EXPECT_EQ(info(refused).error, expected_error);
  EXPECT_TRUE(control.taken().empty());
  standard_error().drain(5s);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(AutosaveTest, FinalSaveSavesChangedDocumentsReportsFailuresAndSaysSo) {
  const std::string changed = create("changed.vdoc");
  const std::string refused = create("refused.vdoc");
  const std::string untouched = create("untouched.vdoc");
  edit(changed, std::nullopt);  // saved at the stop even without change times
  edit(refused, Changes{now_, now_});
  write_file(dir_ / "refused.vdoc", "another program's words\n");
  const FileIdentity untouched_file = identity(dir_ / "untouched.vdoc");

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(final_save(host_), FinalSave::kSomeFailed);
  standard_error().drain(5s);
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "tessavant office host: " + (dir_ / "refused.vdoc").string() + std::string(kOutside) + "\n");
  EXPECT_FALSE(info(changed).dirty);
  EXPECT_EQ(identity(dir_ / "untouched.vdoc"), untouched_file);
  EXPECT_EQ(read_file(dir_ / "refused.vdoc"), "another program's words\n");
}

TEST_F(AutosaveTest, FinalSaveWithEverySaveDoneSucceeds) {
  EXPECT_EQ(final_save(host_), FinalSave::kAllSaved);  // nothing open

  Host other;
  auto handled = other.handle(Request{Request::Open{(dir_ / "a.vdoc").string(), "vdoc", {}}});
  ASSERT_TRUE(handled && handled->ok());
  {
    auto documents = other.documents();
    Open& open = **documents->find("v1");
    ASSERT_TRUE(
        open.document.body().handler().insert(0, "Last", quom::richtext::PosType::kUnicode).ok());
    formats::commit(open.document);
  }
  EXPECT_EQ(final_save(other), FinalSave::kAllSaved);
  EXPECT_THAT(read_file(dir_ / "a.vdoc"), ::testing::HasSubstr("Last"));
}

// An editor's update: the whole history of another new text document.
std::string update_from_elsewhere() {
  office::Document other = office::Document::new_(office::Kind::Doc);
  EXPECT_TRUE(
      other.body().handler().insert(0, "elsewhere", quom::richtext::PosType::kUnicode).ok());
  formats::commit(other);
  auto blob = other.doc().export_(office::ExportMode::Updates{office::VersionVector()});
  EXPECT_TRUE(blob.ok());
  return blob.ok() ? std::string(blob->begin(), blob->end()) : "";
}

TEST_F(AutosaveTest, OnceTheFinalSaveHasBegunNothingChangesADocument) {
  const std::string id = create("a.vdoc");
  const std::string served = create("served.vdoc");
  const std::string update = update_from_elsewhere();
  editor_update(host_, ClientId{1}, served, update);  // taken in while the host serves
  EXPECT_EQ(info(served).revision, 1u);
  ASSERT_EQ(final_save(host_), FinalSave::kAllSaved);

  // An editor's update is dropped, and a sync probe after it goes unanswered: the answer would
  // say that the update is in.
  ::testing::internal::CaptureStderr();
  editor_update(host_, ClientId{1}, id, update);
  EXPECT_EQ(info(id).revision, 0u);
  EXPECT_FALSE(info(id).dirty);
  EXPECT_EQ(editor_text(host_, id, R"({"sync":1})"), std::nullopt);
  standard_error().drain(5s);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // A request is dropped unanswered, whether it would change a document or only read the state.
  EXPECT_FALSE(host_.handle(Request{Request::Close{id}}).has_value());
  EXPECT_FALSE(host_.handle(Request{Request::State{}}).has_value());
  EXPECT_EQ(control_reply(host_, R"({"id":1,"type":"close","documentId":"v1"})"), std::nullopt);
  EXPECT_EQ(host_.documents()->ids(), (std::vector<std::string>{id, served}));
  EXPECT_FALSE(host_.serving_documents().has_value());

  // A tick saves nothing more: what changes now would not be in the file anyway.
  const FileIdentity file = identity(dir_ / "a.vdoc");
  edit(id, Changes{now_, now_});
  tick(now_ + 1h);
  EXPECT_EQ(identity(dir_ / "a.vdoc"), file);
  EXPECT_TRUE(info(id).dirty);
}

// When a save is due at a given instant is save_due's (tested above with a clock of the test's
// own); here the real ticker runs on the real clock, which a loaded machine may run late, so only
// what every schedule allows is checked: never before the quiet time, and long before the
// longest delay.
TEST_F(AutosaveTest, TheTickerSavesASingleChangeOnceItsQuietTimeHasPassed) {
  auto server = Server::bind();
  ASSERT_TRUE(server.ok());
  auto shared = std::make_shared<Host>();
  (*server)->start(shared, std::string(64, 'a'));
  auto handled = shared->handle(Request{Request::Open{(dir_ / "a.vdoc").string(), "vdoc", {}}});
  ASSERT_TRUE(handled && handled->ok());
  // Off the ticker's schedule, so that the wait depends on where the change falls between ticks.
  std::this_thread::sleep_for(170ms);
  const FileIdentity before = identity(dir_ / "a.vdoc");
  Instant changed;
  {
    auto documents = shared->documents();
    Open& open = **documents->find("v1");
    ASSERT_TRUE(
        open.document.body().handler().insert(0, "Now", quom::richtext::PosType::kUnicode).ok());
    formats::commit(open.document);
    changed = std::chrono::steady_clock::now();
    open.changes = Changes{changed, changed};
  }
  // The save has begun once its temporary file is beside the file (or the file is another): the
  // start, so that a disk busy with other work does not count.
  const auto entries = [&] {
    return std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
  };
  const auto alone = entries();
  while (identity(dir_ / "a.vdoc") == before && entries() == alone &&
         std::chrono::steady_clock::now() - changed < 10s) {
    std::this_thread::sleep_for(2ms);
  }
  const auto waited = std::chrono::steady_clock::now() - changed;
  EXPECT_GE(waited, 2000ms);
  // On time, the tick comes at most 500 ms after the change turned 2 s old.
  EXPECT_LT(waited, 10s);
}

}  // namespace autosave_test_local
}  // namespace
}  // namespace tessavant::host
