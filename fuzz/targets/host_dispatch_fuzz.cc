// Control requests carried out by the office host: each input line is one request's JSON text,
// decoded and handed to Host::handle against a registry of three small documents (and a CSV file)
// in a scratch folder. Whatever the requests, the host answers each with a result or an error.
//
// Every path a request names is kept inside the scratch folder: its slashes become "_", so that no
// input can read or write files elsewhere.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/round_trip.h"
#include "host/host.h"
#include "host/json_reader.h"
#include "host/request.h"

namespace quom::fuzz {
namespace {
namespace host_dispatch_fuzz_local {

namespace fs = std::filesystem;
namespace host = tessavant::host;
using Tree = nlohmann::ordered_json;

struct Seed {
  const char* name;
  const char* bytes;
};
// The native files as the host writes them, and a CSV file to import.
constexpr Seed kFiles[] = {
    {"a.vdoc", "<document>\n<p>Hello <span bold=\"true\">there</span></p>\n</document>\n"},
    {"b.vslides",
     "<!doctype html>\n<html>\n<head></head>\n<body>\n<section>\n<div data-role=\"title\" "
     "style=\"left: 10px; top: 10px; width: 400px; height: 60px\"><p>Title</p></div>\n"
     "</section>\n</body>\n</html>\n"},
    {"c.vsheet",
     "<workbook>\n<sheet name=\"Sheet1\">\n<cell address=\"A1\">12</cell>\n</sheet>\n"
     "</workbook>\n"},
    {"x.csv", "a,b\n1,\"two, three\"\n"},
};

// The scratch folder of this process, removed when the process ends.
struct Scratch {
  Scratch() {
    const fs::path p =
        fs::temp_directory_path() / ("host-dispatch-fuzz-" + std::to_string(getpid()));
    fs::create_directories(p);
    path = fs::canonical(p);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

const fs::path& folder() {
  static const Scratch scratch;
  return scratch.path;
}

// The scratch folder holding exactly the seed files again.
void reset_folder() {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder(), ignored)) {
    fs::remove_all(entry.path(), ignored);
  }
  for (const Seed& seed : kFiles) {
    std::ofstream(folder() / seed.name, std::ios::binary) << seed.bytes;
  }
}

// `path` as a name inside the scratch folder; "." and ".." stay as they are, so that the
// request's own refusal of a path that names no file is still reached.
std::string confined(const std::string& path) {
  std::string name = path;
  for (char& c : name) {
    if (c == '/' || c == '\0') c = '_';
  }
  return (folder() / name).string();
}

void confine(host::Request& request) {
  std::visit(
      [](auto& r) {
        if constexpr (requires { r.path; }) r.path = confined(r.path);
      },
      request.kind);
}

size_t thread_count() {
  std::error_code ignored;
  size_t n = 0;
  for (auto it = fs::directory_iterator("/proc/self/task", ignored); it != fs::directory_iterator();
       it.increment(ignored)) {
    ++n;
  }
  return n;
}

// Every open and save starts a detached thread that hashes the file. The leak check after an input
// would find the memory such a thread still holds, so each input ends once they have (within 2 s).
void await_hashing_threads() {
  static const size_t kBaseline = thread_count();
  for (int i = 0; i < 2000 && thread_count() > kBaseline; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void run(BytesView input) {
  await_hashing_threads();
  reset_folder();
  host::Host host;
  for (const char* name : {"a.vdoc", "b.vslides", "c.vsheet"}) {
    auto opened =
        host.handle(host::Request{host::Request::Open{(folder() / name).string(), {}, {}}});
    require(opened && opened->ok(), "a seed document opens");
  }
  const std::string_view text = as_chars(input);
  for (size_t begin = 0; begin <= text.size();) {
    size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(begin, end - begin);
    begin = end + 1;
    auto value = host::read_json(line);
    if (!value.ok()) continue;
    auto request = host::Request::deserialize(*value);
    if (!request.ok()) continue;
    confine(*request);
    auto handled = host.handle(*request);
    require(handled.has_value(), "a serving host answers every request");
    const auto& outcome = *handled;
    if (!outcome.ok()) {
      require(!outcome.error().chain().empty(), "a refusal says why");
    } else {
      (void)outcome->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    (void)host.documents()->state();
  }
  await_hashing_threads();
}

std::vector<Bytes> seeds() {
  const std::vector<std::vector<Tree>> scripts = {
      {{{"type", "state"}}},
      {{{"type", "open"}, {"path", "n.vdoc"}, {"create", "vdoc"}},
       {{"type", "copy"}, {"documentId", "v4"}, {"path", "m.vdoc"}},
       {{"type", "close"}, {"documentId", "v4"}},
       {{"type", "open"}, {"path", "m.vdoc"}}},
      {{{"type", "open"}, {"path", "x.csv"}},
       {{"type", "copy"}, {"documentId", "v4"}, {"path", "y.vsheet"}},
       {{"type", "save"}, {"documentId", "v4"}},
       {{"type", "close"}, {"documentId", "v4"}},
       {{"type", "open"}, {"path", "x.csv"}}},
      {{{"type", "open"},
        {"path", "t.vslides"},
        {"create", "VSLIDES"},
        {"source", kFiles[1].bytes}},
       {{"type", "open"}, {"path", "u.vsheet"}, {"create", "vsheet"}, {"source", kFiles[0].bytes}},
       {{"type", "open"}, {"path", "a.vdoc"}, {"create", "vdoc"}}},
      {{{"type", "save"}, {"documentId", "v1"}},
       {{"type", "close"}, {"documentId", "v2"}},
       {{"type", "copy"}, {"documentId", "v3"}, {"path", "c.vsheet"}},
       {{"type", "copy"}, {"documentId", "v1"}, {"path", "a.VDOC"}},
       {{"type", "inspect"}, {"documentId", "v1"}},
       {{"type", "export"}, {"documentId", "v3"}, {"path", "c.csv"}}},
      {{{"type", "open"}, {"path", ".."}},
       {{"type", "open"}, {"path", "c.vdoc"}},
       {{"type", "open"}, {"path", "a.vsheet"}},
       {{"type", "open"}, {"path", "z.pdf"}, {"create", "txt"}}},
  };
  std::vector<Bytes> out;
  for (const auto& script : scripts) {
    std::string text;
    for (const Tree& request : script) text += request.dump() + "\n";
    out.emplace_back(text.begin(), text.end());
  }
  return out;
}

TESSAVANT_FUZZ_TARGET(host_dispatch, run, seeds);

}  // namespace host_dispatch_fuzz_local
}  // namespace
}  // namespace quom::fuzz
