// The file requests through Host::handle, with edits made on the registry directly.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "files/fingerprint.h"
#include "formats/import.h"
#include "host/documents/documents.h"
#include "host/host.h"
#include "host/request.h"
#include "host/tests/error_text.h"
#include "host/tests/scratch_folder.h"

namespace tessavant::host {
namespace {
namespace dispatcher_test_local {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_ / "other"); }

  quom::Result<nlohmann::json, HostError> handle(Request::Kind kind) {
    std::optional<quom::Result<nlohmann::json, HostError>> handled =
        host_.handle(Request{std::move(kind)});
    EXPECT_TRUE(handled.has_value()) << "the host has stopped serving";
    if (!handled) return quom::err(HostError("dropped"));
    return *std::move(handled);
  }
  std::string open(const fs::path& path, std::optional<std::string> create = std::nullopt) {
    auto info = handle(Request::Open{path.string(), std::move(create), std::nullopt});
    EXPECT_EQ(error_text(info), "(ok)");
    return info ? (*info)["id"].get<std::string>() : "";
  }
  void edit(const std::string& id, std::string_view text) {
    auto documents = host_.documents();
    Open& open = **documents->find(id);
    ASSERT_TRUE(
        open.document.body().handler().insert(0, text, quom::richtext::PosType::kUnicode).ok());
    formats::commit(open.document);
  }
  std::vector<std::string> ids() { return host_.documents()->ids(); }

  testing::ScratchFolder scratch_;
  const fs::path dir_ = scratch_.path();
  Host host_;
};

TEST_F(DispatcherTest, CloseSavesFirstAndEndsTheEditors) {
  const std::string id = open(dir_ / "a.vdoc", "vdoc");
  auto [first, first_receiver] = make_outgoing_queue();
  auto [second, second_receiver] = make_outgoing_queue();
  ASSERT_TRUE(host_.documents()->join(id, ClientId{1}, first).ok());
  ASSERT_TRUE(host_.documents()->join(id, ClientId{2}, second).ok());
  edit(id, "Closing words");

  // Rewritten by another program: the save is refused and the document stays with its editors.
  const std::string saved = read_file(dir_ / "a.vdoc");
  write_file(dir_ / "a.vdoc", saved + "\n");
  EXPECT_THAT(error_text(handle(Request::Close{id})),
              ::testing::HasSubstr("changed outside Tessavant"));
  EXPECT_THAT(ids(), ::testing::ElementsAre(id));
  EXPECT_EQ((**host_.documents()->find(id)).editors.size(), 2u);

  write_file(dir_ / "a.vdoc", saved);  // put back: the fingerprint matches again
  auto closed = handle(Request::Close{id});
  ASSERT_EQ(error_text(closed), "(ok)");
  EXPECT_EQ(*closed, nullptr);
  EXPECT_THAT(ids(), ::testing::IsEmpty());
  EXPECT_THAT(read_file(dir_ / "a.vdoc"), ::testing::HasSubstr("Closing words"));
  for (Receiver* receiver : {&first_receiver, &second_receiver}) {
    Message m;
    ASSERT_EQ(receiver->take(m), Receiver::Take::kMessage);  // the snapshot
    ASSERT_EQ(receiver->take(m), Receiver::Take::kMessage);
    EXPECT_EQ(m, Message::close(1000, "closed"));
  }
  EXPECT_EQ(error_text(handle(Request::Close{id})), "document v1 is not open");
}

TEST_F(DispatcherTest, CopyMovesTheDocumentAndKeepsTheOldFile) {
  write_file(dir_ / "x.csv", "a,b\n1,2\n");
  const std::string id = open(dir_ / "x.csv");
  const std::string original = read_file(dir_ / "x.vsheet");
  auto original_of = [&] { return (**host_.documents()->find(id)).document.original(); };
  EXPECT_EQ(original_of(), "x.csv");

  // Within its folder the original name stays.
  auto beside = handle(Request::Copy{id, (dir_ / "y.vsheet").string()});
  ASSERT_EQ(error_text(beside), "(ok)");
  EXPECT_EQ((*beside)["path"], (dir_ / "y.vsheet").string());
  EXPECT_EQ(original_of(), "x.csv");
  EXPECT_EQ(read_file(dir_ / "x.vsheet"), original);

  // A failed copy to another folder puts the name back and leaves the document where it was.
  write_file(dir_ / "other" / "taken.vsheet", "");
  EXPECT_THAT(error_text(handle(Request::Copy{id, (dir_ / "other" / "taken.vsheet").string()})),
              ::testing::HasSubstr("already exists"));
  EXPECT_EQ(original_of(), "x.csv");
  EXPECT_EQ((**host_.documents()->find(id)).path, dir_ / "y.vsheet");

  // Into another folder the name goes; later saves write the copy, not the old files.
  ASSERT_EQ(error_text(handle(Request::Copy{id, (dir_ / "other" / "z.vsheet").string()})), "(ok)");
  EXPECT_EQ(original_of(), std::nullopt);
  const std::string y_bytes = read_file(dir_ / "y.vsheet");
  {
    auto documents = host_.documents();
    Open& open = **documents->find(id);
    office::sheet::Cell cell;
    cell.source = "edited";
    ASSERT_TRUE(
        office::sheet::set(office::sheet::read(open.document.doc()).at(0).map, 5, 5, cell).ok());
    formats::commit(open.document);
  }
  ASSERT_EQ(error_text(handle(Request::Save{id})), "(ok)");
  EXPECT_THAT(read_file(dir_ / "other" / "z.vsheet"), ::testing::HasSubstr("edited"));
  EXPECT_EQ(read_file(dir_ / "y.vsheet"), y_bytes);
  EXPECT_EQ(read_file(dir_ / "x.vsheet"), original);

  EXPECT_EQ(error_text(handle(Request::Copy{id, (dir_ / "copy.VSHEET").string()})),
            "a copy needs the .vsheet extension");
  EXPECT_EQ(error_text(handle(Request::Copy{id, (dir_ / ".vsheet").string()})),
            "a copy needs the .vsheet extension");
}

// Opening an Office file again opens its earlier import as the search for it read the file: the
// document of that file, fingerprinted, and refused when it is of another kind.
TEST_F(DispatcherTest, ReopeningAnOfficeFileOpensItsEarlierImport) {
  write_file(dir_ / "x.csv", "a,b\n1,2\n");
  const std::string first = open(dir_ / "x.csv");
  ASSERT_EQ(error_text(handle(Request::Close{first})), "(ok)");
  const std::string native = read_file(dir_ / "x.vsheet");
  auto digest = files::hash(files::UniqueFd(::open((dir_ / "x.vsheet").c_str(), O_RDONLY)));
  ASSERT_TRUE(digest.ok());

  const std::string id = open(dir_ / "x.csv");
  const auto edit_cell = [&](std::string_view text) {
    auto documents = host_.documents();
    Open& open = **documents->find(id);
    office::sheet::Cell cell;
    cell.source = std::string(text);
    ASSERT_TRUE(
        office::sheet::set(office::sheet::read(open.document.doc()).at(0).map, 5, 5, cell).ok());
    formats::commit(open.document);
  };
  {
    auto documents = host_.documents();
    const Open& open = **documents->find(id);
    EXPECT_EQ(open.path, dir_ / "x.vsheet");
    EXPECT_EQ(open.office_path, dir_ / "x.csv");
    EXPECT_EQ(*open.document.save(), native);
    ASSERT_TRUE(open.fingerprint.has_value());
    EXPECT_EQ(open.fingerprint->digest->wait(), *digest);
  }
  // A save after an edit writes over the file it was read from...
  edit_cell("first edit");
  ASSERT_EQ(error_text(handle(Request::Save{id})), "(ok)");
  EXPECT_THAT(read_file(dir_ / "x.vsheet"), ::testing::HasSubstr("first edit"));
  EXPECT_FALSE(fs::exists(dir_ / "x (2).vsheet"));
  // ...and refuses one written meanwhile by someone else.
  write_file(dir_ / "x.vsheet", native + " ");
  edit_cell("second edit");
  EXPECT_THAT(error_text(handle(Request::Save{id})),
              ::testing::HasSubstr("changed outside Tessavant"));

  // An earlier import that holds another kind of document is refused, as its own open is.
  office::Document text = office::Document::new_(office::Kind::Doc);
  ASSERT_TRUE(text.set_original("y.csv").ok());
  write_file(dir_ / "y.vsheet", *text.save());
  write_file(dir_ / "y.csv", "a\n");
  const std::string refusal =
      (dir_ / "y.vsheet").string() + " holds a different kind of document than its extension says";
  EXPECT_EQ(error_text(handle(Request::Open{(dir_ / "y.csv").string(), {}, {}})), refusal);
  EXPECT_EQ(error_text(handle(Request::Open{(dir_ / "y.vsheet").string(), {}, {}})), refusal);
}

TEST_F(DispatcherTest, ContentRequestsNameADocumentThatIsNotOpen) {
  open(dir_ / "a.vdoc", "vdoc");
  EXPECT_EQ(error_text(handle(Request::Deck{"v2"})), "document v2 is not open");
  EXPECT_EQ(error_text(handle(Request::FormulaInput{"v2"})), "document v2 is not open");
}

// An editor whose connection has ended is skipped; the values still reach the next one.
TEST_F(DispatcherTest, CalculatedValuesSkipAnEndedEditor) {
  const std::string id = open(dir_ / "a.vsheet", "vsheet");
  auto [gone, gone_receiver] = make_outgoing_queue();
  auto [kept, kept_receiver] = make_outgoing_queue();
  ASSERT_TRUE(host_.documents()->join(id, ClientId{1}, gone).ok());
  ASSERT_TRUE(host_.documents()->join(id, ClientId{2}, kept).ok());
  { Receiver ended = std::move(gone_receiver); }
  CalculatedValues values;
  values["s"]["A1"] = sheet::Value{2, std::nullopt};
  auto accepted = handle(Request::Calculated{id, 0, values});
  ASSERT_EQ(error_text(accepted), "(ok)");
  EXPECT_EQ(*accepted, true);
  Message m;
  ASSERT_EQ(kept_receiver.take(m), Receiver::Take::kMessage);  // the snapshot
  ASSERT_EQ(kept_receiver.take(m), Receiver::Take::kMessage);
  EXPECT_EQ(m, Message::text(R"({"calculated":{"s":{"A1":{"error":null,"value":2}}}})"));
  EXPECT_EQ((**host_.documents()->find(id)).calculated.values, values);
}

// A file that is not a regular file is refused before anything reads it.
TEST_F(DispatcherTest, PipesAreNotRead) {
  ASSERT_EQ(::mkfifo((dir_ / "p.csv").c_str(), 0600), 0);
  EXPECT_EQ(error_text(handle(Request::Open{(dir_ / "p.csv").string(), {}, {}})),
            (dir_ / "p.csv").string() + " is not a regular file");
  ASSERT_EQ(::mkfifo((dir_ / "p.vdoc").c_str(), 0600), 0);
  EXPECT_EQ(error_text(handle(Request::Open{(dir_ / "p.vdoc").string(), {}, {}})),
            (dir_ / "p.vdoc").string() + " is not a regular file");
  EXPECT_THAT(ids(), ::testing::IsEmpty());
}

// The temporary file a killed save left beside a document is no document: opening it, creating
// or importing at its name, or copying onto it is refused, and the file stays as it was.
TEST_F(DispatcherTest, TheTemporaryFileOfAnUnfinishedSaveIsRefused) {
  const std::string id = open(dir_ / "a.vdoc", "vdoc");
  const std::string digits = "0123456789abcdef0123456789abcdef";
  const fs::path left = dir_ / (".tessavant-" + digits + ".vdoc");
  write_file(left, read_file(dir_ / "a.vdoc"));
  const fs::path office = dir_ / (".tessavant-" + digits + ".csv");
  write_file(office, "a,b\n");
  const auto refusal = [](const fs::path& path) {
    return path.string() +
           " is the temporary file of a save that did not finish, not a document. Open the "
           "document beside it; this file may be removed.";
  };
  struct Case {
    std::string_view name;
    Request::Kind request;
    fs::path named;
  };
  const Case kCases[] = {
      {"open", Request::Open{left.string(), {}, {}}, left},
      {"create",
       Request::Open{(dir_ / (".tessavant-" + digits + ".vsheet")).string(), "vsheet", {}},
       dir_ / (".tessavant-" + digits + ".vsheet")},
      {"import", Request::Open{office.string(), {}, {}}, office},
      {"copy", Request::Copy{id, left.string()}, left},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(handle(c.request)), refusal(c.named));
  }
  EXPECT_EQ(ids(), std::vector<std::string>{id});
  EXPECT_EQ(read_file(left), read_file(dir_ / "a.vdoc"));
  EXPECT_FALSE(fs::exists(dir_ / (".tessavant-" + digits + ".vsheet")));
}

}  // namespace dispatcher_test_local
}  // namespace
}  // namespace tessavant::host
