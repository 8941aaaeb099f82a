// The real documents the engine's tests read, in engine/tests/corpus of the checkout that was
// built.
#pragma once

#include <string>
#include <string_view>

namespace tessavant::engine::corpus {

// The corpus folder.
const char* dir();

// The bytes of the corpus file `name`; empty when it cannot be read.
std::string file(std::string_view name);

}  // namespace tessavant::engine::corpus
