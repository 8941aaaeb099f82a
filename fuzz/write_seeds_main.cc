// fuzz_write_seeds [FUZZ_DIR]: writes every target's seeds, made by the project's own encoders, to
// FUZZ_DIR/seeds/<target>/seed-NN (FUZZ_DIR defaults to this source folder), replacing the seeds
// it wrote before. Seeds saved by hand under other names (files made by other programs) stay.
// Run it after a change to an encoder or a target's seeds, and commit the result.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_dir.h"
#include "fuzz/fuzz_target.h"

namespace {

bool written_seed(const std::string& name) {
  if (name.size() < 7 || name.compare(0, 5, "seed-") != 0) return false;
  for (size_t i = 5; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path(quom::fuzz::fuzz_dir());
  for (const quom::fuzz::Target& target : quom::fuzz::targets()) {
    const fs::path folder = dir / "seeds" / std::string(target.name);
    fs::create_directories(folder);
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      if (entry.is_regular_file() && written_seed(entry.path().filename().string())) {
        fs::remove(entry.path());
      }
    }
    const std::vector<quom::Bytes> seeds = target.seeds();
    for (size_t i = 0; i < seeds.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "seed-%02zu", i);
      std::ofstream out(folder / name, std::ios::binary);
      out.write(reinterpret_cast<const char*>(seeds[i].data()),
                static_cast<std::streamsize>(seeds[i].size()));
      if (!out) {
        std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
        return 1;
      }
    }
    std::printf("%.*s: %zu seeds\n", static_cast<int>(target.name.size()), target.name.data(),
                seeds.size());
  }
  return 0;
}
