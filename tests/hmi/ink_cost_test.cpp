// Ink per print from a job record's figures, the currency choice and the cost of one print.
#include <gtest/gtest.h>

#include "core/app.hpp"
#include "hmi/ink_cost.hpp"
#include "support/test_app.hpp"

namespace tollmark::hmi {
namespace {

// A parsed job whose raw and corrected figures are all 0 but for the ones given.
Json parsed_job(Json extra) {
  // With no overrides this job gives no ink record, because both totals are 0, so a case that
  // expects figures has to pass a positive corrected or raw total.
  Json job = {{"id", "j1"}, {"isi_parsed", 1}, {"ink_total_ml", 0.0}, {"ink_total_corrected", 0.0}};
  for (const char* ch : A1_PRICED_CHANNELS) {
    job[std::string("ink_") + ch + "_ml"] = 0.0;
    job[std::string("ink_") + ch + "_corrected"] = 0.0;
  }
  job["opportunity"] = 2;
  job["mask_white"] = 1;
  job["mask_varnish"] = 1;
  // Applied last so that a case can replace a default, even with null. It can't take a key away,
  // which is why the missing-flag case erases isi_parsed itself.
  for (auto& [k, v] : extra.items()) job[k] = v;
  return job;
}

// Builds the expected record in the key order the function must give: the seven fixed channels,
// then extras, then total. The total is summed here from the channels, so it follows the scaled
// figures and not the job's own total. For white 6.0 and black 1.5 it is 7.5, although the job's
// raw total is 3.0.
Json ink_record(double primer, double white, double black, double cyan, double magenta, double yellow,
                double clear, Json extras = Json::object()) {
  Json r = {{"primer", primer}, {"white", white},   {"black", black}, {"cyan", cyan},
            {"magenta", magenta}, {"yellow", yellow}, {"clear", clear}};
  double total = primer + white + black + cyan + magenta + yellow + clear;
  for (auto& [k, v] : extras.items()) {
    r[k] = v;
    total += v.get<double>();
  }
  r["total"] = total;
  return r;
}

TEST(InkPerPrint, Cases) {
  struct Case {
    const char* name;
    Json job;
    Json expected;  // null for no record
  };
  // Without corrected figures the raw ones are scaled: white by 3 (2.0 gives 6.0) and black by 1.5
  // (1.0 gives 1.5). One positive corrected figure, cyan 0.2, is enough to drop the raw white,
  // black and primer. A mask of 0 multiplies its own channel by the opportunity, 1.0 by 3 giving
  // 3.0, with 2 standing in for an opportunity of 0 or null. Extras come from corrected figures
  // above 0 and aren't scaled, so light_cyan stays 0.5 next to scaled black.
  const Case cases[] = {
      {"not parsed", parsed_job({{"isi_parsed", 0}, {"ink_total_ml", 5.0}, {"ink_black_ml", 5.0}}), nullptr},
      {"parsed flag missing", [] { Json j = parsed_job({{"ink_total_ml", 5.0}}); j.erase("isi_parsed"); return j; }(),
       nullptr},
      {"both totals 0", parsed_job({{"ink_black_ml", 1.0}}), nullptr},
      {"negative corrected total", parsed_job({{"ink_total_corrected", -1.0}, {"ink_total_ml", 3.0}}), nullptr},
      {"corrected total 0 falls back to raw", parsed_job({{"ink_total_ml", 3.0}, {"ink_black_ml", 2.0}}),
       ink_record(0, 0, 3.0, 0, 0, 0, 0)},
      {"raw figures scaled", parsed_job({{"ink_total_ml", 3.0}, {"ink_white_ml", 2.0}, {"ink_black_ml", 1.0}}),
       ink_record(0, 6.0, 1.5, 0, 0, 0, 0)},
      {"one corrected figure wins over all raw",
       parsed_job({{"ink_total_corrected", 0.2}, {"ink_cyan_corrected", 0.2}, {"ink_white_ml", 4.0},
                   {"ink_black_ml", 1.0}, {"ink_primer_ml", 2.0}}),
       ink_record(0, 0, 0, 0.2, 0, 0, 0)},
      {"white mask off, opportunity 3",
       parsed_job({{"ink_total_corrected", 1.0}, {"ink_white_corrected", 1.0}, {"mask_white", 0}, {"opportunity", 3}}),
       ink_record(0, 3.0, 0, 0, 0, 0, 0)},
      {"white mask off, opportunity 0 doubles",
       parsed_job({{"ink_total_corrected", 1.0}, {"ink_white_corrected", 1.0}, {"mask_white", 0}, {"opportunity", 0}}),
       ink_record(0, 2.0, 0, 0, 0, 0, 0)},
      {"white mask off, opportunity null doubles",
       parsed_job(
           {{"ink_total_corrected", 1.0}, {"ink_white_corrected", 1.0}, {"mask_white", 0}, {"opportunity", nullptr}}),
       ink_record(0, 2.0, 0, 0, 0, 0, 0)},
      {"varnish mask off multiplies clear only",
       parsed_job({{"ink_total_corrected", 1.0}, {"ink_clear_corrected", 1.0}, {"ink_primer_corrected", 0.5},
                   {"ink_white_corrected", 0.25}, {"mask_varnish", 0}}),
       ink_record(0.5, 0.25, 0, 0, 0, 0, 2.0)},
      {"mask null leaves white", parsed_job({{"ink_total_corrected", 1.0}, {"ink_white_corrected", 1.0},
                                             {"mask_white", nullptr}}),
       ink_record(0, 1.0, 0, 0, 0, 0, 0)},
      {"extra channel after clear, before total",
       parsed_job({{"ink_total_corrected", 1.0}, {"ink_black_corrected", 1.0}, {"ink_light_cyan_corrected", 0.4},
                   {"ink_light_magenta_corrected", 0.0}, {"ink_light_magenta_ml", 9.0}}),
       ink_record(0, 0, 1.0, 0, 0, 0, 0, {{"light_cyan", 0.4}})},
      {"extra channel with raw figures, negative extra ignored",
       parsed_job({{"ink_total_ml", 1.0}, {"ink_black_ml", 2.0}, {"ink_light_cyan_corrected", 0.5},
                   {"ink_light_magenta_corrected", -1.0}, {"ink_Bad_corrected", 3.0}}),
       ink_record(0, 0, 3.0, 0, 0, 0, 0, {{"light_cyan", 0.5}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json got = job_ink_per_print(c.job);
    EXPECT_EQ(got, c.expected) << got.dump();
    if (got.is_object()) {
      // Key order is part of the result: primer first and total last holds only when Json keeps
      // insertion order, as sorted keys would put black first.
      EXPECT_EQ(got.begin().key(), "primer");
      EXPECT_EQ((--got.end()).key(), "total");
      EXPECT_TRUE(got["primer"].is_number_float());
    }
  }
}

TEST(InkPerPrint, JobTableRowsGiveFloats) {
  // Integers as the job table may hand them back still give floating-point millilitres.
  const Json got = job_ink_per_print(parsed_job({{"ink_total_corrected", 2}, {"ink_black_corrected", 2}}));
  ASSERT_TRUE(got.is_object());
  EXPECT_TRUE(got["black"].is_number_float());
  // The dumped text is compared because 2 and 2.0 count as equal as JSON numbers, so a plain
  // comparison would let an integer total through.
  EXPECT_EQ(got["total"].dump(), "2.0");
}

Json prices_of(std::initializer_list<std::pair<const char*, Json>> entries) {
  Json p = Json::object();
  // Insertion order here is the stored order that the fall-back walks, so the order of the entries
  // in a case matters.
  for (const auto& [k, v] : entries) p[k] = v;
  return p;
}

TEST(CostCurrency, Cases) {
  const Json zero = {{"black", 0}, {"cyan", 0}, {"white", 0}};
  struct Case {
    const char* name;
    Json prices;
    Json preferred;
    std::optional<std::string> expected;
  };
  // With usd at 0 throughout, the fall-back takes jpy over eur because jpy is stored first. The
  // preferred code is matched in lower case, so EUR finds eur, while a fall-back code such as CHF
  // comes back as stored. A price in one channel is enough, even light_cyan, which adds nothing to
  // the cost per print.
  const Case cases[] = {
      {"every price 0", prices_of({{"usd", zero}, {"jpy", zero}, {"eur", zero}}), "usd", std::nullopt},
      {"preferred upper case", prices_of({{"usd", zero}, {"eur", {{"black", 10}}}}), "EUR", "eur"},
      {"first priced in stored order", prices_of({{"usd", zero}, {"jpy", {{"cyan", 100}}}, {"eur", {{"black", 1}}}}),
       "usd", "jpy"},
      {"unset preference means usd", prices_of({{"eur", {{"black", 1}}}, {"usd", {{"white", 2}}}}), nullptr, "usd"},
      {"empty preference means usd", prices_of({{"eur", {{"black", 1}}}, {"usd", {{"white", 2}}}}), "", "usd"},
      {"fall-back keeps stored case", prices_of({{"usd", zero}, {"CHF", {{"black", 1}}}}), "usd", "CHF"},
      {"unpriced channel counts", prices_of({{"usd", {{"light_cyan", 5}}}}), "usd", "usd"},
      {"null prices count 0", prices_of({{"usd", {{"black", nullptr}}}}), "usd", std::nullopt},
      {"missing table", Json(nullptr), "usd", std::nullopt},
      {"table of the wrong shape", Json::array({1, 2}), "usd", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cost_currency(c.prices, c.preferred), c.expected);
  }
}

TEST(CostCurrency, ReadsSettings) {
  test::TestApp ta;
  auto& app = ta.app();
  EXPECT_EQ(cost_currency(app), std::nullopt);
  app.settings.set("ink_prices", prices_of({{"usd", {{"black", 0}}}, {"eur", {{"white", 120}}}}));
  EXPECT_EQ(cost_currency(app), "eur");
  app.settings.set("ink_currency", "USD");
  app.settings.set("ink_prices", prices_of({{"usd", {{"black", 50}}}, {"eur", {{"white", 120}}}}));
  EXPECT_EQ(cost_currency(app), "usd");
  const Json cost = job_cost_per_print(app, ink_record(0, 0, 2.0, 0, 0, 0, 0), "usd");
  // 2.0 ml of black at 50 per litre is 2.0 * 50 / 1000 = 0.1.
  EXPECT_DOUBLE_EQ(cost.get<double>(), 0.1);
}

TEST(CostPerPrint, Cases) {
  const Json prices = prices_of({{"usd", {{"white", 120}, {"black", 40}, {"light_cyan", 500}}},
                                 {"eur", Json::object()},
                                 {"jpy", {{"white", nullptr}}}});
  const Json white6 = ink_record(0, 6.0, 0, 0, 0, 0, 0);
  struct Case {
    const char* name;
    Json ink;
    std::optional<std::string> currency;
    Json expected;
  };
  // Null means there is no cost to give, for want of a record or a currency; 0.0 means both were
  // given but no rate applied. White shows the unit: 6.0 ml at 120 per litre is 0.72. The lookup
  // is exact, so USD misses the usd table and costs 0.0, unlike the preference in cost_currency.
  const Case cases[] = {
      {"white priced per litre", white6, "usd", 0.72},
      {"no record", nullptr, "usd", nullptr},
      {"empty record", Json::object(), "usd", nullptr},
      {"no currency", white6, std::nullopt, nullptr},
      {"empty currency", white6, "", nullptr},
      {"currency missing from the table", white6, "chf", 0.0},
      {"currency with empty rates", white6, "eur", 0.0},
      {"null rate", white6, "jpy", 0.0},
      {"code looked up as passed", white6, "USD", 0.0},
      {"extra channel never priced", ink_record(0, 0, 0, 0, 0, 0, 0, {{"light_cyan", 0.4}}), "usd", 0.0},
      {"channels summed", ink_record(0, 1.0, 0.5, 0, 0, 0, 0), "usd", 0.12 + 0.02},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json got = job_cost_per_print(prices, c.ink, c.currency);
    if (c.expected.is_null()) {
      EXPECT_TRUE(got.is_null()) << got.dump();
    } else {
      ASSERT_TRUE(got.is_number()) << got.dump();
      EXPECT_NEAR(got.get<double>(), c.expected.get<double>(), 1e-12);
    }
  }
}

}  // namespace
}  // namespace tollmark::hmi
