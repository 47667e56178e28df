// Taking, renewing, taking over and giving back the edit lock of a design.
#include "core/app.hpp"
#include "designer/names.hpp"
#include "designer/documents/routes.hpp"
#include "designer/shell.hpp"
#include "designer/documents/store.hpp"
#include "designer/documents/validation.hpp"
#include "util/text.hpp"

namespace tollmark::designer {
namespace {

constexpr size_t LOCK_LABEL_MAX = 80;

core::Response invalid(core::App& app, const core::Request& req, const char* field) {
  return designer_error(app, req, 400, "err_invalid_field", field, Json{{"code", "invalid"}});
}

// Taking, renewing and taking over all end in the same UPDATE; they differ only in whether a live
// lock stands in the way and which lock_since is written. Neither updated_at nor the revision
// changes, so a lock request does not count as an edit of the design.
core::Response take_lock(core::App& app, core::Request& req) {
  auto body = req.json();
  if (!body || !body->is_object()) return invalid(app, req, "body");
  const Json device_value = util::get_or(*body, "device");
  if (!device_value.is_string() || !is_device_id(device_value.get<std::string>())) return invalid(app, req, "device");
  const std::string device = device_value.get<std::string>();
  const Json label_value = util::get_or(*body, "label", "");
  // The length is measured before trimming, so spaces at the ends count towards the 80 characters.
  if (!label_value.is_string() || text_chars(label_value.get<std::string>()) > LOCK_LABEL_MAX)
    return invalid(app, req, "label");
  std::string label(unicode_trim(label_value.get<std::string>()));
  // A missing, empty or blank label falls back to the caller's address, so other devices are shown
  // something as the holder.
  if (label.empty()) label = req.remote_addr;
  const Json force_value = util::get_or(*body, "force");
  // Only a JSON true forces a takeover; 1 or "true" is read as false.
  const bool force = force_value.is_boolean() && force_value.get<bool>();
  const std::string doc_id = req.param("doc_id");
  OpenDesign d = open_design(app, doc_id);
  Json row;
  {
    auto guard = lock_design(app, doc_id);
    // Read again under the design's lock: the row from open_design may predate another device's
    // request, and two callers could otherwise both find the lock free.
    row = *design_row(d.conn, doc_id);
    const double now = designer_now();
    const Json lock = live_lock(row, now);
    const bool held_by_caller = !lock.is_null() && lock["device"].get<std::string>() == device;
    if (!lock.is_null() && !held_by_caller && !force)
      return designer_error(app, req, 409, "err_busy", std::nullopt, Json{{"code", "locked"}, {"lock", lock}});
    // A renewal keeps the start time: taken at 1000 and renewed at 1020, the row holds since 1000
    // and seen 1020. The number comes from the row because the lock object carries it as formatted
    // text. Once the lock has expired, the same device starts a new one.
    const Json since = held_by_caller ? row["lock_since"] : Json(now);
    core::Transaction tx(d.conn);
    d.conn.execute("UPDATE designer_docs SET lock_device = ?, lock_label = ?, lock_since = ?, lock_seen = ? WHERE id = ?",
                   {device, label, since, now, doc_id});
    tx.commit();
    row = *design_row(d.conn, doc_id);
  }
  d.conn.close();
  return designer_json(design_summary(row));
}

core::Response release_lock(core::App& app, core::Request& req) {
  const std::string device = request_device(req);
  const std::string doc_id = req.param("doc_id");
  OpenDesign d = open_design(app, doc_id);
  Json row;
  {
    auto guard = lock_design(app, doc_id);
    row = *design_row(d.conn, doc_id);
    // A caller without a valid device id has "" here and is refused while a lock is live. With no
    // live lock anyone passes, and the update just clears what an expired one left.
    if (auto refused = locked_out(app, req, row, device)) return std::move(*refused);
    core::Transaction tx(d.conn);
    d.conn.execute(
        "UPDATE designer_docs SET lock_device = NULL, lock_label = NULL, lock_since = NULL, lock_seen = NULL WHERE id = ?",
        {doc_id});
    tx.commit();
    row = *design_row(d.conn, doc_id);
  }
  d.conn.close();
  return designer_json(design_summary(row));
}

}  // namespace

void add_edit_lock_handlers(core::App& app, core::HandlerMap& handlers) {
  handlers["api_designer_lock"] = designer_route(app, [&app](core::Request& req) { return take_lock(app, req); });
  handlers["api_designer_unlock"] = designer_route(app, [&app](core::Request& req) { return release_lock(app, req); });
}

}  // namespace tollmark::designer
