// Hands memory the process has freed back to the system.
#pragma once

namespace tessavant::host {

// After a large amount was freed (a queue of a client that did not read, a trial copy of a
// document): the allocator keeps freed memory for later use otherwise, and a host that once held
// a lot would go on holding it. Costs a walk over the allocator's free lists.
void release_free_memory();

}  // namespace tessavant::host
