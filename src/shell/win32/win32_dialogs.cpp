// File and folder dialogs (the system's common item dialogs), message boxes
// and the URL opener. Each dialog runs on the main thread inside its own
// modal loop, which goes on running the shell's queue and the tray. A dialog
// is never opened inside the call that asks for it: the request may come
// from inside a web view's event (a page's call), and a modal loop there
// would hold the events of every view until the dialog closed. It is queued
// and opened once that call has returned; its answer goes back when it
// closes.

#include "shell/win32/win32_shell_impl.h"
// after windows.h
#include <shobjidl.h>

#include <memory>
#include <vector>

#include "platform/child_process.h"
#include "platform/win32/wide.h"

namespace qm::shell::win32 {

namespace {

using platform::win32::narrow;
using platform::win32::wide;

template <class T>
struct Released {
  T* p = nullptr;
  ~Released() {
    if (p) p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};

std::string item_path(IShellItem* item) {
  PWSTR text = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &text)) || text == nullptr) return {};
  std::string out = narrow(text);
  CoTaskMemFree(text);
  return out;
}

std::vector<std::string> run_file_dialog(const FileDialogOptions& o, HWND owner) {
  Released<IFileDialog> dialog;
  const CLSID kind = o.save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog;
  const IID want = o.save ? IID_IFileSaveDialog : IID_IFileOpenDialog;
  if (FAILED(CoCreateInstance(kind, nullptr, CLSCTX_INPROC_SERVER, want,
                              reinterpret_cast<void**>(dialog.out())))) {
    return {};
  }
  FILEOPENDIALOGOPTIONS flags = 0;
  dialog->GetOptions(&flags);
  flags |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
  if (o.save) {
    flags |= FOS_OVERWRITEPROMPT;
  } else {
    flags |= FOS_PATHMUSTEXIST;
    if (o.directory) flags |= FOS_PICKFOLDERS;
    if (o.multiple) flags |= FOS_ALLOWMULTISELECT;
    if (!o.directory) flags |= FOS_FILEMUSTEXIST;
  }
  dialog->SetOptions(flags);
  if (!o.title.empty()) dialog->SetTitle(wide(o.title).c_str());
  // The filters' texts live until the dialog has been shown.
  std::vector<std::wstring> texts;
  texts.reserve(o.filters.size() * 2);
  std::vector<COMDLG_FILTERSPEC> specs;
  for (const FileFilter& f : o.filters) {
    std::wstring pattern;
    for (const std::string& e : f.extensions) {
      if (!pattern.empty()) pattern += L';';
      pattern += L"*." + wide(e);
    }
    if (pattern.empty()) pattern = L"*.*";
    texts.push_back(wide(f.name));
    texts.push_back(pattern);
  }
  for (size_t i = 0; i < o.filters.size(); ++i) {
    specs.push_back(COMDLG_FILTERSPEC{texts[2 * i].c_str(), texts[2 * i + 1].c_str()});
  }
  if (!specs.empty() && !o.directory) dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
  if (o.default_path && !o.default_path->empty()) {
    const std::wstring path = wide(*o.default_path);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    std::wstring folder_path = path;
    if (!folder) {
      const size_t slash = path.find_last_of(L"\\/");
      folder_path = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
      dialog->SetFileName(path.substr(slash == std::wstring::npos ? 0 : slash + 1).c_str());
    }
    Released<IShellItem> start;
    if (!folder_path.empty() &&
        SUCCEEDED(SHCreateItemFromParsingName(folder_path.c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(start.out())))) {
      dialog->SetFolder(start.p);
    }
  }
  if (FAILED(dialog->Show(owner))) return {};  // cancelled
  std::vector<std::string> paths;
  if (!o.save && o.multiple) {
    Released<IFileOpenDialog> open;
    Released<IShellItemArray> items;
    if (SUCCEEDED(dialog->QueryInterface(IID_IFileOpenDialog, reinterpret_cast<void**>(open.out()))) &&
        SUCCEEDED(open->GetResults(items.out()))) {
      DWORD count = 0;
      items->GetCount(&count);
      for (DWORD i = 0; i < count; ++i) {
        Released<IShellItem> item;
        if (SUCCEEDED(items->GetItemAt(i, item.out()))) {
          std::string path = item_path(item.p);
          if (!path.empty()) paths.push_back(std::move(path));
        }
      }
    }
    return paths;
  }
  Released<IShellItem> item;
  if (SUCCEEDED(dialog->GetResult(item.out()))) {
    std::string path = item_path(item.p);
    if (!path.empty()) paths.push_back(std::move(path));
  }
  return paths;
}

// Queues `job` behind whatever runs now, also on the main thread.
Status run_later(Win32Shell::Impl& impl, Job job) {
  std::lock_guard<std::mutex> guard(impl.lock);
  if (impl.ended) return loop_ended();
  impl.queue.push_back(std::move(job));
  if (!impl.drain_posted && impl.message_window != nullptr) {
    impl.drain_posted = PostMessageW(impl.message_window, kRunJobs, 0, 0) != 0;
  }
  return ok();
}

}  // namespace

void Win32Shell::file_dialog(const FileDialogOptions& options, FileDialogDone done) {
  Impl* impl = m_impl.get();
  Status posted = run_later(*impl, [impl, options, done] {
    WindowRecord* parent = impl->find(options.parent_window);
    std::vector<std::string> paths = run_file_dialog(options, parent ? parent->hwnd : nullptr);
    if (done) done(std::move(paths));
  });
  if (!posted && done) done({});
}

void Win32Shell::message_dialog(const MessageDialogOptions& options, MessageDialogDone done) {
  Impl* impl = m_impl.get();
  Status posted = run_later(*impl, [impl, options, done] {
    WindowRecord* parent = impl->find(options.parent_window);
    UINT type = options.buttons == MessageButtons::yes_no      ? MB_YESNO
                : options.buttons == MessageButtons::ok_cancel ? MB_OKCANCEL
                                                               : MB_OK;
    type |= options.kind == MessageKind::warning ? MB_ICONWARNING
            : options.kind == MessageKind::error ? MB_ICONERROR
            : options.buttons == MessageButtons::ok ? MB_ICONINFORMATION
                                                    : MB_ICONQUESTION;
    const int answer = MessageBoxW(parent ? parent->hwnd : nullptr, wide(options.message).c_str(),
                                   wide(options.title).c_str(), type);
    if (done) done(answer == IDOK || answer == IDYES);
  });
  if (!posted && done) done(false);
}

Status Win32Shell::open_url(const std::string& url) {
  // The permission set's scheme test stands before this (the URL opener's
  // page function); the shell's own handler opens what it is given.
  return m_impl->call_status([url]() -> Status {
    Result<int> opened = platform::open_url(url);
    if (!opened) return make_error("The URL " + url + " could not be opened: " + opened.error().message);
    if (*opened != 0) {
      return make_error("The URL " + url + " could not be opened: the system answered " +
                        std::to_string(*opened) + ".");
    }
    return ok();
  });
}

}  // namespace qm::shell::win32
