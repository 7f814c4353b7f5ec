#include "sessions/state_text.h"

#include <mutex>
#include <optional>
#include <utility>

#include "platform/safe_files.h"

namespace qm {
namespace {

// Pieces below the size from which the program gives a block pages of its
// own: each piece's string is taken from the heap the one before it left.
constexpr size_t kPieceBytes = 64 * 1024;

struct SpareText {
  std::mutex lock;
  std::optional<std::string> text;
};

SpareText& spare_text() {
  static SpareText* spare = new SpareText;  // kept for the process
  return *spare;
}

// Keeps the buffer of `text` when it is larger than the one kept.
void keep_spare(std::string text) {
  std::optional<std::string> dropped;
  SpareText& spare = spare_text();
  std::lock_guard<std::mutex> guard(spare.lock);
  if (spare.text && spare.text->capacity() >= text.capacity()) return;  // `text` goes
  dropped.swap(spare.text);
  spare.text = std::move(text);
  spare.text->clear();
}

// An empty string that can take `bytes` without growing.
std::string buffer_for(size_t bytes) {
  {
    SpareText& spare = spare_text();
    std::lock_guard<std::mutex> guard(spare.lock);
    if (spare.text && spare.text->capacity() >= bytes && spare.text->capacity() / 2 <= bytes) {
      std::string text = std::move(*spare.text);
      spare.text.reset();
      return text;
    }
  }
  std::string text;
  // Room for a slightly larger next version too, so that the buffers of a
  // match that changes back and forth are each made once.
  text.reserve(bytes + bytes / 16 + 4096);
  return text;
}

// The file's bytes from where `text` ends, appended to it piece by piece.
Status read_rest(const platform::RegularFileReader& reader, size_t max_bytes, std::string& text) {
  for (;;) {
    Result<std::string> piece = reader.read_at(text.size(), kPieceBytes);
    if (!piece) return piece.error();
    if (piece->empty()) break;
    if (text.size() + piece->size() > max_bytes) return make_error(platform::too_large_text(max_bytes));
    text.append(piece->data(), piece->size());
  }
  // A file that grew while it was read: the room past its bytes again.
  if (text.capacity() < text.size() + platform::kReadRoomBytes) {
    text.reserve(text.size() + platform::kReadRoomBytes);
  }
  return {};
}

}  // namespace

Result<std::string> read_state_file(const std::filesystem::path& path, size_t max_bytes) {
  Result<platform::RegularFileReader> reader = platform::RegularFileReader::open(path);
  if (!reader) return reader.error();
  if (reader->identity().size > max_bytes) return make_error(platform::too_large_text(max_bytes));
  Result<std::string> text = buffer_for(static_cast<size_t>(reader->identity().size) + platform::kReadRoomBytes);
  if (Status read = read_rest(*reader, max_bytes, *text); !read) {
    keep_spare(std::move(*text));
    return read.error();
  }
  return text;
}

std::shared_ptr<const std::string> share_state_text(std::string text) {
  return std::shared_ptr<const std::string>(new std::string(std::move(text)), [](const std::string* held) {
    std::string* owned = const_cast<std::string*>(held);
    keep_spare(std::move(*owned));
    delete owned;
  });
}

void release_spare_state_text() {
  std::optional<std::string> dropped;
  SpareText& spare = spare_text();
  std::lock_guard<std::mutex> guard(spare.lock);
  dropped.swap(spare.text);
}

}  // namespace qm
