#include "main/caller.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "main/linux/peer_token.h"
#include "main/linux/system_process.h"
#include "main/simulated/signing.h"

namespace tessavant::computer_use {
namespace {
namespace caller_test_local {

constexpr std::string_view kTeam = "ABCDE12345";

// One descriptor of each kind the peer check may meet on standard input.
class Descriptors {
 public:
  Descriptors() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_), 0);
    EXPECT_EQ(pipe2(pipe_, O_CLOEXEC), 0);
    null_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  ~Descriptors() {
    for (int fd : {pair_[0], pair_[1], pipe_[0], pipe_[1], null_}) close(fd);
  }
  int socket() const { return pair_[0]; }
  int pipe() const { return pipe_[0]; }
  int null() const { return null_; }

 private:
  int pair_[2] = {-1, -1};
  int pipe_[2] = {-1, -1};
  int null_ = -1;
};

TEST(Caller, RequirementText) {
  EXPECT_EQ(Caller::requirement_text("ABCDE12345", "com.example.desktop"),
            "anchor apple generic and certificate leaf[subject.OU] = \"ABCDE12345\" and "
            "identifier \"com.example.desktop\"");
}

TEST(PeerToken, CredentialsOfASocketsPeerOnly) {
  Descriptors fds;
  EXPECT_EQ(linux_os::peer_audit_token(fds.pipe()), std::nullopt);
  EXPECT_EQ(linux_os::peer_audit_token(fds.null()), std::nullopt);
  const auto token = linux_os::peer_audit_token(fds.socket());
  ASSERT_TRUE(token);
  // The pair was made here, so its peer is this process.
  EXPECT_EQ(linux_os::token_pid(*token), getpid());
  uint32_t ids[2];
  std::memcpy(ids, token->data() + 4, sizeof ids);
  EXPECT_EQ(ids[0], getuid());
  EXPECT_EQ(ids[1], getgid());
  for (size_t i = 12; i < token->size(); ++i) EXPECT_EQ((*token)[i], 0) << i;
}

TEST(Caller, AcceptsOnlyTheDesktopApplicationOfTheAppsOwnTeam) {
  enum class Fd { kSocket, kPipe, kNull };
  const std::string self = *linux_os::read_link("/proc/self/exe");
  const std::string bundle(Caller::desktop_bundle_id());
  const SigningInformation own{std::string(kTeam)};
  struct Case {
    std::string_view name;
    std::optional<SigningInformation> own;
    std::map<std::string, Signature> signatures;
    Fd fd;
    bool accepted;
  };
  const Case cases[] = {
      {"the desktop application", own, {{self, {std::string(kTeam), bundle}}}, Fd::kSocket, true},
      {"no signing information",
       std::nullopt,
       {{self, {std::string(kTeam), bundle}}},
       Fd::kSocket,
       false},
      {"no team entry", SigningInformation{}, {{self, {"", bundle}}}, Fd::kSocket, false},
      {"a team that is a number",
       SigningInformation{NotAString{}},
       {{self, {std::string(kTeam), bundle}}},
       Fd::kSocket,
       false},
      {"a pipe", own, {{self, {std::string(kTeam), bundle}}}, Fd::kPipe, false},
      {"/dev/null", own, {{self, {std::string(kTeam), bundle}}}, Fd::kNull, false},
      {"an unsigned peer",
       own,
       {{"/usr/bin/other", {std::string(kTeam), bundle}}},
       Fd::kSocket,
       false},
      {"another identifier of the team",
       own,
       {{self, {std::string(kTeam), "com.example.other"}}},
       Fd::kSocket,
       false},
      {"the identifier of another team", own, {{self, {"ZZZZZ99999", bundle}}}, Fd::kSocket, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedSigning signing({c.own, c.signatures});
    Descriptors fds;
    const int fd = c.fd == Fd::kSocket ? fds.socket() : c.fd == Fd::kPipe ? fds.pipe() : fds.null();
    EXPECT_EQ(Caller::is_tessavant(signing, fd), c.accepted);
  }
}

TEST(SimulatedSigning, TakesOnlyTheRequirementsOwnForm) {
  SimulatedSigning signing({});
  const std::string text = Caller::requirement_text(kTeam, "com.example.desktop");
  EXPECT_NE(signing.requirement(text), nullptr);
  EXPECT_NE(signing.requirement(Caller::requirement_text("", "x")), nullptr);
  for (const std::string& other : {
           text + " or anchor apple",
           " " + text,
           text.substr(0, text.size() - 1),
           Caller::requirement_text("AB\"CD", "com.example.desktop"),
           Caller::requirement_text(kTeam, "com.\"x"),
           std::string("identifier \"com.example.desktop\""),
       }) {
    SCOPED_TRACE(other);
    EXPECT_EQ(signing.requirement(other), nullptr);
  }
}

}  // namespace caller_test_local
}  // namespace
}  // namespace tessavant::computer_use
