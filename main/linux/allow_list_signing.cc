#include "main/linux/allow_list_signing.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <optional>
#include <vector>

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
  explicit AllowedCode(Signature signature) : signature(std::move(signature)) {}
  const Signature signature;
};

class AllowedRequirement final : public Signing::Requirement {
 public:
  explicit AllowedRequirement(Signature wanted) : wanted(std::move(wanted)) {}
  const Signature wanted;
};

// The file's bytes when it is a regular file of root or this user that only its owner may write.
std::optional<std::string> read_trusted_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      (info.st_uid == 0 || info.st_uid == ::getuid()) &&
      (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
      static_cast<size_t>(info.st_size) <= kMaxListBytes) {
    std::string read(kMaxListBytes + 1, '\0');
    size_t used = 0;
    while (used < read.size()) {
      const ssize_t n = ::read(fd, read.data() + used, read.size() - used);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      used += static_cast<size_t>(n);
    }
    if (used <= kMaxListBytes) bytes = read.substr(0, used);
  }
  ::close(fd);
  return bytes;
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

std::optional<AllowList> load_allow_list(const std::string& path) {
  const std::optional<std::string> bytes = read_trusted_file(path);
  if (!bytes) return std::nullopt;
  auto list = parse_allow_list(*bytes);
  if (!list.ok()) return std::nullopt;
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
  std::optional<AllowList> list = load_allow_list(path_);
  if (!list) return std::nullopt;
  return list->self;
}

std::optional<AuditToken> LinuxSigning::peer_audit_token(int fd) {
  return linux_os::peer_audit_token(fd);
}

std::unique_ptr<Signing::Code> LinuxSigning::guest_code(const AuditToken& token) {
  if (token_uid(token) != ::getuid()) return nullptr;
  const std::optional<AllowList> list = load_allow_list(path_);
  if (!list) return nullptr;
  const int pid = token_pid(token);
  const std::string exe = fmt::format("/proc/{}/exe", pid);
  const std::optional<std::string> started = start_time(pid);
  const std::optional<std::string> path = read_link(exe);
  const std::optional<std::string> digest = sha256_of_file(exe);
  // A pid that named another process when the hashing began or ended proves nothing.
  if (!started || !path || !digest || start_time(pid) != started) return nullptr;
  for (const AllowedPeer& peer : list->peers) {
    if (peer.path == *path && peer.sha256 == *digest)
      return std::make_unique<AllowedCode>(peer.signature);
  }
  return nullptr;
}

std::unique_ptr<Signing::Requirement> LinuxSigning::requirement(const std::string& text) {
  std::optional<Signature> wanted = parse_requirement(text);
  if (!wanted) return nullptr;
  return std::make_unique<AllowedRequirement>(std::move(*wanted));
}

bool LinuxSigning::check_validity(const Code& guest, const Requirement& requirement) {
  const auto* code = dynamic_cast<const AllowedCode*>(&guest);
  const auto* wanted = dynamic_cast<const AllowedRequirement*>(&requirement);
  return code != nullptr && wanted != nullptr && code->signature == wanted->wanted;
}

}  // namespace tessavant::computer_use::linux_os
