#include "main/linux/allow_list_signing.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "files/unique_fd.h"
#include "main/json_read.h"
#include "main/linux/peer_token.h"
#include "main/linux/system_process.h"
#include "main/requirement.h"

namespace tessavant::computer_use::linux_os {
namespace {

// A list is a few lines; anything much larger is not one.
constexpr size_t kMaxListBytes = 1 << 20;

struct AllowedPeer {
  std::string path;
  std::string sha256;
  Signature signature;
};

struct AllowList {
  SigningInformation self;
  std::vector<AllowedPeer> peers;
};

class AllowedCode final : public Signing::Code {
 public:
  AllowedCode(std::string path, Signature signature)
      : path(std::move(path)), signature(std::move(signature)) {}
  const std::string path;
  const Signature signature;
};

class AllowedRequirement final : public Signing::Requirement {
 public:
  explicit AllowedRequirement(Signature wanted) : wanted(std::move(wanted)) {}
  const Signature wanted;
};

// The file's bytes when it is a regular file of root or this user that only its owner may write;
// otherwise why not.
quom::Result<std::string, std::string> read_trusted_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return quom::err(fmt::format("cannot be opened ({})", std::strerror(errno)));
  const files::UniqueFd owned(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return quom::err(fmt::format("cannot be read ({})", std::strerror(errno)));
  if (!S_ISREG(info.st_mode)) return quom::err(std::string("is not a regular file"));
  if (info.st_uid != 0 && info.st_uid != ::getuid()) {
    return quom::err(fmt::format("belongs to user {}, not to root or to this program's user {}",
                                 info.st_uid, ::getuid()));
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return quom::err(
        fmt::format("may be written by others than its owner (mode {:o})", info.st_mode & 07777));
  }
  if (static_cast<size_t>(info.st_size) > kMaxListBytes)
    return quom::err(std::string("is larger than a list can be"));
  std::string read(kMaxListBytes + 1, '\0');
  size_t used = 0;
  while (used < read.size()) {
    const ssize_t n = ::read(fd, read.data() + used, read.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return quom::err(fmt::format("cannot be read ({})", std::strerror(errno)));
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  if (used > kMaxListBytes) return quom::err(std::string("is larger than a list can be"));
  read.resize(used);
  return read;
}

bool is_sha256_hex(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

Decoded<AllowList> parse_allow_list(std::string_view text) {
  const JsonLine line = QUOM_TRY(JsonLine::parse(text));
  const JsonObject root = QUOM_TRY(line.object());
  AllowList list;
  const JsonObject self = QUOM_TRY(root["self"].object());
  list.self.team = QUOM_TRY(self["team"].string());
  for (const JsonValue& value : QUOM_TRY(root["peers"].list())) {
    const JsonObject entry = QUOM_TRY(value.object());
    AllowedPeer peer;
    peer.path = QUOM_TRY(entry["path"].string());
    peer.sha256 = QUOM_TRY(entry["sha256"].string());
    if (!is_sha256_hex(peer.sha256)) return quom::err(entry["sha256"].error("is no SHA-256."));
    peer.signature.team = QUOM_TRY(entry["team"].string());
    peer.signature.identifier = QUOM_TRY(entry["identifier"].string());
    list.peers.push_back(std::move(peer));
  }
  return list;
}

// The list at `path`; none when it cannot be used, after telling `report` why.
std::optional<AllowList> load_allow_list(const std::string& path,
                                         const LinuxSigning::Report& report) {
  auto bytes = read_trusted_file(path);
  if (!bytes.ok()) {
    report(fmt::format("The allow-list {} {}.", path, bytes.error()));
    return std::nullopt;
  }
  auto list = parse_allow_list(*bytes);
  if (!list.ok()) {
    report(fmt::format("The allow-list {} is not one: {}", path, list.error().text));
    return std::nullopt;
  }
  return std::move(list).value();
}

// Field 22 of /proc/PID/stat, the process's start time in clock ticks since boot.
std::optional<std::string> start_time(int pid) {
  const int fd = ::open(fmt::format("/proc/{}/stat", pid).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<char, 4096> buffer{};
  const ssize_t n = ::read(fd, buffer.data(), buffer.size());
  ::close(fd);
  if (n <= 0) return std::nullopt;
  const std::string_view stat(buffer.data(), static_cast<size_t>(n));
  // The command name in parentheses may hold spaces and parentheses itself.
  size_t at = stat.rfind(')');
  if (at == std::string_view::npos) return std::nullopt;
  // The fields after the name are 3 (state) onwards; the start time is the 20th of them.
  for (int field = 2; field < 22; ++field) {
    at = stat.find(' ', at + 1);
    if (at == std::string_view::npos) return std::nullopt;
  }
  const size_t end = stat.find(' ', at + 1);
  return std::string(stat.substr(at + 1, end == std::string_view::npos ? end : end - at - 1));
}

// The SHA-256, in lower-case hex, of the bytes of the file at `path`.
std::optional<std::string> sha256_of_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> digest;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && context != nullptr &&
      EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1) {
    std::vector<unsigned char> buffer(1 << 16);
    bool read_all = false;
    while (true) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        read_all = true;
        break;
      }
      if (EVP_DigestUpdate(context, buffer.data(), static_cast<size_t>(n)) != 1) break;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> sum{};
    unsigned length = 0;
    if (read_all && EVP_DigestFinal_ex(context, sum.data(), &length) == 1) {
      std::string hex;
      for (unsigned i = 0; i < length; ++i) hex += fmt::format("{:02x}", sum[i]);
      digest = std::move(hex);
    }
  }
  EVP_MD_CTX_free(context);
  ::close(fd);
  return digest;
}

}  // namespace

std::optional<SigningInformation> LinuxSigning::own_signing_information() {
  std::optional<AllowList> list = load_allow_list(path_, report_);
  if (!list) return std::nullopt;
  return list->self;
}

std::optional<AuditToken> LinuxSigning::peer_audit_token(int fd) {
  std::optional<AuditToken> token = linux_os::peer_audit_token(fd);
  if (!token) report_("The program's standard input is not a connected local socket.");
  return token;
}

std::unique_ptr<Signing::Code> LinuxSigning::guest_code(const AuditToken& token) {
  const int pid = token_pid(token);
  if (token_uid(token) != ::getuid()) {
    report_(fmt::format("The peer (pid {}) runs as user {}, not as this program's user {}.", pid,
                        token_uid(token), ::getuid()));
    return nullptr;
  }
  const std::optional<AllowList> list = load_allow_list(path_, report_);
  if (!list) return nullptr;
  const std::string exe = fmt::format("/proc/{}/exe", pid);
  const std::optional<std::string> started = start_time(pid);
  const std::optional<std::string> path = read_link(exe);
  const std::optional<std::string> digest = sha256_of_file(exe);
  // A pid that named another process when the hashing began or ended proves nothing.
  if (!started || !path || !digest || start_time(pid) != started) {
    report_(fmt::format("The peer's executable (pid {}) could not be read.", pid));
    return nullptr;
  }
  bool listed = false;
  for (const AllowedPeer& peer : list->peers) {
    if (peer.path != *path) continue;
    if (peer.sha256 == *digest) return std::make_unique<AllowedCode>(*path, peer.signature);
    listed = true;
  }
  if (listed) {
    report_(fmt::format(
        "The peer's executable {} is on the allow-list {}, but its SHA-256 is {}, not the one "
        "listed.",
        *path, path_, *digest));
  } else {
    report_(fmt::format("The peer's executable {} is not on the allow-list {}.", *path, path_));
  }
  return nullptr;
}

std::unique_ptr<Signing::Requirement> LinuxSigning::requirement(const std::string& text) {
  std::optional<Signature> wanted = parse_requirement(text);
  if (!wanted) {
    report_(
        fmt::format("The team the allow-list {} names holds a double quote, which no requirement "
                    "can hold.",
                    path_));
    return nullptr;
  }
  return std::make_unique<AllowedRequirement>(std::move(*wanted));
}

bool LinuxSigning::check_validity(const Code& guest, const Requirement& requirement) {
  const auto* code = dynamic_cast<const AllowedCode*>(&guest);
  const auto* wanted = dynamic_cast<const AllowedRequirement*>(&requirement);
  if (code == nullptr || wanted == nullptr) return false;
  if (code->signature == wanted->wanted) return true;
  report_(fmt::format(
      "The allow-list {} lists the peer's executable {} for team {} and identifier {}, but this "
      "program serves team {} and identifier {}.",
      path_, code->path, code->signature.team, code->signature.identifier, wanted->wanted.team,
      wanted->wanted.identifier));
  return false;
}

}  // namespace tessavant::computer_use::linux_os
