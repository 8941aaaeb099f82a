// The office suite run headless by the engine's tests, for real files made by `soffice`.
#pragma once

#include <filesystem>
#include <string>

namespace tessavant::engine::office_suite {

// Converts `input` to `format` into `scratch`/`format` with a profile of its own under `scratch`;
// the converted file's path, checked to exist (the suite exits with 0 also when it fails), or an
// empty path after a test failure when it could not be made.
std::filesystem::path convert(const std::filesystem::path& scratch,
                              const std::filesystem::path& input, const std::string& format);

}  // namespace tessavant::engine::office_suite
