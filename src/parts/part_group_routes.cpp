// GET/POST /api/media/<category>/groups, PUT/DELETE /api/media/<category>/groups/<group_id> and
// PUT /api/jobs/<job_id>/group.
#include "parts/part_group_routes.hpp"

#include "core/app.hpp"
#include "db/artifacts.hpp"
#include "core/connection.hpp"
#include "db/schema.hpp"
#include "parts/part_groups.hpp"
#include "isi/media_types.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/scope_guard.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "core/http.hpp"
#include "web/request_text.hpp"
#include "web/stored_share.hpp"

namespace tollmark::parts {

namespace {

// A body field read as the group routes read text: false values are "", others their text, trimmed.
// A list or an object is no text: refused naming the field, never kept as its JSON.
std::string body_text(const Json& body, const char* key) {
  const Json v = util::get_or(body, key);
  if (v.is_array() || v.is_object()) throw core::HttpError(400, "err_invalid_field", "invalid", Json{{"field", key}});
  // What "" means is up to the caller: as a name it ends in name_required, as a job's group it
  // takes the job out of its group.
  return util::truthy(v) ? util::trim(isi::value_text(v)) : std::string();
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "é" is C3 A9: C3 counts, A9
// masked with C0 is 80 and does not, so the result is 1.
size_t code_points(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Matches the id and the part together, so a group id belonging to another part gives nullopt,
// which the callers turn into a 404.
std::optional<PartGroup> group_row(core::Connection& conn, const std::string& category, const std::string& group_id) {
  auto row = conn.query_one("SELECT id, name, seq FROM part_groups WHERE id = ? AND part = ?", {group_id, category});
  if (!row) return std::nullopt;
  return PartGroup{util::get_text(*row, "id"), util::get_text(*row, "name"), (*row)["seq"].get<int64_t>()};
}

// Takes the group's entry from the summary of the whole part, counted with default filters. The
// summary is read on other connections, so a caller must commit its change first or the reply
// would show the old state. If the group has vanished by then, the body holds only the id.
Json group_body(core::App& app, const std::string& category, const std::string& group_id) {
  Json summary = db_part_group_summary(app, category, parts::JobListQuery{});
  Json body{{"id", group_id}};
  if (auto it = summary.find(group_id); it != summary.end())
    for (auto m = it->begin(); m != it->end(); ++m) body[m.key()] = m.value();
  return body;
}

core::Response name_error_reply(const std::pair<Json, int>& err) { return core::Response::json(err.first, err.second); }

core::Response api_part_groups(core::App& app, core::Request& req) {
  const std::string category = req.param("category");
  Json groups = db_part_group_summary(app, category, parts::JobListQuery{});
  // What is stored under a name shows whether or not the settings know the part; a name with
  // neither is no part.
  if (groups.empty() && !isi::media_type_names(app.settings.snapshot()).count(category))
    throw core::HttpError(404, "err_unknown_part", "part_not_found", Json{{"part", category}});
  return core::Response::json(Json{{"groups", std::move(groups)}});
}

// A group's name among the things callers store.
std::string stored_group_name(const std::string& group_id) { return "part-group:" + group_id; }

core::Response api_create_part_group(core::App& app, core::Request& req) {
  const std::string category = req.param("category");
  // Stricter than the listing: a new group needs a part the settings know, even when groups are
  // already stored under that name.
  if (!isi::media_type_names(app.settings.snapshot()).count(category))
    throw core::HttpError(404, "err_not_found", "part_not_found");
  const std::string name = body_text(req.json_object(), "name");
  // The first 12 characters of a fresh UUID's hex text. The id is made before anything is written
  // because the reservation below is filed under a name built from it.
  const std::string id = util::uuid4_hex().substr(0, 12);
  {
    // A new row of the job database: counted for the caller before it is written, given back
    // when it is not.
    const std::string thing = stored_group_name(id);
    const uint64_t counted = web::reserve_stored(app, req, req.body.size(), app.db.path(), true, thing);
    // Runs on every way out of the block until dismissed, including the name error reply and any
    // exception. It holds `thing` by reference, so `thing` must be declared before it. The
    // connection and transaction are declared after it and so are gone before the count is given
    // back.
    util::ScopeGuard give_back([&app, &req, counted, &thing] { web::give_back_stored(app, req, counted, thing); });
    core::Connection conn = db::get_db(app);
    core::Transaction tx(conn);
    if (auto err = group_name_error(app, conn, category, name, "", &req)) return name_error_reply(*err);
    auto top = conn.scalar("SELECT MAX(seq) FROM part_groups WHERE part = ?", {category});
    // MAX is NULL for a part without groups, so the first group gets 1. With 1, 2 and 5 stored the
    // next is 6: gaps left by deleted groups are not filled, and a new group sorts last.
    const int64_t seq = (top && top->is_number_integer() ? top->get<int64_t>() : 0) + 1;
    conn.execute("INSERT INTO part_groups (id, part, name, seq, created_at) VALUES (?, ?, ?, ?, ?)",
                 {id, category, name, seq, db::now_ts()});
    tx.commit();
    // Dismissed only after the commit has returned, so a commit that throws still gives the count
    // back.
    give_back.dismiss();
  }
  log::info("Group '" + name + "' created in part '" + category + "'");
  return core::Response::json(Json{{"ok", true}, {"group", group_body(app, category, id)}}, 201);
}

core::Response api_rename_part_group(core::App& app, core::Request& req) {
  const std::string category = req.param("category");
  const std::string group_id = req.param("group_id");
  const std::string name = body_text(req.json_object(), "name");
  {
    // The block ends the transaction and closes this connection before group_body reads the part
    // again.
    core::Connection conn = db::get_db(app);
    core::Transaction tx(conn);
    auto group = group_row(conn, category, group_id);
    if (!group) throw core::HttpError(404, "err_not_found", "group_not_found");
    // An unchanged name skips both the check and the write, and the request still answers ok with
    // the group. A change of case alone, "Lamp" to "lamp", counts as a change and is stored.
    if (name != group->name) {
      if (auto err = group_name_error(app, conn, category, name, group_id, &req)) return name_error_reply(*err);
      conn.execute("UPDATE part_groups SET name = ? WHERE id = ?", {name, group_id});
      tx.commit();
      log::info("Group '" + group->name + "' in part '" + category + "' renamed to '" + name + "'");
    }
  }
  return core::Response::json(Json{{"ok", true}, {"group", group_body(app, category, group_id)}});
}

core::Response api_delete_part_group(core::App& app, core::Request& req) {
  const std::string category = req.param("category");
  const std::string group_id = req.param("group_id");
  core::Connection conn = db::get_db(app);
  core::Transaction tx(conn);
  auto group = group_row(conn, category, group_id);
  if (!group) throw core::HttpError(404, "err_not_found", "group_not_found");
  // The memberships go in the same transaction as the group, so neither is removed without the
  // other. The number of rows deleted here is what the reply and the log give as ungrouped.
  const int64_t ungrouped = conn.execute("DELETE FROM job_groups WHERE group_id = ?", {group_id});
  conn.execute("DELETE FROM part_groups WHERE id = ?", {group_id});
  tx.commit();
  // Done after the commit, so a delete that fails keeps its count. The name must be built exactly
  // as in api_create_part_group, or the count made there would not be found.
  web::forget_stored(app, stored_group_name(group_id));  // what the group counted goes back
  log::info("Group '" + group->name + "' in part '" + category + "' deleted; " + std::to_string(ungrouped) +
            " job(s) ungrouped");
  return core::Response::json(Json{{"ok", true}, {"ungrouped", ungrouped}});
}

core::Response api_set_job_group(core::App& app, core::Request& req) {
  const std::string job_id = req.param("job_id");
  auto job = db::db_get_job(app, job_id);
  if (!job) throw core::HttpError(404, "err_job_not_found", "job_not_found");
  const std::string group_id = body_text(req.json_object(), "group");
  // The part comes from the job's own category, never from the request, and decides which groups
  // the job may join.
  const std::string part = isi::value_text(util::get_or(*job, "category"));
  core::Connection conn = db::get_db(app);
  core::Transaction tx(conn);
  if (group_id.empty()) {
    // Deleting no row is no error, so taking out a job that is in no group also answers ok, with
    // "" as the group.
    conn.execute("DELETE FROM job_groups WHERE job_id = ?", {job_id});
  } else {
    // Without this check a job could be put into another part's group, a membership that
    // effective_group would then read as none.
    if (!group_row(conn, part, group_id)) throw core::HttpError(404, "err_group_other_part", "group_not_in_part");
    // A job has at most one membership row: moving it from one group to another rewrites that row
    // instead of adding a second.
    conn.execute(
        "INSERT INTO job_groups (job_id, group_id) VALUES (?, ?) "
        "ON CONFLICT(job_id) DO UPDATE SET group_id = excluded.group_id",
        {job_id, group_id});
  }
  tx.commit();
  return core::Response::json(Json{{"ok", true}, {"group", group_id}});
}

}  // namespace

std::optional<std::pair<Json, int>> group_name_error(core::App& app, core::Connection& conn, const std::string& category,
                                                     const std::string& name, const std::string& group_id,
                                                     const core::Request* req) {
  auto t = [&](const char* key) { return web::tr(app, req, key); };
  if (name.empty()) return std::pair{Json{{"error", t("err_name_is_required")}, {"code", "name_required"}}, 400};
  // Measured in characters, not bytes: 40 times "é" is 80 bytes and passes, a 41st is refused.
  if (code_points(name) > GROUP_NAME_MAX)
    return std::pair{
        Json{{"error", util::replace_all(t("err_group_name_too_long"), "{max}", std::to_string(GROUP_NAME_MAX))},
             {"code", "name_too_long"}},
        400};
  // Both sides are lowered here rather than in the query, because SQLite's own lower() folds only
  // ASCII by default; this way "ÖL" and "Öl" are the same name.
  const std::string lower = util::unicode_lower(name);
  auto st = conn.prepare("SELECT id, name FROM part_groups WHERE part = ? ORDER BY seq");
  st.bind(1, category);
  while (st.step()) {
    // The group being renamed is skipped, so it never collides with itself. For a new group the id
    // is "", which matches no generated id, so every row is compared. The message shows the name
    // as stored, not as typed.
    if (st.get_text(0) == group_id || util::unicode_lower(st.get_text(1)) != lower) continue;
    return std::pair{Json{{"error", util::replace_all(t("err_group_name_in_use"), "{name}", st.get_text(1))},
                          {"code", "name_in_use"}},
                     409};
  }
  return std::nullopt;
}

// The handlers capture the app by reference, so it must outlive the handler map.
void register_part_group_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["api_part_groups"] = [&app](core::Request& req) { return api_part_groups(app, req); };
  handlers["api_create_part_group"] = [&app](core::Request& req) { return api_create_part_group(app, req); };
  handlers["api_rename_part_group"] = [&app](core::Request& req) { return api_rename_part_group(app, req); };
  handlers["api_delete_part_group"] = [&app](core::Request& req) { return api_delete_part_group(app, req); };
  handlers["api_set_job_group"] = [&app](core::Request& req) { return api_set_job_group(app, req); };
}

}  // namespace tollmark::parts
