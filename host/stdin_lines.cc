#include "host/stdin_lines.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "host/utf8.h"

namespace tessavant::host {
namespace {

// What one complete line means: stop with a reason, or go on.
std::optional<StopReason> judge(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (invalid_utf8_at(line)) return StopReason::kReadError;
  if (is_quit_line(line)) return StopReason::kQuit;
  return std::nullopt;
}

}  // namespace

bool is_quit_line(std::string_view line) {
  return trim_white_space(line) == "quit";
}

StopReason wait_for_quit(int fd) {
  std::string line;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return StopReason::kReadError;
    if (n == 0) {
      if (line.empty()) return StopReason::kEndOfInput;
      return judge(line).value_or(StopReason::kEndOfInput);
    }
    std::string_view chunk(buffer, static_cast<size_t>(n));
    for (size_t feed; (feed = chunk.find('\n')) != std::string_view::npos;) {
      line.append(chunk.substr(0, feed));
      if (const auto stop = judge(line)) return *stop;
      line.clear();
      chunk.remove_prefix(feed + 1);
    }
    line.append(chunk);
  }
}

}  // namespace tessavant::host
