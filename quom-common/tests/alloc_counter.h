// Test support: counts heap allocations made through operator new by the calling thread (this test
// program replaces the global operator new).
#pragma once

#include <cstddef>

namespace quom::testing {

size_t thread_allocations();

}  // namespace quom::testing
