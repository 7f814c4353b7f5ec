#include "common/env.h"

#include <cstdlib>

#include "common/text.h"

namespace qm {

std::optional<std::string> env_raw(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool env_present(const char* name) { return std::getenv(name) != nullptr; }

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
