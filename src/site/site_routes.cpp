/*
 * Serves the site routes: this PC's status, the stored sibling list and its replacement, the probe
 * of one address, and the look-up of sent files. Handlers throw core::HttpError to refuse a
 * request and otherwise answer through site_reply. The list is kept in the setting site_printers,
 * while SiteState holds the last record of a sibling under its origin, so replacing the list must
 * also trim those records. A look-up joins this PC's jobs with what the siblings answer on
 * /api/site/sent, which reads the local database alone.
 */
#include "site/site_routes.hpp"

#include <chrono>
#include <set>

#include "core/app.hpp"
#include "core/outgoing_calls.hpp"
#include "core/connection.hpp"
#include "core/http.hpp"
#include "core/settings_save.hpp"
#include "site/siblings.hpp"
#include "site/site_identity.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace tollmark::site {
namespace {

using core::Request;
using core::Response;

constexpr size_t SENT_NAMES_MAX = 500;
constexpr size_t SENT_NAME_MAX_BYTES = 255;
// Caps both the rows read from this PC's jobs and the rows taken from a sibling's answer, per
// name.
constexpr size_t SENT_ROWS_PER_NAME = 20;
// Placeholders in one SQL statement. As SENT_NAMES_MAX has the same value, the names of one
// request fit a single statement.
constexpr size_t IN_CHUNK = 500;

// The refusal of an entry that cannot be a sibling, naming it.
std::string refused_text(const std::string& origin, const std::string& why) {
  return origin + " cannot be one of this shop's PCs: " + why;
}

// Refusals thrown as HttpError do not pass through here, so the identity headers are added to the
// handlers' own replies only.
Response site_reply(core::App& app, const Json& body, int status = 200) {
  auto r = Response::json(body, status);
  add_identity_headers(app, r);
  return r;
}

// The ripped files that match no job and wait for the operator; null when the count failed.
Json unassigned_waiting(core::App& app) {
  // A database error must not cost the caller the whole status, so it ends here; null stays
  // distinct from a true count of 0.
  try {
    auto db = app.db.connect();
    auto st = db.prepare("SELECT COUNT(*) FROM unassigned_isi WHERE status = 'unassigned'");
    if (st.step()) return st.get_int64(0);
  } catch (const std::exception& e) {
    log::debug(std::string("Unassigned count for the site status failed: ") + e.what());
  }
  return nullptr;
}

// Reports siblings from the records SiteState already holds instead of probing them during the
// request.
Response api_site_status(core::App& app, Request&) {
  auto id = own_identity(app);
  Json links = Json::array();
  for (const auto& l : own_site_links(app)) links.push_back(l);
  Json self{{"instance", id.instance},
            {"name", id.name},
            {"port", id.port},
            {"version", core::VERSION},
            {"onyx_running", onyx_running_cached(app)},
            {"unassigned_waiting", unassigned_waiting(app)},
            {"links", links}};
  Json siblings = Json::array();
  auto state = app.service<SiteState>();
  Json list = app.settings.get("site_printers", Json::array());
  const std::vector<std::string> origins = sibling_origins(app);
  // Read by position: records[i] belongs to origins[i], and a null record becomes the state
  // "unknown" below.
  std::vector<Json> records = state->get_all(origins);
  for (size_t i = 0; i < origins.size(); ++i) {
    const std::string& origin = origins[i];
    Json rec = std::move(records[i]);
    if (rec.is_null()) rec = Json{{"url", origin}, {"state", "unknown"}};
    // The time of adding is stored in the setting, not in the record, so it is joined here by
    // exact equality of the address text.
    for (const auto& e : list)
      if (e.is_object() && util::get_text(e, "url") == origin) rec["added"] = util::get_or(e, "added");
    siblings.push_back(rec);
  }
  return site_reply(app, {{"self", self}, {"siblings", siblings}});
}

// A setting that is no array answers as an empty list, and entries that are no objects are left
// out.
Response api_site_printers(core::App& app, Request&) {
  Json out = Json::array();
  Json list = app.settings.get("site_printers", Json::array());
  if (list.is_array())
    for (const auto& e : list)
      if (e.is_object()) out.push_back(Json{{"url", util::get_text(e, "url")}, {"added", util::get_or(e, "added")}});
  return site_reply(app, {{"printers", out}});
}

// A look-up the program's stop ended says so (503), never that the address was wrong.
void refuse_if_stopping(core::App& app) {
  if (core::outgoing_calls(app).stopped()) throw core::HttpError(503, "err_program_stopping", "stopping");
}

// All or nothing: the first entry that fails ends the request before anything is saved. An empty
// array is valid and clears the list; a body without "printers" is refused.
Response api_site_printers_put(core::App& app, Request& req) {
  Json body = req.json_object();
  Json given = util::get_or(body, "printers");
  if (!given.is_array()) throw core::HttpError(400, "Expected {\"printers\": [...]}", "site_invalid");
  // Counts the entries as given, before duplicates are dropped.
  if (given.size() > SITE_PRINTERS_MAX)
    throw core::HttpError(400, "At most " + std::to_string(SITE_PRINTERS_MAX) + " PCs", "site_too_many");
  Json old = app.settings.get("site_printers", Json::array());
  Json next = Json::array();
  // Fixed once before the loop, on a clock that changes of the system time do not move.
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(SIBLING_CALL_DEADLINE_S));
  std::set<std::string> seen;
  for (size_t i = 0; i < given.size(); ++i) {
    const Json& e = given[i];
    // An entry may be a bare address or an object with "url"; anything else becomes empty text and
    // takes the same check.
    std::string text = e.is_string() ? e.get<std::string>() : e.is_object() ? util::get_text(e, "url") : "";
    std::string error;
    auto origin = sibling_origin(text, error);
    if (origin) {
      // One look-up budget for the whole list.
      double left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
      // Each entry gets what the earlier ones left: with 10 s in total and 8 s used, 2 s remain. A
      // spent budget would be negative, hence the clamp to 0.
      if (std::string why = sibling_refusal(app, *origin, std::max(left, 0.0)); !why.empty()) {
        // Must come before the 400 is prepared, because a look-up cut off by the program's stop
        // also arrives here as a refusal.
        refuse_if_stopping(app);
        error = refused_text(*origin, why);
        // Clearing the origin sends both kinds of failure, bad text and refused PC, through the
        // one throw below.
        origin.reset();
      }
    }
    // The index counts in the list as sent, which may be longer than `next` once duplicates are
    // skipped.
    if (!origin) throw core::HttpError(400, error, "site_invalid_url", Json{{"index", i}, {"url", text.substr(0, 300)}});
    // Compared after sibling_origin, so two spellings that give the same origin count as one; the
    // first keeps its place.
    if (!seen.insert(*origin).second) continue;
    Json added = util::now_utc_iso();
    // A PC that was already listed keeps its stored time; the current time is for new ones and for
    // entries without a time.
    if (old.is_array())
      for (const auto& o : old)
        if (o.is_object() && util::get_text(o, "url") == *origin && !util::get_or(o, "added").is_null()) added = o["added"];
    next.push_back(Json{{"url", *origin}, {"added", added}});
  }
  // Saved before the records are trimmed: if saving throws, the records of the old list are still
  // there.
  core::change_and_save_settings(app, [&](Json& cfg) { cfg["site_printers"] = next; });
  std::vector<std::string> keep(seen.begin(), seen.end());
  app.service<SiteState>()->keep_only(keep);
  return site_reply(app, {{"ok", true}, {"printers", next}});
}

Response api_site_probe(core::App& app, Request& req) {
  std::string text = util::get_text(req.json_object(), "url");
  std::string error;
  auto origin = sibling_origin(text, error);
  if (!origin) throw core::HttpError(400, error, "site_invalid_url");
  if (std::string why = sibling_refusal(app, *origin); !why.empty()) {
    refuse_if_stopping(app);
    throw core::HttpError(400, refused_text(*origin, why), "site_invalid_url", Json{{"url", origin->substr(0, 300)}});
  }
  Json rec = probe_sibling(app, *origin);
  // Read after the probe, so a change of the list during the call is seen. An address that is not
  // listed can be probed, but its record is only returned, not stored.
  auto origins = sibling_origins(app);
  if (std::find(origins.begin(), origins.end(), *origin) != origins.end()) app.service<SiteState>()->put(*origin, rec);
  return site_reply(app, rec);
}

// Checks the body for both sent routes. The limit applies before duplicates are dropped, the order
// of first appearance is kept, and an empty list passes.
std::vector<std::string> names_of(const Json& body) {
  Json names = util::get_or(body, "names");
  if (!names.is_array() || names.size() > SENT_NAMES_MAX)
    throw core::HttpError(400, "Expected {\"names\": [...]} with at most " + std::to_string(SENT_NAMES_MAX) + " names",
                         "site_invalid");
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& n : names) {
    if (!n.is_string() || n.get<std::string>().empty() || n.get<std::string>().size() > SENT_NAME_MAX_BYTES)
      throw core::HttpError(400, "Each name is a file name of at most 255 bytes", "site_invalid");
    if (seen.insert(n.get<std::string>()).second) out.push_back(n.get<std::string>());
  }
  return out;
}

// name -> [{timestamp, printer}] of the jobs of this PC, newest first.
Json local_sent(core::App& app, const std::vector<std::string>& names) {
  Json found = Json::object();
  auto db = app.db.connect();
  for (size_t at = 0; at < names.size(); at += IN_CHUNK) {
    size_t n = std::min(IN_CHUNK, names.size() - at);
    std::string marks;
    // Three names give "?,?,?"; the names themselves are bound, not written into the SQL.
    for (size_t i = 0; i < n; ++i) marks += i ? ",?" : "?";
    // A null in `adopted` counts as 0, and jobs with another value are left out. The descending
    // order is what makes the cap below keep the newest rows.
    auto st = db.prepare("SELECT filename, timestamp, COALESCE(printer, '') FROM jobs WHERE filename IN (" + marks +
                         ") AND COALESCE(adopted, 0) = 0 ORDER BY timestamp DESC");
    for (size_t i = 0; i < n; ++i) st.bind(static_cast<int>(i + 1), names[at + i]);
    while (st.step()) {
      std::string name = st.get_text(0);
      // Indexing creates a null entry at the first row of a name, so names without a job do not
      // appear in the result at all.
      Json& list = found[name];
      if (list.is_null()) list = Json::array();
      if (list.size() < SENT_ROWS_PER_NAME) list.push_back(Json{{"timestamp", st.get_text(1)}, {"printer", st.get_text(2)}});
    }
  }
  return found;
}

// Does not ask further PCs: api_site_sent_lookup calls this route on the siblings, and passing the
// question on would send it round in circles.
Response api_site_sent(core::App& app, Request& req) {
  auto names = names_of(req.json_object());
  return site_reply(app, {{"name", own_identity(app).name}, {"sent", local_sent(app, names)}});
}

// Local rows come first, then those of the siblings in list order; the joined list is not sorted
// by time again. A null "url" marks this PC's own rows.
Response api_site_sent_lookup(core::App& app, Request& req) {
  auto names = names_of(req.json_object());
  Json results = Json::object();
  auto add = [&](const std::string& name, Json entry) {
    Json& list = results[name];
    if (list.is_null()) list = Json::array();
    list.push_back(std::move(entry));
  };
  auto own = own_identity(app);
  // Kept in a named variable because items() only refers to the object it walks and does not keep
  // it alive.
  const Json local = local_sent(app, names);
  for (const auto& [name, rows] : local.items())
    for (const auto& r : rows) add(name, Json{{"pc", own.name}, {"url", nullptr}, {"timestamp", r["timestamp"]}});
  Json siblings = Json::array();
  const auto origins = sibling_origins(app);
  const auto calls = call_siblings(app, origins, "POST", "/api/site/sent", Json{{"names", names}});
  for (size_t k = 0; k < origins.size(); ++k) {
    const std::string& origin = origins[k];
    const SiblingCall& c = calls[k];
    siblings.push_back(Json{{"url", origin}, {"state", c.state}});
    // The state has been reported by now, so a sibling whose answer cannot be used still shows in
    // "siblings" and merely adds no results.
    if (c.state != "ok" || !c.body.is_object() || !c.body.contains("sent") || !c.body.at("sent").is_object()) continue;
    std::string pc = c.identity.at("name").get<std::string>();
    std::set<std::string> asked(names.begin(), names.end());
    for (const auto& [name, rows] : c.body.at("sent").items()) {
      // Names that were not asked for are ignored, which keeps the keys of `results` within the
      // request.
      if (!asked.count(name) || !rows.is_array()) continue;
      size_t taken = 0;
      for (const auto& r : rows) {
        // The 21st row ends this name's list, and so does the first row that is no object.
        if (taken++ >= SENT_ROWS_PER_NAME || !r.is_object()) break;
        Json ts = util::get_or(r, "timestamp");
        add(name, Json{{"pc", pc}, {"url", origin}, {"timestamp", ts.is_string() ? ts : Json(nullptr)}});
      }
    }
  }
  return site_reply(app, {{"results", results}, {"siblings", siblings}});
}

}  // namespace

// The closures hold `app` by reference, so it must outlive the handler map.
void register_site_handlers(core::App& app, core::HandlerMap& h) {
  h["api_site_status"] = [&app](Request& r) { return api_site_status(app, r); };
  h["api_site_printers"] = [&app](Request& r) { return api_site_printers(app, r); };
  h["api_site_printers_put"] = [&app](Request& r) { return api_site_printers_put(app, r); };
  h["api_site_probe"] = [&app](Request& r) { return api_site_probe(app, r); };
  h["api_site_sent"] = [&app](Request& r) { return api_site_sent(app, r); };
  h["api_site_sent_lookup"] = [&app](Request& r) { return api_site_sent_lookup(app, r); };
}

}  // namespace tollmark::site
