/*
 * Builds a support text in one pass over an App's services. Folder rows are collected first,
 * because the column widths depend on all of them, then printed with the reason under each one
 * that cannot be used. After them come the waiting files, from a hook that may be unset, and the
 * newest folder test. Both the rows and the last section read one copy of the test results taken
 * at the start. Network folders come from the probe's record, while local ones are tested on the
 * spot.
 */
#include "net/folder_report.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "core/app.hpp"
#include "net/configured_folders.hpp"
#include "net/folder_check.hpp"
#include "net/folder_probe.hpp"
#include "net/net_errors.hpp"
#include "net/net_hooks.hpp"
#include "net/net_paths.hpp"
#include "platform/lan_tools.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "web/lan_access.hpp"

namespace tollmark::net {
namespace {

// A floor for the location column, so the status starts at the same place when every row is the
// shorter "on this PC" or has no location.
constexpr size_t LOCATION_MIN_WIDTH = 13;  // "on another PC"

// One printed line before padding. `code` and `checked_at` are filled for network folders only; a
// local or unset folder keeps the defaults, which later suppress its "Last checked" line.
struct FolderRow {
  ConfiguredFolder folder;
  std::string location;
  std::string status;
  bool reachable = false;
  std::string code;
  double checked_at = 0;
};

// Characters (code points) of UTF-8 text, for column widths.
size_t text_width(const std::string& s) {
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "é" is C3 A9, two bytes but
  // one column.
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Text already at the width comes back whole, never cut. That test also keeps the unsigned `width
// - w` from wrapping to a huge count.
std::string pad(const std::string& s, size_t width) {
  size_t w = text_width(s);
  return w >= width ? s : s + std::string(width - w, ' ');
}

// The sign is taken before the offset is made positive, so the division works on a plain amount:
// -12600 s gives '-', then 12600 / 3600 = 3 and 1800 / 60 = 30, "UTC-03:30".
std::string zone_text() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (!localtime_r(&now, &tm)) return "UTC";
  long off = tm.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  off = std::labs(off);
  char buf[32];
  std::snprintf(buf, sizeof(buf), "UTC%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
  return buf;
}

// Fractions are rounded to a whole number, 12.6 to "13"; null, text and other non-numbers give "0"
// instead of throwing.
std::string number_text(const Json& v) {
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number()) return std::to_string(std::lrint(v.get<double>()));
  return "0";
}

}  // namespace

// Each unit is cut down, not rounded: 7199 s is 119 minutes, so "1 hour ago". A time in the future
// is clamped to 0 elapsed and reads "moments ago".
std::string relative_time_ago(double ts) {
  if (ts == 0) return "never";
  double elapsed = std::max(0.0, util::now_epoch() - ts);
  if (elapsed < 60) return "moments ago";
  long minutes = static_cast<long>(elapsed / 60);
  auto plural = [](long n, const char* unit) { return std::to_string(n) + " " + unit + (n == 1 ? "" : "s") + " ago"; };
  if (minutes < 60) return plural(minutes, "minute");
  long hours = minutes / 60;
  if (hours < 24) return plural(hours, "hour");
  return plural(hours / 24, "day");
}

std::string folder_diagnostics_text(core::App& app) {
  auto hooks = app.service<NetHooks>();
  std::vector<std::string> lines;
  lines.push_back(std::string("Quarvel Tollmark ") + core::VERSION + " folder report");
  std::vector<std::string> ips;
  for (const auto& a : web::lan_addresses(app)) ips.push_back(util::get_text(a, "ip"));
  std::string lan_text = ips.empty() ? "no LAN address" : util::join(ips, ", ");
  lines.push_back("This PC: " + platform::host_name() + ", " + lan_text + ", " + util::now_local("%Y-%m-%d %H:%M") + " " + zone_text());
  lines.push_back("");

  // `latest` further down points into this copy, so it has to live until the end of the function.
  auto tests = app.service<FolderCheckCache>()->copy();
  auto probe = app.service<FolderProbe>();
  std::vector<FolderRow> rows;
  for (auto& f : configured_folders(app)) {
    if (!f.shown) continue;
    FolderRow row;
    row.folder = f;
    if (f.path.empty()) {
      row.status = "NOT SET";
    } else if (f.remote) {
      auto st = probe->state(f.path);
      // A folder with no record yet also counts as not reachable here; its empty code is what
      // later selects "Not checked yet." over an error sentence.
      row.reachable = st.reachable.value_or(false);
      row.code = st.code;
      row.checked_at = st.checked_at;
      row.location = "on another PC";
    } else {
      row.reachable = folder_ready(app, f.path);
      row.location = "on this PC";
    }
    // An empty path keeps the "NOT SET" given above.
    if (!f.path.empty()) row.status = row.reachable ? "reachable" : "NOT REACHABLE";
    rows.push_back(std::move(row));
  }
  size_t name_w = 0, path_w = 0, loc_w = LOCATION_MIN_WIDTH;
  for (const auto& r : rows) {
    name_w = std::max(name_w, text_width(r.folder.name));
    path_w = std::max(path_w, text_width(r.folder.path));
    loc_w = std::max(loc_w, text_width(r.location));
  }
  for (const auto& r : rows) {
    lines.push_back(pad(r.folder.name, name_w) + "  " + pad(r.folder.path, path_w) + "  " + pad(r.location, loc_w) + "  " +
                    r.status);
    if (!r.folder.path.empty() && !r.reachable) {
      if (r.folder.remote && !r.code.empty()) lines.push_back("  " + net_error_sentence(r.code, unc_host(r.folder.path)));
      else if (r.folder.remote) lines.push_back("  Not checked yet.");
      else lines.push_back("  This folder does not exist on this PC.");
      if (r.checked_at != 0) lines.push_back("  Last checked " + relative_time_ago(r.checked_at) + ".");
    }
    // Results are matched by folder id. A part without a height, or with a null one, is reported
    // as found but unreadable.
    for (const auto& [id, result] : tests) {
      if (id != r.folder.id) continue;
      auto part = result.find("part");
      if (part == result.end() || !part->is_object() || part->empty()) continue;
      std::string file = util::get_text(*part, "file");
      auto h = part->find("height_in");
      if (h == part->end() || h->is_null()) lines.push_back("  Part file " + file + " is here but could not be read");
      else lines.push_back("  Part file " + file);
    }
  }
  lines.push_back("");

  // With the hook unset or a non-object answer, the summary becomes an empty object, both counts
  // are 0 and the section is left out.
  Json summary;
  if (auto fn = hooks->get(&NetHooks::pending_publish_summary)) summary = fn();
  if (!summary.is_object()) summary = Json::object();
  if (util::truthy(util::get_or(summary, "unavailable", false))) {
    lines.push_back("Files waiting to be copied to a printer folder: could not be read");
    lines.push_back("  The job database did not answer. That is worth reporting on its own.");
    lines.push_back("");
  } else {
    long total = util::get_or(summary, "waiting", 0).get<long>() + util::get_or(summary, "failed", 0).get<long>();
    if (total > 0) {
      lines.push_back("Files waiting to be copied to a printer folder: " + std::to_string(total));
      // Kept in a local because `items()` only refers to the object it walks; called on a
      // temporary, it could outlive it.
      Json folders = util::get_or(summary, "folders", Json::object());
      if (folders.is_object())
        for (const auto& [folder, entry] : folders.items()) {
          std::string count = number_text(util::get_or(entry, "waiting", 0));
          if (util::truthy(util::get_or(entry, "reachable", false))) {
            lines.push_back("  " + folder + ": " + count + " waiting");
          } else {
            std::string code = util::get_text(entry, "code");
            std::string reason = code.empty() ? "not currently reachable" : net_error_sentence(code, unc_host(folder));
            lines.push_back("  " + folder + ": " + count + " waiting, " + reason);
          }
        }
      lines.push_back("");
    }
  }

  if (!tests.empty()) {
    const std::pair<std::string, Json>* latest = nullptr;
    // Starting below 0 lets a result without a numeric time, counted as 0, still be chosen. On
    // equal times the first one stays.
    double latest_at = -1;
    for (const auto& entry : tests) {
      Json at = util::get_or(entry.second, "checked_at", 0);
      double t = at.is_number() ? at.get<double>() : 0;
      if (t > latest_at) {
        latest_at = t;
        latest = &entry;
      }
    }
    const Json& res = latest->second;
    std::string name = util::get_text(res, "name", latest->first);
    lines.push_back("Last folder test: " + name + ", " + util::format_local(latest_at, "%Y-%m-%d %H:%M"));
    Json offset = util::get_or(res, "clock_offset_s", nullptr);
    std::string host = util::get_text(res, "host");
    for (const auto& step : util::get_or(res, "steps", Json::array())) {
      bool ok = util::truthy(util::get_or(step, "ok", false));
      std::string key = util::get_text(step, "key");
      std::string line = "  " + key + " " + (ok ? "ok" : "failed") + " " + number_text(util::get_or(step, "ms", 0)) + " ms";
      std::string detail = util::get_text(step, "detail");
      // The clock step's stored detail is replaced by a phrase made from the measured offset, when
      // there is one.
      if (key == "clock" && offset.is_number()) detail = clock_skew_phrase(offset.get<double>(), host);
      if (!detail.empty()) line += ", " + detail;
      std::string message = util::get_text(step, "message");
      if (!ok && !message.empty()) line += ": " + message;
      lines.push_back(line);
    }
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // Sections end with a blank line of their own; with those at the end dropped, the text closes
  // with a single newline.
  return util::join(lines, "\n") + "\n";
}

}  // namespace tollmark::net
