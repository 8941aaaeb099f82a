// The strict reader over the XML parts of office files that an office suite writes itself: each
// reads to as many elements as Python's own DOM reader finds, and each element's range reads
// alone to the same tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/xml.h"
#include "fuzz/xml_trees.h"

extern char** environ;

namespace tessavant::engine::xml {
namespace {
namespace xml_office_test_local {

namespace fs = std::filesystem;

std::optional<fs::path> on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    fs::path candidate = fs::path(dir) / program;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Runs `argv` with its output in `log`; its exit status.
int run(const std::vector<std::string>& argv, const fs::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Extracts content.xml and styles.xml of each package into `dir` as <stem>-<part> and prints
// "<file> <element count>" for each, as the DOM reader counts them.
constexpr std::string_view kExtract = R"(import sys, zipfile, xml.dom.minidom
out = sys.argv[1]
for package in sys.argv[2:]:
    stem = package.rsplit('/', 1)[-1].replace('.', '_')
    with zipfile.ZipFile(package) as z:
        for part in ('content.xml', 'styles.xml'):
            data = z.read(part)
            name = stem + '-' + part
            open(out + '/' + name, 'wb').write(data)
            doc = xml.dom.minidom.parseString(data)
            print(name, len(doc.getElementsByTagName('*')))
)";

TEST(XmlOfficeFiles, PartsReadLikeTheDomReader) {
  const std::optional<fs::path> soffice = on_path("soffice");
  if (!soffice) {
    if (std::getenv("CI")) FAIL() << "soffice is not installed (scripts/setup installs it)";
    GTEST_SKIP() << "soffice is not installed: run scripts/setup";
  }
  const char* tmp = std::getenv("TMPDIR");
  const fs::path dir =
      fs::path(tmp && *tmp ? tmp : "/tmp") / ("xml_office_test-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  {
    std::ofstream text(dir / "letter.txt");
    for (int i = 1; i <= 90; ++i) {
      text << "Paragraph " << i
           << " of a letter that runs over two pages, with <angles> & "
              "ampersands.\n\n";
    }
    std::ofstream table(dir / "table.csv");
    table << "item,count,price\npens,12,1.5\npaper,3,4.25\nink,1,=B2*C2\n";
  }
  const fs::path log = dir / "log.txt";
  for (const auto& [input, format] : {std::pair{"letter.txt", "odt"}, {"table.csv", "ods"}}) {
    SCOPED_TRACE(input);
    const fs::path profile = dir / (std::string("profile-") + format);
    run({soffice->string(), "-env:UserInstallation=file://" + profile.string(), "--headless",
         "--convert-to", format, "--outdir", (dir / "out").string(), (dir / input).string()},
        log);
  }
  // soffice exits 0 even when it converted nothing.
  const fs::path odt = dir / "out" / "letter.odt";
  const fs::path ods = dir / "out" / "table.ods";
  ASSERT_TRUE(fs::exists(odt) && fs::exists(ods)) << read_file(log);

  const fs::path counts = dir / "counts.txt";
  const fs::path script = dir / "extract.py";
  std::ofstream(script) << kExtract;
  ASSERT_EQ(
      run({"/usr/bin/python3", script.string(), dir.string(), odt.string(), ods.string()}, counts),
      0)
      << read_file(counts);
  std::map<std::string, size_t> expected;
  std::istringstream lines(read_file(counts));
  for (std::string name; lines >> name;) lines >> expected[name];
  ASSERT_EQ(expected.size(), 4u) << read_file(counts);

  for (const auto& [name, count] : expected) {
    SCOPED_TRACE(name);
    const std::string text = read_file(dir / name);
    auto root = parse(text);
    if (!root.ok()) {
      EXPECT_EQ(source::to_string(root.error()), "the XML is nested too deeply");
      continue;
    }
    EXPECT_EQ(xml_trees::count_elements(*root), count);
    EXPECT_EQ(xml_trees::range_problem(text, *root), std::nullopt);
  }
  fs::remove_all(dir);
}

}  // namespace xml_office_test_local
}  // namespace
}  // namespace tessavant::engine::xml
