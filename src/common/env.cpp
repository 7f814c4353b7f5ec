#include "common/env.h"

#include <cstdlib>

#include "common/text.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <vector>
#endif

namespace qm {

#ifdef _WIN32
// Windows keeps the environment as UTF-16; the narrow getenv (and the C
// runtime's wide copy, made from the narrow one) hand it over through the
// ANSI code page, turning "C:\Users\Иван" into "C:\Users\????". The
// process's own block is read instead.
std::optional<std::string> env_raw(const char* name) {
  const std::u16string wide_name = utf8_to_utf16_lossy(name);
  const auto* key = reinterpret_cast<const wchar_t*>(wide_name.c_str());
  std::vector<wchar_t> buffer(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(key, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set and empty
    }
    if (length < buffer.size()) {
      return utf16_to_utf8_lossy(
          std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()), length));
    }
    buffer.resize(length);  // the length asked for includes the closing 0
  }
}

bool env_present(const char* name) { return env_raw(name).has_value(); }
#else
std::optional<std::string> env_raw(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool env_present(const char* name) { return std::getenv(name) != nullptr; }
#endif

std::optional<std::string> env_text(const char* name) {
  auto value = env_raw(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::optional<std::string> path_override(const std::optional<std::string>& value) {
  if (!value || !is_valid_utf8(*value) || trim_unicode(*value).empty()) return std::nullopt;
  return value;
}

bool switch_not_off(const std::optional<std::string>& value) {
  if (!value || !is_valid_utf8(*value)) return true;
  const std::string v = ascii_lower(trim_unicode(*value));
  return !(v == "0" || v == "no" || v == "off" || v == "false");
}

bool switch_on(const std::optional<std::string>& value) {
  if (!value || !is_valid_utf8(*value)) return false;
  const std::string v = ascii_lower(trim_unicode(*value));
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

}  // namespace qm
