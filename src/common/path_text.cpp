#include "common/path_text.h"

#include <string_view>
#include <type_traits>

#include "common/text.h"

namespace qm {
namespace {

template <class Native>
std::string native_text(const Native& native) {
  if constexpr (std::is_same_v<typename Native::value_type, char>) {
    return native;
  } else {
    static_assert(sizeof(typename Native::value_type) == sizeof(char16_t));
    return utf16_to_utf8_lossy(
        std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
  }
}

template <class Native>
Native native_from_utf8(const std::string& text) {
  if constexpr (std::is_same_v<typename Native::value_type, char>) {
    return text;
  } else {
    const std::u16string units = utf8_to_utf16_lossy(text);
    return Native(units.begin(), units.end());
  }
}

}  // namespace

std::string path_raw_text(const std::filesystem::path& path) { return native_text(path.native()); }

std::string path_display(const std::filesystem::path& path) {
  return to_utf8_lossy(path_raw_text(path));
}

std::filesystem::path path_from_utf8(const std::string& text) {
  return std::filesystem::path(native_from_utf8<std::filesystem::path::string_type>(text));
}

}  // namespace qm
