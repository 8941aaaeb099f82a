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
  struct Case {
    const char* name;
    std::string list;  // empty: no file
    mode_t mode;
    bool pipe;
    bool accepted;
  } const cases[] = {
      {"listed", list(kTeam, own_path(), own_hash(), kTeam, bundle), 0644, false, true},
      {"another hash", list(kTeam, own_path(), other_hash, kTeam, bundle), 0644, false, false},
      {"another path", list(kTeam, "/usr/bin/true", own_hash(), kTeam, bundle), 0644, false, false},
      {"another team", list(kTeam, own_path(), own_hash(), "OTHER", bundle), 0644, false, false},
      {"another identifier", list(kTeam, own_path(), own_hash(), kTeam, "com.example.other"), 0644,
       false, false},
      {"a quote in the team", list("AB\\\"CD", own_path(), own_hash(), "AB\\\"CD", bundle), 0644,
       false, false},
      {"no list", "", 0644, false, false},
      {"a list others may write", list(kTeam, own_path(), own_hash(), kTeam, bundle), 0664, false,
       false},
      {"not JSON", "{\"self\": ", 0644, false, false},
      {"a pipe", list(kTeam, own_path(), own_hash(), kTeam, bundle), 0644, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir.path("peers.json");
    if (!c.list.empty()) {
      testing::write_file(path, c.list);
      ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    }
    linux_os::LinuxSigning signing(path);
    int ends[2];
    if (c.pipe) {
      ASSERT_EQ(::pipe(ends), 0);
    } else {
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    }
    EXPECT_EQ(Caller::is_tessavant(signing, ends[0]), c.accepted);
    ::close(ends[0]);
    ::close(ends[1]);
  }
}

}  // namespace allow_list_signing_test_local
}  // namespace
}  // namespace tessavant::computer_use
