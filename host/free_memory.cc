#include "host/free_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tessavant::host {

void return_large_blocks_at_once() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace tessavant::host
