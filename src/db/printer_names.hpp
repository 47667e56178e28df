#pragma once
// Printer names: every job row is recorded under this installation's printer display name, and the
// table printer_names keeps every name it has used, so that "this printer's jobs" covers all of them.
// Safe from any thread; reads use their own short-lived connections.
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/connection.hpp"
#include "platform/file_system.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::db {

// This PC's printer display name (isi::printer_display_name of the App's settings).
std::string printer_display_name(core::App& app);

// Inserts the trimmed name with first_seen now unless present; blank names are skipped. The caller
// commits.
void record_own_printer_name(core::Connection& conn, const std::string& name);

// The display name plus every recorded name (the display name alone when the table cannot be read).
std::set<std::string> own_printer_names(core::App& app);

// A WHERE fragment (empty or beginning " AND ") and its parameters restricting a job query to one
// printer; "self" or any own name selects all own names and rows without a printer. `column` must
// be a fixed column name of the caller's query.
struct PrinterFilter {
  std::string sql;
  std::vector<core::Value> params;
};
PrinterFilter printer_filter(core::App& app, const std::string& printer, const std::string& column = "printer");

// Size in bytes of a job's submitted file: `original_size` when given, else the size of the file at
// `original_path` as `files` tells it; nullopt when neither can be had. Throws std::invalid_argument for an
// `original_size` that is not a whole number.
std::optional<int64_t> original_size_for(platform::FileSystem& files, const Json& job);

}  // namespace tollmark::db
