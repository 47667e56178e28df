/*
 * Writes queue rows in three ways: adding an item, changing some columns of one, and renumbering a
 * list of them. An add takes its shared fields from the body, builds the remaining columns from a
 * job row or from a checked art file, and hands both to one insert that picks the item's place in
 * the day. An update gathers column assignments while it checks the body, then issues a single
 * UPDATE. Refusals are thrown as HttpError before the commit, so a request that fails on a later
 * field does not commit the earlier ones. Limits, number reading and version parsing come from
 * queue_items.
 */
#include "jobs/queue/queue_edit_routes.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "core/http.hpp"
#include "db/schema.hpp"
#include "isi/media_types.hpp"
#include "isi/rip_tokens.hpp"
#include "jobs/queue/queue_items.hpp"
#include "net/art_paths.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "rip/submit/upload_route.hpp"
#include "util/text.hpp"
#include "web/stored_share.hpp"

namespace tollmark::jobs {

namespace {

std::string field_text(const Json& body, const char* key) { return isi::value_text(util::get_or(body, key)); }

// A path sent for an art file, normalised; throws the add and update routes' errors when it names
// no regular file or lies outside the art folders (links followed).
std::string checked_art_file(core::App& app, const std::string& sent, const char* missing_key) {
  // The normalised form is both checked and returned, so the path that gets stored is the one that
  // passed. Job look-ups later compare stored paths with a job's original_path by plain equality,
  // so callers should store this result and not the text that was sent.
  const std::string path = net::normalize_art_path(util::trim(sent));
  // The caller picks the 400 key because a missing source file and a missing version file are
  // reported differently. This test comes first, so a path that names no file gets 400 even when
  // it also lies outside the art folders.
  if (path.empty() || !platform::is_file(app.files(), platform::local_path(path))) throw core::HttpError(400, missing_key);
  if (!net::guarded_art_path(app, path)) throw core::HttpError(403, "err_not_in_art_folder");
  return path;
}

// The fields that both forms of an add take from the body.
struct CommonFields {
  std::string date, notes, due_date, customer;
  int64_t quantity = 1;
};

CommonFields common_fields(const Json& body) {
  CommonFields f;
  f.date = field_text(body, "date");
  // An add without a date goes into today's queue.
  if (f.date.empty()) f.date = queue_today();
  f.quantity = whole_number(util::get_or(body, "quantity"), "quantity", 1);
  f.notes = first_chars(field_text(body, "notes"), QUEUE_NOTES_MAX);
  f.due_date = first_chars(field_text(body, "due_date"), QUEUE_DUE_DATE_MAX);
  // Trimmed before it is cut, so leading spaces do not use up the 120 characters. Notes are cut
  // without trimming and keep their leading spaces.
  f.customer = first_chars(util::trim(field_text(body, "customer")), QUEUE_CUSTOMER_MAX);
  return f;
}

// Inserts the item at the end of its day; returns its id.
int64_t insert_item(core::App& app, const CommonFields& f, Json columns) {
  core::Connection conn = db::get_db(app);
  // The highest sort_order is read and the new row inserted in one transaction, so that two adds
  // to the same day do not both take the same place.
  core::Transaction tx(conn);
  const Json top = conn.scalar("SELECT COALESCE(MAX(sort_order), 0) FROM queue_items WHERE queue_date = ?", {f.date})
                       .value_or(Json(0));
  // A day whose highest value is 30 gives the new item 40; an empty day counts as 0 and gives 10.
  // Canceled rows count too, since the MAX query does not filter on status.
  columns["sort_order"] = (top.is_number() ? top.get<double>() : 0.0) + QUEUE_SORT_STEP;
  columns["queue_date"] = f.date;
  columns["quantity"] = f.quantity;
  columns["notes"] = f.notes;
  columns["status"] = "planned";
  columns["due_date"] = f.due_date;
  columns["customer"] = f.customer;
  columns["created_at"] = db::now_ts();
  std::vector<std::string> names;
  std::vector<core::Value> values;
  // Names and values are filled in the same pass, so the n-th placeholder belongs to the n-th
  // column. Keys of a JSON object are unique, so a column set above replaces one of the same name
  // from the caller instead of appearing twice in the INSERT.
  for (auto it = columns.begin(); it != columns.end(); ++it) {
    names.push_back(core::quote_ident(it.key()));
    values.emplace_back(it.value());
  }
  conn.execute("INSERT INTO queue_items (" + util::join(names, ", ") + ") VALUES (" + core::placeholders(names.size()) +
                   ")",
               values);
  const int64_t id = conn.last_insert_rowid();
  tx.commit();
  return id;
}

core::Response add_from_job(core::App& app, const Json& body, const std::string& job_id) {
  std::optional<Json> job;
  {
    // The block ends this connection's use before insert_item gets its own for the write.
    core::Connection conn = db::get_db(app);
    job = conn.query_one("SELECT * FROM jobs WHERE id = ?", {job_id});
  }
  if (!job) throw core::HttpError(404, "err_job_not_found");
  const CommonFields f = common_fields(body);
  const std::string preset_name = text_of(*job, "preset_name");
  // The job records its preset by name, so the id is looked up in the current settings. If no
  // preset has that name any more, the item keeps the name and gets an empty preset_id; the add
  // still succeeds.
  const auto preset = preset_named(app, preset_name);
  const int64_t id = insert_item(app, f,
                                 Json{{"filename", text_of(*job, "filename")},
                                      {"source_path", text_of(*job, "source_path")},
                                      {"preset_id", preset ? text_of(*preset, "id") : ""},
                                      {"preset_name", preset_name},
                                      {"category", text_of(*job, "category")},
                                      {"stage", "production"},
                                      {"job_id", job_id}});
  return core::Response::json(Json{{"ok", true}, {"id", id}, {"job_id", job_id}});
}

core::Response add_from_art_file(core::App& app, const Json& body) {
  // Path, preset and text fields are all checked before insert_item runs, so a refused add inserts
  // no row. The item starts in stage "verify", which is what makes the day's list look for jobs
  // made from its file.
  const std::string path = checked_art_file(app, text_member(body, "path"), "err_file_not_found");
  const std::string preset_id = util::trim(text_member(body, "preset_id"));
  const auto preset = rip::find_preset(app, preset_id);
  if (!preset) throw core::HttpError(404, "error_unknown_preset", "preset_not_found");
  std::string category = util::trim(text_member(body, "category"));
  const CommonFields f = common_fields(body);
  if (category.empty()) {
    // A category that was not sent is filled in only when the preset leaves no choice: one
    // assignment is taken, while none or two leave the category empty.
    const auto parts = isi::preset_assignments_of(*preset);
    if (parts.size() == 1) category = parts.front();
  }
  const int64_t id = insert_item(app, f,
                                 Json{{"filename", isi::last_path_component(path)},
                                      {"source_path", path},
                                      {"preset_id", preset_id},
                                      {"preset_name", text_of(*preset, "name")},
                                      {"category", category},
                                      {"stage", "verify"}});
  return core::Response::json(Json{{"ok", true}, {"id", id}});
}

core::Response queue_add(core::App& app, core::Request& req) {
  const Json body = req.json_object();
  const std::string job_id = util::trim(field_text(body, "job_id"));
  // Runs before either form of add, so a refusal thrown here comes before the insert. The body's
  // size stands for the size of the new row.
  web::reserve_stored(app, req, req.body.size(), app.db.path());  // a new row of the job database
  return job_id.empty() ? add_from_art_file(app, body) : add_from_job(app, body, job_id);
}

// The SET list of an UPDATE under construction: sql[n] and values[n] belong together, so both grow
// only through set(). Column names go into the statement as they are and must be literals from
// this code; request data belongs in the bound value.
struct Assignments {
  std::vector<std::string> sql;
  std::vector<core::Value> values;
  void set(const char* column, core::Value value) {
    sql.push_back(std::string(column) + " = ?");
    values.push_back(std::move(value));
  }
};

// Appends `path` to the item's later versions when it is new to the item and there is room.
void append_version(std::vector<std::string>& versions, const std::string& source_path, const std::string& path) {
  // A repeated path or a full list is passed over without an error, and the update still answers
  // ok. The source is not counted, so an item holds at most 11 files: the source and 10 later
  // versions.
  if (path == source_path || versions.size() >= QUEUE_MAX_VERSIONS) return;
  if (std::find(versions.begin(), versions.end(), path) != versions.end()) return;
  versions.push_back(path);
}

core::Response queue_update(core::App& app, core::Request& req) {
  const int64_t item_id = queue_item_id(req);
  const Json body = req.json_object();
  auto sent = [&](const char* key) { return body.contains(key); };

  // The file checks of add_version touch the disk: done before the write lock is taken, reported in
  // field order below.
  std::string new_version;
  // The refusal is kept instead of thrown at once, so that errors come out in field order: a body
  // with both a bad quantity and a missing version file is answered with the quantity error.
  std::optional<core::HttpError> version_refused;
  if (sent("add_version")) {
    try {
      new_version = checked_art_file(app, field_text(body, "add_version"), "err_version_file_not_found");
    } catch (const core::HttpError& e) {
      version_refused = e;
    }
  }

  core::Connection conn = db::get_db(app);
  core::Transaction tx(conn);
  std::optional<Json> item;
  // Reads the row at most once after finding it, and inside the transaction. The version list is
  // therefore extended from its current state, and a version added by another upload is not
  // overwritten by an older copy.
  auto read_item = [&] {
    if (!item) item = conn.query_one("SELECT source_path, versions FROM queue_items WHERE id = ?", {item_id});
    return item.has_value();
  };

  Assignments a;
  if (sent("quantity")) a.set("quantity", whole_number(body["quantity"], "quantity", 1));
  if (sent("stage")) {
    const std::string stage = field_text(body, "stage");
    if (stage != "verify" && stage != "production") throw core::HttpError(400, "err_bad_stage");
    a.set("stage", stage);
  }
  // Negative counts are raised to 0: -2 is stored as 0, and so is null.
  if (sent("done_count")) a.set("done_count", std::max<int64_t>(0, whole_number(body["done_count"], "done_count", 0)));
  if (sent("add_version")) {
    if (version_refused) throw *version_refused;
    if (!read_item()) throw core::HttpError(404, "err_item_not_found");
    auto versions = parse_versions(util::get_or(*item, "versions"));
    append_version(versions, text_of(*item, "source_path"), new_version);
    a.set("versions", versions_json(versions).dump());
  }
  if (sent("due_date")) a.set("due_date", first_chars(field_text(body, "due_date"), QUEUE_DUE_DATE_MAX));
  if (sent("customer")) a.set("customer", first_chars(util::trim(field_text(body, "customer")), QUEUE_CUSTOMER_MAX));
  if (sent("recipe")) a.set("recipe", first_chars(field_text(body, "recipe"), QUEUE_RECIPE_MAX));
  if (sent("notes")) a.set("notes", first_chars(field_text(body, "notes"), QUEUE_NOTES_MAX));
  if (sent("status")) {
    const std::string status = field_text(body, "status");
    if (status != "planned" && status != "sent" && status != "done" && status != "canceled")
      throw core::HttpError(400, "err_bad_status");
    a.set("status", status);
    // The time is stamped again whenever the status is sent, even if it has not changed. Going
    // back to "planned" leaves sent_at and done_at as they were.
    if (status == "sent") a.set("sent_at", db::now_ts());
    if (status == "done") a.set("done_at", db::now_ts());
  }
  if (sent("job_id")) {
    const std::string job_id = field_text(body, "job_id");
    a.set("job_id", job_id);
    // An empty job_id unlinks the item and leaves preset and category alone. An id without a job
    // row is stored too, but there is nothing to copy from it.
    if (!job_id.empty()) {
      if (auto job = conn.query_one("SELECT preset_name, category FROM jobs WHERE id = ?", {job_id})) {
        const std::string preset_name = text_of(*job, "preset_name");
        a.set("preset_name", preset_name);
        a.set("category", text_of(*job, "category"));
        if (auto preset = preset_named(app, preset_name)) a.set("preset_id", text_of(*preset, "id"));
      }
    }
  }
  // Comes before the existence check, so a body with no known field gets 400 even for an item that
  // does not exist.
  if (a.sql.empty()) throw core::HttpError(400, "err_nothing_to_update");
  if (!read_item()) throw core::HttpError(404, "err_item_not_found");

  // Must be added last, because the id fills the final placeholder, the one in the WHERE clause.
  a.values.emplace_back(item_id);
  conn.execute("UPDATE queue_items SET " + util::join(a.sql, ", ") + " WHERE id = ?", a.values);
  tx.commit();
  return core::Response::json(Json{{"ok", true}});
}

core::Response queue_reorder(core::App& app, core::Request& req) {
  const Json body = req.json_object();
  const Json ids = util::get_or(body, "ids", Json::array());
  if (!ids.is_array() || ids.empty())
    throw core::HttpError(400, "err_ids_list_required", ids.is_array() ? "missing" : "invalid", Json{{"field", "ids"}});
  // The whole list is read before the transaction opens, so one bad id refuses the reorder before
  // any row is touched.
  std::vector<int64_t> order;
  for (const auto& id : ids) {
    const auto n = read_whole_number(id);
    if (!n) throw core::HttpError(400, "err_field_must_be_whole_number", "", Json{{"field", "ids"}});
    order.push_back(*n);
  }
  core::Connection conn = db::get_db(app);
  core::Transaction tx(conn);
  auto stmt = conn.prepare("UPDATE queue_items SET sort_order = ? WHERE id = ?");
  int64_t moved = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    stmt.reset();
    // Places count from 1 in steps of 10: ids [7, 3] give item 7 the value 10 and item 3 the value
    // 20. An id listed twice ends up at its last position.
    stmt.bind(1, static_cast<int64_t>(i + 1) * QUEUE_SORT_STEP).bind(2, order[i]);
    moved += stmt.run();
  }
  // An item removed meanwhile (on another device) keeps no place and stops no one else's; a
  // reorder of items none of which is there changes nothing and is not found.
  if (moved == 0) throw core::HttpError(404, "err_item_not_found", "item_not_found");
  tx.commit();
  return core::Response::json(Json{{"ok", true}});
}

}  // namespace

// The handlers hold the app by reference, so it must outlive the handler map.
void register_queue_edit_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["api_queue_add"] = [&app](core::Request& req) { return queue_add(app, req); };
  handlers["api_queue_update"] = [&app](core::Request& req) { return queue_update(app, req); };
  handlers["api_queue_reorder"] = [&app](core::Request& req) { return queue_reorder(app, req); };
}

}  // namespace tollmark::jobs
