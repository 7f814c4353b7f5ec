// The card file reader of builds without simdjson: the strict reader itself.

#include "carddb/card_files.h"

namespace qm::carddb {

struct CardFileReader::Impl {};

CardFileReader::CardFileReader() : m_impl(std::make_unique<Impl>()) {}
CardFileReader::~CardFileReader() = default;

CardFile<RawBase> CardFileReader::base(std::string_view text) {
  return read_base_text_strict(text);
}

CardFile<RawVariant> CardFileReader::variant(std::string_view text) {
  return read_variant_text_strict(text);
}

}  // namespace qm::carddb
