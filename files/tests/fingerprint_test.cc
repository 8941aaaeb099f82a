#include "files/fingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "files/tests/test_files.h"

namespace tessavant::files {
namespace {

using quom::testing::IsErr;
using quom::testing::IsOk;
using quom::testing::IsOkAndHolds;
using testing::fingerprint_of;
using testing::fingerprint_with;
using testing::read_file;
using testing::set_mtime;
using testing::TempDir;
using testing::write_file;

UniqueFd open_read(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY));
  QUOM_CHECK(fd.valid());
  return fd;
}

TEST(Hash, KnownAnswers) {
  struct Case {
    std::string_view name;
    std::string content;
    off_t skip;  // bytes already read before hashing
    std::string_view digest;
  };
  const Case kCases[] = {
      {"empty", "", 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", 0, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"from the current position", "xyzabc", 3,
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Crosses the 64 KiB read buffer many times, ending in a partial read.
      {"one million a", std::string(1'000'000, 'a'), 0,
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "f", c.content);
    UniqueFd fd = open_read(dir / "f");
    ASSERT_EQ(::lseek(fd.get(), c.skip, SEEK_SET), c.skip);
    EXPECT_THAT(hash(std::move(fd)), IsOkAndHolds(std::string(c.digest)));
  }
}

TEST(Hash, ReadFailureIsTheSystemError) {
  TempDir dir;
  UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(fd.valid());
  EXPECT_THAT(hash(std::move(fd)), IsErr(FileError::system(EISDIR)));
}

TEST(FileTime, NormalisesNegativeNanosecondsAndRefusesTheRest) {
  struct Case {
    std::string_view name;
    int64_t seconds;
    int64_t nanos;
    std::optional<FileTime> expected;
  };
  const Case kCases[] = {
      {"plain", 1700000000, 123, FileTime{1700000000, 123}},
      {"largest nanoseconds", 5, 999'999'999, FileTime{5, 999'999'999}},
      {"one second of nanoseconds", 5, 1'000'000'000, std::nullopt},
      {"negative nanoseconds carried", 5, -1, FileTime{4, 999'999'999}},
      {"before the epoch", -1, -500'000'000, FileTime{-2, 500'000'000}},
      {"minus one second", 5, -1'000'000'000, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file_time(c.seconds, c.nanos), c.expected);
  }
}

TEST(DigestCell, IsSetOnce) {
  DigestCell cell;
  EXPECT_FALSE(cell.is_set());
  EXPECT_TRUE(cell.set("aa"));
  EXPECT_FALSE(cell.set(std::nullopt));
  EXPECT_TRUE(cell.is_set());
  EXPECT_EQ(cell.wait(), "aa");
}

TEST(FingerprintRead, MissingFileIsNoFile) {
  TempDir dir;
  EXPECT_THAT(Fingerprint::read(dir / "absent"), IsOkAndHolds(std::nullopt));
  EXPECT_THAT(Fingerprint::read(dir / "absent/deeper"), IsOkAndHolds(std::nullopt));
}

TEST(FingerprintRead, FailuresOtherThanMissingAreErrors) {
  TempDir dir;
  write_file(dir / "file", "x");
  EXPECT_THAT(Fingerprint::read(dir / "file/inside"), IsErr(FileError::system(ENOTDIR)));
  EXPECT_THAT(Fingerprint::read(std::string("a\0b", 3)), IsErr(FileError::invalid_path()));
}

TEST(FingerprintRead, TakesSizeTimesAndTheDigestOfTheContentAtReadTime) {
  constexpr std::string_view kFirstDigest =
      "80d8f975e768eecac59d22a788bf8e811e51ca85e309ee47f1e821e3e58280f2";
  TempDir dir;
  const auto target = dir / "Report.vdoc";
  write_file(target, "first version");
  set_mtime(target, 1700000000, 250);
  auto read = Fingerprint::read(target);
  ASSERT_THAT(read, IsOk());
  ASSERT_TRUE(read->has_value());
  const Fingerprint& fp = **read;
  EXPECT_EQ(fp.size, 13u);
  EXPECT_EQ(fp.modified, (FileTime{1700000000, 250}));
  EXPECT_TRUE(fp.status_changed.has_value());
  EXPECT_EQ(fp.digest->wait(), kFirstDigest);
  Fingerprint copy = fp;
  EXPECT_EQ(copy.digest, fp.digest);

  // Replace the path at once: the background hash reads the file that was opened, never the new
  // one. Unlinking moves the opened file's status-change time, so a hash still running by then
  // keeps no digest rather than one of uncertain bytes.
  auto again = Fingerprint::read(target);
  ASSERT_THAT(again, IsOk());
  ASSERT_TRUE(again->has_value());
  write_file(dir / "other", "second, longer version");
  std::filesystem::rename(dir / "other", target);
  const std::optional<std::string>& digest = (*again)->digest->wait();
  EXPECT_TRUE(!digest || *digest == kFirstDigest) << *digest;
}

// Set in a child that exits while its hashing thread still runs: that thread's buffers are still in
// use then, so the leak check (in sanitizer builds) would report them.
bool exiting_while_hashing = false;

// Returning from main runs the exit handlers while the hashing thread may still be inside its
// digest: the process must still end as an ordinary exit.
TEST(FingerprintRead, ExitWhileHashingIsAnOrdinaryExit) {
  TempDir dir;
  const auto path = dir / "large";
  write_file(path, std::string(8 << 20, 'x'));
  int failed = 0;
  for (int run = 0; run < 200; ++run) {
    testing::wait_until_single_threaded();
    std::fflush(nullptr);  // else the child would write the parent's buffered output again
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      exiting_while_hashing = true;
      auto read = Fingerprint::read(path);
      std::exit(read.ok() && read->has_value() ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  EXPECT_EQ(failed, 0);
}

TEST(Written, SyncsTheFileAndHashesBeforeReturning) {
  TempDir dir;
  const auto path = dir / "t";
  write_file(path, "abc");
  std::vector<int> synced;
  FileOps ops = system_file_ops();
  ops.full_sync = [&](int fd) -> quom::Result<void, FileError> {
    struct stat st;
    QUOM_CHECK(::fstat(fd, &st) == 0 && S_ISREG(st.st_mode));
    synced.push_back(fd);
    return system_file_ops().full_sync(fd);
  };
  auto fp = written(path, ops);
  ASSERT_THAT(fp, IsOk());
  EXPECT_EQ(synced.size(), 1u);
  EXPECT_EQ(fp->size, 3u);
  ASSERT_TRUE(fp->digest->is_set());
  EXPECT_EQ(fp->digest->wait(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_THAT(fp->matches(path), IsOkAndHolds(true));
}

TEST(Written, FailuresAreErrors) {
  TempDir dir;
  EXPECT_THAT(written(dir / "absent"), IsErr(FileError::system(ENOENT)));
  EXPECT_EQ(dir.names(), std::vector<std::string>{});

  write_file(dir / "t", "abc");
  FileOps ops = system_file_ops();
  ops.full_sync = [](int) -> quom::Result<void, FileError> {
    return quom::err(FileError::system(EIO));
  };
  EXPECT_THAT(written(dir / "t", ops), IsErr(FileError::system(EIO)));
  UniqueFd fd(::open((dir / "t").c_str(), O_WRONLY));
  ASSERT_TRUE(fd.valid());
  EXPECT_THAT(written(fd.get(), quom::as_bytes("abc"), ops), IsErr(FileError::system(EIO)));
}

// The form a save uses: the bytes just written through the descriptor are hashed as they are,
// and the fingerprint must describe the file exactly as the reading form would.
TEST(WrittenBytes, DescribesTheFileAsReadingItWould) {
  struct Case {
    std::string_view name;
    std::string bytes;
    std::string_view digest;
  };
  const Case kCases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"one million a", std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / std::string(c.name);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(::write(fd.get(), c.bytes.data(), c.bytes.size()),
              static_cast<ssize_t>(c.bytes.size()));
    std::vector<int> synced;
    FileOps ops = system_file_ops();
    ops.full_sync = [&](int fd) -> quom::Result<void, FileError> {
      synced.push_back(fd);
      return system_file_ops().full_sync(fd);
    };
    auto fp = written(fd.get(), quom::as_bytes(c.bytes), ops);
    ASSERT_THAT(fp, IsOk());
    EXPECT_EQ(synced, std::vector<int>{fd.get()});
    ASSERT_TRUE(fp->digest->is_set());
    EXPECT_EQ(fp->digest->wait(), c.digest);
    const Fingerprint read = fingerprint_of(path);
    EXPECT_EQ(fp->size, read.size);
    EXPECT_EQ(fp->modified, read.modified);
    EXPECT_EQ(fp->status_changed, read.status_changed);
    EXPECT_EQ(fp->digest->wait(), read.digest->wait());
    // The digest decides once the times no longer do.
    set_mtime(path, 1700000000, 0);
    EXPECT_THAT(fp->matches(path), IsOkAndHolds(true));
  }
}

// The form a save uses to write a new file: a large file's bytes are hashed while they are
// written and synced, and a failure is reported as doing the steps in turn would.
TEST(WrittenBytes, WritesThenSyncsWhileHashing) {
  TempDir dir;
  for (const size_t size : {size_t{3}, size_t{1'000'000}}) {
    for (const std::string_view failing : {"nothing", "write", "sync"}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, failing " + std::string(failing));
      const std::string bytes(size, 'a');
      const auto path = dir / (std::to_string(size) + std::string(failing));
      UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
      ASSERT_TRUE(fd.valid());
      std::atomic<int> syncs{0};
      FileOps ops = system_file_ops();
      ops.full_sync = [&](int fd) -> quom::Result<void, FileError> {
        ++syncs;
        if (failing == "sync") return quom::err(FileError::system(EIO));
        return system_file_ops().full_sync(fd);
      };
      auto fp =
          written(fd.get(), quom::as_bytes(bytes), ops, [&]() -> quom::Result<void, FileError> {
            if (failing == "write") return quom::err(FileError::system(ENOSPC));
            QUOM_CHECK(::write(fd.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(size));
            return {};
          });
      if (failing == "write") {
        EXPECT_THAT(fp, IsErr(FileError::system(ENOSPC)));
        EXPECT_EQ(syncs.load(), 0);
        continue;
      }
      EXPECT_EQ(syncs.load(), 1);
      if (failing == "sync") {
        EXPECT_THAT(fp, IsErr(FileError::system(EIO)));
        continue;
      }
      ASSERT_THAT(fp, IsOk());
      ASSERT_TRUE(fp->digest->is_set());
      EXPECT_EQ(fp->digest->wait(), fingerprint_of(path).digest->wait());
      set_mtime(path, 1700000000, 0);
      EXPECT_THAT(fp->matches(path), IsOkAndHolds(true));
    }
  }
}

TEST(WrittenBytes, ClaimsNoDigestForAFileSomeoneElseWroteToo) {
  TempDir dir;
  const auto path = dir / "t";
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
  ASSERT_TRUE(fd.valid());
  ASSERT_EQ(::write(fd.get(), "abc", 3), 3);
  FileOps ops = system_file_ops();
  ops.full_sync = [&](int fd) -> quom::Result<void, FileError> {
    QUOM_CHECK(::pwrite(fd, "d", 1, 3) == 1);
    return system_file_ops().full_sync(fd);
  };
  auto fp = written(fd.get(), quom::as_bytes("abc"), ops);
  ASSERT_THAT(fp, IsOk());
  EXPECT_EQ(fp->size, 4u);
  ASSERT_TRUE(fp->digest->is_set());
  EXPECT_EQ(fp->digest->wait(), std::nullopt);
  set_mtime(path, 1700000000, 0);
  EXPECT_THAT(fp->matches(path), IsOkAndHolds(false));
}

// Each case starts from a file with content "original" at a known time and its fingerprint.
TEST(FingerprintMatches, ComparesSizeThenTimeThenDigest) {
  constexpr int64_t kTime = 1700000000;
  struct Case {
    std::string_view name;
    std::function<void(const std::filesystem::path&)> change;
    bool digest_failed;  // the fingerprint's background hash reported no digest
    bool expected;
  };
  const Case kCases[] = {
      {"untouched", [](auto&) {}, false, true},
      {"same bytes rewritten later", [](auto& p) { set_mtime(p, kTime + 5, 0); }, false, true},
      {"same size, other bytes, modification time put back: the status-change time moved",
       [](auto& p) {
         write_file(p, "ORIGINAL");
         set_mtime(p, kTime, 7);
       },
       false, false},
      {"permissions changed, same bytes", [](auto& p) { ::chmod(p.c_str(), 0600); }, false, true},
      {"other bytes, same size, later",
       [](auto& p) {
         write_file(p, "ORIGINAL");
         set_mtime(p, kTime + 5, 0);
       },
       false, false},
      {"other size", [](auto& p) { write_file(p, "original and more"); }, false, false},
      {"other size even at the same time",
       [](auto& p) {
         write_file(p, "originaL!");
         set_mtime(p, kTime, 7);
       },
       false, false},
      {"deleted", [](auto& p) { std::filesystem::remove(p); }, false, false},
      {"untouched, hash failed: no hash needed", [](auto&) {}, true, true},
      {"same bytes later, hash failed", [](auto& p) { set_mtime(p, kTime + 5, 0); }, true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "Report.vdoc";
    write_file(path, "original");
    set_mtime(path, kTime, 7);
    Fingerprint fp = fingerprint_of(path);
    if (c.digest_failed) fp = fingerprint_with(fp, std::nullopt);
    c.change(path);
    EXPECT_THAT(fp.matches(path), IsOkAndHolds(c.expected));
  }
}

TEST(FingerprintMatches, WaitsForTheBackgroundHash) {
  TempDir dir;
  const auto path = dir / "f";
  write_file(path, "abc");
  auto cell = std::make_shared<DigestCell>();
  const Fingerprint fp{3, FileTime{1, 0}, FileTime{1, 0},
                       cell};  // times differ: the digest decides
  auto result = std::async(std::launch::async, [&] { return fp.matches(path); });
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  cell->set("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_THAT(result.get(), IsOkAndHolds(true));
}

TEST(OpenExisting, NoFileOnlyWhenThePathDoesNotExist) {
  TempDir dir;
  write_file(dir / "f", "x");
  EXPECT_THAT(open_existing(dir / "absent"), IsOkAndHolds(std::nullopt));
  EXPECT_THAT(open_existing(dir / "f/x"), IsErr(FileError::system(ENOTDIR)));
  auto opened = open_existing(dir / "f");
  ASSERT_THAT(opened, IsOk());
  ASSERT_TRUE(opened->has_value());
  EXPECT_THAT(hash(std::move(**opened)),
              IsOkAndHolds(
                  std::string("2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881")));
}

}  // namespace
}  // namespace tessavant::files

// Asked by the leak checker of sanitizer builds before it runs at exit.
extern "C" int __lsan_is_turned_off() {
  return tessavant::files::exiting_while_hashing ? 1 : 0;
}
