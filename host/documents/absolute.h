// documents::absolute: the absolute path of a file that a request names.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "host/error.h"

namespace tessavant::host::documents {

// The canonical form of the path's folder (links, "." and ".." resolved; the current folder when
// the path has none) joined with its file name. The file itself need not exist.
// Fails with "{} names no file" when the path does not end in a file name (empty, a root, ".",
// or ending in ".."), and with "the folder {} does not exist" wrapping the system's error.
quom::Result<std::filesystem::path, HostError> absolute(std::string_view path);

// The path as text, invalid UTF-8 replaced.
std::string display(const std::filesystem::path& path);

}  // namespace tessavant::host::documents
