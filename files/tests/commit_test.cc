#include "files/commit.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "files/tests/test_files.h"

namespace tessavant::files {
namespace {
namespace commit_test_local {

using quom::Result;
using quom::testing::IsErr;
using quom::testing::IsOk;
using quom::testing::IsOkAndHolds;
using testing::fingerprint_of;
using testing::fingerprint_with;
using testing::mode_of;
using testing::overwrite_byte;
using testing::read_file;
using testing::ScopedUmask;
using testing::set_mtime;
using testing::TempDir;
using testing::write_file;
using Path = std::filesystem::path;
using ::testing::ElementsAre;

constexpr std::string_view kOld = "old version\n";
constexpr std::string_view kOurs = "our new version\n";
constexpr std::string_view kOther = "another program's version\n";
constexpr std::string_view kThird = "a third program's version\n";

// What a swap hook may do instead of the real swap: nothing (go on with the real one), or a result.
using SwapHook = std::function<std::optional<Result<bool, FileError>>(int call, const Path& from,
                                                                      const Path& to)>;

class CommitTest : public ::testing::Test {
 protected:
  // Puts `content` at the target and returns its fingerprint as an open takes it.
  Fingerprint existing(std::string_view content) {
    write_file(target_, content);
    return fingerprint_of(target_);
  }

  // A whole save as the host does it: check, then write beside and commit.
  Result<Fingerprint, FileError> save(std::string_view bytes,
                                      const std::optional<Fingerprint>& expected) {
    QUOM_TRY(check(target_, expected));
    return write_beside(target_, quom::as_bytes(bytes), expected, ops_);
  }

  // Runs `hook` before each swap (calls counted from 1); unless it returns a result, the real swap
  // follows. Exclusive renames are passed through.
  void on_swap(SwapHook hook) {
    ops_.rename = [this, hook](const Path& from, const Path& to,
                               RenameFlag flag) -> Result<bool, FileError> {
      if (flag == RenameFlag::kSwap) {
        if (auto forced = hook(++swaps_, from, to)) return *forced;
      }
      return system_file_ops().rename(from, to, flag);
    };
  }

  void unsupported(RenameFlag which) {
    ops_.rename = [which](const Path& from, const Path& to,
                          RenameFlag flag) -> Result<bool, FileError> {
      if (flag == which) return false;
      return system_file_ops().rename(from, to, flag);
    };
  }

  bool has_temporary() const {
    for (const std::string& name : dir_.names()) {
      if (name.starts_with(".tessavant-")) return true;
    }
    return false;
  }

  Path kept(int n) const { return kept_path(target_, n); }

  TempDir dir_;
  Path target_ = dir_ / "Report.vdoc";
  FileOps ops_ = system_file_ops();
  int swaps_ = 0;
};

TEST_F(CommitTest, SavesOverAKnownFile) {
  const Fingerprint fp = existing(kOld);
  auto saved = save(kOurs, fp);
  ASSERT_THAT(saved, IsOk());
  EXPECT_EQ(read_file(target_), kOurs);
  EXPECT_THAT(dir_.names(), ElementsAre("Report.vdoc"));
  // The returned fingerprint describes the target without hashing it again.
  EXPECT_EQ(saved->size, kOurs.size());
  EXPECT_TRUE(saved->digest->is_set());
  EXPECT_EQ(saved->digest->wait(), fingerprint_of(target_).digest->wait());
  // Saving twice in a row: the first save's fingerprint is the target's, size and times alike, so
  // the next check needs no hash (this copy's cell holds none, so it could only match that way).
  EXPECT_THAT(fingerprint_with(*saved, std::nullopt).matches(target_), IsOkAndHolds(true));
  ASSERT_THAT(save("and again\n", *saved), IsOk());
  EXPECT_EQ(read_file(target_), "and again\n");
}

TEST_F(CommitTest, SavesANewFile) {
  ASSERT_THAT(save(kOurs, std::nullopt), IsOk());
  EXPECT_EQ(read_file(target_), kOurs);
  EXPECT_THAT(dir_.names(), ElementsAre("Report.vdoc"));
}

TEST(Check, RefusesWhatMustNotBeOverwritten) {
  struct Case {
    std::string_view name;
    // Prepares the folder; returns the expected fingerprint of the save.
    std::function<std::optional<Fingerprint>(const Path& target)> setup;
    FileError::Kind error;
    std::vector<std::string> names_after;
  };
  const Case kCases[] = {
      {"rewritten with another size",
       [](const Path& t) {
         write_file(t, kOld);
         Fingerprint fp = fingerprint_of(t);
         write_file(t, kOther);
         return fp;
       },
       FileError::Kind::kChangedOutside,
       {"Report.vdoc"}},
      {"deleted after open",
       [](const Path& t) {
         write_file(t, kOld);
         Fingerprint fp = fingerprint_of(t);
         std::filesystem::remove(t);
         return fp;
       },
       FileError::Kind::kChangedOutside,
       {}},
      {"new file over an existing file",
       [](const Path& t) {
         write_file(t, kOther);
         return std::nullopt;
       },
       FileError::Kind::kAlreadyExists,
       {"Report.vdoc"}},
      {"new file over a dangling symbolic link",
       [](const Path& t) {
         std::filesystem::create_symlink(t.parent_path() / "nowhere", t);
         return std::nullopt;
       },
       FileError::Kind::kAlreadyExists,
       {"Report.vdoc"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Path target = dir / "Report.vdoc";
    const std::optional<Fingerprint> expected = c.setup(target);
    const auto type_before = std::filesystem::symlink_status(target).type();
    const bool regular = type_before == std::filesystem::file_type::regular;
    const std::string before = regular ? read_file(target) : "";
    const FileError error = c.error == FileError::Kind::kChangedOutside
                                ? FileError::changed_outside(target)
                                : FileError::already_exists(target);
    EXPECT_THAT(check(target, expected), IsErr(error));
    EXPECT_EQ(dir.names(), c.names_after);
    EXPECT_EQ(std::filesystem::symlink_status(target).type(), type_before);
    if (regular) {
      EXPECT_EQ(read_file(target), before);
    }
  }
}

// Another program changes the file just after the host opened it, while the open-time hash still
// reads it: wherever the change lands, the next save must refuse to overwrite it.
TEST_F(CommitTest, ChangeWhileTheOpenTimeHashRunsIsRefused) {
  constexpr int64_t kTime = 1700000000;
  constexpr off_t kSize = 4 << 20;  // long enough that the hash is still running
  struct Case {
    std::string_view name;
    std::function<void(const Path&)> change;
    int runs;
  };
  const Case kCases[] = {
      {"last byte rewritten in place", [](const Path& p) { overwrite_byte(p, kSize - 1, 'b'); },
       20},
      {"in place, modification time put back",
       [](const Path& p) {
         overwrite_byte(p, kSize - 1, 'b');
         set_mtime(p, kTime, 0);
       },
       20},
      {"replaced by an atomic rename",
       [](const Path& p) {
         write_file(p.parent_path() / "other", std::string(kSize - 1, 'a') + 'b');
         std::filesystem::rename(p.parent_path() / "other", p);
       },
       3},
  };
  const std::string content(kSize, 'a');
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (int run = 0; run < c.runs; ++run) {
      SCOPED_TRACE(run);
      write_file(target_, content);
      set_mtime(target_, kTime, 0);
      auto opened = Fingerprint::read(target_);
      ASSERT_THAT(opened, IsOk());
      ASSERT_TRUE(opened->has_value());
      c.change(target_);
      EXPECT_THAT(save(kOurs, **opened), IsErr(FileError::changed_outside(target_)));
      EXPECT_EQ(std::filesystem::file_size(target_), static_cast<uintmax_t>(kSize));
      EXPECT_EQ(read_file(target_).back(), 'b');
      EXPECT_THAT(dir_.names(), ElementsAre("Report.vdoc"));
    }
  }
}

// Runs `call` on a thread of its own. A call still waiting after 10 s fails the test, and `pipe`
// then gets a writer for a moment, so that an open waiting for one goes on.
template <class Call>
auto bounded(Call call, const Path& pipe) {
  auto result = std::async(std::launch::async, call);
  while (result.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
    ADD_FAILURE() << "still waiting after 10 s";
    UniqueFd writer(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
  }
  return result.get();
}

// A folder, a pipe, a device or a socket where a document should be is refused at once; a pipe
// without a writer would otherwise hold an open (and the documents lock) for ever.
TEST(NotARegularFile, IsRefusedAtOnce) {
  TempDir dir;
  const Path pipe = dir / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(pipe, dir / "link to pipe");
  const Path socket_path = dir / "socket";
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.native().size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  write_file(dir / "file", kOld);
  const Fingerprint known = fingerprint_of(dir / "file");

  for (const Path& path :
       {dir / "folder", pipe, Path("/dev/null"), socket_path, dir / "link to pipe"}) {
    SCOPED_TRACE(path.string());
    const FileError refused = FileError::not_regular_file(path);
    EXPECT_THAT(bounded([&] { return Fingerprint::read(path); }, pipe), IsErr(refused));
    EXPECT_THAT(bounded([&] { return known.matches(path); }, pipe), IsErr(refused));
    EXPECT_THAT(bounded([&] { return check(path, known); }, pipe), IsErr(refused));
    EXPECT_THAT(bounded([&] { return open_existing(path); }, pipe), IsErr(refused));
    EXPECT_THAT(bounded([&] { return written(path); }, pipe), IsErr(refused));
  }
}

TEST_F(CommitTest, NewFileCreatedMeanwhileIsNotOverwritten) {
  ASSERT_THAT(check(target_, std::nullopt), IsOk());
  write_file(target_, kOther);  // another program, between the check and the rename
  EXPECT_THAT(write_beside(target_, quom::as_bytes(kOurs), std::nullopt, ops_),
              IsErr(FileError::already_exists(target_)));
  EXPECT_EQ(read_file(target_), kOther);
  EXPECT_THAT(dir_.names(), ElementsAre("Report.vdoc"));
}

TEST_F(CommitTest, WithoutSwapReplacesOnlyAfterAFreshMatch) {
  unsupported(RenameFlag::kSwap);
  Fingerprint fp = existing(kOld);
  ASSERT_THAT(save(kOurs, fp), IsOk());
  EXPECT_EQ(read_file(target_), kOurs);
  EXPECT_FALSE(has_temporary());

  // A change between the check and the commit is caught by the fresh match.
  fp = existing(kOld);
  ASSERT_THAT(check(target_, fp), IsOk());
  write_file(target_, kOther);
  EXPECT_THAT(write_beside(target_, quom::as_bytes(kOurs), fp, ops_),
              IsErr(FileError::changed_outside(target_)));
  EXPECT_EQ(read_file(target_), kOther);
  EXPECT_THAT(dir_.names(), ElementsAre("Report.vdoc"));
}

TEST_F(CommitTest, TargetVanishingBeforeTheSwapIsRefused) {
  const Fingerprint fp = existing(kOld);
  ASSERT_THAT(check(target_, fp), IsOk());
  std::filesystem::remove(target_);
  EXPECT_THAT(write_beside(target_, quom::as_bytes(kOurs), fp, ops_),
              IsErr(FileError::changed_outside(target_)));
  EXPECT_THAT(dir_.names(), ElementsAre());
}

TEST_F(CommitTest, WithoutExclusiveRenameUsesAPlaceholder) {
  unsupported(RenameFlag::kExclusive);
  ASSERT_THAT(save(kOurs, std::nullopt), IsOk());
  EXPECT_EQ(read_file(target_), kOurs);
  EXPECT_THAT(dir_.names(), ElementsAre("Report.vdoc"));

  // The placeholder is created exclusively, so an existing target still stops the save.
  EXPECT_THAT(write_beside(target_, quom::as_bytes("other"), std::nullopt, ops_),
              IsErr(FileError::already_exists(target_)));
  EXPECT_EQ(read_file(target_), kOurs);
  EXPECT_THAT(dir_.names(), ElementsAre("Report.vdoc"));
}

TEST_F(CommitTest, FailedRenameOntoThePlaceholderRemovesIt) {
  unsupported(RenameFlag::kExclusive);
  ops_.replace = [](const Path&, const Path&) -> Result<void, FileError> {
    return quom::err(FileError::system(EIO));
  };
  EXPECT_THAT(save(kOurs, std::nullopt), IsErr(FileError::system(EIO)));
  EXPECT_THAT(dir_.names(), ElementsAre());
}

TEST_F(CommitTest, ChangeDuringTheSwapIsSwappedBack) {
  const Fingerprint fp = existing(kOld);
  on_swap([&](int call, const Path&, const Path&) -> std::optional<Result<bool, FileError>> {
    if (call == 1) write_file(target_, kOther);  // another program saves just before the swap
    return std::nullopt;
  });
  EXPECT_THAT(save(kOurs, fp), IsErr(FileError::changed_outside(target_)));
  EXPECT_EQ(swaps_, 2);
  EXPECT_EQ(read_file(target_), kOther);
  EXPECT_THAT(dir_.names(), ElementsAre("Report.vdoc"));
}

TEST_F(CommitTest, FailedSwapBackKeepsTheOtherVersionBeside) {
  on_swap([&](int call, const Path&, const Path&) -> std::optional<Result<bool, FileError>> {
    if (call % 2 == 1) {
      write_file(target_, call == 1 ? kOther : kThird);
      return std::nullopt;
    }
    return quom::err(FileError::system(EIO));  // the swap back
  });
  EXPECT_THAT(save(kOurs, existing(kOld)), IsErr(FileError::saved_meanwhile(target_, kept(1))));
  EXPECT_EQ(read_file(target_), kOurs);
  EXPECT_EQ(read_file(kept(1)), kOther);

  // The next such case takes the next name; nothing is lost.
  EXPECT_THAT(save("ours again\n", fingerprint_of(target_)),
              IsErr(FileError::saved_meanwhile(target_, kept(2))));
  EXPECT_EQ(read_file(target_), "ours again\n");
  EXPECT_EQ(read_file(kept(1)), kOther);
  EXPECT_EQ(read_file(kept(2)), kThird);
  EXPECT_THAT(dir_.names(), ElementsAre("Report (changed outside Tessavant 2).vdoc",
                                        "Report (changed outside Tessavant).vdoc", "Report.vdoc"));
}

TEST_F(CommitTest, UnsupportedSwapBackKeepsTheOtherVersionBeside) {
  on_swap([&](int call, const Path&, const Path&) -> std::optional<Result<bool, FileError>> {
    if (call == 2) return false;
    write_file(target_, kOther);
    return std::nullopt;
  });
  EXPECT_THAT(save(kOurs, existing(kOld)), IsErr(FileError::saved_meanwhile(target_, kept(1))));
  EXPECT_EQ(read_file(target_), kOurs);
  EXPECT_EQ(read_file(kept(1)), kOther);
  EXPECT_FALSE(has_temporary());
}

TEST_F(CommitTest, VersionArrivingAfterTheSwapBackIsKept) {
  on_swap(
      [&](int call, const Path& from, const Path& to) -> std::optional<Result<bool, FileError>> {
        if (call == 1) {
          write_file(target_, kOther);
          return std::nullopt;
        }
        auto swapped = system_file_ops().rename(from, to, RenameFlag::kSwap);
        write_file(from, kThird);  // a third program writes over the temporary path
        return swapped;
      });
  EXPECT_THAT(save(kOurs, existing(kOld)), IsErr(FileError::saved_meanwhile(target_, kept(1))));
  EXPECT_EQ(read_file(target_), kOther);
  EXPECT_EQ(read_file(kept(1)), kThird);
  EXPECT_FALSE(has_temporary());
}

TEST_F(CommitTest, SwapFailureRemovesTheTemporaryFile) {
  on_swap([](int, const Path&, const Path&) -> std::optional<Result<bool, FileError>> {
    return quom::err(FileError::system(EIO));
  });
  EXPECT_THAT(save(kOurs, existing(kOld)), IsErr(FileError::system(EIO)));
  EXPECT_EQ(read_file(target_), kOld);
  EXPECT_THAT(dir_.names(), ElementsAre("Report.vdoc"));
}

TEST_F(CommitTest, SyncFailureOfTheTemporaryFileRemovesIt) {
  ops_.full_sync = [](int) -> Result<void, FileError> { return quom::err(FileError::system(EIO)); };
  EXPECT_THAT(save(kOurs, existing(kOld)), IsErr(FileError::system(EIO)));
  EXPECT_EQ(read_file(target_), kOld);
  EXPECT_THAT(dir_.names(), ElementsAre("Report.vdoc"));
}

TEST_F(CommitTest, SyncsTheFolderOnceWhateverTheOutcome) {
  int folder_syncs = 0;
  ops_.full_sync = [&](int fd) -> Result<void, FileError> {
    struct stat st;
    QUOM_CHECK(::fstat(fd, &st) == 0);
    if (S_ISDIR(st.st_mode)) {
      ++folder_syncs;
      return quom::err(FileError::system(EIO));  // ignored
    }
    return system_file_ops().full_sync(fd);
  };
  ASSERT_THAT(save(kOurs, std::nullopt), IsOk());
  EXPECT_EQ(folder_syncs, 1);
  EXPECT_THAT(write_beside(target_, quom::as_bytes(kOther), std::nullopt, ops_),
              IsErr(FileError::already_exists(target_)));
  EXPECT_EQ(folder_syncs, 2);
}

TEST(CommitPermissions, SavedFileKeepsTheTargetsBitsAndNewFilesFollowTheMask) {
  struct Case {
    std::string_view name;
    std::optional<mode_t> existing;  // the target's mode before the save; none for a new file
    mode_t umask;
    bool renames_supported;
    mode_t expected;
  };
  const Case kCases[] = {
      {"private document stays private", 0600, 022, true, 0600},
      {"group-readable document", 0640, 077, true, 0640},
      {"executable bits too", 0750, 022, true, 0750},
      {"private, without swap", 0600, 022, false, 0600},
      {"new file", std::nullopt, 022, true, 0644},
      {"new file, stricter mask", std::nullopt, 027, true, 0640},
      {"new file through a placeholder", std::nullopt, 022, false, 0644},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Path target = dir / "Report.vdoc";
    ScopedUmask mask(c.umask);
    std::optional<Fingerprint> expected;
    if (c.existing) {
      write_file(target, kOld);
      std::filesystem::permissions(target, std::filesystem::perms(*c.existing));
      expected = fingerprint_of(target);
    }
    FileOps ops = system_file_ops();
    // While the new bytes sit beside a private target, nobody else may read them.
    mode_t widest_while_writing = 0;
    ops.full_sync = [&](int fd) -> Result<void, FileError> {
      struct stat st;
      QUOM_CHECK(::fstat(fd, &st) == 0);
      if (S_ISREG(st.st_mode)) widest_while_writing |= st.st_mode & 0777;
      return system_file_ops().full_sync(fd);
    };
    if (!c.renames_supported) {
      ops.rename = [](const Path&, const Path&, RenameFlag) -> Result<bool, FileError> {
        return false;
      };
    }
    ASSERT_THAT(write_beside(target, quom::as_bytes(kOurs), expected, ops), IsOk());
    EXPECT_EQ(read_file(target), kOurs);
    EXPECT_EQ(mode_of(target), c.expected);
    if (c.existing) {
      EXPECT_EQ(widest_while_writing & ~*c.existing, 0u);
    }
  }
}

// Prepared on another thread and committed on this one, the file, its digest and what its
// fingerprint says are those of write_beside; the commit moves the very file that was prepared.
TEST(Prepared, PreparedThenCommittedIsWhatWriteBesideGives) {
  const std::string large(size_t{3} << 20, 'x');  // hashed beside the writing
  struct Case {
    std::string_view name;
    bool existing;
    std::string_view bytes;
  };
  const Case kCases[] = {
      {"new file", false, kOurs},
      {"over a known file", true, kOurs},
      {"large new file", false, large},
      {"empty file", false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir split_dir, whole_dir;
    const Path split = split_dir / "Report.vdoc";
    const Path whole = whole_dir / "Report.vdoc";
    std::optional<Fingerprint> split_expected, whole_expected;
    if (c.existing) {
      write_file(split, kOld);
      write_file(whole, kOld);
      std::filesystem::permissions(split, std::filesystem::perms(0640));
      std::filesystem::permissions(whole, std::filesystem::perms(0640));
      split_expected = fingerprint_of(split);
      whole_expected = fingerprint_of(whole);
    }
    auto prepared = std::async(std::launch::async, [&] {
                      return prepare_beside(split, quom::as_bytes(c.bytes), c.existing);
                    }).get();
    ASSERT_THAT(prepared, IsOk());
    EXPECT_EQ(prepared->target(), split);
    EXPECT_EQ(prepared->size(), c.bytes.size());
    EXPECT_TRUE(is_temporary_name(prepared->path()));
    EXPECT_EQ(read_file(prepared->path()), c.bytes);
    // Waiting beside a private target, the bytes are private.
    if (c.existing) {
      EXPECT_EQ(mode_of(prepared->path()), 0600u);
    }
    // Nothing is committed yet.
    EXPECT_EQ(std::filesystem::exists(split), c.existing);
    if (c.existing) {
      EXPECT_EQ(read_file(split), kOld);
    }

    struct stat prepared_st;
    ASSERT_EQ(::stat(prepared->path().c_str(), &prepared_st), 0);
    ASSERT_THAT(check(split, split_expected), IsOk());
    auto committed = commit_prepared(*std::move(prepared), split_expected);
    ASSERT_THAT(check(whole, whole_expected), IsOk());
    auto written = write_beside(whole, quom::as_bytes(c.bytes), whole_expected);
    ASSERT_THAT(committed, IsOk());
    ASSERT_THAT(written, IsOk());

    EXPECT_EQ(read_file(split), c.bytes);
    EXPECT_EQ(read_file(split), read_file(whole));
    EXPECT_EQ(mode_of(split), mode_of(whole));
    EXPECT_THAT(split_dir.names(), ElementsAre("Report.vdoc"));
    struct stat target_st;
    ASSERT_EQ(::stat(split.c_str(), &target_st), 0);
    EXPECT_EQ(target_st.st_ino, prepared_st.st_ino);
    EXPECT_EQ(committed->size, written->size);
    EXPECT_EQ(committed->digest->wait(), written->digest->wait());
    EXPECT_EQ(committed->digest->wait(), fingerprint_of(split).digest->wait());
    // Size and times describe the target after the commit, so the next check needs no hash.
    EXPECT_THAT(fingerprint_with(*committed, std::nullopt).matches(split), IsOkAndHolds(true));
    EXPECT_THAT(fingerprint_with(*written, std::nullopt).matches(whole), IsOkAndHolds(true));
  }
}

// Sets the largest file this process may write for a scope, with the signal that would end it
// ignored, so that a write past it fails with EFBIG.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    QUOM_CHECK(::getrlimit(RLIMIT_FSIZE, &previous_) == 0);
    previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {bytes, previous_.rlim_max};
    QUOM_CHECK(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previous_handler_);
  }

 private:
  struct rlimit previous_;
  sighandler_t previous_handler_;
};

// A prepared file that is never committed, and one whose writing failed, leave nothing beside the
// target; a moved-from one owns nothing.
TEST(Prepared, DiscardedOrFailedLeavesNothingBesideTheTarget) {
  TempDir dir;
  const Path target = dir / "Report.vdoc";
  {
    auto dropped = prepare_beside(target, quom::as_bytes(kOurs), false);
    ASSERT_THAT(dropped, IsOk());
    EXPECT_EQ(dir.names().size(), 1u);
  }
  EXPECT_THAT(dir.names(), ElementsAre());

  auto discarded = prepare_beside(target, quom::as_bytes(kOurs), false);
  ASSERT_THAT(discarded, IsOk());
  discarded->discard();
  EXPECT_TRUE(discarded->path().empty());
  EXPECT_THAT(dir.names(), ElementsAre());
  discarded->discard();  // nothing left to do

  auto first = prepare_beside(target, quom::as_bytes(kOurs), false);
  auto second = prepare_beside(target, quom::as_bytes(kOther), false);
  ASSERT_THAT(first, IsOk());
  ASSERT_THAT(second, IsOk());
  const Path second_path = second->path();
  Prepared moved = *std::move(first);
  EXPECT_EQ(dir.names().size(), 2u);
  moved = *std::move(second);  // the first one's file goes
  EXPECT_EQ(moved.path(), second_path);
  EXPECT_EQ(read_file(second_path), kOther);
  EXPECT_EQ(dir.names().size(), 1u);
  second->discard();  // moved from: removes nothing
  EXPECT_EQ(dir.names().size(), 1u);
  moved.discard();
  EXPECT_THAT(dir.names(), ElementsAre());

  FileOps failing_sync = system_file_ops();
  failing_sync.full_sync = [](int) -> Result<void, FileError> {
    return quom::err(FileError::system(EIO));
  };
  EXPECT_THAT(prepare_beside(target, quom::as_bytes(kOurs), true, failing_sync),
              IsErr(FileError::system(EIO)));
  EXPECT_THAT(dir.names(), ElementsAre());
  {
    ScopedFileSizeLimit limit(1024);
    EXPECT_THAT(prepare_beside(target, quom::as_bytes(std::string(4096, 'x')), false),
                IsErr(FileError::system(EFBIG)));
  }
  EXPECT_THAT(dir.names(), ElementsAre());
  EXPECT_THAT(prepare_beside(dir / "missing/Report.vdoc", quom::as_bytes(kOurs), false),
              IsErr(FileError::system(ENOENT)));

  // A commit that fails disposes of the prepared file too.
  write_file(target, kOld);
  auto refused = prepare_beside(target, quom::as_bytes(kOurs), false);
  ASSERT_THAT(refused, IsOk());
  EXPECT_THAT(commit_prepared(*std::move(refused), std::nullopt),
              IsErr(FileError::already_exists(target)));
  EXPECT_THAT(dir.names(), ElementsAre("Report.vdoc"));
  EXPECT_EQ(read_file(target), kOld);
}

TEST(Keep, TakesTheFirstFreeNameBesideTheTarget) {
  TempDir dir;
  write_file(dir / "Notes (changed outside Tessavant)", "taken");
  write_file(dir / "moved", "kept bytes");
  EXPECT_THAT(keep(dir / "moved", dir / "Notes"),
              IsOkAndHolds(dir / "Notes (changed outside Tessavant 2)"));
  EXPECT_EQ(read_file(dir / "Notes (changed outside Tessavant 2)"), "kept bytes");
  EXPECT_EQ(read_file(dir / "Notes (changed outside Tessavant)"), "taken");
  EXPECT_THAT(dir.names(), ElementsAre("Notes (changed outside Tessavant 2)",
                                       "Notes (changed outside Tessavant)"));
}

TEST(Keep, FailuresAreReportedAndLeaveNoReservation) {
  TempDir dir;
  // The file to move aside is missing: the rename fails and the reserved name is given back.
  EXPECT_THAT(keep(dir / "absent", dir / "Report.vdoc"), IsErr(FileError::system(ENOENT)));
  EXPECT_THAT(dir.names(), ElementsAre());
  // The folder is missing: the exclusive create fails.
  EXPECT_THAT(keep(dir / "absent", dir / "no/Report.vdoc"), IsErr(FileError::system(ENOENT)));
}

TEST(SystemRename, SwapsAndRenamesExclusively) {
  TempDir dir;
  const FileOps& ops = system_file_ops();
  write_file(dir / "a", "A");
  write_file(dir / "b", "B");
  EXPECT_THAT(ops.rename(dir / "a", dir / "b", RenameFlag::kSwap), IsOkAndHolds(true));
  EXPECT_EQ(read_file(dir / "a"), "B");
  EXPECT_EQ(read_file(dir / "b"), "A");
  EXPECT_THAT(ops.rename(dir / "a", dir / "c", RenameFlag::kSwap),
              IsErr(FileError::system(ENOENT)));
  EXPECT_THAT(ops.rename(dir / "a", dir / "b", RenameFlag::kExclusive),
              IsErr(FileError::system(EEXIST)));
  EXPECT_THAT(ops.rename(dir / "a", dir / "c", RenameFlag::kExclusive), IsOkAndHolds(true));
  EXPECT_THAT(dir.names(), ElementsAre("b", "c"));
  // A NUL byte would cut the path short, so the call is never made.
  const Path with_nul = (dir / "c").native() + std::string("\0x", 2);
  EXPECT_THAT(ops.rename(with_nul, dir / "d", RenameFlag::kExclusive),
              IsErr(FileError::invalid_path()));
  EXPECT_THAT(ops.replace(dir / "c", with_nul), IsErr(FileError::invalid_path()));
  EXPECT_THAT(dir.names(), ElementsAre("b", "c"));
}

TEST(SystemRename, UnsupportedErrorNumbers) {
  struct Case {
    int errno_value;
    bool unsupported;
  };
  const Case kCases[] = {{EINVAL, true},  {ENOSYS, true},  {EOPNOTSUPP, true}, {ENOTSUP, true},
                         {EEXIST, false}, {ENOENT, false}, {EXDEV, false},     {EIO, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.errno_value);
    EXPECT_EQ(rename_unsupported(c.errno_value), c.unsupported);
  }
}

}  // namespace commit_test_local
}  // namespace
}  // namespace tessavant::files
