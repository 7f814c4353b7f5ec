#include "platform/sockets.h"

#include <winsock2.h>

namespace qm::platform {

std::optional<std::intptr_t> open_private_socket(int family, int type, int protocol) {
  // Overlapped, as the plain socket() makes them; never inherited.
  const SOCKET s = ::WSASocketW(family, type, protocol, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return std::nullopt;
  return static_cast<std::intptr_t>(s);
}

// A started program is handed only the handles it is given (see
// child_process.cpp), so no socket of the library's reaches one.
std::vector<std::intptr_t> inheritable_sockets() { return {}; }

void make_new_sockets_private(const std::vector<std::intptr_t>&) {}

}  // namespace qm::platform
