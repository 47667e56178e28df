/*
 * Collects the ripped-file paths of jobs that are not adopted as a set of comparison keys, and
 * tests whether a path lies in a folder. The set is filled by two queries on the caller's
 * connection, one over jobs and one over their artifacts. It holds keys, not stored text, so a
 * path must go through isi_path_key before it is looked up.
 */
#include "db/isi_ownership.hpp"

#include <filesystem>
#include <system_error>

#include "core/connection.hpp"
#include "platform/paths.hpp"
#include "platform/containment.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace tollmark::db {

namespace fs = std::filesystem;

std::string isi_path_key(const std::string& path) {
  if (path.empty()) return {};
  std::error_code ec;
  fs::path p = platform::local_path(path);
  fs::path abs = fs::absolute(p, ec);
  // If no absolute form can be made, the path is normalised as given.
  return platform::normalize_path((ec ? p : abs).string());
}

std::set<std::string> owned_isi_paths(core::Connection& conn) {
  using util::get_text;
  std::set<std::string> out;
  // A null adopted flag counts as 0, so such a job's files are owned.
  for (const auto& r : conn.query(
           "SELECT isi_path, split_isi_paths FROM jobs WHERE COALESCE(adopted, 0) = 0 AND "
           "(COALESCE(isi_path, '') != '' OR COALESCE(split_isi_paths, '') != '')")) {
    if (const std::string p = get_text(r, "isi_path"); !p.empty()) out.insert(isi_path_key(p));
    // Text that does not parse to an array adds nothing, and entries that are not strings are
    // passed over.
    if (auto list = util::lenient_parse(get_text(r, "split_isi_paths")); list && list->is_array())
      for (const auto& v : *list)
        if (v.is_string() && !v.get<std::string>().empty()) out.insert(isi_path_key(v.get<std::string>()));
  }
  for (const auto& r : conn.query(
           "SELECT a.actual_path FROM job_artifacts a JOIN jobs j ON j.id = a.job_id WHERE a.role = 'hmi_copy' AND "
           "COALESCE(a.actual_path, '') != '' AND COALESCE(j.adopted, 0) = 0"))
    out.insert(isi_path_key(get_text(r, "actual_path")));
  return out;
}

bool path_inside_folder(platform::FileSystem& files, const std::string& path, const std::string& folder) {
  return platform::lies_within(files, path, folder, false).inside;
}

}  // namespace tollmark::db
