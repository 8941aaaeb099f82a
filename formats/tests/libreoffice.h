// LibreOffice headless for the interchange's tests: real Office and OpenDocument files made by
// `soffice --convert-to`, each test program with its own profile in a scratch folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace tessavant::formats::libreoffice {

// Whether `soffice` is on the PATH. Tests skip without it, but fail when the environment names a
// CI run, which must have it.
bool available();
bool required();

// The first statement of a test that needs LibreOffice: skips it without `soffice`, or fails it
// where the run requires LibreOffice.
#define TESSAVANT_NEEDS_LIBREOFFICE()                                                          \
  do {                                                                                         \
    if (!::tessavant::formats::libreoffice::available()) {                                     \
      if (::tessavant::formats::libreoffice::required()) FAIL() << "soffice is not installed"; \
      GTEST_SKIP() << "soffice is not installed";                                              \
    }                                                                                          \
  } while (0)

// A fresh folder under ${TMPDIR:-/tmp}, removed with the object.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs `argv` (argv[0] looked up on the PATH) and waits for it; its exit status, or -1 when it
// could not be started or did not exit normally. With `output`, its standard output and error go
// to that file.
int run(const std::vector<std::string>& argv, const std::filesystem::path& output = {});

// The filters of the conversions to UTF-8 text with line feeds, and to comma-separated UTF-8 CSV
// with every text quoted as needed.
inline constexpr std::string_view kTextFilter = "txt:Text (encoded):UTF8,LF,,,false";
inline constexpr std::string_view kCsvFilter =
    "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false";

// Converts `input` to `format` ("docx", "ods", or with a filter such as
// "txt:Text (encoded):UTF8,LF,,,false", whose extension is the text before the first ":") into
// `out_dir` with the profile kept in `scratch`. Returns the output file, or an empty path when
// soffice made none (it exits 0 even then).
std::filesystem::path convert(const Scratch& scratch, const std::filesystem::path& input,
                              std::string_view format, const std::filesystem::path& out_dir);

// The same for every file of `inputs` in one run of soffice, which saves its start-up per file;
// the outputs in the order of `inputs`. REQUIRES: the inputs' stems differ.
std::vector<std::filesystem::path> convert(const Scratch& scratch,
                                           const std::vector<std::filesystem::path>& inputs,
                                           std::string_view format,
                                           const std::filesystem::path& out_dir);

// The file `path` holding exactly `bytes`; and a file's whole content (empty when unreadable).
void write_bytes(const std::filesystem::path& path, quom::BytesView bytes);
std::string read_bytes(const std::filesystem::path& path);

}  // namespace tessavant::formats::libreoffice
