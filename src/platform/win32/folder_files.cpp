#include "platform/folder_files.h"

#include <algorithm>

#include "platform/safe_files.h"
#include "platform/win32/wide.h"

namespace qm::platform {

std::optional<std::vector<FolderFile>> list_regular_files(
    const std::filesystem::path& folder, bool (*wanted)(const std::filesystem::path& name)) {
  const std::filesystem::path pattern = folder / L"*";
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<FolderFile> out;
  do {
    const std::wstring_view name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    std::filesystem::path entry_name{std::wstring(name)};
    if (wanted != nullptr && !wanted(entry_name)) continue;
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // A link: what it ends at counts, as with a status that follows links.
      const std::filesystem::path full = folder / entry_name;
      if (!GetFileAttributesExW(full.c_str(), GetFileExInfoStandard, &attributes)) continue;
    } else {
      attributes.dwFileAttributes = data.dwFileAttributes;
      attributes.ftLastWriteTime = data.ftLastWriteTime;
      attributes.nFileSizeHigh = data.nFileSizeHigh;
      attributes.nFileSizeLow = data.nFileSizeLow;
    }
    if ((attributes.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
      continue;
    }
    const uint64_t size =
        (static_cast<uint64_t>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
    out.push_back(FolderFile{std::move(entry_name), size, win32::unix_ms_of(attributes.ftLastWriteTime)});
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return out;
}

bool read_folder_files(const std::filesystem::path& folder,
                       bool (*wanted)(const std::filesystem::path& name), size_t max_bytes,
                       size_t zero_tail, const FolderFileTake& take) {
  const auto files = list_regular_files(folder, wanted);
  if (!files) return false;
  std::string buffer;
  for (const FolderFile& file : *files) {
    const auto bytes = read_regular_file(folder / file.name, max_bytes);
    if (!bytes) {
      take(file.name, bytes.error());
      continue;
    }
    buffer.assign(*bytes);
    buffer.append(zero_tail, '\0');
    take(file.name, std::string_view(buffer.data(), bytes->size()));
  }
  return true;
}

}  // namespace qm::platform
