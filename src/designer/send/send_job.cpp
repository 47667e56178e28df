#include "designer/send/send_job.hpp"

#include <set>

#include "core/app.hpp"
#include "db/file_library.hpp"
#include "db/library_gc.hpp"
#include "designer/colour/preset_profiles.hpp"
#include "designer/compiler/device_dpi.hpp"
#include "designer/files.hpp"
#include "designer/names.hpp"
#include "designer/print_doc/assets.hpp"
#include "designer/send/compile_step.hpp"
#include "designer/send/rip_recompile.hpp"
#include "designer/send/send_records.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "rip/submit/art_drop_store.hpp"
#include "util/ids.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/scope_guard.hpp"

namespace tollmark::designer {

namespace {

constexpr const char* NOT_KEPT = "Designer send: the design could not be kept; the PDF alone is sent";

// A place id that names one folder inside originals/.
bool plain_component(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string text_member(const PrintValue& obj, std::string_view key) {
  const PrintValue* v = obj.find(key);
  return v && v->is_string() ? v->text : std::string();
}

// The folders (relative to a design folder) that the print document's layers use, in order, once each.
std::vector<fs::path> used_folders(const PrintValue& print_doc) {
  std::vector<fs::path> out;
  std::set<std::string> seen;
  auto add = [&](const fs::path& rel) {
    if (seen.insert(rel.string()).second) out.push_back(rel);
  };
  for (const char* list : {"layers", "plate_layers"}) {
    const PrintValue* layers = print_doc.find(list);
    if (!layers || !layers->is_array()) continue;
    for (const auto& layer : layers->items) {
      if (!layer.is_object()) continue;
      if (text_member(layer, "kind") == "pdf") {
        const std::string place = text_member(layer, "place");
        if (plain_component(place)) add(fs::path("originals") / place);
      } else if (layer.find("layer")) {
        for (const char* key : {"layer", "mask"}) {
          const std::string id = text_member(layer, key);
          if (!id.empty()) add(fs::path("tiles") / layer_folder_name(id));
        }
      }
    }
  }
  return out;
}

// Removes a send's folder that no row names (never read); one a failing disk keeps only takes room.
void remove_folder(platform::FileSystem& files, const fs::path& dir) {
  if (const platform::WriteError err = platform::remove_tree(files, dir))
    log::warning("Designer send: could not remove the copy of a send not made: " + err.describe());
}

}  // namespace

std::string send_link(const std::string& part, const std::string& send_id) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "/?cat=";
  for (unsigned char c : part) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out + "&art=" + send_id;
}

std::string send_file_name(const PrintValue& print_doc, const Json& design_row) {
  std::string name = text_member(print_doc, "name");
  if (name.empty() && design_row.is_object() && design_row.value("name", Json()).is_string())
    name = design_row["name"].get<std::string>();
  if (name.empty()) name = "Designer";
  std::string safe = rip::win_safe_name(name);
  if (safe.empty()) safe = "Designer";
  return safe + ".pdf";
}

void send_keep(core::App& app, const fs::path& src, const fs::path& dst, const std::function<void(uint64_t)>& before_copy) {
  platform::throw_if_failed(platform::make_folders(app.files(), dst.parent_path()));
  link_or_copy(app, src, dst, before_copy);
}

uint64_t send_bytes_at_most(core::App& app, const fs::path& doc_folder, const PrintValue& print_doc, DeviceDpi dpi,
                            uint64_t body_bytes) {
  uint64_t kept = 0;
  for (const auto& rel : used_folders(print_doc)) kept += folder_bytes(app.files(), doc_folder / rel);
  return kept + body_bytes * SEND_RECORD_GROWTH + 2 * web::STORED_ITEM_MIN_BYTES +
         2 * compiled_bytes_at_most(app, doc_folder, print_doc, dpi, body_bytes);
}

void send_snapshot(core::App& app, const fs::path& doc_folder, const PrintValue& print_doc, const fs::path& dest,
                   const std::function<void(uint64_t)>& before_copy) {
  for (const auto& rel : used_folders(print_doc)) {
    const fs::path from = doc_folder / rel;
    if (!platform::is_folder_itself(app.files(), from)) continue;
    bool kept = false;
    for (const auto& e : folder_entries(app.files(), from)) {
      if (e.kind != platform::FileKind::file) continue;
      const fs::path to = dest / rel / e.name;
      platform::FileStatus there;
      if (!app.files().link_status(to, there)) continue;
      send_keep(app, from / e.name, to, before_copy);
      kept = true;
    }
    // A file shared by a link is a name of the folder: synced with it, so a send said done keeps it.
    if (kept) platform::throw_if_failed(platform::sync_names(app.files(), dest / rel));
  }
  platform::throw_if_failed(platform::make_folders(app.files(), dest));
  const std::string record = util::py_dumps(print_value_json(print_doc));
  if (before_copy) before_copy(record.size());
  send_write(app.files(), dest / "print.json", record);
}

Json run_send_job(core::App& app, const SendRequest& req, const JobProgress& progress) {
  const std::string send_id = new_send_id();
  const DeviceDpi dpi = designer_device_dpi(app);
  const fs::path final_dir = send_design_dir(app, send_id);
  const fs::path staging = platform::temporary_folder_name(final_dir);

  // What the send stores (the snapshot's copies, its records, the library's PDF) stays counted in
  // the caller's share; what it was given room for beyond that goes back when the job ends.
  web::StoredHold& hold = *req.hold;
  const util::ScopeGuard settle([&hold] { hold.drop(); });
  uint64_t written = 0;
  const auto count_copy = [&](uint64_t bytes) {
    hold_room_for(hold, written + bytes, req.doc_folder);
    written += bytes;
  };
  std::optional<DesignerDocAssets> source;
  try {
    send_snapshot(app, req.doc_folder, req.print_doc, staging, count_copy);
    source.emplace(app.files(), req.doc_id, staging);
  } catch (const std::exception& e) {
    log::error(std::string(NOT_KEPT) + ": " + e.what());
    remove_folder(app.files(), staging);
    source.reset();
    written = 0;
  }
  // Until the send's folder is in place the staging folder is nobody's: a failure removes it.
  util::ScopeGuard guard([&app, staging] { remove_folder(app.files(), staging); });
  if (!source) guard.dismiss();

  CompiledPdf pdf = send_compile(app, req.doc_id, req.print_doc, source ? &*source : nullptr, dpi);
  progress(0.8);

  const fs::path temp_dir = app.paths.base_dir / "_temp";
  platform::throw_if_failed(platform::make_folders(app.files(), temp_dir));
  const fs::path temp_pdf = temp_dir / ("designer-" + util::uuid4_hex() + ".pdf");
  // The library keeps its own copy; this one goes (one a failing disk keeps, the sweep of _temp).
  const util::ScopeGuard drop_temp([&app, &temp_pdf] {
    if (const platform::WriteError err = platform::remove_file(app.files(), temp_pdf))
      log::warning("Designer send: could not remove a temporary PDF: " + err.describe());
  });
  // The temporary file and the library's copy.
  hold_room_for(hold, written + 2 * pdf.bytes.size(), req.doc_folder);
  send_write(app.files(), temp_pdf, pdf.bytes);
  // A full disk refuses the send as such; a send whose row is not written takes its copy back.
  db::HeldLibraryObject kept_pdf(app);
  const std::string library_path = kept_pdf.hold(db::library_put_ex(app, temp_pdf.string(), req.name));
  const auto object_dir = db::library_object_dir(app, library_path);
  if (!object_dir) throw PlaceError("failed");

  bool kept = false;
  if (source) {
    try {
      source.reset();
      const Json record{{"dpi", Json::array({dpi.first, dpi.second})}};
      const std::string text = util::py_dumps(record);
      written += text.size();
      send_write(app.files(), staging / "send.json", text);
      // Under the send's name with the sends' folder synced: a send said done keeps its design.
      platform::throw_if_failed(platform::rename_durably(app.files(), staging, final_dir));
      kept = true;
    } catch (const std::exception& e) {
      log::error(std::string(NOT_KEPT) + ": " + e.what());
    }
    if (kept) {
      guard.dismiss();
    } else {
      remove_folder(app.files(), staging);
      remove_folder(app.files(), final_dir);  // renamed, its sync failed: a name a cut may undo
    }
  }

  try {
    core::Connection conn = send_db(app);
    conn.execute(
        "INSERT INTO designer_sends (id, doc_id, version, name, part, library_path, sha256, size_bytes, sent_at, device) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {send_id, req.doc_id, req.version, req.name, req.part, library_path, fs::path(*object_dir).filename().string(),
         static_cast<int64_t>(pdf.bytes.size()), designer_now(),
         req.device.empty() ? core::Value() : core::Value(req.device)});
  } catch (...) {
    if (kept) remove_folder(app.files(), final_dir);  // a folder without a row is never read
    throw;
  }
  kept_pdf.keep();
  // The snapshot's files stay only when the send's folder took its name.
  hold.keep((kept ? written : 0) + pdf.bytes.size());

  // The send is complete: what follows only prepares later work, and never fails the job (a
  // retried send would make a second one).
  Json presets = Json::array();
  try {
    std::vector<std::string> ids;
    for (const auto& p : designer_part_presets(app, req.part)) {
      presets.push_back(p);
      ids.push_back(p.value("id", ""));
    }
    // Each compile ahead is the sender's too: what it may take at most is asked of the sender's
    // share and of the disk margin here, and a resolution without room is left to the RIP.
    const fs::path kept_dir = final_dir;
    send_precompile(app, send_id, dpi, ids, [&](const DeviceDpi& at) {
      const uint64_t text = platform::file_size(app.files(), kept_dir / "print.json").value_or(0);
      return req.hold->another(compiled_bytes_at_most(app, kept_dir, req.print_doc, at, text), kept_dir);
    });
  } catch (const std::exception& e) {
    log::error("Designer send " + send_id + ": the compiles ahead for the RIP could not be queued; the RIP compiles them then: " + e.what());
  }

  return Json{{"send_id", send_id}, {"name", req.name},  {"part", req.part},
              {"version", req.version}, {"link", send_link(req.part, send_id)},
              {"presets", presets}, {"report", std::move(pdf.report)}};
}

}  // namespace tollmark::designer
