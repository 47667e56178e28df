/*
 * Remembers which ripped files were re-stamped from inside the program and works out which ones
 * belong to a job. Registered stamps sit in a list ordered by last registration, with a hash index
 * pointing into it; both change together under one mutex. Ownership is read from the database in
 * two ways: for one path, through a file-name prefilter, and as a full key set for many. Both
 * halves settle a match by comparing db::isi_path_key.
 */
#include "rip/ripped/self_touch.hpp"

#include <cmath>

#include "core/app.hpp"
#include "db/schema.hpp"
#include "isi/rip_tokens.hpp"
#include "platform/paths.hpp"
#include "util/json.hpp"

namespace tollmark::rip {

void IsiSelfTouches::note(const std::string& path, double stamp) {
  const std::string key = db::isi_path_key(path);
  util::MutexLock lk(mu_);
  // A path registered again leaves its old place first, so it holds one entry and counts as
  // newest. The list node goes before the index entry, since it->second is what finds it.
  if (auto it = index_.find(key); it != index_.end()) {
    order_.erase(it->second);
    index_.erase(it);
  }
  order_.emplace_back(key, stamp);
  // std::list iterators stay valid while other nodes come and go, so the index can keep one per
  // key.
  index_[key] = std::prev(order_.end());
  while (order_.size() > ISI_SELF_TOUCH_MAX) {
    index_.erase(order_.front().first);
    order_.pop_front();
  }
}

std::optional<double> IsiSelfTouches::stamp(const std::string& path) const {
  const std::string key = db::isi_path_key(path);
  util::MutexLock lk(mu_);
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  return it->second->second;
}

void note_isi_touched(core::App& app, const std::string& path, double stamp) {
  app.service<IsiSelfTouches>()->note(path, stamp);
}

bool is_isi_self_touch(core::App& app, const std::string& path, double mtime) {
  auto s = app.service<IsiSelfTouches>()->stamp(path);
  // No stamp gives false. With 1000.0 registered, 1002.0 passes and 1002.5 does not.
  return s && std::fabs(*s - mtime) <= ISI_SELF_TOUCH_TOLERANCE_S;
}

std::pair<std::string, std::string> name_patterns(const std::string& path) {
  const std::string name = isi::last_path_component(path);
  std::string escaped = util::py_dumps(Json(name));
  escaped = escaped.substr(1, escaped.size() - 2);
  return {"%" + name + "%", "%" + escaped + "%"};
}

bool isi_path_owned_by_job(core::App& app, const std::string& path) {
  const std::string key = db::isi_path_key(path);
  const auto [plain, escaped] = name_patterns(path);
  std::vector<std::string> candidates;
  {
    auto conn = db::get_db(app);
    // LIKE only narrows the rows: the same name in another folder, or a wildcard character in the
    // name, lets extra rows in, and the key comparison after the queries settles it.
    for (const auto& row : conn.query(
             "SELECT isi_path, split_isi_paths FROM jobs WHERE adopted = 0 AND "
             "(isi_path LIKE ? OR split_isi_paths LIKE ? OR split_isi_paths LIKE ?)",
             {plain, plain, escaped})) {
      candidates.push_back(util::get_text(row, "isi_path"));
      for (const auto& p : db::json_list(util::get_or(row, "split_isi_paths")))
        if (p.is_string()) candidates.push_back(p.get<std::string>());
    }
    for (const auto& row : conn.query(
             "SELECT a.actual_path FROM job_artifacts a JOIN jobs j ON j.id = a.job_id "
             "WHERE a.role = 'hmi_copy' AND j.adopted = 0 AND a.actual_path LIKE ?",
             {plain}))
      candidates.push_back(util::get_text(row, "actual_path"));
    for (const auto& row : conn.query(
             "SELECT adopted_path FROM jobs WHERE adopted = 1 AND adopted_state = 'active' AND adopted_path LIKE ?",
             {plain}))
      candidates.push_back(util::get_text(row, "adopted_path"));
  }
  for (const auto& c : candidates)
    if (!c.empty() && db::isi_path_key(c) == key) return true;
  return false;
}

// Collects from the same sources as isi_path_owned_by_job, so a change to what counts as owned
// belongs in both.
std::set<std::string> isi_paths_owned_by_jobs(core::Connection& conn) {
  std::set<std::string> out;
  auto add = [&](const std::string& p) {
    if (!p.empty()) out.insert(db::isi_path_key(p));
  };
  for (const auto& row : conn.query(
           "SELECT isi_path, split_isi_paths FROM jobs WHERE adopted = 0 AND "
           "((isi_path IS NOT NULL AND isi_path != '') OR (split_isi_paths IS NOT NULL AND split_isi_paths != ''))")) {
    add(util::get_text(row, "isi_path"));
    for (const auto& p : db::json_list(util::get_or(row, "split_isi_paths")))
      if (p.is_string()) add(p.get<std::string>());
  }
  for (const auto& row : conn.query(
           "SELECT a.actual_path FROM job_artifacts a JOIN jobs j ON j.id = a.job_id "
           "WHERE a.role = 'hmi_copy' AND a.actual_path IS NOT NULL AND a.actual_path != '' AND j.adopted = 0"))
    add(util::get_text(row, "actual_path"));
  for (const auto& row : conn.query(
           "SELECT adopted_path FROM jobs WHERE adopted = 1 AND adopted_state = 'active' "
           "AND adopted_path IS NOT NULL AND adopted_path != ''"))
    add(util::get_text(row, "adopted_path"));
  return out;
}

}  // namespace tollmark::rip
