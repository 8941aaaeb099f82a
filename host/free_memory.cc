#include "host/free_memory.h"

#include <atomic>
#include <cstdio>

#if defined(__GLIBC__)
#include <malloc.h>
#include <unistd.h>
#endif

namespace tessavant::host {
namespace {

#if defined(__GLIBC__)
// Resident anonymous memory less what the allocator has handed out: the pages it keeps free, and
// a small rest of thread stacks and the like, which the baseline takes out.
std::optional<uint64_t> resident_unallocated() {
  std::FILE* statm = std::fopen("/proc/self/statm", "re");
  if (statm == nullptr) return std::nullopt;
  unsigned long long size = 0, resident = 0, shared = 0;
  const bool read = std::fscanf(statm, "%llu %llu %llu", &size, &resident, &shared) == 3;
  std::fclose(statm);
  if (!read || shared > resident) return std::nullopt;
  const uint64_t anonymous = (resident - shared) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  const struct mallinfo2 info = ::mallinfo2();
  const uint64_t allocated = info.uordblks + info.hblkhd;
  return anonymous > allocated ? anonymous - allocated : 0;
}

// What resident_unallocated gave just after the last release.
std::atomic<uint64_t> baseline{0};
#endif

}  // namespace

void share_one_heap() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 1);
  // Blocks of a document's size (its source, its op list) come from the heap and stay there when
  // freed, for the next open; only release_free_memory hands memory back.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
  if (auto left = resident_unallocated()) baseline.store(*left, std::memory_order_relaxed);
#endif
}

std::optional<uint64_t> kept_free_memory() {
#if defined(__GLIBC__)
  const std::optional<uint64_t> now = resident_unallocated();
  if (!now) return std::nullopt;
  const uint64_t base = baseline.load(std::memory_order_relaxed);
  return *now > base ? *now - base : 0;
#else
  return std::nullopt;
#endif
}

bool FreeMemoryWatch::due(std::optional<uint64_t> kept, std::chrono::steady_clock::time_point now) {
  if (!kept || *kept <= kKeptFreeBytes) {
    over_since_.reset();
    return false;
  }
  if (!over_since_) over_since_ = now;
  if (now - *over_since_ < kKeptFreeFor) return false;
  over_since_.reset();
  return true;
}

}  // namespace tessavant::host
