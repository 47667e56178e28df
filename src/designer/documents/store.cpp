/*
 * Finds designs, judges their edit locks and records changes to them. A write typically calls
 * open_design, takes lock_design, reads the row again, asks locked_out and then records through
 * touch or touch_statements; the second read matters because open_design runs before the design's
 * lock is held. No timer ends an edit lock: it is columns of the row, and every look compares
 * lock_seen with the clock.
 */
#include "designer/documents/store.hpp"


#include "core/app.hpp"
#include "designer/data_folder.hpp"
#include "designer/files.hpp"
#include "platform/file_reads.hpp"
#include "designer/names.hpp"
#include "designer/shell.hpp"

namespace tollmark::designer {

fs::path docs_root(core::App& app) { return designer_data_root(app) / "docs"; }

std::optional<fs::path> doc_dir(core::App& app, const std::string& doc_id) {
  if (!is_doc_id(doc_id)) return std::nullopt;
  return docs_root(app) / doc_id;
}

core::Connection designer_db(core::App& app) {
  return app.db.connect();
}

std::optional<Json> design_row(core::Connection& conn, const std::string& doc_id) {
  return conn.query_one("SELECT * FROM designer_docs WHERE id = ?", {doc_id});
}

namespace {
double number_or(const Json& v, double fallback) { return v.is_number() ? v.get<double>() : fallback; }
}  // namespace

// An absent or non-numeric lock_seen counts as 0, which makes the lock expired for any time beyond
// DESIGNER_LOCK_TTL_S. An age of exactly that limit is still live.
Json live_lock(const Json& row, double now) {
  if (!row.is_object()) return nullptr;
  const Json device = util::get_or(row, "lock_device");
  if (!device.is_string() || device.get_ref<const std::string&>().empty()) return nullptr;
  const double seen = number_or(util::get_or(row, "lock_seen"), 0.0);
  if (now - seen > DESIGNER_LOCK_TTL_S) return nullptr;
  const double since = number_or(util::get_or(row, "lock_since"), 0.0);
  Json lock = Json::object();
  lock["device"] = device;
  lock["label"] = util::get_text(row, "lock_label");
  // Without a start time the last renewal stands in for it.
  lock["since"] = designer_iso(since != 0.0 ? since : seen);
  lock["expires_at"] = designer_iso(seen + DESIGNER_LOCK_TTL_S);
  return lock;
}

Json design_summary(const Json& row) {
  Json s = Json::object();
  for (const char* k : {"id", "name", "part_id", "created_at", "updated_at", "revision", "versions"})
    s[k] = util::get_or(row, k);
  s["lock"] = live_lock(row, designer_now());
  return s;
}

std::string request_device(const core::Request& req) {
  const std::string value = req.header("X-Designer-Device");
  return is_device_id(value) ? value : "";
}

OpenDesign open_design(core::App& app, const std::string& doc_id) {
  auto folder = doc_dir(app, doc_id);
  // The id is checked before a path is built from it or the database is asked; the code below
  // relies on not_found not returning.
  if (!folder) not_found("design");
  core::Connection conn = designer_db(app);
  auto row = design_row(conn, doc_id);
  if (!row) {
    conn.close();
    not_found("design");
  }
  // The list shows the design: what stands in its file's place, or a look that fails, is told.
  platform::FileStatus st;
  if (const std::error_code ec = platform::file_status(app.files(), *folder / "doc.json", st)) {
    conn.close();
    if (platform::names_nothing(ec)) not_found("design");
    throw FileUnreadable(*folder / "doc.json", ec);
  }
  return OpenDesign{std::move(conn), std::move(*row), std::move(*folder)};
}

std::optional<core::Response> locked_out(core::App& app, const core::Request& req, const Json& row,
                                        const std::string& device) {
  Json lock = live_lock(row, designer_now());
  // A live lock's device is never empty, so a request without a device id cannot pass as the
  // holder.
  if (lock.is_null() || lock["device"].get<std::string>() == device) return std::nullopt;
  return designer_error(app, req, 409, "err_busy", std::nullopt, Json{{"code", "locked"}, {"lock", lock}});
}

void touch_statements(core::Connection& conn, const std::string& doc_id, const std::string& device,
                      const std::vector<Column>& columns) {
  const double now = designer_now();
  std::string sql = "UPDATE designer_docs SET ";
  std::vector<core::Value> values;
  bool stamped = false;
  for (const auto& c : columns) {
    sql += std::string(c.name) + " = ?, ";
    // A caller's own value for updated_at is ignored in favour of the current time, and the flag
    // keeps the column from being set twice.
    if (std::string_view(c.name) == "updated_at") {
      values.emplace_back(designer_iso(now));
      stamped = true;
    } else {
      values.push_back(c.value);
    }
  }
  if (!stamped) {
    sql += "updated_at = ?, ";
    values.emplace_back(designer_iso(now));
  }
  // Cuts the last ", ". With the single column name the text becomes "UPDATE designer_docs SET
  // name = ?, updated_at = ? WHERE id = ?"; updated_at is always present, so there is always a
  // separator to cut.
  sql.resize(sql.size() - 2);
  sql += " WHERE id = ?";
  values.emplace_back(doc_id);
  conn.execute(sql, values);
  // The lock_device condition leaves another device's lock alone. It does not look at expiry, so a
  // write by the device still named in the row makes its lapsed lock live again.
  if (!device.empty())
    conn.execute("UPDATE designer_docs SET lock_seen = ? WHERE id = ? AND lock_device = ?", {now, doc_id, device});
}

void touch(core::Connection& conn, const std::string& doc_id, const std::string& device,
           const std::vector<Column>& columns) {
  core::Transaction tx(conn);
  touch_statements(conn, doc_id, device, columns);
  tx.commit();
}

// The design stays locked only while the returned guard lives, so the caller must keep it in a
// variable across the check and the write.
core::KeyedLocks::Guard lock_design(core::App& app, const std::string& doc_id) {
  return app.service<DesignLocks>()->locks.lock(doc_id);
}

}  // namespace tollmark::designer
