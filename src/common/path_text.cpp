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

template <class Native>
std::optional<std::string> native_unicode_text(const Native& native) {
  if constexpr (std::is_same_v<typename Native::value_type, char>) {
    if (!is_valid_utf8(native)) return std::nullopt;
  } else {
    for (size_t i = 0; i < native.size(); ++i) {
      const auto unit = static_cast<char16_t>(native[i]);
      const bool high = unit >= 0xD800 && unit <= 0xDBFF;
      const bool low_next = i + 1 < native.size() && static_cast<char16_t>(native[i + 1]) >= 0xDC00 &&
                            static_cast<char16_t>(native[i + 1]) <= 0xDFFF;
      if (high && low_next) {
        ++i;
      } else if (unit >= 0xD800 && unit <= 0xDFFF) {
        return std::nullopt;
      }
    }
  }
  return native_text(native);
}

}  // namespace

std::string path_raw_text(const std::filesystem::path& path) { return native_text(path.native()); }

std::optional<std::string> path_unicode_text(const std::filesystem::path& path) {
  return native_unicode_text(path.native());
}

std::string path_display(const std::filesystem::path& path) {
  return to_utf8_lossy(path_raw_text(path));
}

std::filesystem::path path_from_utf8(const std::string& text) {
  return std::filesystem::path(native_from_utf8<std::filesystem::path::string_type>(text));
}

}  // namespace qm
