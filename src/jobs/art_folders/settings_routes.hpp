#pragma once
// GET and PUT /api/settings: the general settings of the settings screen. PUT checks every key it
// names on a copy first and changes nothing unless all of them pass; then it applies them under the
// settings lock, saves once and re-makes the preset and ISI watchers when their folders were named.
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {

// A finite number from a JSON number or a decimal text (blanks, sign and exponent allowed); nullopt
// for booleans, null, lists, objects, unreadable texts and infinities or not-a-number.
std::optional<double> finite_number(const Json& value);

// True for exactly three lower-case ASCII letters.
bool is_currency_code(const std::string& code);

// A price rounded to the nearest hundredth of its exact binary value, exact ties to even.
double round_price(double value);

// Runs each member of a settings document through the checks of PUT /api/settings and the rules
// every settings change passes (core::SettingsRules), one key at a time, and removes the members
// they refuse (keys the route does not take are left alone).
// Returns the removed keys in document order. For documents from elsewhere, such as an import.
std::vector<std::string> drop_refused_settings(core::App& app, Json& doc);

void register_settings_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::jobs
