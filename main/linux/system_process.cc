#include "main/linux/system_process.h"

#include <dlfcn.h>
#include <unistd.h>

#include <vector>

namespace tessavant::computer_use::linux_os {

std::optional<std::string> read_link(const std::string& path) {
  std::vector<char> buffer(256);
  while (true) {
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> SystemProcess::executable_path() {
  return read_link("/proc/self/exe");
}

DisclaimFunction SystemProcess::find_disclaim() {
  void* self = ::dlopen(nullptr, RTLD_NOW);
  if (self == nullptr) return nullptr;
  using Function = int (*)(posix_spawnattr_t*, int);
  auto* found = reinterpret_cast<Function>(::dlsym(self, "responsibility_spawnattrs_setdisclaim"));
  if (found == nullptr) return nullptr;
  return found;
}

}  // namespace tessavant::computer_use::linux_os
