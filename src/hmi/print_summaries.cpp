/*
 * Builds one object per listed job from three sources: print rows counted in SQL, ink and cost
 * derived from the job record, and a sum over the printed jobs that share its part and artwork
 * family. summaries_on drives this in two stages. While it holds a connection it counts the prints
 * of the listed jobs, finds the family members and counts theirs; after that it prices and sums
 * from memory. A family is identified by the pair from artwork_pair, so the search in
 * printed_members and the grouping in summaries_on must build it the same way.
 */
#include "hmi/print_summaries.hpp"

#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "core/app.hpp"
#include "db/schema.hpp"
#include "hmi/hmi_paths.hpp"
#include "hmi/ink_cost.hpp"
#include "isi/printer_models.hpp"
#include "parts/family_key_memo.hpp"

namespace tollmark::hmi {

namespace {

constexpr int SECONDS_DECIMALS = 2;
constexpr int INK_DECIMALS = 3;
constexpr int COST_DECIMALS = 4;

struct SummedFigure {
  const char* key;
  int decimals;
};
constexpr SummedFigure SUMMED_FIGURES[] = {{"ink_ml_printed", INK_DECIMALS}, {"cost_printed", COST_DECIMALS}};

double round_to(double v, int decimals) { return isi::round_half_even(v, decimals); }

// Stands in for a job that has no print rows. The keys and their order match what print_counts
// writes, because print_summary appends the ink and cost fields to either one and the object keeps
// insertion order.
Json empty_counts() {
  Json c = Json::object();
  c["printed"] = 0;
  c["stopped"] = 0;
  c["last_printed"] = nullptr;
  c["print_seconds"] = 0.0;
  return c;
}

Json empty_sum() {
  Json s = empty_counts();
  s["ink_ml_printed"] = nullptr;
  s["cost_printed"] = nullptr;
  s["currency"] = nullptr;
  return s;
}

// A job id as the key of the result; "" for none.
std::string key_text(const Json& id) {
  // The key must match the text that the database gives for job_id: a string id is used bare,
  // without JSON quotes, and a number 17 becomes "17".
  if (id.is_null()) return {};
  return id.is_string() ? id.get<std::string>() : id.dump();
}

std::string id_key(const Json& job) { return key_text(util::get_or(job, "id")); }

// The part of a job: its category, "" when missing or empty.
std::string part_of(const Json& job) { return util::get_text(job, "category"); }

std::pair<std::string, std::string> artwork_pair(parts::FamilyKeyMemo& memo, const Json& job) {
  return {part_of(job), memo.key_of(util::get_text(job, "filename"))};
}

const Json& counts_for(const Json& counts, const std::string& id) {
  static const Json none;
  auto it = counts.find(id);
  return it == counts.end() ? none : *it;
}

bool empty_text(const Json& v) { return !v.is_string() || v.get<std::string>().empty(); }

// The job rows of the printed jobs of the given parts that share an artwork family with one of the
// listed jobs (the members of their artwork summaries). Only these are summed, so full rows (and,
// by the caller, counts) are read for them alone; the other printed jobs of a part, which may be
// thousands, cost one narrow read. The parts are few (one per category shown); they are chunked only
// so that no list can pass the database's limit on parameters.
std::vector<Json> printed_members(core::App& app, core::Connection& conn, const Json& jobs,
                                  const std::set<std::string>& parts) {
  auto& memo = *app.service<parts::FamilyKeyMemo>();
  std::set<std::pair<std::string, std::string>> wanted;
  for (const auto& job : jobs)
    if (!id_key(job).empty()) wanted.insert(artwork_pair(memo, job));

  std::vector<core::Value> part_params(parts.begin(), parts.end());
  std::vector<Json> member_ids;
  for (const auto& chunk : core::chunked(part_params)) {
    // DISTINCT brings a job with many print rows down to one, so that its figures enter the
    // artwork sum once. COALESCE gives a job without a category the same empty part that part_of
    // gives it.
    auto st = conn.prepare(
        "SELECT j.id, COALESCE(j.category, ''), j.filename FROM "
        "(SELECT DISTINCT job_id FROM hmi_prints WHERE job_id IS NOT NULL) p JOIN jobs j ON j.id = p.job_id "
        "WHERE COALESCE(j.category, '') IN (" +
        core::placeholders(chunk.size()) + ")");
    st.bind_all(chunk);
    while (st.step()) {
      // The query narrows by part alone. The family key is worked out here from the file name and
      // tested together with the part, since two parts may use the same file name.
      if (wanted.count({st.get_text(1), memo.key_of(st.get_text(2))})) member_ids.push_back(st.get_json(0));
    }
  }

  std::map<std::string, Json> rows;
  for (const auto& chunk : core::chunked(member_ids)) {
    std::vector<core::Value> params(chunk.begin(), chunk.end());
    for (auto& row : conn.query("SELECT * FROM jobs WHERE id IN (" + core::placeholders(chunk.size()) + ")", params)) {
      std::string key = id_key(row);
      rows.emplace(std::move(key), std::move(row));
    }
  }
  std::vector<Json> members;
  // Follows the order of member_ids, whatever order the full rows came back in. An id whose row
  // the second query did not return is dropped.
  for (const auto& id : member_ids)
    if (auto it = rows.find(key_text(id)); it != rows.end()) members.push_back(std::move(it->second));
  return members;
}

}  // namespace

Json print_counts(core::Connection& conn, const std::vector<Json>& job_ids) {
  Json out = Json::object();
  for (const auto& chunk : core::chunked(job_ids)) {
    // Grouping by job keeps a job's count within one chunk. A comparison in SUM adds 1 when true
    // and nothing when ended is null; if ended is null in all of a job's rows the sum is null,
    // which is read as 0 below. Prints ended clean, clean and stopped with durations 10, 12.5 and
    // null give printed 2, stopped 1 and 22.5 seconds.
    auto st = conn.prepare(
        "SELECT job_id, SUM(ended = 'clean'), SUM(ended = 'stopped'), "
        "MAX(CASE WHEN ended = 'clean' THEN start_utc END), SUM(COALESCE(duration_s, 0)) "
        "FROM hmi_prints WHERE job_id IN (" +
        core::placeholders(chunk.size()) + ") GROUP BY job_id");
    std::vector<core::Value> params(chunk.begin(), chunk.end());
    st.bind_all(params);
    while (st.step()) {
      Json c = Json::object();
      c["printed"] = st.is_null(1) ? 0 : st.get_int64(1);
      c["stopped"] = st.is_null(2) ? 0 : st.get_int64(2);
      c["last_printed"] = st.get_json(3);
      c["print_seconds"] = round_to(st.is_null(4) ? 0.0 : st.get_double(4), SECONDS_DECIMALS);
      out[st.get_text(0)] = std::move(c);
    }
  }
  return out;
}

Json print_summary(const Json& counts, const Json& job, const Json& prices,
                   const std::optional<std::string>& currency) {
  Json s = counts.is_object() ? counts : empty_counts();
  // Ink and cost count clean prints only, while print_seconds also holds the time of stopped ones.
  // With 1.2346 ml per print and 3 clean prints the ink is 3.7038, stored as 3.704. A job with ink
  // figures but no prints gets 0, not null.
  const int64_t printed = s["printed"].get<int64_t>();
  const Json ink = job_ink_per_print(job);
  const Json cost = job_cost_per_print(prices, ink, currency);
  s["ink_ml_printed"] = ink.is_null() ? Json(nullptr)
                                      : Json(round_to(ink["total"].get<double>() * static_cast<double>(printed),
                                                      INK_DECIMALS));
  s["cost_printed"] = cost.is_null()
                          ? Json(nullptr)
                          : Json(round_to(cost.get<double>() * static_cast<double>(printed), COST_DECIMALS));
  s["currency"] = currency ? Json(*currency) : Json(nullptr);
  return s;
}

Json sum_summaries(const std::vector<Json>& parts) {
  Json out = empty_sum();
  for (const auto& p : parts) {
    out["printed"] = out["printed"].get<int64_t>() + p.value("printed", int64_t{0});
    out["stopped"] = out["stopped"].get<int64_t>() + p.value("stopped", int64_t{0});
    out["print_seconds"] =
        round_to(out["print_seconds"].get<double>() + p.value("print_seconds", 0.0), SECONDS_DECIMALS);
    const Json last = util::get_or(p, "last_printed");
    // Starts are compared as text, which follows time order as long as they are stored in one
    // format.
    if (!empty_text(last) && (empty_text(out["last_printed"]) || out["last_printed"].get<std::string>() <
                                                                     last.get<std::string>()))
      out["last_printed"] = last;
    for (const auto& [key, decimals] : SUMMED_FIGURES) {
      const Json v = util::get_or(p, key);
      // Null adds nothing: null then 2.5 gives 2.5, and the sum stays null if no summary has a
      // number.
      if (!v.is_number()) continue;
      const double running = out[key].is_null() ? 0.0 : out[key].get<double>();
      out[key] = round_to(running + v.get<double>(), decimals);
    }
    if (!util::truthy(out["currency"])) out["currency"] = util::get_or(p, "currency");
  }
  return out;
}

namespace {

// The summaries on `given`, or on a connection of its own when none is given.
Json summaries_on(core::App& app, core::Connection* given, const Json& jobs) {
  Json result = Json::object();
  if (!jobs.is_array() || jobs.empty()) return result;

  if (hmi_event_log(app).empty()) {
    for (const auto& job : jobs)
      if (auto id = id_key(job); !id.empty()) result[id] = nullptr;
    return result;
  }

  const Json prices = price_table(app);
  const auto currency = cost_currency(prices, app.settings.get("ink_currency"));

  Json own, other_counts;
  std::vector<Json> others;
  {
    // A connection opened here closes at the end of this block, before the pricing below; one
    // given by the caller is left open.
    std::optional<core::Connection> opened;
    core::Connection& conn = given ? *given : opened.emplace(db::get_db(app));
    std::vector<Json> ids;
    std::set<std::string> parts;
    for (const auto& job : jobs) {
      if (id_key(job).empty()) continue;
      ids.push_back(job.at("id"));
      parts.insert(part_of(job));
    }
    own = print_counts(conn, ids);

    // Despite the name, these include the listed jobs themselves when they have prints, so a job's
    // own figures are part of its artwork sum.
    others = printed_members(app, conn, jobs, parts);
    std::vector<Json> other_ids;
    other_ids.reserve(others.size());
    for (const auto& row : others) other_ids.push_back(row["id"]);
    other_counts = print_counts(conn, other_ids);
  }

  auto& memo = *app.service<parts::FamilyKeyMemo>();
  std::map<std::pair<std::string, std::string>, std::vector<Json>> by_artwork;
  for (const auto& row : others)
    by_artwork[artwork_pair(memo, row)].push_back(print_summary(counts_for(other_counts, id_key(row)), row, prices, currency));

  // Each id's place in the result, so that a page of jobs is not a search per job.
  std::unordered_map<std::string, size_t> placed;
  auto& members = result.get_ref<Json::object_t&>();
  for (const auto& job : jobs) {
    const std::string id = id_key(job);
    if (id.empty()) continue;
    Json summary = print_summary(counts_for(own, id), job, prices, currency);
    auto it = by_artwork.find(artwork_pair(memo, job));
    Json art = sum_summaries(it == by_artwork.end() ? std::vector<Json>{} : it->second);
    // The job has ink figures but the family sum has none, for example because nothing in the
    // family was printed: the sum is then shown as 0 instead of unknown.
    for (const char* key : {"ink_ml_printed", "cost_printed"})
      if (art[key].is_null() && !summary[key].is_null()) art[key] = 0.0;
    if (!util::truthy(art["currency"])) art["currency"] = currency ? Json(*currency) : Json(nullptr);
    summary["artwork"] = std::move(art);
    // A repeated id overwrites its first entry, so the later record wins and the key stays unique.
    // Places are kept as indexes because emplace_back may move the entries in memory.
    if (auto at = placed.find(id); at != placed.end()) {
      (members.begin() + static_cast<std::ptrdiff_t>(at->second))->second = std::move(summary);
    } else {
      placed.emplace(id, members.size());
      members.emplace_back(id, std::move(summary));
    }
  }
  return result;
}

}  // namespace

Json print_summaries(core::App& app, const Json& jobs) { return summaries_on(app, nullptr, jobs); }

Json print_summaries(core::App& app, core::Connection& conn, const Json& jobs) { return summaries_on(app, &conn, jobs); }

}  // namespace tollmark::hmi
