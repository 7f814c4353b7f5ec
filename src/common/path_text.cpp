#include "common/path_text.h"

#include "common/text.h"

namespace qm {

std::string path_display(const std::filesystem::path& path) {
  const std::u8string raw = path.u8string();
  return to_utf8_lossy(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

std::filesystem::path path_from_utf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace qm
