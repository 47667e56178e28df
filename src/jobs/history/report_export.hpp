#pragma once
// The HTML job report: one self-contained page of the newest 500 jobs with a thumbnail of each
// job's first page and one bar per ink. Served at /report and exported to
// report-export/index.html at the start, every 600 s and after each event that gives a job its ink.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

#include "core/router.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::core {
struct Request;
}  // namespace tollmark::core

namespace tollmark::jobs {

constexpr int REPORT_JOB_LIMIT = 500;
constexpr double REPORT_INTERVAL_S = 600.0;

std::filesystem::path report_export_dir(const core::App& app);

// The page; a database failure is thrown. `req` gives the language (nullptr: the saved language).
std::string generate_report_html(core::App& app, const core::Request* req);

// The first page of a PDF as PNG in standard Base64, `max_height` pixels high; "" when no picture
// can be made. Never throws.
std::string thumbnail_b64(core::App& app, const std::filesystem::path& pdf, int max_height = 90);

// "Sep 05, 2026 at 14:03" (with_at) or "Sep 05, 2026 14:03"; Spanish: "5 sept 2026 a las 14:03";
// any other language as it writes dates: German "5. September 2026 um 14:03" (with_at) or
// "05.09.2026, 14:03".
std::string report_datetime(const std::tm& when, const std::string& lang, bool with_at = false);

// Writes one export; skipped (logged) while another runs. Never throws.
void export_report(core::App& app);

// The thread name of an export asked for with `reason`.
std::string report_thread_name(const std::string& reason);

// Starts one export on its own worker and returns at once. Never throws.
void request_report_export(core::App& app, const std::string& reason = "");

// Exports every `interval_s` seconds until the App stops; each time also collects the library
// files that earlier collections had to leave because they had just been stored.
void start_report_timer(core::App& app);
void start_report_timer(core::App& app, double interval_s);

// The report page's handler, by its route-table name.
void register_report_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::jobs
