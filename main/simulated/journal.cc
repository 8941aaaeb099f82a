#include "main/simulated/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "main/descriptors.h"

namespace tessavant::computer_use {

Journal::Journal(Journal&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Journal& Journal::operator=(Journal&& other) noexcept {
  std::swap(fd_, other.fd_);
  return *this;
}

Journal::~Journal() {
  if (fd_ >= 0) ::close(fd_);
}

quom::Result<Journal, std::string> Journal::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return quom::err(std::string(std::strerror(errno)));
  return Journal(fd);
}

void Journal::record(const nlohmann::json& entry) {
  if (fd_ >= 0)
    write_line(fd_, entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace tessavant::computer_use
