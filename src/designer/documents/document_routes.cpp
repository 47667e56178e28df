// Listing, creating, reading and replacing design documents.
#include <cerrno>
#include <cstdio>

#include "core/app.hpp"
#include "designer/document_gate.hpp"
#include "designer/files.hpp"
#include "designer/names.hpp"
#include "designer/documents/routes.hpp"
#include "designer/shell.hpp"
#include "designer/documents/store.hpp"
#include "designer/documents/validation.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/scope_guard.hpp"
#include "util/text.hpp"
#include "web/stored_share.hpp"

namespace tollmark::designer {
namespace {

// The document's name for the row: its "name" text cut to DESIGNER_LABEL_MAX characters.
std::string row_name(const Json& doc) { return first_chars(util::get_text(doc, "name"), DESIGNER_LABEL_MAX); }

// The revision an If-Match header asks for: trimmed, then double quotes removed at both ends.
std::string wanted_revision(const core::Request& req) {
  std::string want = util::trim(req.header("If-Match"));
  size_t a = 0, b = want.size();
  while (a < b && want[a] == '"') ++a;
  while (b > a && want[b - 1] == '"') --b;
  return want.substr(a, b - a);
}

core::Response list_docs(core::App& app) {
  core::Connection conn = designer_db(app);
  Json docs = Json::array();
  for (const auto& row : conn.query("SELECT * FROM designer_docs ORDER BY rowid")) docs.push_back(design_summary(row));
  return designer_json(Json{{"docs", docs}});
}

core::Response create_doc(core::App& app, core::Request& req) {
  auto read = read_doc_body(app, req);
  if (auto* refusal = std::get_if<core::Response>(&read)) return std::move(*refusal);
  const Json& doc = std::get<Json>(read);
  const std::string doc_id = util::uuid4_hex();
  const fs::path folder = docs_root(app) / doc_id;
  // A new design is a folder and its document: counted for the caller before either is made.
  const uint64_t counted = web::reserve_stored(app, req, req.body.size(), docs_root(app));
  try {
    write_json_file(app.files(), folder / "doc.json", doc);
    const std::string now = designer_iso(designer_now());
    core::Connection conn = designer_db(app);
    conn.execute("INSERT INTO designer_docs (id, name, part_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
                 {doc_id, row_name(doc), util::get_text(doc, "partId"), now, now});
    return designer_json(design_summary(*design_row(conn, doc_id)), 201);
  } catch (...) {
    // No row names the folder, so nothing shows of it; what a failing disk keeps only takes room.
    if (const platform::WriteError err = platform::remove_tree(app.files(), folder))
      log::warning("Designer: could not remove the folder of a design not created: " + err.describe());
    web::give_back_stored(app, req, counted);
    throw;
  }
}

core::Response get_doc(core::App& app, core::Request& req) {
  const std::string doc_id = req.param("doc_id");
  OpenDesign d = open_design(app, doc_id);
  d.conn.close();
  Json doc;
  {
    auto guard = lock_design(app, doc_id);
    doc = read_json_file(app.files(), d.folder / "doc.json");
  }
  Json reply = design_summary(d.row);
  reply["doc"] = std::move(doc);
  return designer_json(reply);
}

core::Response put_doc(core::App& app, core::Request& req) {
  auto read = read_doc_body(app, req);
  if (auto* refusal = std::get_if<core::Response>(&read)) return std::move(*refusal);
  const Json& doc = std::get<Json>(read);
  const std::string doc_id = req.param("doc_id");
  const std::string device = request_device(req);
  OpenDesign d = open_design(app, doc_id);
  const fs::path target = d.folder / "doc.json";
  util::DumpOptions o;
  o.compact = true;
  o.ensure_ascii = false;
  const std::string text = util::py_dumps(doc, o);
  Json row;
  {
    auto guard = lock_design(app, doc_id);
    row = *design_row(d.conn, doc_id);
    if (auto refused = locked_out(app, req, row, device)) return std::move(*refused);
    const std::string want = wanted_revision(req);
    const int64_t revision = row["revision"].get<int64_t>();
    if (!want.empty() && want != std::to_string(revision))
      return designer_error(app, req, 409, "err_busy", std::nullopt, Json{{"code", "stale"}, {"revision", revision}});
    // What the document grows by counts for the caller, beside the former content kept below.
    const uint64_t former_size = platform::file_size(app.files(), target).value_or(0);
    web::reserve_stored(app, req, text.size() > former_size ? text.size() - former_size : 0, d.folder, false);
    // The new file and the row change land together: the former file is kept under a temporary
    // name until the row's transaction has committed, and put back when it does not.
    StagedFile staged(app.files(), target, text);
    const fs::path former = temp_name_for(target);
    if (const platform::WriteError linked = platform::link_file(app.files(), target, former)) {
      if (!platform::cannot_link(linked)) platform::throw_if_failed(linked);  // a full disk is told
      copy_then_rename(app.files(), target, former);
    }
    const util::ScopeGuard cleanup([&app, &former] {
      // The former content, kept aside until the row committed; a copy left by a failing disk
      // goes at the next start's sweep of temporary files.
      if (const platform::WriteError err = platform::remove_file(app.files(), former))
        log::warning("Designer: could not remove the former content of a design: " + err.describe());
    });
    core::Transaction tx(d.conn);
    touch_statements(d.conn, doc_id, device,
                     {{"name", row_name(doc)}, {"part_id", util::get_text(doc, "partId")}, {"revision", revision + 1}});
    staged.commit();
    try {
      tx.commit();
    } catch (...) {
      if (const platform::WriteError err = platform::rename_file(app.files(), former, target))
        log::error("Designer: the former content of a design could not be put back after its row was refused: " + err.describe());
      throw;
    }
    row = *design_row(d.conn, doc_id);
  }
  d.conn.close();
  return designer_json(design_summary(row));
}

}  // namespace

void add_document_handlers(core::App& app, core::HandlerMap& handlers) {
  handlers["api_designer_docs_list"] = designer_route(app, [&app](core::Request&) { return list_docs(app); });
  handlers["api_designer_docs_create"] = designer_document_route(app, [&app](core::Request& req) { return create_doc(app, req); });
  handlers["api_designer_doc_get"] = designer_route(app, [&app](core::Request& req) { return get_doc(app, req); });
  handlers["api_designer_doc_put"] = designer_document_route(app, [&app](core::Request& req) { return put_doc(app, req); });
}

}  // namespace tollmark::designer
