#include "host/documents/absolute.h"

#include <fmt/format.h>

#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "host/utf8.h"

namespace tessavant::host::documents {
namespace {

HostError system_error(int code) {
  return HostError(std::strerror(code));
}

}  // namespace

quom::Result<std::filesystem::path, HostError> absolute(std::string_view path) {
  // Components as the system's path rules give them: empty ones and "." are skipped.
  std::vector<std::string_view> parts;
  for (size_t begin = 0; begin <= path.size();) {
    size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(begin, end - begin);
    if (!part.empty() && part != ".") parts.push_back(part);
    begin = end + 1;
  }
  if (parts.empty() || parts.back() == "..") {
    return quom::err(HostError(fmt::format("{} names no file", lossy_utf8(path))));
  }
  const std::string_view name = parts.back();
  parts.pop_back();

  std::string folder = path.starts_with('/') ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) folder += '/';
    folder += parts[i];
  }
  if (folder.empty()) {
    std::unique_ptr<char, decltype(&std::free)> current(getcwd(nullptr, 0), &std::free);
    if (!current) return quom::err(system_error(errno));
    folder = current.get();
  }
  std::unique_ptr<char, decltype(&std::free)> canonical(realpath(folder.c_str(), nullptr),
                                                        &std::free);
  if (!canonical) {
    return quom::err(system_error(errno).context(
        fmt::format("the folder {} does not exist", lossy_utf8(folder))));
  }
  return std::filesystem::path(canonical.get()) / std::string(name);
}

std::string display(const std::filesystem::path& path) {
  return lossy_utf8(path.native());
}

}  // namespace tessavant::host::documents
