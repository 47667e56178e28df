#pragma once
// Problem reports: a ZIP of the operator's description, the settings and the recent logs, with
// every secret left out or masked, sent to the maker's server or kept in reports/ for a later try.
#include <filesystem>
#include <string>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::setup {

constexpr size_t REPORT_DESCRIPTION_MAX_CHARS = 8000;  // characters of the description kept
constexpr size_t REPORT_EMAIL_MAX_CHARS = 200;          // characters of the e-mail address kept
constexpr size_t REPORT_LOG_TAIL_BYTES = 2 * 1024 * 1024;
constexpr const char* REPORTS_DIR = "reports";
constexpr size_t REPORTS_KEPT_MAX = 20;  // saved reports waiting to be sent; older ones are removed

// The settings as they go into a report: secret keys and the remote-access code left out.
Json redact_settings(const Json& cfg);
// A log text with the remote-access code masked wherever it stands (also as an "ra=" value) and
// any other `secrets` masked.
std::string mask_secrets(std::string_view text, const std::vector<std::string>& secrets);

struct ReportResult {
  std::string report_id;
  bool sent = false;
  bool saved = false;
};

// Builds the report; sends it when the maker's server is configured, else (or when that fails)
// keeps it in reports/. Throws when the archive cannot be written.
ReportResult make_problem_report(core::App& app, const Json& request);
// Sends the reports kept in reports/; returns how many went.
int retry_saved_reports(core::App& app);

}  // namespace tollmark::setup
