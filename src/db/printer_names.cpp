/*
 * Ties job rows to this installation's printer names and finds the size of a submitted file.
 * Recorded names accumulate in a table, the reader joins them with the current display name, and
 * the filter turns that set into SQL with bound values.
 */
#include "db/printer_names.hpp"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "core/app.hpp"
#include "db/schema.hpp"
#include "isi/isi_naming.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "util/text.hpp"

namespace tollmark::db {

std::string printer_display_name(core::App& app) { return isi::printer_display_name(app.settings); }

void record_own_printer_name(core::Connection& conn, const std::string& name) {
  std::string trimmed = util::trim(name);
  if (trimmed.empty()) return;
  conn.execute("INSERT OR IGNORE INTO printer_names (name, first_seen) VALUES (?, ?)", {trimmed, now_ts()});
}

std::set<std::string> own_printer_names(core::App& app) {
  std::set<std::string> names{printer_display_name(app)};
  core::Connection conn = get_db(app);
  try {
    auto st = conn.prepare("SELECT name FROM printer_names");
    while (st.step()) names.insert(st.get_text(0));
  } catch (const core::DbError& e) {
    // Damage must reach the caller; after other database errors, the names gathered so far still
    // serve.
    if (e.corrupt()) throw;
  }
  return names;
}

PrinterFilter printer_filter(core::App& app, const std::string& printer, const std::string& column) {
  if (printer.empty()) return {};
  auto own = own_printer_names(app);
  if (printer == "self" || own.count(printer)) {
    PrinterFilter f;
    for (const auto& n : own) f.params.emplace_back(n);  // std::set is sorted by byte, i.e. code point in UTF-8
    // The empty string matches rows whose NULL printer COALESCE turned into ''. Two own names thus
    // give three placeholders.
    f.params.emplace_back(std::string());
    f.sql = " AND COALESCE(" + column + ", '') IN (" + core::placeholders(f.params.size()) + ")";
    return f;
  }
  return {" AND " + column + " = ?", {printer}};
}

std::optional<int64_t> original_size_for(platform::FileSystem& files, const Json& job) {
  // An explicit null counts as not given and falls through to the file at original_path.
  if (job.is_object() && job.contains("original_size") && !job["original_size"].is_null()) {
    const Json& v = job["original_size"];
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number_float()) return static_cast<int64_t>(v.get<double>());
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    // Text " 42 " gives 42; text that does not parse reaches the throw below, without trying
    // original_path.
    if (v.is_string()) {
      if (auto n = util::parse_int(util::trim(v.get<std::string>()))) return *n;
    }
    throw std::invalid_argument("original_size is not a whole number");
  }
  std::string path = util::get_text(job, "original_path");
  if (path.empty()) return std::nullopt;
  const auto size = platform::file_size(files, platform::local_path(path));
  if (!size) return std::nullopt;
  return static_cast<int64_t>(*size);
}

}  // namespace tollmark::db
