// The names the safe file commit gives to files beside a target, and the display form of paths.
//
// Beside a target "dir/Report.vdoc":
//   beside(target)        dir/.tessavant-<32 lower-case hex digits>.vdoc   (nothing is created)
//   kept_path(target, 1)  dir/Report (changed outside Tessavant).vdoc
//   kept_path(target, 2)  dir/Report (changed outside Tessavant 2).vdoc
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessavant::files {

// `bytes` as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// The path as shown in messages: its bytes as UTF-8, invalid sequences replaced.
std::string display(const std::filesystem::path& path);

// A fresh temporary path in the target's folder: ".tessavant-", a 128-bit random number as 32
// lower-case hex digits, ".", and the target's extension when it has one that is valid UTF-8,
// else "tmp". It creates nothing and does not look at existing files.
std::filesystem::path beside(const std::filesystem::path& target);

// Whether the path's file name has the form beside() gives: ".tessavant-", 32 lower-case hex
// digits, ".", and an extension without a further dot. Such a file is what a save leaves behind
// when the process is killed before the save finishes.
bool is_temporary_name(const std::filesystem::path& path);

// The n-th name (n >= 1) for a version moved aside beside the target: the target's stem, then
// " (changed outside Tessavant)" for n = 1 or " (changed outside Tessavant n)" after, then "." and
// the extension when the target has one (stem and extension with invalid UTF-8 replaced).
std::filesystem::path kept_path(const std::filesystem::path& target, uint64_t n);

}  // namespace tessavant::files
