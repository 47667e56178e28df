/*
 * Answers each search for earlier installs with an empty array.
 */
#include "setup/wizard/previous_installs.hpp"

namespace tollmark::setup {

Json find_previous_installs(core::App&) { return Json::array(); }

}  // namespace tollmark::setup
