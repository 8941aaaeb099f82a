// Replays every fuzz target's seeds (as the seed writer makes them and as saved) and its saved
// regression inputs through the target's entry function, in the ordinary builds: a fixed fault
// stays fixed without a clang build. Each input must return normally and print nothing; the
// sanitizer builds also catch what it touches wrongly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_dir.h"
#include "fuzz/fuzz_target.h"

namespace quom::fuzz {
namespace {

namespace fs = std::filesystem;

const fs::path kFuzzDir = fuzz_dir();

// The files of `dir` by name; none when it does not exist.
std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::is_directory(dir)) return out;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> target_names() {
  std::vector<std::string> out;
  for (const Target& t : targets()) out.emplace_back(t.name);
  return out;
}

// `text` without its lines that begin with the host's report prefix.
std::string without_host_reports(const std::string& text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string_view line(text.data() + start, end - start);
    if (!line.starts_with("tessavant office host: ")) out += line;
    start = end;
  }
  return out;
}

class FuzzReplay : public ::testing::TestWithParam<std::string> {
 protected:
  const Target& target() const { return *find_target(GetParam()); }
};

TEST_P(FuzzReplay, WrittenSeedsDecode) {
  for (const Bytes& seed : target().seeds()) target().run(seed);
}

TEST_P(FuzzReplay, SavedSeedsAndRegressionInputsDecode) {
  const std::vector<fs::path> seeds = files_in(kFuzzDir / "seeds" / GetParam());
  EXPECT_FALSE(seeds.empty()) << "run fuzz_write_seeds to save the seeds of " << GetParam();
  std::vector<fs::path> inputs = seeds;
  for (const fs::path& p : files_in(kFuzzDir / "regressions" / GetParam())) inputs.push_back(p);
  for (const fs::path& path : inputs) {
    SCOPED_TRACE(path.string());
    // A decoder reports through its result: it writes nothing to standard error. The host alone
    // reports refused peer input there, one line with its prefix each, by design.
    ::testing::internal::CaptureStderr();
    target().run(read_file(path));
    std::string written = ::testing::internal::GetCapturedStderr();
    if (GetParam().starts_with("host_")) written = without_host_reports(written);
    EXPECT_EQ(written, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(target_names()),
                         [](const auto& info) { return info.param; });

TEST(FuzzTargets, EachTargetFileRegistersItsTarget) {
  for (const fs::path& source : files_in(kFuzzDir / "targets")) {
    std::string stem = source.stem().string();  // <name>_fuzz
    ASSERT_TRUE(stem.ends_with("_fuzz")) << source;
    EXPECT_NE(find_target(stem.substr(0, stem.size() - 5)), nullptr) << source;
  }
}

}  // namespace
}  // namespace quom::fuzz
