#include "quom-common/tests/alloc_counter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local size_t g_allocations = 0;
}  // namespace

// Kept out of the tests' translation units so that the compiler never pairs these inline with
// their callers' new-expressions.
void* operator new(size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

namespace quom::testing {

size_t thread_allocations() {
  return g_allocations;
}

}  // namespace quom::testing
