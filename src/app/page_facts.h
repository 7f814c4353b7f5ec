#pragma once
// What the program tells its pages before their scripts run (see
// `Shell::set_page_facts`): the match service's site, which is the service's
// built-in base address (the build setting), and the platform whose texts the
// pages show.

#include <string>
#include <string_view>

namespace qm {

// {"site":"https://…","platform":"linux"}, compact.
std::string page_facts_json(std::string_view site, std::string_view platform);
std::string page_facts_json();

}  // namespace qm
