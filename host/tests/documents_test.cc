#include "host/documents/documents.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "files/commit.h"
#include "formats/import.h"
#include "host/documents/info_json.h"
#include "host/tests/error_text.h"
#include "host/tests/scratch_folder.h"

namespace tessavant::host {
namespace {
namespace documents_test_local {

namespace fs = std::filesystem;
using office::Document;
using office::Kind;
using testing::read_file;
using testing::write_file;

// A text document with `text` before its first paragraph's end, committed.
Document text_document(std::string_view text) {
  Document document = Document::new_(Kind::Doc);
  EXPECT_TRUE(document.body().handler().insert(0, text, quom::richtext::PosType::kUnicode).ok());
  formats::commit(document);
  return document;
}

void edit(Open& open, std::string_view text) {
  ASSERT_TRUE(
      open.document.body().handler().insert(0, text, quom::richtext::PosType::kUnicode).ok());
  formats::commit(open.document);
}

// Every message queued so far.
std::vector<Message> drain(Receiver& receiver) {
  std::vector<Message> messages;
  Message m;
  while (receiver.take(m) == Receiver::Take::kMessage) messages.push_back(std::move(m));
  return messages;
}

class DocumentsTest : public ::testing::Test {
 protected:
  // Opens a new document as the open request does: built, saved at once, then listed.
  Open& open_new(const fs::path& path, Document document) {
    Open open = documents_.make(path, std::move(document), std::nullopt);
    EXPECT_EQ(error_text(open.save()), "(ok)");
    return documents_.add(std::move(open));
  }
  Open& open_new(std::string_view name, Kind kind) {
    return open_new(dir_ / name, Document::new_(kind));
  }

  testing::ScratchFolder scratch_;
  const fs::path dir_ = scratch_.path();
  Documents documents_;
};

TEST_F(DocumentsTest, IdsComeFromACounterThatIsNeverLowered) {
  open_new("a.vdoc", Kind::Doc);
  open_new("b.vdoc", Kind::Doc);
  open_new("c.vdoc", Kind::Doc);
  EXPECT_TRUE(documents_.remove("v1"));
  EXPECT_EQ(open_new("d.vdoc", Kind::Doc).id, "v4");
  // An Open built and then dropped, as after a failed first save, uses its id up.
  { Open dropped = documents_.make(dir_ / "e.vdoc", Document::new_(Kind::Doc), std::nullopt); }
  EXPECT_EQ(open_new("f.vdoc", Kind::Doc).id, "v6");
  EXPECT_THAT(documents_.ids(), ::testing::ElementsAre("v2", "v3", "v4", "v6"));
  EXPECT_EQ(error_text(documents_.find("v1")), "document v1 is not open");
  EXPECT_EQ(error_text(documents_.save("v9")), "document v9 is not open");
}

TEST_F(DocumentsTest, InfoOfEachKind) {
  const Open& book = open_new("book.vsheet", Kind::Sheet);
  EXPECT_EQ(to_json(book.info()).dump(),
            R"({"dirty":false,"error":null,"format":"vsheet","id":"v1","kind":"ods","path":")" +
                (dir_ / "book.vsheet").string() + R"(","revision":0})");
  const Open& text = open_new("text.vdoc", Kind::Doc);
  EXPECT_EQ(text.info().kind, "odt");
  EXPECT_EQ(text.info().format, "vdoc");
  const Open& deck = open_new("deck.vslides", Kind::Slides);
  EXPECT_EQ(deck.info().kind, "odp");
  EXPECT_EQ(deck.info().format, "vslides");
}

TEST_F(DocumentsTest, SaveErrorStaysInInfoAndStateUntilASaveSucceeds) {
  open_new("first.vdoc", Kind::Doc);
  Open& second = open_new("second.vdoc", Kind::Doc);
  edit(second, "changed");
  EXPECT_TRUE(second.info().dirty);
  // Another program rewrites the file: the save is refused with the check's own message.
  write_file(second.path, "someone else's bytes\n");
  const std::string refusal = documents::display(second.path) +
                              " changed outside Tessavant, so it was not overwritten. Your edits "
                              "stay open here; save a copy to keep them.";
  EXPECT_EQ(error_text(documents_.save("v2")), refusal);
  const State failed = documents_.state();
  EXPECT_EQ(failed.error, refusal);
  EXPECT_EQ(failed.documents[0].error, std::nullopt);
  EXPECT_EQ(failed.documents[1].error, refusal);
  EXPECT_TRUE(failed.documents[1].dirty);

  // The user moves the other version away; the next save writes a new file and clears the error.
  fs::remove(second.path);
  second.fingerprint.reset();
  EXPECT_EQ(error_text(documents_.save("v2")), "(ok)");
  const State saved = documents_.state();
  EXPECT_EQ(saved.error, std::nullopt);
  EXPECT_EQ(saved.documents[1].error, std::nullopt);
  EXPECT_FALSE(saved.documents[1].dirty);
}

TEST_F(DocumentsTest, SaveWithoutChangesTouchesNoFile) {
  Open& open = open_new("a.vdoc", Kind::Doc);
  struct stat before, after;
  ASSERT_EQ(::stat(open.path.c_str(), &before), 0);
  ::usleep(20'000);
  auto info = documents_.save("v1");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(*info, open.info());
  ASSERT_EQ(::stat(open.path.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_size, after.st_size);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(DocumentsTest, SavedBytesAreTheDocumentsSource) {
  Open& open = open_new(dir_ / "a.vdoc", text_document("Hello"));
  edit(open, "Again ");
  ASSERT_EQ(error_text(documents_.save("v1")), "(ok)");
  const std::string bytes = read_file(open.path);
  EXPECT_EQ(bytes, *open.document.save());
  EXPECT_TRUE(bytes.ends_with("</document>\n"));
  EXPECT_THAT(bytes, ::testing::HasSubstr("Again Hello"));
  EXPECT_FALSE(open.info().dirty);
  EXPECT_EQ(open.changes, std::nullopt);
}

TEST_F(DocumentsTest, FailedSavesChangeNothingButTheError) {
  Open& open = open_new("a.vdoc", Kind::Doc);
  edit(open, "x");
  open.changes = Changes{std::chrono::steady_clock::now(), std::chrono::steady_clock::now()};
  const auto changes = open.changes;
  const office::VersionVector saved = open.saved;
  const uint64_t size = open.fingerprint->size;
  const std::string on_disk = read_file(open.path);

  files::FileOps failing_sync = files::system_file_ops();
  failing_sync.full_sync = [](int) -> quom::Result<void, files::FileError> {
    return quom::err(files::FileError::system(EIO));
  };
  auto synced = open.save(failing_sync);
  const std::string context = "could not save " + documents::display(open.path) + ": ";
  EXPECT_THAT(error_text(synced), ::testing::StartsWith(context));
  EXPECT_EQ(open.error, error_text(synced));

  // Rewritten by another program: the check's refusal, with no context.
  write_file(open.path, on_disk + " ");
  auto refused = open.save();
  EXPECT_THAT(error_text(refused), ::testing::HasSubstr("changed outside Tessavant"));
  EXPECT_THAT(error_text(refused), ::testing::Not(::testing::HasSubstr("could not save")));
  EXPECT_EQ(open.error, error_text(refused));

  EXPECT_EQ(open.path, dir_ / "a.vdoc");
  EXPECT_EQ(open.fingerprint->size, size);
  EXPECT_EQ(open.saved, saved);
  EXPECT_EQ(open.changes.has_value(), changes.has_value());
  EXPECT_EQ(open.changes->first, changes->first);
  EXPECT_TRUE(open.info().dirty);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(DocumentsTest, ASourceThatCannotBeWrittenWritesNothing) {
  Open& book = open_new("book.vsheet", Kind::Sheet);
  const std::string before = read_file(book.path);
  // A sheet id that breaks the id rule, as only a remote editor could store it.
  const quom::api::QuomMovableList sheets(*book.document.doc().try_get_movable_list("sheets"));
  const auto sheet = office::sheet::insert(sheets, 1, "Second");
  ASSERT_TRUE(sheet.ok());
  ASSERT_TRUE(sheet->insert("id", quom::QuomValue("1 a")).ok());
  formats::commit(book.document);
  const std::string error = error_text(documents_.save("v1"));
  EXPECT_THAT(error, ::testing::HasSubstr("id must start with a letter"));
  EXPECT_EQ(book.error, error);
  EXPECT_EQ(read_file(book.path), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// The folder is made canonical, not the file: a document opened through a link to a file is saved
// by putting a regular file where the link was; the file the link pointed to keeps its bytes.
TEST_F(DocumentsTest, SavingThroughAFinalLinkReplacesTheLink) {
  const fs::path real = dir_ / "real.vdoc";
  const std::string real_bytes = *text_document("Real").save();
  write_file(real, real_bytes);
  const fs::path link = dir_ / "link.vdoc";
  fs::create_symlink(real, link);
  auto fingerprint = files::Fingerprint::read(link);
  ASSERT_TRUE(fingerprint.ok());
  Open& open =
      documents_.add(documents_.make(link, *Document::load(read_file(link)), *fingerprint));
  edit(open, "Edited ");
  ASSERT_EQ(error_text(documents_.save(open.id)), "(ok)");
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_THAT(read_file(link), ::testing::HasSubstr("Edited Real"));
  EXPECT_EQ(read_file(real), real_bytes);
}

TEST_F(DocumentsTest, JoinSendsTheSnapshotThenCurrentValuesThenAddsTheEditor) {
  Open& book = open_new("book.vsheet", Kind::Sheet);
  book.calculated.values = {{"s1", {{"A1", office::sheet::Value{3, std::nullopt}}}}};
  book.calculated.revision = 0;
  auto [sender, receiver] = make_outgoing_queue();
  ASSERT_EQ(error_text(documents_.join("v1", ClientId{7}, sender)), "(ok)");
  std::vector<Message> got = drain(receiver);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, Message::Kind::kBinary);
  EXPECT_EQ(got[1], Message::text(R"({"calculated":{"s1":{"A1":{"error":null,"value":3}}}})"));
  // The snapshot rebuilds the document in a fresh replica.
  office::QuomDoc replica;
  const std::string& blob = got[0].payload;
  ASSERT_TRUE(replica
                  .import_with_history_mode(
                      quom::BytesView(reinterpret_cast<const uint8_t*>(blob.data()), blob.size()),
                      quom::InternalString(), false)
                  .ok());
  EXPECT_EQ(replica.oplog_vv(), book.document.doc().oplog_vv());
  ASSERT_EQ(book.editors.size(), 1u);
  EXPECT_EQ(book.editors[0].first, ClientId{7});

  // Values of an older revision stay behind.
  book.revision = 1;
  auto [late, late_receiver] = make_outgoing_queue();
  ASSERT_EQ(error_text(documents_.join("v1", ClientId{8}, late)), "(ok)");
  got = drain(late_receiver);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, Message::Kind::kBinary);

  // A queue whose connection has ended fails the join and adds no editor.
  auto [closed, closed_receiver] = make_outgoing_queue();
  closed_receiver.close();
  EXPECT_EQ(error_text(documents_.join("v1", ClientId{9}, closed)), "channel closed");
  EXPECT_EQ(error_text(documents_.join("v7", ClientId{9}, closed)), "document v7 is not open");
  EXPECT_EQ(book.editors.size(), 2u);

  documents_.remove_editor(ClientId{7});
  ASSERT_EQ(book.editors.size(), 1u);
  EXPECT_EQ(book.editors[0].first, ClientId{8});
}

TEST_F(DocumentsTest, SetOriginalIsSentButNotUndoable) {
  Open& open = open_new("a.vdoc", Kind::Doc);
  auto [sender, receiver] = make_outgoing_queue();
  ASSERT_TRUE(documents_.join("v1", ClientId{1}, sender).ok());
  drain(receiver);
  ASSERT_EQ(error_text(open.set_original("Report.docx")), "(ok)");
  EXPECT_EQ(open.document.original(), "Report.docx");
  EXPECT_FALSE(open.undo.can_undo());
  const std::vector<Message> got = drain(receiver);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, Message::Kind::kBinary);
  EXPECT_TRUE(open.info().dirty);

  // Without editors the export still runs, and commits what is pending first.
  open.editors.clear();
  const office::VersionVector before = open.document.doc().oplog_vv();
  ASSERT_TRUE(
      open.document.body().handler().insert(0, "p", quom::richtext::PosType::kUnicode).ok());
  ASSERT_EQ(error_text(open.send_since(before)), "(ok)");
  EXPECT_FALSE(open.document.doc().oplog_vv() == before);
}

// The import of "Report.docx" in a folder that already holds some of these files.
TEST_F(DocumentsTest, ImportedChoosesTheNativeFile) {
  struct File {
    std::string name;
    std::optional<std::string> original;  // none: a document without original
  };
  struct Case {
    std::string_view what;
    std::vector<File> files;
    std::vector<File> open_then_deleted;
    std::string_view expected;
    bool read;  // the expected file is an earlier import, handed back as read
  };
  const Case kCases[] = {
      {"nothing there", {}, {}, "Report.vdoc", false},
      {"an earlier import", {{"Report.vdoc", "Report.docx"}}, {}, "Report.vdoc", true},
      {"made from another file", {{"Report.vdoc", "Other.docx"}}, {}, "Report (2).vdoc", false},
      {"taken numbers and an open document whose file is gone",
       {{"Report.vdoc", std::nullopt}, {"Report (2).vdoc", "Other.docx"}},
       {{"Report (3).vdoc", "Other.docx"}},
       "Report (4).vdoc",
       false},
      {"an open earlier import",
       {},
       {{"Report (3).vdoc", "Report.docx"}},
       "Report (3).vdoc",
       false},
      {"names not in their exact form",
       {{"Report (1).vdoc", "Report.docx"},
        {"Report (02).vdoc", "Report.docx"},
        {"Report (+2).vdoc", "Report.docx"}},
       {},
       "Report.vdoc",
       false},
      {"a later number",
       {{"Report.vdoc", "Other.docx"}, {"Report (5).vdoc", "Report.docx"}},
       {},
       "Report (5).vdoc",
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Documents documents;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    write_file(dir_ / "Report.docx", "not read");
    for (const File& f : c.files) {
      Document d = Document::new_(Kind::Doc);
      if (f.original) {
        ASSERT_TRUE(d.set_original(*f.original).ok());
      }
      write_file(dir_ / f.name, *d.save());
    }
    for (const File& f : c.open_then_deleted) {
      Document d = Document::new_(Kind::Doc);
      if (f.original) {
        ASSERT_TRUE(d.set_original(*f.original).ok());
      }
      Open open = documents.make(dir_ / f.name, std::move(d), std::nullopt);
      ASSERT_TRUE(open.save().ok());
      documents.add(std::move(open));
      fs::remove(dir_ / f.name);
    }
    auto got = documents.imported(dir_ / "Report.docx", Kind::Doc);
    ASSERT_EQ(error_text(got), "(ok)");
    EXPECT_EQ(got->path, dir_ / c.expected);
    ASSERT_EQ(got->earlier.has_value(), c.read);
    if (!c.read) continue;
    // The document of that very file, and the file still open at its start.
    EXPECT_EQ(got->earlier->document.original(), "Report.docx");
    EXPECT_EQ(*got->earlier->document.save(), read_file(dir_ / c.expected));
    struct stat found, named;
    ASSERT_EQ(::fstat(got->earlier->file.file.get(), &found), 0);
    ASSERT_EQ(::stat((dir_ / c.expected).c_str(), &named), 0);
    EXPECT_EQ(found.st_ino, named.st_ino);
    EXPECT_EQ(got->earlier->file.size, static_cast<uint64_t>(named.st_size));
  }
}

TEST_F(DocumentsTest, ImportedRefusals) {
  write_file(dir_ / "Report.vdoc", "<document>junk");
  auto unreadable = documents_.imported(dir_ / "Report.docx", Kind::Doc);
  ASSERT_TRUE(unreadable.ok());
  EXPECT_EQ(unreadable->path, dir_ / "Report (2).vdoc");
  EXPECT_FALSE(unreadable->earlier.has_value());

  // A file over the bound is what the open request would refuse, and is read no further.
  fs::resize_file(dir_ / "Report.vdoc", documents::kMaxFileBytes + 1);
  EXPECT_EQ(error_text(documents_.imported(dir_ / "Report.docx", Kind::Doc)),
            (dir_ / "Report.vdoc").string() + " is larger than 50 MB");

  EXPECT_EQ(error_text(documents_.imported("Report.docx", Kind::Doc)),
            "an Office file is in a folder");
  EXPECT_EQ(error_text(documents_.imported(dir_ / "Book.xlsx", Kind::Sheet)), "(ok)");
}

TEST(NameOf, LastComponentWhenItIsAFileName) {
  EXPECT_EQ(documents::name_of("/a/Report.docx"), "Report.docx");
  EXPECT_EQ(documents::name_of("Report.docx"), "Report.docx");
  EXPECT_EQ(documents::name_of(std::string("/a/b\xff.docx")), "b\xef\xbf\xbd.docx");
  EXPECT_EQ(documents::name_of("/a/.."), "");
  EXPECT_EQ(documents::name_of("/"), "");
  EXPECT_EQ(documents::name_of(""), "");
}

}  // namespace documents_test_local
}  // namespace
}  // namespace tessavant::host
