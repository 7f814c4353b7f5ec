#include "app/page_facts.h"

#include "account/token.h"
#include "common/json_reader.h"
#include "common/platform_texts.h"

namespace qm {

std::string page_facts_json(std::string_view site, std::string_view platform) {
  OrderedJson facts = OrderedJson::object();
  facts["site"] = std::string(site);
  facts["platform"] = std::string(platform);
  return to_compact(facts);
}

std::string page_facts_json() {
  return page_facts_json(account::builtin_base_url(), platform_texts().name);
}

}  // namespace qm
