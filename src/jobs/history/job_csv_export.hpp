#pragma once
// GET /api/jobs/export.csv: the job history as one CSV file for spreadsheets (UTF-8 with a
// byte-order mark, CRLF records), one row per submitted job, newest first, with ink per print and,
// for a priced currency, the ink cost of one print. Jobs are read 1000 at a time and the reply is
// streamed, so a long history never sits in memory at once.
#include <string>
#include <string_view>
#include <vector>

#include "core/router.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {

constexpr size_t CSV_EXPORT_BATCH = 1000;        // jobs read per statement
constexpr size_t CSV_EXPORT_MAX_JOBS = 1000000;  // most jobs one export lists

// A text cell: null is empty; a text starting with = + - @ tab or CR gets a leading apostrophe,
// so a spreadsheet never runs it as a formula.
std::string csv_guard(const Json& value);
// The same for a text.
std::string csv_guard_text(std::string text);
// A number with exactly three decimals; null (or a text that is no number) is empty.
std::string csv_num3(const Json& value);
// Exactly three ASCII lower-case letters.
bool is_currency_code(std::string_view code);
// One field as a record holds it (see csv_record), appended to `out`.
void append_csv_field(std::string& out, std::string_view field);
// One record: fields quoted where they hold a comma, quote, CR or LF; ends with CRLF.
std::string csv_record(const std::vector<std::string>& fields);

// The job columns the records are made from, in no particular order.
std::vector<std::string> csv_export_job_columns();

void register_csv_export_route(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::jobs
