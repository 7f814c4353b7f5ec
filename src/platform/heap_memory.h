#pragma once
// The host's own heap. A large match file is read, parsed and answered as a
// few large buffers and very many small blocks; once a smaller document
// replaces it, the pages they took should go back to the system instead of
// staying with the process for the rest of its run.

#include <cstddef>

namespace qm::platform {

// Called once at start, before any thread is made: every block of at least
// `bytes` gets pages of its own that go back to the system when it is freed
// (on Linux the allocator otherwise raises that limit as large blocks are
// freed, and then keeps such blocks in its heap).
void keep_large_blocks_apart(size_t bytes);

// Hands the free pages of every heap of the process back to the system.
// Costs a walk over the heaps: for after a large document was let go, not
// for every call.
void release_free_memory();

}  // namespace qm::platform
