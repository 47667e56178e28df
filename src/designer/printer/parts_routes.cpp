#include "designer/printer/parts_routes.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/app.hpp"
#include "designer/data_folder.hpp"
#include "designer/json_body.hpp"
#include "designer/printer/parts_catalogue.hpp"
#include "designer/shell.hpp"
#include "platform/file_reads.hpp"
#include "util/text.hpp"
#include "web/request_text.hpp"
#include "web/stored_share.hpp"

namespace tollmark::designer {
namespace {

struct CatalogueFiles {
  fs::path parts, templates;
};

// Found before the parts lock is taken: the first lookup of the data folder may move older data.
CatalogueFiles catalogue_files(core::App& app) {
  const fs::path root = designer_data_root(app);
  return {root / PARTS_FILE, root / TEMPLATES_FILE};
}

std::mutex& parts_mutex(core::App& app) { return app.service<PartsLock>()->mu; }

// Creation numbers far beyond any real count are held to this bound, so that one more stays exact.
constexpr double SEQ_BOUND = 9007199254740992.0;  // 2^53

// A template's creation number as stored; 0 when it has none or it is no number.
double seq_of(const Json& record) {
  if (!record.is_object()) return 0;
  auto it = record.find("seq");
  if (it == record.end() || !it->is_number() || !std::isfinite(it->get<double>())) return 0;
  return std::clamp(it->get<double>(), -SEQ_BOUND, SEQ_BOUND);
}

Json body_or_null(const core::Request& req) {
  auto body = json_request_body(req);
  return body ? std::move(*body) : Json(nullptr);
}

// For a JSON body that does not parse: the field whose value made it fail (a number beyond the
// range of a double, a lone surrogate), when one did.
std::optional<PartBodyRefusal> unreadable_field(const core::Request& req) {
  if (!req.declares_json() || json_request_body(req)) return std::nullopt;
  auto read = read_designer_json(req.body);
  const auto* refused = std::get_if<JsonFieldRefusal>(&read);
  if (!refused || refused->field == "body") return std::nullopt;
  return PartBodyRefusal{refused->field, refused->code};
}

core::Response refused(core::App& app, const core::Request& req, const PartBodyRefusal& r) {
  return designer_error(app, req, 400, "err_invalid_field", r.field, Json{{"code", r.code}});
}

core::Response not_found_answer(core::App& app, const core::Request& req) {
  return designer_error(app, req, 404, "err_not_found", std::nullopt, Json{{"code", "not_found"}});
}

// The confirm route's own error answer: the translated text and its code (with the member at fault).
core::Response plain_error(core::App& app, const core::Request& req, int status, const std::string& key,
                          const std::string& field = "") {
  std::string text = web::tr(app, &req, key);
  Json body{{"error", text}, {"code", core::error_code_for(key, status)}};
  if (!field.empty()) {
    body["error"] = util::replace_all(text, "{field}", field);
    body["field"] = field;
  }
  return designer_json(body, status);
}

// `base` (an object, else an empty one) with the members of `fields` set over it.
Json merged(const Json& base, const Json& fields) {
  Json record = base.is_object() ? base : Json::object();
  for (auto it = fields.begin(); it != fields.end(); ++it) record[it.key()] = it.value();
  return record;
}

// Writes the catalogue file `path` as `data` for the caller of `req`: what the file grows by counts
// for the caller (a new template as a thing of its own, `new_item`) before it is written, and goes
// back when the write fails; counted for `thing` when named (a template, whose delete gives it
// back). The caller holds the parts lock.
void save_counted(core::App& app, const core::Request& req, const fs::path& path, const Json& data, bool new_item,
                  const std::string& thing = {}) {
  const uint64_t bytes = catalogue_text(data).size();
  const uint64_t former = platform::file_size(app.files(), path).value_or(0);
  const uint64_t counted = web::reserve_stored(app, req, bytes > former ? bytes - former : 0, path, new_item, thing);
  try {
    save_catalogue_file(app.files(), path, data);
  } catch (...) {
    web::give_back_stored(app, req, counted, thing);
    throw;
  }
}

// A template's name among the things callers store.
std::string stored_template_name(const std::string& id) { return "designer-template:" + id; }

// Stores a printer part's record with its confirmation time and the snapshot of its part file,
// writes parts.json and gives the part's entry. The caller holds the parts lock.
Json confirm_part(core::App& app, const core::Request& req, const CatalogueFiles& files, const PartFolder& part,
                  const Json& fields) {
  Json confirmed = load_catalogue_file(app.files(), files.parts);
  Json record = merged(confirmed.contains(part.name) ? confirmed[part.name] : Json(nullptr), fields);
  record["confirmed_at"] = designer_now_iso();
  record["ksj"] = designer_ksj_snapshot(designer_ksj_info(app.files(), part.local));
  confirmed[part.name] = std::move(record);
  save_counted(app, req, files.parts, confirmed, false);
  return designer_part_entry(app, part, confirmed);
}

core::Response list_parts(core::App& app) {
  const CatalogueFiles files = catalogue_files(app);
  Json confirmed, templates;
  {
    std::lock_guard lk(parts_mutex(app));
    confirmed = load_catalogue_file(app.files(), files.parts);
    templates = load_catalogue_file(app.files(), files.templates);
  }
  Json parts = Json::array();
  for (const PartFolder& part : designer_part_dirs(app)) parts.push_back(designer_part_entry(app, part, confirmed));
  std::vector<std::pair<double, std::string>> order;
  for (auto it = templates.begin(); it != templates.end(); ++it) order.emplace_back(seq_of(it.value()), it.key());
  std::sort(order.begin(), order.end());
  for (const auto& [seq, id] : order) parts.push_back(designer_template_entry(app, id, templates[id]));
  return designer_json(Json{{"parts", parts}});
}

core::Response confirm(core::App& app, core::Request& req) {
  const std::string name = req.param("part");
  const auto part = find_part_dir(app, name);
  if (!part) return designer_error(app, req, 404, "err_not_found", std::nullopt, Json{{"code", "part_not_found"}});
  if (auto r = unreadable_field(req)) return plain_error(app, req, 400, "err_invalid_field", r->field);
  const Json body = body_or_null(req);
  if (!body.is_object()) return plain_error(app, req, 400, "err_invalid_field", "body");
  Json sizes = Json::object();
  for (const char* f : DESIGNER_SIZE_FIELDS) {
    auto size = designer_size(body.contains(f) ? body[f] : Json(nullptr));
    if (!size) return plain_error(app, req, 400, "err_invalid_field", f);
    sizes[f] = *size;
  }
  if (sizes["print_height_mm"].get<double>() > sizes["total_height_mm"].get<double>())
    return plain_error(app, req, 400, "err_invalid_field", "print_height_mm");
  const CatalogueFiles files = catalogue_files(app);
  std::lock_guard lk(parts_mutex(app));
  return designer_json(confirm_part(app, req, files, *part, sizes));
}

core::Response create_template(core::App& app, core::Request& req) {
  if (auto r = unreadable_field(req)) return refused(app, req, *r);
  auto checked = designer_part_body(body_or_null(req), true);
  if (auto* r = std::get_if<PartBodyRefusal>(&checked)) return refused(app, req, *r);
  const Json& fields = std::get<Json>(checked);
  const std::string now = designer_now_iso();
  const CatalogueFiles files = catalogue_files(app);
  std::string id;
  Json record = Json{{"units", "mm"}, {"material", nullptr}, {"shape", nullptr}};
  {
    std::lock_guard lk(parts_mutex(app));
    Json templates = load_catalogue_file(app.files(), files.templates);
    // A fresh id never takes the place of a stored template.
    do id = new_template_id();
    while (templates.contains(id));
    int64_t top = 0;
    for (auto it = templates.begin(); it != templates.end(); ++it)
      top = std::max(top, static_cast<int64_t>(std::trunc(seq_of(it.value()))));
    record = merged(record, fields);
    record["created_at"] = now;
    record["updated_at"] = now;
    record["seq"] = top + 1;
    templates[id] = record;
    save_counted(app, req, files.templates, templates, true, stored_template_name(id));
  }
  return designer_json(designer_template_entry(app, id, record), 201);
}

core::Response update_part(core::App& app, core::Request& req) {
  const std::string name = req.param("part");
  const bool is_template = is_template_id(name);
  std::optional<PartFolder> part;
  if (!is_template) part = find_part_dir(app, name);
  if (auto r = unreadable_field(req)) return refused(app, req, *r);
  const auto checked = designer_part_body(body_or_null(req), is_template);
  const auto* refusal = std::get_if<PartBodyRefusal>(&checked);
  const CatalogueFiles files = catalogue_files(app);
  if (!is_template) {
    if (!part) return not_found_answer(app, req);
    if (refusal) return refused(app, req, *refusal);
    std::lock_guard lk(parts_mutex(app));
    return designer_json(confirm_part(app, req, files, *part, std::get<Json>(checked)));
  }
  // The template is looked up and changed under one hold: a delete in between cannot slip through.
  std::lock_guard lk(parts_mutex(app));
  Json templates = load_catalogue_file(app.files(), files.templates);
  if (!templates.contains(name)) return not_found_answer(app, req);
  if (refusal) return refused(app, req, *refusal);
  Json record = merged(templates[name], std::get<Json>(checked));
  record["updated_at"] = designer_now_iso();
  templates[name] = record;
  save_counted(app, req, files.templates, templates, false, stored_template_name(name));
  return designer_json(designer_template_entry(app, name, record));
}

core::Response delete_part(core::App& app, core::Request& req) {
  const std::string name = req.param("part");
  if (!is_template_id(name)) {
    if (find_part_dir(app, name))
      return designer_error(app, req, 409, "err_invalid_field", "part", Json{{"code", "hmi_part"}});
    return not_found_answer(app, req);
  }
  const CatalogueFiles files = catalogue_files(app);
  {
    std::lock_guard lk(parts_mutex(app));
    Json templates = load_catalogue_file(app.files(), files.templates);
    if (!templates.contains(name)) return not_found_answer(app, req);
    templates.erase(name);
    save_catalogue_file(app.files(), files.templates, templates);
  }
  web::forget_stored(app, stored_template_name(name));  // what the template counted goes back
  return designer_json(Json{{"id", name}, {"deleted", true}});
}

}  // namespace

void add_parts_handlers(core::App& app, core::HandlerMap& handlers) {
  handlers["api_designer_parts"] = designer_route(app, [&app](core::Request&) { return list_parts(app); });
  handlers["api_designer_part_confirm"] = designer_route(app, [&app](core::Request& r) { return confirm(app, r); });
  handlers["api_designer_part_create"] =
      designer_route(app, [&app](core::Request& r) { return create_template(app, r); });
  handlers["api_designer_part_update"] = designer_route(app, [&app](core::Request& r) { return update_part(app, r); });
  handlers["api_designer_part_delete"] = designer_route(app, [&app](core::Request& r) { return delete_part(app, r); });
}

}  // namespace tollmark::designer
