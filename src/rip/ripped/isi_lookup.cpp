/*
 * Answers questions about job pages and ripped files from two places in the database: the page's
 * artifact rows, which are asked first, and the job's own record, which stands in only for page 1
 * of a single-page job. The re-rip test and the digest lookup both build on that one path lookup,
 * so they agree on which file is current. Paths are compared through db::isi_path_key rather than
 * as raw text. Queries run in inner blocks, so a connection is closed before another function
 * opens its own.
 */
#include "rip/ripped/isi_lookup.hpp"

#include <array>

#include "core/app.hpp"
#include "db/schema.hpp"
#include "isi/isi_naming.hpp"
#include "platform/file_digest.hpp"
#include "platform/file_reads.hpp"
#include "rip/ripped/self_touch.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;

namespace {

int64_t page_or_one(int64_t page_num) { return page_num ? page_num : 1; }

// Null, text and zero all become 1, so a job without a stored count is handled as a single page.
int64_t count_or_one(const Json& v) {
  if (v.is_number_integer() && v.get<int64_t>() != 0) return v.get<int64_t>();
  if (v.is_number() && v.get<double>() != 0) return static_cast<int64_t>(v.get<double>());
  return 1;
}

}  // namespace

std::optional<JobFacts> read_job_facts(core::App& app, const std::string& job_id) {
  std::optional<Json> row;
  {
    auto conn = db::get_db(app);
    row = conn.query_one(
        "SELECT category, preset_name, rip_token, output_path, filename, isi_path, isi_parsed, split_page_count "
        "FROM jobs WHERE id = ?",
        {job_id});
  }
  if (!row) return std::nullopt;
  JobFacts f;
  // As the single columns read them: text, or "" for anything else.
  auto text = [&](const char* key) {
    const Json v = util::get_or(*row, key);
    return v.is_string() ? v.get<std::string>() : std::string();
  };
  f.category = text("category");
  f.preset_name = text("preset_name");
  f.rip_token = util::get_text(*row, "rip_token");
  f.output_path = util::get_text(*row, "output_path");
  f.filename = util::get_text(*row, "filename");
  f.isi_path = util::get_text(*row, "isi_path");
  const Json parsed = util::get_or(*row, "isi_parsed");
  f.isi_parsed = parsed.is_number() && parsed.get<int64_t>() == 1;
  f.split_page_count = count_or_one(util::get_or(*row, "split_page_count"));
  return f;
}

namespace {

// The ripped file the job's page was last parsed from, as its artifact row names it.
std::optional<std::string> parsed_page_artifact(core::App& app, const std::string& job_id, int64_t page) {
  auto conn = db::get_db(app);
  // Several parsed rows may exist for one page; the latest updated_at wins. Rows with a null or
  // empty path are left out, so a returned path is never empty.
  if (auto row = conn.query_one(
          "SELECT actual_path FROM job_artifacts WHERE job_id = ? AND role = 'isi' AND page_num = ? "
          "AND status = 'parsed' AND actual_path IS NOT NULL AND actual_path != '' ORDER BY updated_at DESC LIMIT 1",
          {job_id, page}))
    return util::get_text(*row, "actual_path");
  return std::nullopt;
}

// The ripped file a one-page job's own record names, when it was parsed.
std::string whole_job_isi(const std::optional<JobFacts>& job) {
  // A job record holds one path and no page number, so with split_page_count 2 or more it cannot
  // say which page the file belongs to, and the answer is "".
  return job && job->isi_parsed && job->split_page_count <= 1 ? job->isi_path : std::string();
}

}  // namespace

// Page 2 without a parsed artifact gives "" even when the job record names a file. An absent `job`
// is fine and also gives "".
std::string job_page_isi(core::App& app, const std::string& job_id, int64_t page_num, const std::optional<JobFacts>& job) {
  const int64_t p = page_or_one(page_num);
  if (auto path = parsed_page_artifact(app, job_id, p)) return *path;
  return p == 1 ? whole_job_isi(job) : std::string();
}

std::string job_page_isi(core::App& app, const std::string& job_id, int64_t page_num) {
  const int64_t p = page_or_one(page_num);
  if (auto path = parsed_page_artifact(app, job_id, p)) return *path;
  // The job's record is read only when no artifact names the page.
  return p == 1 ? whole_job_isi(read_job_facts(app, job_id)) : std::string();
}

// A page with no current file is getting its first rip, not a re-rip, hence false. Comparing keys
// means that two spellings with the same key count as the same file.
bool is_onyx_rerip(core::App& app, const std::string& job_id, int64_t page_num, const std::string& fpath) {
  const std::string current = job_page_isi(app, job_id, page_num);
  if (current.empty()) return false;
  return db::isi_path_key(current) != db::isi_path_key(fpath);
}

bool is_onyx_rerip(core::App& app, const std::string& job_id, int64_t page_num, const std::string& fpath,
                   const std::optional<JobFacts>& job) {
  const std::string current = job_page_isi(app, job_id, page_num, job);
  if (current.empty()) return false;
  return db::isi_path_key(current) != db::isi_path_key(fpath);
}

std::optional<JobPage> page_owning_isi(core::App& app, const std::string& fpath) {
  const std::string key = db::isi_path_key(fpath);
  std::vector<Json> rows;
  {
    auto conn = db::get_db(app);
    // The LIKE pattern only narrows the rows; the key comparison in the loop decides. Without that
    // comparison, a file that merely fits the pattern could be credited to the wrong page.
    rows = conn.query(
        "SELECT a.job_id, a.page_num, a.actual_path FROM job_artifacts a JOIN jobs j ON j.id = a.job_id "
        "WHERE a.role = 'isi' AND a.status = 'parsed' AND a.actual_path LIKE ? AND j.adopted = 0 "
        "AND (j.removed_at IS NULL OR j.removed_at = '')",
        {name_patterns(fpath).first});
  }
  for (const auto& row : rows) {
    if (db::isi_path_key(util::get_text(row, "actual_path")) != key) continue;
    const Json p = util::get_or(row, "page_num");
    return JobPage{util::get_text(row, "job_id"), p.is_number() && p.get<int64_t>() ? p.get<int64_t>() : 1};
  }
  return std::nullopt;
}

std::string isi_sha256(platform::FileSystem& files, const fs::path& path) {
  // A failed read becomes "", the same value that stands for no digest, so callers need no
  // separate error path.
  return platform::sha256_file_hex(files, path).value_or("");
}

// Updates existing rows only: for a page without an "isi" artifact nothing is stored. Storing ""
// makes page_isi_hash compute the digest again, since its query passes over empty values.
void set_page_isi_hash(core::App& app, const std::string& job_id, int64_t page_num, const std::string& digest) {
  auto conn = db::get_db(app);
  conn.execute("UPDATE job_artifacts SET content_sha256 = ? WHERE job_id = ? AND role = 'isi' AND page_num = ?",
               {digest, job_id, page_or_one(page_num)});
}

std::string page_isi_hash(core::App& app, const std::string& job_id, int64_t page_num) {
  const int64_t p = page_or_one(page_num);
  std::optional<Json> stored, copy;
  {
    // Both rows are fetched on one connection, which closes before job_page_isi below opens
    // another.
    auto conn = db::get_db(app);
    stored = conn.query_one(
        "SELECT content_sha256 FROM job_artifacts WHERE job_id = ? AND role = 'isi' AND page_num = ? "
        "AND content_sha256 IS NOT NULL AND content_sha256 != '' LIMIT 1",
        {job_id, p});
    copy = conn.query_one(
        "SELECT actual_path FROM job_artifacts WHERE job_id = ? AND role = 'hmi_copy' AND page_num = ? "
        "AND status = 'copied' AND actual_path IS NOT NULL AND actual_path != '' LIMIT 1",
        {job_id, p});
  }
  if (stored) return util::get_text(*stored, "content_sha256");
  const std::array<std::string, 2> candidates = {job_page_isi(app, job_id, p),
                                                 copy ? util::get_text(*copy, "actual_path") : std::string()};
  // The ripped file comes before the printer copy, and the first candidate that is a file settles
  // the result. If reading it fails the result is "", and the copy is not tried.
  for (const auto& c : candidates)
    if (!c.empty() && platform::is_file(app.files(), c)) return isi_sha256(app.files(), c);
  return {};
}

TokenMatch match_by_rip_token(core::App& app, const std::string& base_name) {
  auto m = isi::last_rip_token(base_name);
  if (!m) return {};
  std::optional<Json> row;
  {
    auto conn = db::get_db(app);
    // COALESCE keeps jobs whose status is null: a bare status != 'failed' yields NULL for them,
    // and the WHERE clause would drop the row.
    row = conn.query_one(
        "SELECT id, split_page_count FROM jobs WHERE rip_token = ? COLLATE NOCASE AND COALESCE(status, '') != 'failed' "
        "AND (removed_at IS NULL OR removed_at = '') LIMIT 1",
        {m->token});
  }
  // A token that no live job owns gives the same empty match as a name without a token; job_id
  // tells the caller whether anything was found.
  if (!row) return {};
  const std::string id = util::get_text(*row, "id");
  log::info("ISIWatcher: token match '" + base_name + "' -> job " + id);
  return TokenMatch{id, count_or_one(util::get_or(*row, "split_page_count"))};
}

}  // namespace tollmark::rip
