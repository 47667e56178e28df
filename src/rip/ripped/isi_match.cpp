// The scored name match of a ripped file among the jobs still waiting for one.
#include "rip/ripped/isi_match.hpp"


#include <cmath>
#include <map>
#include <tuple>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "db/schema.hpp"
#include "isi/isi_naming.hpp"
#include "rip/ripped/isi_process.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"

namespace tollmark::rip {

namespace {

// ASCII digits only. Unlike std::isdigit, it is well defined for the negative char values that
// UTF-8 bytes can have.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The last path component of a Windows or POSIX path text.
std::string last_component(const std::string& raw) {
  const size_t cut = raw.find_last_of("/\\");
  return cut == std::string::npos ? raw : raw.substr(cut + 1);
}

// Turns "C:\out\Label A.pdf" into "label_a" and adds it under its role. Anything that is not text
// or normalises to nothing is skipped, so a stored norm is never empty. The same norm may appear
// once per role, because the role later helps to rank the match.
void add_name(std::vector<JobName>& names, const Json& raw, const char* role) {
  if (!raw.is_string()) return;
  std::string name = last_component(raw.get<std::string>());
  if (name.empty()) return;
  if (name.size() >= 4 && util::iequals(std::string_view(name).substr(name.size() - 4), ".pdf"))
    name.resize(name.size() - 4);
  std::string norm = norm_filename(name);
  if (norm.empty()) return;
  for (const auto& n : names)
    if (n.norm == norm && n.role == role) return;
  names.push_back({std::move(norm), role});
}

// Ranks where a name came from. It counts only between candidates with equal match scores; an
// unknown role ranks lowest.
int role_score(const std::string& role) {
  if (role == "split-output") return 3;
  if (role == "output-path") return 2;
  if (role == "job-filename") return 1;
  return 0;
}

struct Candidate {
  // Points into the FallbackRows being searched, which must outlive the candidates.
  const FallbackRow* row;
  std::string job_norm;
  std::string role;
  int match_score;
  double time_delta;
};

}  // namespace

// Brings file names and job names to one form so they can be compared as text. "My Label (2).v1~3"
// is lowered, loses "~3", then its brackets, and its spaces and dot become underscores:
// "my_label_2_v1".
std::string norm_filename(std::string_view s) {
  std::string t = util::trim(util::unicode_lower(s));
  // A "~N" ending (the RIP's copy counter).
  size_t end = t.size();
  while (end > 0 && is_digit(t[end - 1])) --end;
  // Only a tilde followed by digits is cut: "label~12" becomes "label", while "label12" and
  // "label~" keep their endings.
  if (end < t.size() && end > 0 && t[end - 1] == '~') t.resize(end - 1);
  std::string out;
  out.reserve(t.size());
  static constexpr std::string_view dropped = "()[]{}&+,'\"#!@%^";
  for (char c : t) {
    // Dropping comes before the underscore check, so "a & b" leaves two adjacent separators that
    // collapse to "a_b".
    if (dropped.find(c) != std::string_view::npos) continue;
    if (c == ' ' || c == '.') c = '_';
    if (c == '_' && !out.empty() && out.back() == '_') continue;
    out.push_back(c);
  }
  const size_t first = out.find_first_not_of('_');
  if (first == std::string::npos) return "";
  const size_t last = out.find_last_not_of('_');
  return out.substr(first, last - first + 1);
}

// Gives nullopt for null, blank or unreadable times; find_matching_job then refuses the job, since
// its age cannot be judged.
std::optional<double> job_timestamp_epoch(const Json& value) {
  if (value.is_null()) return std::nullopt;
  std::string text = value.is_string() ? value.get<std::string>() : value.dump();
  text = util::trim(text);
  if (text.empty()) return std::nullopt;
  // "%Y-%m-%d %H:%M:%S" takes no fraction; the ISO forms may carry one.
  if (text.size() > 10 && text[10] == ' ' && text.size() != 19) return std::nullopt;
  return util::parse_local(text);
}

std::vector<JobName> job_candidate_names(const Json& row) {
  std::vector<JobName> names;
  add_name(names, util::get_or(row, "filename"), "job-filename");
  add_name(names, util::get_or(row, "output_path"), "output-path");
  const Json split = util::get_or(row, "split_output_paths");
  if (split.is_string() && !split.get<std::string>().empty()) {
    // A list that does not parse, or is not an array, adds no names; the job can still match by
    // its other two.
    const auto list = util::lenient_parse(split.get<std::string>());
    if (list && list->is_array())
      for (const auto& el : *list) add_name(names, el, "split-output");
  }
  return names;
}

// Reads the newest waiting jobs up to the row limit, so an older one beyond it cannot be matched
// by name. Times and names are worked out here once, so that one result can serve many files.
FallbackRows fallback_rows(core::App& app) {
  auto conn = db::get_db(app);
  const auto rows = conn.query(
      "SELECT rowid AS rowid, id, timestamp, filename, output_path, split_output_paths, resolution, "
      "split_page_count, rip_token FROM jobs "
      "WHERE COALESCE(isi_parsed, 0) = 0 AND COALESCE(status, '') != 'failed' "
      "AND (removed_at IS NULL OR removed_at = '') AND COALESCE(adopted, 0) = 0 "
      "ORDER BY timestamp DESC LIMIT " +
      std::to_string(FALLBACK_MATCH_ROWS));
  FallbackRows out;
  out.rows.reserve(rows.size());
  for (const auto& r : rows) {
    FallbackRow p;
    p.id = util::get_text(r, "id");
    p.rowid = r["rowid"].is_number_integer() ? r["rowid"].get<int64_t>() : 0;
    p.timestamp = util::get_text(r, "timestamp");
    p.resolution = util::get_text(r, "resolution");
    const Json spc = util::get_or(r, "split_page_count");
    p.split_page_count = spc.is_number_integer() && spc.get<int64_t>() != 0 ? spc.get<int64_t>() : 1;
    p.ts = job_timestamp_epoch(util::get_or(r, "timestamp"));
    // Such a job stays in the list so that a name match with it can be logged as refused, rather
    // than vanish silently.
    p.tokenized = !util::trim(util::get_text(r, "rip_token")).empty();
    p.names = job_candidate_names(r);
    out.rows.push_back(std::move(p));
  }
  return out;
}

NameMatch find_matching_job(core::App& app, const std::string& base_name, const std::string& isi_resolution,
                            std::optional<double> isi_mtime, bool log_skips, const FallbackRows* rows) {
  if (isi::has_rip_token(base_name)) {
    if (log_skips) log::info("ISIWatcher: '" + base_name + "' carries a rip token no job here owns; no name match");
    return {};
  }
  const std::string isi_norm = norm_filename(base_name);
  // A name with nothing left after normalising would be a prefix of every job name.
  if (isi_norm.empty()) return {};
  // A time of 0 counts as unknown. The window is then placed around the present, and every
  // time_delta is 0, so nearness in time no longer separates candidates.
  const bool have_mtime = isi_mtime.has_value() && *isi_mtime != 0;
  const double mtime = have_mtime ? *isi_mtime : 0.0;
  const double ref = have_mtime ? mtime : util::now_epoch();
  const double earliest = ref - FALLBACK_MATCH_WINDOW_SECONDS;
  // Allows a job stamped slightly later than the file; both ends of the window are included.
  const double latest = ref + FALLBACK_MATCH_SKEW_SECONDS;

  FallbackRows own;
  if (!rows) {
    own = fallback_rows(app);
    rows = &own;
  }
  std::vector<Candidate> candidates;
  std::vector<std::pair<std::string, std::string>> skips;  // job id -> first reason, in order met
  // Keeps one reason per job, so a job with several matching names is logged once.
  auto note_skip = [&](const std::string& id, std::string reason) {
    for (const auto& s : skips)
      if (s.first == id) return;
    skips.emplace_back(id, std::move(reason));
  };
  const std::string hours = std::to_string(static_cast<long long>(FALLBACK_MATCH_WINDOW_SECONDS / 3600));
  for (const auto& row : rows->rows) {
    for (const auto& n : row.names) {
      int score = 0;
      // Equality goes first because equal names are also prefixes of each other. For the file
      // "label_a_cut", job "label_a" scores 2; for the file "label", the same job scores 1. The
      // prefix tests rely on neither name being empty.
      if (n.norm == isi_norm)
        score = 3;
      else if (isi_norm.starts_with(n.norm))
        score = 2;
      else if (n.norm.starts_with(isi_norm))
        score = 1;
      else
        continue;
      // Checked only after a name has matched, so the log explains near misses and not every
      // waiting job.
      if (!row.ts || *row.ts < earliest || *row.ts > latest) {
        note_skip(row.id, "sent " + (row.timestamp.empty() ? std::string("an unknown time") : row.timestamp) +
                              ", outside the " + hours + " h window before the rip");
      } else if (row.tokenized) {
        note_skip(row.id, "its RIP file carries a rip token, so only that token matches it");
      } else {
        candidates.push_back({&row, n.norm, n.role, score, have_mtime ? std::fabs(mtime - *row.ts) : 0.0});
        std::erase_if(skips, [&](const auto& s) { return s.first == row.id; });
      }
    }
  }
  if (log_skips) {
    for (const auto& [id, reason] : skips) {
      const bool had_candidate =
          std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) { return c.row->id == id; });
      if (!had_candidate) log::info("ISIWatcher: '" + base_name + "' not matched to job " + id + ": " + reason);
    }
  }
  if (candidates.empty()) return {};
  // Resolution is a preference, not a condition: if no candidate has the file's resolution, all
  // stay, and a lone candidate is accepted whatever its resolution.
  if (!isi_resolution.empty() && candidates.size() > 1) {
    std::vector<Candidate> same;
    for (const auto& c : candidates)
      if (c.row->resolution == isi_resolution) same.push_back(c);
    if (!same.empty()) candidates = std::move(same);
  }
  // Compared left to right, the greater tuple winning. For the file "label_a_cut", jobs "label"
  // and "label_a" both score 2; with equal roles the longer name wins, 7 characters against 5.
  // Time and rowid are negated so that the nearer job, then the lower rowid, comes out greater.
  auto key = [](const Candidate& c) {
    return std::make_tuple(c.match_score, role_score(c.role), static_cast<int64_t>(c.job_norm.size()), -c.time_delta,
                           -c.row->rowid);
  };
  const Candidate* best = &candidates.front();
  for (const auto& c : candidates)
    if (key(c) > key(*best)) best = &c;
  // The count is of matching names, not jobs: one job that matched under two roles is logged as 2
  // candidates.
  if (candidates.size() > 1) {
    std::string role;
    for (const auto& c : candidates)
      if (c.row->id == best->row->id) {
        role = c.role;
        break;
      }
    log::info("ISIWatcher: matched '" + base_name + "' among " + std::to_string(candidates.size()) +
              " candidates -> job " + best->row->id + " using " + role);
  }
  return {best->row->id, best->row->split_page_count};
}

// The first file without a token loads the waiting jobs into the tick, and later files of that
// tick reuse them. The list is not read again here, so it shows the jobs as they were at that
// first read.
std::optional<ScoredMatch> find_matching_job(core::App& app, IsiTickContext& tick, const std::string& base_name,
                                             const std::string& isi_resolution, double isi_mtime, bool log_skips) {
  // A name with a token costs no database access.
  if (!isi::has_rip_token(base_name) && !tick.fallback_rows)
    tick.fallback_rows = std::make_shared<const FallbackRows>(fallback_rows(app));
  // For a name with a token the rows pointer may be null; the call returns before it would use
  // them. A time of 0 or less is passed on as unknown.
  const NameMatch m = find_matching_job(app, base_name, isi_resolution,
                                        isi_mtime > 0 ? std::optional<double>(isi_mtime) : std::nullopt, log_skips,
                                        tick.fallback_rows.get());
  if (!m.job_id) return std::nullopt;
  return ScoredMatch{*m.job_id, m.split_page_count};
}

}  // namespace tollmark::rip
