/*
 * Turns the ink figures of a job record into millilitres per print and prices them per litre in
 * one currency. job_ink_per_print builds the ink record, and job_cost_per_print multiplies its
 * priced channels by the rates of a currency picked beforehand. That pick has two forms:
 * job_cost_in_chosen_currency keeps to the operator's currency and gives null when it has no
 * price, while cost_currency falls back to another priced one. Null stands for "no figure" and is
 * kept apart from a cost of 0.
 */
#include "hmi/ink_cost.hpp"

#include <string_view>

#include "core/app.hpp"
#include "db/schema.hpp"
#include "isi/printer_models.hpp"
#include "isi/text_pattern.hpp"
#include "util/text.hpp"

namespace tollmark::hmi {

namespace {

constexpr double RAW_FACTOR_WHITE_CLEAR_PRIMER = 3.0;  // raw RIP figure to millilitres, white/clear/primer
constexpr double RAW_FACTOR_CMYK = 1.5;                // raw RIP figure to millilitres, the colour inks
constexpr double ML_PER_LITRE = 1000.0;
constexpr int COST_DECIMALS = 4;  // of a cost per print, as the print summaries round theirs

// A job field or price as a number: missing, null and anything that is not a number count as 0.
double number(const Json& v) {
  // A stored true counts as 1 and a false as 0, which lets mask_off treat false like 0.
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  return 0.0;
}

double field(const Json& job, std::string_view key) { return number(util::get_or(job, key)); }

// True for a mask field that switches its multiplication on: a value equal to 0 (a missing or
// null field does not).
bool mask_off(const Json& job, std::string_view key) {
  // The type is tested before the value because number() also gives 0 for null and for text, and
  // those must not switch the multiplication on.
  const Json v = util::get_or(job, key);
  return (v.is_number() || v.is_boolean()) && number(v) == 0.0;
}

bool is_priced_channel(std::string_view name) {
  for (const char* ch : A1_PRICED_CHANNELS)
    if (name == ch) return true;
  return false;
}

double raw_factor(std::string_view channel) {
  if (channel == "white" || channel == "clear" || channel == "primer") return RAW_FACTOR_WHITE_CLEAR_PRIMER;
  return RAW_FACTOR_CMYK;
}

// One rate above 0 is enough. A currency whose rates are all 0 is treated like one that is absent
// from the table.
bool priced(const Json& rates) {
  if (!rates.is_object() || rates.empty()) return false;
  for (const auto& v : rates)
    if (number(v) > 0) return true;
  return false;
}

}  // namespace

Json price_table(core::App& app) {
  Json prices = app.settings.get("ink_prices");
  return prices.is_object() ? prices : Json::object();
}

Json job_ink_per_print(const Json& job) {
  if (!job.is_object() || !util::truthy(util::get_or(job, "isi_parsed"))) return nullptr;
  const Json corrected_total = util::get_or(job, "ink_total_corrected");
  // This total only decides whether the job has ink at all; the `total` of the result is summed
  // afresh from the channels below.
  const double total = util::truthy(corrected_total) ? number(corrected_total) : field(job, "ink_total_ml");
  // The negated test also refuses a NaN total, which `total <= 0` would let through.
  if (!(total > 0)) return nullptr;

  // One positive corrected figure switches all priced channels to the corrected set, so the two
  // sets are not mixed; a channel with only a raw figure then counts as 0. Without one, the raw
  // figures are scaled: white 2.0 gives 2.0 * 3.0 = 6.0 ml, cyan 2.0 gives 2.0 * 1.5 = 3.0 ml.
  bool use_corrected = false;
  for (const char* ch : A1_PRICED_CHANNELS)
    if (field(job, std::string("ink_") + ch + "_corrected") > 0) use_corrected = true;

  Json out = Json::object();
  for (const char* ch : A1_PRICED_CHANNELS) {
    out[ch] = use_corrected ? field(job, std::string("ink_") + ch + "_corrected")
                            : field(job, std::string("ink_") + ch + "_ml") * raw_factor(ch);
  }

  static const isi::TextPattern extra_field("^ink_([a-z_]+)_corrected$");
  for (const auto& [key, value] : job.items()) {
    // Most fields of a job row are not ink figures; the cheap test spares them the pattern.
    if (key.rfind("ink_", 0) != 0 || key.size() < 14 || key.compare(key.size() - 10, 10, "_corrected") != 0) continue;
    const auto m = extra_field.search(key);
    if (!m) continue;
    const std::string name = m->group(1);
    // The priced channels are already filled in and `total` is written last, so a field of either
    // kind must not come in as an extra ink.
    if (name == "total" || is_priced_channel(name)) continue;
    const double ml = number(value);
    if (ml > 0) out[name] = ml;
  }

  const Json opportunity = util::get_or(job, "opportunity");
  const double multiplier = util::truthy(opportunity) ? number(opportunity) : db::DEFAULT_OPPORTUNITY;
  // The masks act after the choice of raw or corrected figures and before the sum, so `total`
  // contains the multiplied amounts. With mask_white 0 and an opportunity of 2, a white of 6.0 ml
  // becomes 12.0 ml.
  if (mask_off(job, "mask_white")) out["white"] = out["white"].get<double>() * multiplier;
  if (mask_off(job, "mask_varnish")) out["clear"] = out["clear"].get<double>() * multiplier;

  // The sum is taken before `total` is stored, otherwise the loop would count it as one more ink.
  double sum = 0;
  for (const auto& v : out) sum += v.get<double>();
  out["total"] = sum;
  return out;
}

// Only the operator's text is lower-cased here; the keys of the price table are looked up as they
// stand.
std::string chosen_currency(const Json& preferred) {
  return util::to_lower(preferred.is_string() && !preferred.get<std::string>().empty() ? preferred.get<std::string>()
                                                                                       : std::string("usd"));
}

bool currency_priced(const Json& prices, const std::string& currency) {
  return prices.is_object() && priced(util::get_or(prices, currency));
}

Json cost_terms(const Json& prices, const Json& preferred) {
  const std::string code = chosen_currency(preferred);
  return Json{{"currency", code}, {"priced", currency_priced(prices, code)}};
}

Json job_cost_in_chosen_currency(const Json& prices, const Json& preferred, const Json& job) {
  const std::string code = chosen_currency(preferred);
  // This test comes first because job_cost_per_print gives 0, not null, for a currency without
  // prices.
  if (!currency_priced(prices, code)) return nullptr;
  const Json cost = job_cost_per_print(prices, job_ink_per_print(job), code);
  return cost.is_number() ? Json(isi::round_half_even(cost.get<double>(), COST_DECIMALS)) : cost;
}

// The two roundings can move a result: 0.12496 becomes 0.1250 first and then 0.13 at two decimals,
// where a single rounding would give 0.12. Keeping both makes the text agree with the figure in
// the job lists.
std::string cost_text(double cost, int decimals) {
  return util::format_fixed_half_up(isi::round_half_even(cost, COST_DECIMALS), decimals);
}

std::optional<std::string> cost_currency(const Json& prices, const Json& preferred) {
  const Json table = util::truthy(prices) && prices.is_object() ? prices : Json::object();
  const std::string want = chosen_currency(preferred);
  if (priced(util::get_or(table, want))) return want;
  // The fallback follows the table's own iteration order and returns the code as spelled there, so
  // a later exact lookup finds the same entry.
  for (const auto& [code, rates] : table.items())
    if (priced(rates)) return code;
  return std::nullopt;
}

std::optional<std::string> cost_currency(core::App& app) {
  return cost_currency(price_table(app), app.settings.get("ink_currency"));
}

Json job_cost_per_print(const Json& prices, const Json& ink, const std::optional<std::string>& currency) {
  if (!ink.is_object() || ink.empty() || !currency || currency->empty()) return nullptr;
  Json rates = util::get_or(prices, *currency);
  if (!rates.is_object()) rates = Json::object();
  double cost = 0;
  // Extra inks add nothing to the cost although they are part of `total`. For example, 12 ml of
  // white at 50 per litre adds 12 / 1000 * 50 = 0.6.
  for (const char* ch : A1_PRICED_CHANNELS) cost += field(ink, ch) / ML_PER_LITRE * field(rates, ch);
  return cost;
}

Json job_cost_per_print(core::App& app, const Json& ink, const std::optional<std::string>& currency) {
  return job_cost_per_print(price_table(app), ink, currency);
}

}  // namespace tollmark::hmi
