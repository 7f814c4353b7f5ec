#include "platform/heap_memory.h"

#include <windows.h>

namespace qm::platform {

// The system heap already gives blocks of more than about 1 MiB pages of
// their own and frees them back.
void keep_large_blocks_apart(size_t) {}

void release_free_memory() { (void)HeapCompact(GetProcessHeap(), 0); }

}  // namespace qm::platform
