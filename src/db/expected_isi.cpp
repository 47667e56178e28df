// Lookups of jobs by the ripped-file name they expect.
#include "db/expected_isi.hpp"

#include <exception>

#include "core/app.hpp"
#include "db/job_rows.hpp"
#include "db/schema.hpp"
#include "isi/isi_header.hpp"
#include "isi/rip_tokens.hpp"
#include "util/text.hpp"

namespace tollmark::db {

namespace {

// Needs jobs aliased as j. IS NOT keeps a job whose status is null, which a plain != would drop.
constexpr const char* LIVE_JOB = "j.status IS NOT 'failed' AND (j.removed_at IS NULL OR j.removed_at = '')";

// Accepts a number or text: 3 and "3" both give 3, while null, 0, "0" and text that does not parse
// give 1.
int64_t one_if_unset(const Json& v) {
  if (v.is_number_integer() && v.get<int64_t>() != 0) return v.get<int64_t>();
  if (v.is_number() && v.get<double>() != 0) return static_cast<int64_t>(v.get<double>());
  if (v.is_string()) {
    auto n = util::parse_int(v.get<std::string>());
    if (n && *n != 0) return *n;
  }
  return 1;
}

}  // namespace

std::string expected_isi_key(const std::string& base_name) {
  std::string name = isi::last_path_component(base_name);
  // The length test comes first because size() - 4 would wrap round on a shorter name.
  if (name.size() >= 4 && util::iequals(std::string_view(name).substr(name.size() - 4), ".isi"))
    return artifact_expected_base(name);
  return name;
}

ExpectedIsiMatch db_find_job_by_expected_isi(core::App& app, const std::string& base_name,
                                             const std::string& isi_resolution) {
  std::vector<Json> rows;
  {
    core::Connection conn = get_db(app);
    // Newest first, so the limit cuts off the oldest candidates; a resolution match beyond it is
    // not seen.
    rows = conn.query(std::string("SELECT a.job_id, a.page_num, j.resolution, j.split_page_count "
                                  "FROM job_artifacts a JOIN jobs j ON j.id = a.job_id "
                                  "WHERE a.role = 'isi' AND a.expected_base = ? AND ") +
                          LIVE_JOB + " ORDER BY a.created_at DESC LIMIT ?",
                      {expected_isi_key(base_name), EXPECTED_ISI_CANDIDATES_MAX});
  }
  if (rows.empty()) return {};
  // The newest row stands if no resolution matches. With rows of resolution A, B, B and B asked
  // for, the second is taken. The pointer stays valid because rows is not changed afterwards.
  const Json* pick = &rows.front();
  if (!isi_resolution.empty()) {
    for (const auto& r : rows) {
      if (util::get_text(r, "resolution") == isi_resolution) {
        pick = &r;
        break;
      }
    }
  }
  return ExpectedIsiMatch{util::get_text(*pick, "job_id"), one_if_unset(util::get_or(*pick, "split_page_count")),
                          one_if_unset(util::get_or(*pick, "page_num"))};
}

bool db_should_rescue_startup_isi(core::App& app, const std::string& base_name, const std::filesystem::path& fpath) {
  std::string resolution;
  // An unreadable header is not fatal: resolution stays empty, the filter below is left out and
  // candidates of any resolution count.
  try {
    if (auto header = isi::parse_isi_header(app.files(), fpath, app.settings)) resolution = header->resolution;
  } catch (const std::exception&) {
    resolution.clear();
  }
  const std::string path_text = fpath.string();
  std::string sql = std::string("SELECT a.status, j.isi_path, j.split_isi_paths "
                                "FROM job_artifacts a JOIN jobs j ON j.id = a.job_id "
                                "WHERE a.role = 'isi' AND a.expected_base = ? AND ") + LIVE_JOB;
  std::vector<core::Value> params{expected_isi_key(base_name)};
  if (!resolution.empty()) {
    // The placeholder and its value are added together, after the name's, since parameters bind by
    // position.
    sql += " AND j.resolution = ?";
    params.emplace_back(resolution);
  }
  sql += " ORDER BY a.created_at DESC";
  std::vector<Json> rows;
  {
    core::Connection conn = get_db(app);
    rows = conn.query(sql, params);
  }
  if (rows.empty()) return false;
  // Recorded paths are checked on all candidates before any status, so a path held by one job
  // gives false even while another job is pending.
  if (!path_text.empty()) {
    for (const auto& r : rows) {
      if (util::get_text(r, "isi_path") == path_text) return false;
      for (const auto& entry : json_list(util::get_or(r, "split_isi_paths"))) {
        std::string t = entry.is_string() ? entry.get<std::string>() : entry.dump();
        if (t == path_text) return false;
      }
    }
  }
  for (const auto& r : rows) {
    std::string status = util::get_text(r, "status");
    // An empty status counts as pending: candidates "copied" and empty give true, "copied" and
    // "parsed" give false.
    if (status.empty()) status = "pending";
    if (status != "parsed" && status != "copied") return true;
  }
  return false;
}

}  // namespace tollmark::db
