#pragma once
// Removes a test's temporary folder with everything in it, so that a test
// leaves nothing in the user's temporary folder whatever it made there:
//  - a link (on Windows also a junction or another reparse point) is removed
//    itself and never walked through, so nothing outside the folder goes;
//  - a read-only file or folder (on Linux, a folder without the owner's
//    rights) is made removable first;
//  - while an entry is still in use (a program the test started has not yet
//    ended and holds its image, a handle is not yet closed) the removal is
//    tried again until it is gone or a generous bound has passed.
// What still cannot be removed is said on the standard error with why, so the
// test that left it is named in its own output.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace qm::test {
namespace remove_tree_detail {

#ifdef _WIN32
// Removes one entry and, for a real folder, what it holds. 0 when it is gone,
// else the first error met.
inline DWORD remove_entry(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : error;
  }
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // (A link's attributes are left alone: setting them may reach its target.)
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 && !link) {
    SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  if (!folder) return DeleteFileW(path.c_str()) ? 0 : GetLastError();
  DWORD first_error = 0;
  if (!link) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, 0);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        const DWORD error = remove_entry(path + L"\\" + name);
        if (error != 0 && first_error == 0) first_error = error;
      } while (FindNextFileW(find, &entry));
      FindClose(find);
    }
  }
  // A junction or a folder link: the link goes, its target stays.
  if (RemoveDirectoryW(path.c_str())) return 0;
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return 0;
  return first_error != 0 ? first_error : error;
}

inline std::string error_text(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  for (DWORD i = 0; i < length; ++i) {
    if (text[i] != L'\r' && text[i] != L'\n') out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  }
  LocalFree(text);
  return out + " (os error " + std::to_string(error) + ")";
}

inline std::string path_text(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                        nullptr, nullptr);
  }
  return out;
}
#else
// Removes one entry and, for a real folder, what it holds; an empty error
// when it is gone.
inline std::error_code remove_entry(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec) return status.type() == std::filesystem::file_type::not_found ? std::error_code{} : ec;
  std::error_code first;
  if (status.type() == std::filesystem::file_type::directory) {
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::directory_iterator it(path, ec), end;
    if (ec) first = ec;
    for (; !ec && it != end; it.increment(ec)) {
      const std::error_code inner = remove_entry(it->path());
      if (inner && !first) first = inner;
    }
    if (ec && !first) first = ec;
  }
  std::filesystem::remove(path, ec);
  if (!ec) return {};
  return first ? first : ec;
}
#endif

}  // namespace remove_tree_detail

// Removes `root` with everything in it; true when it is gone. `what` names the
// folder in the line said when it stays.
inline bool remove_tree(const std::filesystem::path& root, const char* what = "temporary folder") {
  using namespace std::chrono_literals;
#ifdef _WIN32
  // A program's end and its handles' closing can take a while under a busy
  // Wine; on Linux only a child still writing into the folder is waited for.
  const auto give_up = std::chrono::steady_clock::now() + 30s;
#else
  const auto give_up = std::chrono::steady_clock::now() + 5s;
#endif
  for (;;) {
#ifdef _WIN32
    const DWORD error = remove_tree_detail::remove_entry(root.native());
    if (error == 0) return true;
#else
    const std::error_code error = remove_tree_detail::remove_entry(root);
    if (!error) return true;
#endif
    if (std::chrono::steady_clock::now() >= give_up) {
#ifdef _WIN32
      const std::string why = remove_tree_detail::error_text(error);
      const std::string name = remove_tree_detail::path_text(root);
#else
      const std::string why = error.message();
      const std::string name = root.string();
#endif
      std::fprintf(stderr, "the test's %s %s could not be removed: %s\n", what, name.c_str(),
                   why.c_str());
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace qm::test
