#pragma once
// The system's description of an error code, as the messages show it:
// "No such file or directory (os error 2)".

#include <string>
#include <system_error>

namespace qm {

std::string os_error_text(int code);
std::string os_error_text(const std::error_code& ec);

}  // namespace qm
