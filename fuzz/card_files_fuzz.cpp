// The card file reader on any bytes: for every text it gives exactly what the
// strict reader gives, read as a base card and as a card variant.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "carddb/card_files.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qm::carddb;
  static CardFileReader reader;
  // The reader may read ahead into a tail after the text.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  bytes.append(CardFileReader::kTailBytes, '\x7f');
  const std::string_view text(bytes.data(), size);

  const CardFile<RawBase> base = reader.base(text);
  const CardFile<RawBase> strict_base = read_base_text_strict(text);
  require(base == strict_base);
  if (base.record) {
    require(base.record->descriptionArguments.dump() ==
            strict_base.record->descriptionArguments.dump());
  }
  require(reader.variant(text) == read_variant_text_strict(text));
  return 0;
}
