/*
 * Turns stored rows and request values into the forms the queue routes work with, and reads the
 * jobs and pipeline summaries that belong to queue items. Number reading has two layers: one
 * decides whether a value is a whole number at all, the other adds the fallback and the error
 * answer. The job readers split long id or path lists into chunks and merge the results, so
 * callers can pass a whole day's worth at once. Nothing here writes to the database.
 */
#include "jobs/queue/queue_items.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "core/app.hpp"
#include "core/http.hpp"
#include "db/artifacts.hpp"
#include "db/schema.hpp"
#include "parts/pipeline_summary.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::jobs {

int64_t queue_item_id(const core::Request& req) {
  if (auto id = util::parse_int(req.param("item_id"))) return *id;
  throw core::HttpError(404, "err_item_not_found");
}

std::string text_of(const Json& row, const char* key) { return db::column_text(util::get_or(row, key)); }

std::string queue_today() { return util::now_local("%Y-%m-%d"); }

std::vector<std::string> parse_versions(const Json& stored) {
  std::vector<std::string> out;
  // An entry that is not text becomes an empty path so that later versions keep their numbers:
  // with "b", 5, "c" stored, "c" stays version 4.
  for (const auto& v : db::json_list(stored)) out.push_back(v.is_string() ? v.get<std::string>() : std::string());
  return out;
}

Json versions_json(const std::vector<std::string>& versions) {
  Json out = Json::array();
  for (const auto& v : versions) out.push_back(v);
  return out;
}

std::vector<std::string> item_files(const std::string& source_path, const std::vector<std::string>& versions) {
  std::vector<std::string> files{source_path};
  files.insert(files.end(), versions.begin(), versions.end());
  return files;
}

std::string first_chars(const std::string& text, size_t limit) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. The cut falls where the
    // next character would start, so none is split: "aéb" with limit 2 gives "aé", which is three
    // bytes.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == limit) return text.substr(0, i);
    ++count;
  }
  return text;
}

std::optional<int64_t> read_whole_number(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  // Unsigned is tested first because the JSON library also reports unsigned values as integers. A
  // value above the int64 maximum falls through to nullopt instead of wrapping to a negative
  // number.
  if (value.is_number_unsigned()) {
    if (value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return value.get<int64_t>();
  } else if (value.is_number_integer()) {
    return value.get<int64_t>();
  } else if (value.is_number_float()) {
    const double d = std::trunc(value.get<double>());
    // The bounds lie just inside the int64 range, since casting a double outside it is undefined.
    // The fraction is cut toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (std::isfinite(d) && d > -9.2e18 && d < 9.2e18) return static_cast<int64_t>(d);
  } else if (value.is_string()) {
    std::string text = util::trim(value.get<std::string>());
    // Underscores may group digits, so "1_000" reads as 1000.
    text.erase(std::remove(text.begin(), text.end(), '_'), text.end());
    return util::parse_int(text);
  }
  return std::nullopt;
}

int64_t whole_number(const Json& value, const char* field, int64_t fallback) {
  if (!util::truthy(value)) return fallback;
  const auto n = read_whole_number(value);
  if (!n) throw core::HttpError(400, "err_field_must_be_whole_number", "", Json{{"field", field}});
  // Catches zeros that appear only after reading, such as 0.4 or the text "0". A quantity of 0.4
  // therefore becomes its fallback, 1.
  return *n == 0 ? fallback : *n;
}

std::string text_member(const Json& body, const char* field) {
  const Json v = util::get_or(body, field);
  if (v.is_null()) return "";
  if (!v.is_string()) throw core::HttpError(400, "err_field_must_be_text", "", Json{{"field", field}});
  return v.get<std::string>();
}

std::optional<Json> preset_named(core::App& app, const std::string& name) {
  const Json presets = app.settings.get("presets", Json::array());
  if (!presets.is_array()) return std::nullopt;
  for (const auto& p : presets)
    if (p.is_object() && db::column_text(util::get_or(p, "name")) == name) return p;
  return std::nullopt;
}

std::vector<Json> jobs_made_from(core::Connection& conn, const std::vector<std::string>& paths, size_t limit) {
  std::vector<Json> jobs;
  // The limit applies to each chunk's query. That is enough, because a job among the newest
  // overall is also among the newest of its own chunk; the merged list is cut again below.
  const std::string tail = limit > 0 ? " LIMIT " + std::to_string(limit) : "";
  for (const auto& chunk : core::chunked(paths)) {
    std::vector<core::Value> params(chunk.begin(), chunk.end());
    for (auto& row : conn.query("SELECT * FROM jobs WHERE original_path IN (" + core::placeholders(chunk.size()) +
                                    ") AND status != 'failed' ORDER BY timestamp DESC" + tail,
                                params))
      jobs.push_back(std::move(row));
  }
  // One chunk arrives already sorted by the query. With several, each is sorted only within
  // itself, so they are ordered again by timestamp text before the cut.
  if (paths.size() > core::IN_CHUNK) {
    std::stable_sort(jobs.begin(), jobs.end(), [](const Json& a, const Json& b) {
      return db::column_text(util::get_or(a, "timestamp")) > db::column_text(util::get_or(b, "timestamp"));
    });
    if (limit > 0 && jobs.size() > limit) jobs.resize(limit);
  }
  return jobs;
}

std::map<std::string, Json> jobs_by_id(core::Connection& conn, const std::vector<std::string>& ids) {
  std::map<std::string, Json> out;
  for (const auto& chunk : core::chunked(ids)) {
    std::vector<core::Value> params(chunk.begin(), chunk.end());
    for (auto& row : conn.query("SELECT * FROM jobs WHERE id IN (" + core::placeholders(chunk.size()) + ")", params)) {
      const std::string id = db::column_text(util::get_or(row, "id"));
      // Ids without a job row are simply absent from the map, so callers must test for them. An id
      // passed twice keeps its first row.
      out.emplace(id, std::move(row));
    }
  }
  return out;
}

std::map<std::string, Json> pipelines_of(core::App& app, core::Connection& conn, const std::vector<Json>& jobs) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const auto& j : jobs) {
    std::string id = db::column_text(util::get_or(j, "id"));
    // Each id is asked for once, even if a job appears more than once in the input.
    if (seen.insert(id).second) ids.push_back(std::move(id));
  }
  const auto artifacts = db::db_get_artifacts_for_jobs(conn, ids);
  std::map<std::string, Json> out;
  for (const auto& j : jobs) {
    const std::string id = db::column_text(util::get_or(j, "id"));
    if (out.count(id)) continue;
    auto a = artifacts.find(id);
    // A job without artifacts is still summarised, with an empty list, so each job passed in has
    // an entry in the result.
    out.emplace(id, parts::summarize_pipeline(app, j, a != artifacts.end() ? a->second : Json::array()));
  }
  return out;
}

}  // namespace tollmark::jobs
