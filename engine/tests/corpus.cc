#include "engine/tests/corpus.h"

#include <fstream>
#include <iterator>

namespace tessavant::engine::corpus {

const char* dir() {
  return TESSAVANT_ENGINE_CORPUS;
}

std::string file(std::string_view name) {
  std::ifstream in(std::string(TESSAVANT_ENGINE_CORPUS "/") + std::string(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tessavant::engine::corpus
