#pragma once
// How often each job was printed, stopped, for how long, and the ink and cost of its clean prints,
// with the same figures summed over every printed job of the same part and artwork family.
// Read from the print table that the print-log import links to jobs. Safe from any thread; each
// call uses its own connection. Throws core::DbError.
//
// A print summary is an object with, in this order: `printed` and `stopped` (counts of the job's
// prints that ended clean, respectively stopped), `last_printed` (the latest start of a clean print
// as stored, or null), `print_seconds` (all the job's print time, 2 decimals), `ink_ml_printed`
// (3 decimals) and `cost_printed` (4 decimals), null when the job has no ink figures or no cost,
// and `currency` (one for the whole call, or null).
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::core {
class Connection;
}

namespace tollmark::hmi {

// `jobs`: a JSON array of job records (each with `id`; `category`, `filename` and the ink columns
// are read where present). Returns an object from each job's id to its print summary (with
// `artwork`), or to null for every job while the print log cannot be read on this PC; an empty
// array gives an empty object without opening the database. A record without an `id` is skipped.
Json print_summaries(core::App& app, const Json& jobs);
// The same reading the prints on the caller's connection.
Json print_summaries(core::App& app, core::Connection& conn, const Json& jobs);

// The first four figures of the summary for each of `job_ids` that has print rows, keyed by job
// id; ids go to the database in chunks of 500. No statement runs for an empty list.
Json print_counts(core::Connection& conn, const std::vector<Json>& job_ids);

// One job's print summary (without `artwork`) from its counts (null for none), its record, the
// price table (the setting `ink_prices`) and the currency chosen for the call.
Json print_summary(const Json& counts, const Json& job, const Json& prices,
                   const std::optional<std::string>& currency);

// The sum of print summaries: counts added, the latest `last_printed`, running roundings after
// every addition, ink and cost null until some summary carries one, the first non-empty currency.
Json sum_summaries(const std::vector<Json>& parts);

}  // namespace tollmark::hmi
