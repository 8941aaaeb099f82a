// Hands memory the process has freed back to the system.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace tessavant::host {

// Makes every thread allocate from one heap. The allocator gives each thread that meets a busy heap
// one of its own, and what a thread frees goes back to the heap it came from, so a document opened
// on one worker thread would not find what a document closed on the other one freed. Freed blocks
// of up to 64 MiB stay in the heap instead of going back to the system at once. Called once
// at start-up, before other threads run.
void share_one_heap();

// After a large amount was freed (a queue of a client that did not read, a trial copy of a
// document): the allocator keeps freed memory for later use otherwise, and a host that once held
// a lot would go on holding it. Costs a walk over the allocator's free lists.
void release_free_memory();

// The freed memory the allocator holds in pages of the process beyond what it held just after the
// last release_free_memory (or at start): the resident pages it keeps for later allocations. None
// where the allocator cannot tell what it has handed out.
std::optional<uint64_t> kept_free_memory();

// What the allocator may keep without handing it back, and for how long it may keep more.
inline constexpr uint64_t kKeptFreeBytes = uint64_t{8} << 20;
inline constexpr std::chrono::seconds kKeptFreeFor{1};

// Decides, at each look (the autosave tick), when the freed memory the allocator keeps goes back
// to the system: once more than kKeptFreeBytes has been kept for kKeptFreeFor. So a document opened
// right after another was closed, as when a client goes through files one by one, takes the pages
// the closed one freed instead of faulting in fresh zeroed ones (several per cent of a large
// import's time), while what a close or a large message freed is back with the system a moment
// later.
class FreeMemoryWatch {
 public:
  // Whether to release now, given what is kept now (none: nothing is known, nothing is done).
  bool due(std::optional<uint64_t> kept, std::chrono::steady_clock::time_point now);

 private:
  std::optional<std::chrono::steady_clock::time_point> over_since_;
};

}  // namespace tessavant::host
