#pragma once
// Ink and cost per print of a job: millilitres of each ink per print from the ink figures of the
// job's ripped file, and their price in one currency of the setting `ink_prices` (prices per litre).
// Pure computations over a job record and the settings: no file, no database, no state. Safe from
// any thread.
#include <array>
#include <optional>
#include <string>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::hmi {

// The priced ink channels, in the order of the ink per print record and of the cost sum.
inline constexpr std::array<const char*, 7> A1_PRICED_CHANNELS{"primer", "white",   "black", "cyan",
                                                               "magenta", "yellow", "clear"};

// The price table: the setting `ink_prices` when it is an object, else an empty object.
Json price_table(core::App& app);

// A job's ink per print: an object of the seven priced channels (always present), then each further
// channel with a positive corrected figure in the record's field order, then `total`, all in
// millilitres per print and unrounded. Null when the job's ripped file is not parsed or its total
// ink is not above 0. Never throws.
Json job_ink_per_print(const Json& job);

// The currency in which all costs of one summary are shown: `ink_currency` (lower-cased, "usd" when
// unset) when it has a price above 0, else the first currency of the price table that has one; null
// when none has. The `prices` form takes the price table (the setting `ink_prices`) as given.
std::optional<std::string> cost_currency(core::App& app);
std::optional<std::string> cost_currency(const Json& prices, const Json& preferred);

// The currency the operator chose for costs: `ink_currency` lower-cased, "usd" when unset.
std::string chosen_currency(const Json& preferred);
// Whether the price table has a price above 0 for `currency`.
bool currency_priced(const Json& prices, const std::string& currency);

// What a page needs to show costs in the chosen currency: {"currency": code, "priced": bool}.
Json cost_terms(const Json& prices, const Json& preferred);

// A job's cost of one print in the chosen currency, rounded to 4 decimals; null when that currency
// has no price above 0 or the job has no ink per print.
Json job_cost_in_chosen_currency(const Json& prices, const Json& preferred, const Json& job);

// A cost of one print written as the pages show it: first rounded to the 4 decimals the job lists
// carry, then to `decimals` (the currency's) with an exact half away from zero, as a browser's
// number format rounds money.
std::string cost_text(double cost, int decimals);

// The cost of one print, unrounded: the priced channels' millilitres per print times their price
// per litre in `currency` (looked up exactly as given; a currency without prices costs 0). Null when
// `ink` is null or empty or there is no currency. The `prices` form takes the price table as given.
Json job_cost_per_print(core::App& app, const Json& ink, const std::optional<std::string>& currency);
Json job_cost_per_print(const Json& prices, const Json& ink, const std::optional<std::string>& currency);

}  // namespace tollmark::hmi
