#include "main/linux/allow_list_signing.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "main/caller.h"
#include "main/linux/system_process.h"
#include "main/tests/temp_dir.h"
#include "main/tests/test_data.h"

namespace tessavant::computer_use {
namespace {
namespace allow_list_signing_test_local {

constexpr const char* kTeam = "ABCDE12345";

std::string sha256_hex(const std::string& bytes) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), sum, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < length; ++i) hex += fmt::format("{:02x}", sum[i]);
  return hex;
}

// This test program: over a socketpair it is its own peer.
const std::string& own_path() {
  static const std::string path = linux_os::read_link("/proc/self/exe").value();
  return path;
}
const std::string& own_hash() {
  static const std::string hash = sha256_hex(testing::read_file(own_path()));
  return hash;
}

std::string list(std::string_view team, std::string_view path, std::string_view hash,
                 std::string_view peer_team, std::string_view identifier) {
  return fmt::format(
      R"({{"self": {{"team": "{}"}}, "peers": [{{"path": "{}", "sha256": "{}", "team": "{}",)"
      R"( "identifier": "{}"}}]}})",
      team, path, hash, peer_team, identifier);
}

TEST(LinuxSigning, AcceptsOnlyTheListedExecutableAsTheDesktopApplication) {
  const std::string bundle(Caller::desktop_bundle_id());
  const std::string other_hash(64, 'a');
  // {list} stands for the list's path, {exe} for this program's.
  struct Case {
    const char* name;
    std::string list;  // empty: no file
    mode_t mode;
    bool pipe;
    bool accepted;
    std::string why;  // what is reported; empty for nothing
  } const cases[] = {
      {"listed", list(kTeam, own_path(), own_hash(), kTeam, bundle), 0644, false, true, ""},
      {"another hash", list(kTeam, own_path(), other_hash, kTeam, bundle), 0644, false, false,
       "The peer's executable {exe} is on the allow-list {list}, but its SHA-256 is " + own_hash() +
           ", not the one listed."},
      {"another path", list(kTeam, "/usr/bin/true", own_hash(), kTeam, bundle), 0644, false, false,
       "The peer's executable {exe} is not on the allow-list {list}."},
      {"another team", list(kTeam, own_path(), own_hash(), "OTHER", bundle), 0644, false, false,
       "The allow-list {list} lists the peer's executable {exe} for team OTHER and identifier " +
           bundle + ", but this program serves team " + kTeam + " and identifier " + bundle + "."},
      {"another identifier", list(kTeam, own_path(), own_hash(), kTeam, "com.example.other"), 0644,
       false, false,
       "The allow-list {list} lists the peer's executable {exe} for team " + std::string(kTeam) +
           " and identifier com.example.other, but this program serves team " + kTeam +
           " and identifier " + bundle + "."},
      {"a quote in the team", list("AB\\\"CD", own_path(), own_hash(), "AB\\\"CD", bundle), 0644,
       false, false,
       "The team the allow-list {list} names holds a double quote, which no requirement can "
       "hold."},
      {"no list", "", 0644, false, false,
       "The allow-list {list} cannot be opened (No such file or directory)."},
      {"a list others may write", list(kTeam, own_path(), own_hash(), kTeam, bundle), 0664, false,
       false, "The allow-list {list} may be written by others than its owner (mode 664)."},
      {"not JSON", "{\"self\": ", 0644, false, false, "The allow-list {list} is not one: "},
      {"a pipe", list(kTeam, own_path(), own_hash(), kTeam, bundle), 0644, true, false,
       "The program's standard input is not a connected local socket."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir.path("peers.json");
    if (!c.list.empty()) {
      testing::write_file(path, c.list);
      ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    }
    std::vector<std::string> reported;
    linux_os::LinuxSigning signing(path, [&](const std::string& why) { reported.push_back(why); });
    int ends[2];
    if (c.pipe) {
      ASSERT_EQ(::pipe(ends), 0);
    } else {
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    }
    EXPECT_EQ(Caller::is_tessavant(signing, ends[0]), c.accepted);
    ::close(ends[0]);
    ::close(ends[1]);
    if (c.why.empty()) {
      EXPECT_TRUE(reported.empty()) << reported.front();
      continue;
    }
    std::string why = c.why;
    for (const auto& [field, value] : {std::pair{"{list}", path}, std::pair{"{exe}", own_path()}}) {
      for (size_t at; (at = why.find(field)) != std::string::npos;)
        why.replace(at, std::string_view(field).size(), value);
    }
    ASSERT_EQ(reported.size(), 1u);
    // A decoder's own description follows "is not one: ".
    EXPECT_EQ(reported[0].substr(0, why.size()), why);
    if (!c.why.ends_with(": ")) {
      EXPECT_EQ(reported[0], why);
    }
  }
}

// The list's owner: one of another user than root and this one is refused, and says so.
TEST(LinuxSigning, AListOfAnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  testing::TempDir dir;
  const std::string path = dir.path("peers.json");
  testing::write_file(
      path, list(kTeam, own_path(), own_hash(), kTeam, std::string(Caller::desktop_bundle_id())));
  ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
  std::vector<std::string> reported;
  linux_os::LinuxSigning signing(path, [&](const std::string& why) { reported.push_back(why); });
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  EXPECT_FALSE(Caller::is_tessavant(signing, ends[0]));
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_EQ(reported, std::vector<std::string>{"The allow-list " + path +
                                               " belongs to user 4242, not to root or to this "
                                               "program's user 0."});
}

// The example list shipped beside the sources is one: its team is read, its one entry names the
// desktop application, and it refuses this program for not being that entry.
TEST(LinuxSigning, TheShippedExampleIsAList) {
  testing::TempDir dir;
  const std::string path = dir.path("peers.json");
  testing::write_file(
      path, testing::read_file(testing::test_data("../../computer-use-peers.example.json")));
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  std::vector<std::string> reported;
  linux_os::LinuxSigning signing(path, [&](const std::string& why) { reported.push_back(why); });
  const std::optional<SigningInformation> self = signing.own_signing_information();
  ASSERT_TRUE(self);
  EXPECT_EQ(std::get<std::string>(self->team), kTeam);
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  EXPECT_FALSE(Caller::is_tessavant(signing, ends[0]));
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_EQ(reported, std::vector<std::string>{"The peer's executable " + own_path() +
                                               " is not on the allow-list " + path + "."});
}

}  // namespace allow_list_signing_test_local
}  // namespace
}  // namespace tessavant::computer_use
