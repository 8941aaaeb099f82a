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
// The nothrow forms too (std::stable_sort's temporary buffer takes one): otherwise the
// sanitizers' own would allocate what the replaced operator delete frees.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  ++g_allocations;
  return std::malloc(n == 0 ? 1 : n);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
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
