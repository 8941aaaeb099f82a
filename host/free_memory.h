// Hands memory the process has freed back to the system.
#pragma once

namespace tessavant::host {

// Makes the allocator give every block of a MiB or more back to the system as soon as it is freed.
// By default it raises that threshold to the largest block freed so far, so that after the first
// large message it keeps such blocks in its heaps, where freed memory stays with the process.
// (Smaller blocks stay in the heaps: handing each back at once would cost every request that
// writes a source out.) Called once at start-up, before other threads run.
void return_large_blocks_at_once();

// After a large amount was freed (a queue of a client that did not read, a trial copy of a
// document): the allocator keeps freed memory for later use otherwise, and a host that once held
// a lot would go on holding it. Costs a walk over the allocator's free lists.
void release_free_memory();

}  // namespace tessavant::host
