#include "platform/heap_memory.h"

#include <malloc.h>

#include <climits>

namespace qm::platform {

void keep_large_blocks_apart(size_t bytes) {
  // A fixed threshold also fixes the trim threshold, which then keeps its
  // default: the top of the main heap is given back once 128 KiB are free.
  (void)mallopt(M_MMAP_THRESHOLD, bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes));
}

void release_free_memory() { (void)malloc_trim(0); }

}  // namespace qm::platform
