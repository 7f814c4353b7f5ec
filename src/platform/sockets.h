#pragma once
// Network sockets that no started program inherits: close-on-exec on Linux,
// not inheritable on Windows. The HTTP client opens its connections through
// this, so a program started meanwhile (a web process, the URL opener, an
// installer) never holds one of them open.

#include <cstdint>
#include <optional>
#include <vector>

namespace qm::platform {

// A new socket of the family, type and protocol given (the system's
// numbers), as the system's socket value; nothing when the system refuses
// one (its error code is then left where the system keeps it).
std::optional<std::intptr_t> open_private_socket(int family, int type, int protocol);

// The sockets of this process that a started program would inherit, now.
// The HTTP client's library makes a few sockets of its own (a pair to wake
// its waits) that no option reaches: the client takes this list before a
// request and, once the library has made them, makes private those made
// since (`make_new_sockets_private`). Where the system hands a started
// program only the handles it names (Windows), the list is empty.
std::vector<std::intptr_t> inheritable_sockets();

// Makes private (close-on-exec) every socket that a started program would
// inherit and that is not in `earlier`.
void make_new_sockets_private(const std::vector<std::intptr_t>& earlier);

}  // namespace qm::platform
