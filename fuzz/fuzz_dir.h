#pragma once

namespace quom::fuzz {

// This source folder, where the seeds and regression inputs are kept.
const char* fuzz_dir();

}  // namespace quom::fuzz
