// A save killed at any moment leaves the target whole: the old bytes or the new, never a mixture,
// never an empty file.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "files/commit.h"
#include "files/tests/test_files.h"

namespace tessavant::files {
namespace {
namespace kill_test_local {

using quom::Result;
using testing::read_file;
using testing::TempDir;
using testing::wait_until_single_threaded;
using testing::write_file;
using Path = std::filesystem::path;

// Wraps every file operation so that the process reports on `report` and waits for a byte on
// `go`, before and after the operation.
FileOps pausing_ops(int report, int go) {
  auto pause = [report, go] {
    char c = 's';
    if (::write(report, &c, 1) != 1 || ::read(go, &c, 1) != 1) ::_exit(3);
  };
  const FileOps& real = system_file_ops();
  FileOps ops;
  ops.rename = [=](const Path& from, const Path& to, RenameFlag flag) {
    pause();
    auto r = real.rename(from, to, flag);
    pause();
    return r;
  };
  ops.replace = [=](const Path& from, const Path& to) {
    pause();
    auto r = real.replace(from, to);
    pause();
    return r;
  };
  ops.full_sync = [=](int fd) {
    pause();
    auto r = real.full_sync(fd);
    pause();
    return r;
  };
  ops.create_exclusive = [=](const Path& path) {
    pause();
    auto r = real.create_exclusive(path);
    pause();
    return r;
  };
  return ops;
}

// Saves `bytes` to `target` in a child process, lets it pass `pauses` pause points and kills it at
// the next. Returns false when the child finished the save first (it must succeed).
bool save_killed_after(int pauses, const Path& target, std::string_view bytes,
                       const std::optional<Fingerprint>& expected) {
  wait_until_single_threaded();
  int report[2], go[2];
  QUOM_CHECK(::pipe(report) == 0 && ::pipe(go) == 0);
  const pid_t pid = ::fork();
  QUOM_CHECK(pid >= 0);
  if (pid == 0) {
    ::close(report[0]);
    ::close(go[1]);
    const FileOps ops = pausing_ops(report[1], go[0]);
    auto checked = check(target, expected);
    auto saved = checked.ok() ? write_beside(target, quom::as_bytes(bytes), expected, ops)
                              : Result<Fingerprint, FileError>(quom::err(checked.error()));
    ::_exit(saved.ok() ? 0 : 1);
  }
  ::close(report[1]);
  ::close(go[0]);
  bool killed = false;
  for (int passed = 0;; ++passed) {
    char c;
    if (::read(report[0], &c, 1) != 1) break;  // the child is done
    if (passed == pauses) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    c = 'g';
    QUOM_CHECK(::write(go[1], &c, 1) == 1);
  }
  int status = 0;
  QUOM_CHECK(::waitpid(pid, &status, 0) == pid);
  ::close(report[0]);
  ::close(go[1]);
  if (killed) {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  return killed;
}

TEST(SaveKilled, TargetHoldsTheOldOrTheNewBytesAtEveryStep) {
  struct Case {
    std::string_view name;
    bool existing;
    int min_pauses;  // sync of the temporary file, rename, sync of the folder: two pauses each
  };
  const Case kCases[] = {{"existing file", true, 6}, {"new file", false, 6}};
  const std::string old_bytes(100'000, 'o');
  const std::string new_bytes(200'000, 'n');
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Path target = dir / "Report.vdoc";
    int kills = 0, old_seen = 0, new_seen = 0;
    for (int pauses = 0;; ++pauses) {
      SCOPED_TRACE(pauses);
      for (const std::string& name : dir.names()) std::filesystem::remove(dir / name);
      std::optional<Fingerprint> expected;
      if (c.existing) {
        write_file(target, old_bytes);
        expected = *written(target);  // hashed here: no thread may run at the fork
      }
      const bool killed = save_killed_after(pauses, target, new_bytes, expected);
      if (!std::filesystem::exists(target)) {
        EXPECT_FALSE(c.existing) << "the target is gone";
        EXPECT_TRUE(killed);
        ++old_seen;
      } else {
        const std::string now = read_file(target);
        EXPECT_TRUE(now == new_bytes || (c.existing && now == old_bytes))
            << "target has " << now.size() << " bytes";
        ++(now == new_bytes ? new_seen : old_seen);
      }
      if (!killed) break;
      ++kills;
    }
    EXPECT_GE(kills, c.min_pauses);
    // The kills fell both before and after the moment the new bytes took the target's place.
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 1);
  }
}

}  // namespace kill_test_local
}  // namespace
}  // namespace tessavant::files
