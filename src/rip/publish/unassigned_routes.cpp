/*
 * Lists, counts, sends and deletes ripped files that belong to no job, and suggests a part for the
 * listed ones. An item is either a row of the unassigned store or an older file in the output
 * folder known by its name; resolve_unassigned_id turns both into a path, and the row is present
 * only for the first kind. Send and delete work through the ids one by one and collect a record
 * for each, though a database error that has no sentence of its own ends the request. Except for
 * re-rips, which send_rerip handles, the database is written before the original file is removed.
 */
#include "rip/publish/unassigned_routes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <system_error>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "core/db_failed_write.hpp"
#include "core/report_request.hpp"
#include "core/write_refusal.hpp"
#include "db/artifacts.hpp"
#include "isi/ink_profiles.hpp"
#include "isi/isi_header.hpp"
#include "isi/isi_naming.hpp"
#include "isi/rip_tokens.hpp"
#include "rip/part_files/seed_files.hpp"
#include "net/configured_folders.hpp"
#include "net/folder_probe.hpp"
#include "net/net_errors.hpp"
#include "net/net_paths.hpp"
#include "net/publish.hpp"
#include "net/publish_failure.hpp"
#include "parts/part_printer_folder.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "rip/presets/route_support.hpp"
#include "rip/publish/older_scan.hpp"
#include "rip/publish/pipeline_constants.hpp"
#include "rip/publish/printer_folder_index.hpp"
#include "rip/publish/reripped.hpp"
#include "rip/ripped/isi_completeness.hpp"
#include "rip/ripped/isi_lookup.hpp"
#include "rip/ripped/isi_watcher.hpp"
#include "rip/ripped/self_touch.hpp"
#include "rip/ripped/surely_gone.hpp"
#include "rip/ripped/unassigned_store.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;

using util::get_or;
using util::get_text;
using util::truthy;
using util::py_dumps;
using util::now_epoch;
using util::format_local;
using util::parse_double;
using util::to_lower;
using util::trim;

namespace {

// The case of the ending does not matter: A.ISI passes as well as a.isi.
bool ends_with_isi(const std::string& name) { return to_lower(name).ends_with(".isi"); }

// The set holds path keys, so look a path up by its db::isi_path_key and not by its raw text.
std::set<std::string> owned_keys(core::App& app) {
  core::Connection conn = app.db.open();
  return db::owned_isi_paths(conn);
}

std::string output_folder(core::App& app) { return platform::local_path(app.settings.get_text("isi_output_folder")).string(); }

// Every part with a printer folder, with its size from the part file in that folder (null when the
// folder is away or holds no readable part file).
PartSizes part_sizes(core::App& app) {
  PartSizes out;
  const Json folders = app.settings.get("media_printer_folders", Json::object());
  if (!folders.is_object()) return out;
  for (const auto& [part, path] : folders.items()) {
    // A part without a usable folder path is left out altogether, unlike one whose size is
    // unknown, which stays in the list with null.
    if (!path.is_string() || path.get<std::string>().empty()) continue;
    const auto geometry = rip::seed_part_for_category(app, part);
    out.emplace_back(part, geometry ? Json{{"height_in", geometry->height_in}, {"circumference_in", geometry->circumference_in}}
                                    : Json(nullptr));
  }
  return out;
}

// Writes suggested_part into each item in place and returns the sizes it read, so the caller can
// build the parts list without reading the part files again.
PartSizes with_suggestions(core::App& app, std::vector<Json>& items) {
  const PartSizes sizes = part_sizes(app);
  const auto last_sent = unassigned_last_sent_by_part(app);
  for (auto& item : items) {
    const std::string kind = get_text(item, "kind");
    const std::string part = get_text(item, "part");
    // A re-rip or duplicate goes back to its own part only while that part still has a printer
    // folder. Otherwise it is matched by size like the other items.
    const bool own_part = std::any_of(sizes.begin(), sizes.end(), [&](const auto& s) { return s.first == part; });
    if ((kind == "rerip" || kind == "duplicate") && !part.empty() && own_part) {
      item["suggested_part"] = part;
      continue;
    }
    auto s = suggest_part_for_height(number_or_zero(get_or(item, "height_in", 0)), sizes, last_sent, number_or_zero(get_or(item, "width_in", 0)));
    item["suggested_part"] = s ? Json(*s) : Json(nullptr);
  }
  return sizes;
}

// Parts of unknown size are listed too, with null for both measures, so they can still be chosen
// by hand.
Json parts_payload(const PartSizes& sizes) {
  Json out = Json::array();
  for (const auto& [name, size] : sizes)
    out.push_back({{"name", name},
                   {"height_in", size.is_object() ? get_or(size, "height_in") : Json(nullptr)},
                   {"circumference_in", size.is_object() ? get_or(size, "circumference_in") : Json(nullptr)}});
  return out;
}

// Keeps the first of equal ids in the order given: 3, a, 3 becomes 3, a. Without this the second
// pass over an id would report a failure for a file the first had just dealt with. Values are
// compared as JSON, so the number 3 and the text "3" stay apart. A body whose ids are not a list
// gives an empty result, which the handlers answer with 400.
std::vector<Json> unique_ids(const Json& body) {
  std::vector<Json> out;
  const Json ids = get_or(body, "ids", Json::array());
  if (!ids.is_array()) return out;
  for (const auto& id : ids)
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  return out;
}

// Carries no message; the callers add one where there is a sentence to tell.
Json failed(const Json& id, const std::string& code, const std::string& name) {
  return Json{{"id", id}, {"ok", false}, {"code", code}, {"name", name}};
}

// Realpath of the file's folder equals the printer folder's.
bool already_in_folder(platform::FileSystem& files, const std::string& path, const std::string& folder) {
  fs::path a, b;
  // Links are resolved on both sides, so two spellings of one folder match. When either cannot be
  // resolved the answer is false, and send_one then publishes a copy.
  if (files.real_path(fs::path(path).parent_path(), a) || files.real_path(folder, b)) return false;
  return a == b;
}

// The item's failure when its record could not be written to the job database (a full disk or a
// failed write), told with the program's own sentence; nullopt for any other database error.
std::optional<Json> record_failure(core::App& app, const core::DbError& e, const Json& id, const std::string& name,
                                   const core::Request& req) {
  const auto refused = core::db_write_refusal(e, "Unassigned: the record of " + name);
  // The caller must rethrow its exception on nullopt, since nothing has been told about it yet.
  if (!refused) return std::nullopt;
  Json rec = failed(id, refused->code, name);
  rec["message"] = translate(app, refused->key, &req);
  return rec;
}

// The item's failure when its id resolved to no file it may act on; one the disk does not let be
// looked at is told with the program's sentence.
Json unresolved(core::App& app, const Json& id, const ResolvedItem& r, const core::Request& req) {
  Json rec = failed(id, r.error, "");
  if (r.error == "unreadable") rec["message"] = translate(app, "err_could_not_read_isi", &req);
  return rec;
}

// Sends one item and returns its record. The part and folder must already have been checked by the
// handler. Incomplete files are refused first, then a re-rip is handed to its job, then files
// owned by a job are refused; what remains is published, recorded as an adopted job and only then
// removed from where it was.
Json send_one(core::App& app, const Json& id, const std::string& part, const std::string& folder,
              const std::set<std::string>& owned, const core::Request& req) {
  const ResolvedItem r = resolve_unassigned_id(app, id);
  if (!r.error.empty()) return unresolved(app, id, r, req);
  const std::string name = fs::path(r.path).filename().string();
  // Comes before the re-rip branch, so an incomplete file cannot take the place of a page's
  // earlier copy either.
  if (auto reason = isi_incomplete_reason(app.files(), r.path, isi::machine_profile(app.settings))) {
    log::warning("Unassigned send: " + name + " not sent: " + *reason);
    Json rec = failed(id, "isi_incomplete", name);
    rec["message"] = translate(app, "err_could_not_parse_isi_header", &req);
    return rec;
  }
  if (r.row) {
    const std::string kind = get_text(*r.row, "kind");
    const std::string job_id = get_text(*r.row, "job_id");
    // The job must still exist, not be removed, and belong to the chosen part. A re-rip of a job
    // in part A that is sent to part B therefore falls through and is handled as an ordinary send.
    if ((kind == "rerip" || kind == "duplicate") && !job_id.empty()) {
      if (auto job = db::db_get_job(app, job_id);
          job && get_text(*job, "category") == part && get_text(*job, "removed_at").empty()) {
        Json rec = send_rerip(app, *r.row, r.path, *job, folder, part);
        rec["id"] = id;
        return rec;
      }
    }
  }
  // Checked after the re-rip branch, so a re-rip going back to its own job is not refused for
  // being owned.
  if (owned.count(db::isi_path_key(r.path))) return failed(id, "owned_by_job", name);
  const auto parsed = isi::parse_isi_header(app.files(), r.path, app.settings);
  // An unparsed header does not stop the send; the records are then made from an empty object.
  const Json header = parsed ? parsed->to_json() : Json::object();
  std::string dest = r.path;
  // A file already in the printer folder is not copied. The destination then equals the source,
  // and both removals below are skipped, as they would delete the only file.
  if (!already_in_folder(app.files(), r.path, folder)) {
    // The new name is built from the old one without its rip token and extension, cleaned, and
    // given .isi in lower case.
    const std::string stem = isi::clean_isi_stem(util::split_extension(isi::strip_rip_token_from_name(name)).first);
    auto probe = app.service<net::FolderProbe>();
    try {
      dest = net::publish_new_file(app.files(), r.path, folder, stem + ".isi").string();
      probe->note_success(folder);
    } catch (const std::exception& e) {
      // Nothing has been recorded at this point, so returning here leaves the item waiting.
      probe->note_failure(folder, e);
      const std::string code = net::net_error_code(e);
      Json rec = failed(id, code, name);
      rec["message"] = net::publish_failure_sentence(app, e, code, folder, &req);
      return rec;
    }
  }
  // The send is recorded before the original goes, the adopted row and the item's status in one
  // transaction: a record the database does not take removes the copy again, no row names it, and
  // the file waits as it did.
  const bool copied = dest != r.path;
  // Stays empty when the file could not be indexed as a job; the history and the reply then carry
  // an empty job id.
  std::string job_id;
  try {
    core::Connection conn = app.db.open();
    core::Transaction tx(conn);
    // The inner try separates two outcomes. A failed look at the file, for example, is only logged
    // and the send is still recorded without a job. A database error that must be told is thrown
    // on to the outer handler, which undoes the copy.
    try {
      platform::FileStatus st;
      if (const std::error_code ec = platform::file_status(app.files(), dest, st)) throw fs::filesystem_error("stat", dest, ec);
      job_id = db_upsert_adopted_job(app, Json{{"id", "media:" + part}, {"category", part}}, dest,
                                     FileStat{platform::epoch_seconds(st.write_time), static_cast<int64_t>(st.size)}, header, "",
                                     &conn);
    } catch (const std::exception& e) {
      if (core::is_told_db_error(e)) throw;
      log::warning("Unassigned send: could not index " + dest + ": " + e.what());
    }
    // An older file has no row to mark, so a history row is inserted for it. Both calls use the
    // open connection to stay inside the transaction.
    if (r.row) {
      set_unassigned_status(app, get_text(*r.row, "id"), "sent", part, dest, job_id, &conn);
    } else {
      insert_unassigned_history(app, r.path, header, "sent", part, dest, job_id, &conn);
    }
    tx.commit();
  } catch (const core::DbError& e) {
    // Not recorded is not sent: the copy goes again, whatever the database's reason.
    if (const auto err = copied ? platform::remove_file(app.files(), dest) : platform::WriteError{})
      log::warning("Unassigned send: could not remove the copy of " + name + " that was not recorded: " + err.describe());
    // The failure becomes this item's record if it can be told; otherwise it is thrown on, and the
    // ids after this one are not handled.
    auto rec = record_failure(app, e, id, name, req);
    if (!rec) throw;
    return *rec;
  }
  if (copied) {
    // The copy must hold the same bytes before the original goes.
    const std::string want = isi_sha256(app.files(), r.path);
    // An empty hash counts as a mismatch, so an original that could not be hashed is kept.
    if (!want.empty() && isi_sha256(app.files(), dest) == want) {
      // A removal that fails is only logged: the send is already committed, and the item still
      // counts as sent.
      if (const auto err = platform::remove_durably(app.files(), r.path))
        log::warning("Unassigned send: copied " + name + " but could not remove the original: " + err.describe());
    } else {
      log::warning("Unassigned send: copied " + name + " but the copy does not match the original; the original stays");
    }
  }
  // Read back from the destination, because the published name can differ from the item's own
  // name.
  const std::string sent_name = fs::path(dest).filename().string();
  log::info("Unassigned: sent " + name + " to " + part + " as " + sent_name);
  return Json{{"id", id}, {"ok", true}, {"code", ""}, {"name", name}, {"sent_to", part}, {"sent_name", sent_name},
              {"job_id", job_id}};
}

Json delete_one(core::App& app, const Json& id, const std::set<std::string>& owned, const core::Request& req) {
  const ResolvedItem r = resolve_unassigned_id(app, id);
  if (!r.error.empty()) return unresolved(app, id, r, req);
  const std::string name = fs::path(r.path).filename().string();
  // Refused before the record or the file is touched, so a job does not lose its rip through this
  // list.
  if (owned.count(db::isi_path_key(r.path))) return failed(id, "owned_by_job", name);
  Json header = Json::object();
  // Only an older file needs its header here, for the history row about to be inserted. It has to
  // be read now, while the file still exists.
  if (!r.row) {
    if (auto parsed = isi::parse_isi_header(app.files(), r.path, app.settings)) header = parsed->to_json();
  }
  // The record is written before the file goes: a record that cannot be written leaves the file
  // waiting, and a file that cannot be removed puts the record back.
  std::string history_id;
  try {
    // The id of the inserted row is kept so that exactly this row can be dropped again if the
    // delete fails.
    if (r.row) set_unassigned_status(app, get_text(*r.row, "id"), "deleted");
    else history_id = insert_unassigned_history(app, r.path, header, "deleted");
  } catch (const core::DbError& e) {
    if (auto rec = record_failure(app, e, id, name, req)) return *rec;
    throw;
  }
  const std::error_code ec = platform::remove_durably(app.files(), r.path).code;
  if (ec) {
    // Undoes the record by the kind of item: an existing row is opened again, and a history row
    // made a moment ago is dropped, which leaves the older file listed as before.
    if (r.row) reopen_unassigned_row(app, get_text(*r.row, "id"));
    else drop_unassigned_row(app, history_id);
    // These four errors are told as a file in use, which the user can clear and try again. Other
    // errors get the code that the network error table gives them.
    const bool in_use = ec == std::errc::permission_denied || ec == std::errc::device_or_resource_busy ||
                        ec == std::errc::text_file_busy || ec == std::errc::operation_not_permitted;
    const std::string code = in_use ? "delete_in_use" : net::net_error_code(net::os_error(ec.value(), r.path, "delete"));
    Json rec = failed(id, code, name);
    rec["message"] = net::net_error_sentence(code, name);
    return rec;
  }
  log::info("Unassigned: deleted " + name);
  return Json{{"id", id}, {"ok", true}, {"code", ""}, {"name", name}};
}

}  // namespace

// The total counts the files found, while items holds at most cap of them: 40 files with a cap of
// 25 give a total of 40 and 25 items. A cap of 0 or less gives the total alone and parses no
// header, which is what the main list asks for.
OlderFiles list_older_unassigned(core::App& app, const std::string& output, double since, int cap) {
  OlderFiles out;
  // An unset output folder, or one that is not ready, gives an empty result and no error.
  if (output.empty() || !net::folder_ready(app, output)) return out;
  const auto older = older_candidates(app, output, since);
  const auto& found = *older;
  out.total = static_cast<int64_t>(found.size());
  for (size_t i = 0; i < found.size() && i < static_cast<size_t>(std::max(cap, 0)); ++i) {
    const auto& c = found[i];
    auto parsed = isi::parse_isi_header(app.files(), c.path, app.settings);
    // A file whose header does not parse is still listed, with fields made from an empty object,
    // so it can be deleted.
    const Json f = unassigned_fields(app, parsed ? parsed->to_json() : Json::object());
    // The id is the prefix plus the bare file name, and resolve_unassigned_id takes it apart
    // again, so both must change together. The remaining keys give the item the shape of a stored
    // row, with blanks for what an older file lacks.
    out.items.push_back(Json{{"id", "older:" + c.name},
                             {"path", c.path},
                             {"name", c.name},
                             {"size_bytes", c.size},
                             {"width_in", f["width_in"]},
                             {"height_in", f["height_in"]},
                             {"resolution", f["resolution"]},
                             {"ink", f["ink"]},
                             {"ink_state", f["ink_state"]},
                             {"file_mtime", c.mtime},
                             {"ripped_at", format_local(c.mtime)},
                             {"arrived_at", ""},
                             {"sent_to", ""},
                             {"sent_at", ""},
                             {"status", "unassigned"},
                             {"older", true}});
  }
  return out;
}

// Picks in two stages among the parts tall enough for the rip. If one of them has been sent to
// before, the most recent wins, whatever its size. Only when none has is the closest circumference
// chosen, then the lowest height, then the name.
std::optional<std::string> suggest_part_for_height(double height_in, const PartSizes& sizes,
                                                   const std::map<std::string, std::string>& last_sent,
                                                   double width_in) {
  // Written as a negation so that NaN is turned away along with zero and negative heights.
  if (!(height_in > 0)) return std::nullopt;
  struct Fit {
    std::string name;
    double height;
    double circ;
  };
  std::vector<Fit> fits;
  for (const auto& [name, size] : sizes) {
    if (!size.is_object()) continue;
    const double h = number_or_zero(get_or(size, "height_in", 0));
    // A height of 0 means the size is not known, so the part cannot be said to fit. The tolerance
    // lets a rip slightly taller than the part through.
    if (h == 0 || height_in > h + UNASSIGNED_FIT_TOLERANCE_IN) continue;
    fits.push_back({name, h, number_or_zero(get_or(size, "circumference_in", 0))});
  }
  if (fits.empty()) return std::nullopt;
  const Fit* best_sent = nullptr;
  std::string best_time;
  for (const auto& f : fits) {
    auto it = last_sent.find(f.name);
    if (it == last_sent.end() || it->second.empty()) continue;
    // Times are compared as text, so they must be stored in a form that sorts by time. For equal
    // times the later name wins, which keeps the choice independent of the order of the parts. The
    // pointer stays valid because the list of fits no longer changes.
    if (!best_sent || it->second > best_time || (it->second == best_time && f.name > best_sent->name)) {
      best_sent = &f;
      best_time = it->second;
    }
  }
  if (best_sent) return best_sent->name;
  // With a width of 20, circumferences of 22 and 19 give gaps of 2 and 1, and the second part
  // wins. An unknown width or circumference gives an infinite gap, so such a part ranks behind
  // those that can be compared. If all gaps are infinite, heights of 30 and 40 settle it for 30.
  const auto gap = [&](const Fit& f) {
    return (width_in != 0 && f.circ != 0) ? std::abs(width_in - f.circ) : std::numeric_limits<double>::infinity();
  };
  const auto best = std::min_element(fits.begin(), fits.end(), [&](const Fit& a, const Fit& b) {
    return std::tuple(gap(a), a.height, a.name) < std::tuple(gap(b), b.height, b.name);
  });
  return best->name;
}

// On failure the error is set and the path stays empty; on success it is the other way round.
// Callers must test the error before using the path.
ResolvedItem resolve_unassigned_id(core::App& app, const Json& item_id) {
  ResolvedItem r;
  // Ids come from the request body and need not be text. Null and other empty values become an
  // empty id, and the rest are looked up by their dumped form.
  const std::string id = item_id.is_string() ? item_id.get<std::string>()
                         : (item_id.is_null() || !truthy(item_id)) ? std::string()
                                                                   : py_dumps(item_id);
  if (id.starts_with("older:")) {
    // Six is the length of the prefix, so older:a.isi gives a.isi.
    const std::string name = id.substr(6);
    const std::string folder = output_folder(app);
    // The name must be a plain file name. A separator or a dot name would let the id point outside
    // the output folder, and a different ending would let send and delete act on other kinds of
    // files.
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name == "." || name == ".." || !ends_with_isi(name) || folder.empty()) {
      r.error = "not_found";
      return r;
    }
    const std::string path = (fs::path(folder) / name).string();
    // A file the output folder does not let be looked at is not gone: it is told as unread.
    platform::FileStatus st;
    const std::error_code look = platform::file_status(app.files(), path, st);
    if (platform::file_look_failed(look)) {
      r.error = "unreadable";
      return r;
    }
    // Checks the place on disk as well as the spelling of the name. What is left of the look's
    // errors at this point means the file is missing.
    if (look || !db::path_inside_folder(app.files(), path, folder)) {
      r.error = "gone";
      return r;
    }
    r.path = path;
    return r;
  }
  auto row = get_unassigned_row(app, id);
  // Rows already sent or deleted are refused, so repeating a request does not act on the same item
  // twice.
  if (!row || get_text(*row, "status") != "unassigned") {
    r.error = "not_found";
    return r;
  }
  const std::string path = get_text(*row, "path");
  if (!ends_with_isi(path)) {
    r.error = "not_found";
    return r;
  }
  // The record is dropped only when the file is surely gone. If that is in doubt, as with a folder
  // that is away, the row is kept and the item resolves normally, leaving later steps to report
  // the trouble.
  if (surely_no_file(app.files(), platform::local_path(path))) {
    drop_unassigned_path(app, path);
    r.error = "gone";
    return r;
  }
  // Filled only on success and only for stored rows. Send and delete rely on this to choose
  // between updating a row and inserting a history row.
  r.row = std::move(row);
  r.path = platform::local_path(path).string();
  return r;
}

void register_unassigned_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["api_unassigned_list"] = [&app](core::Request&) {
    // Runs before the setting is read further down for the count of older files.
    ensure_unassigned_since(app);
    std::vector<Json> items = list_unassigned_isis(app);
    const PartSizes sizes = with_suggestions(app, items);
    const double cutoff = now_epoch() - UNASSIGNED_OLD_DAYS * 86400.0;
    int64_t old = 0;
    // An item without a file time counts as old, the same as one from before the cutoff.
    for (const auto& it : items)
      if (number_or_zero(get_or(it, "file_mtime", 0)) == 0 || number_or_zero(get_or(it, "file_mtime", 0)) < cutoff) ++old;
    const auto older = list_older_unassigned(app, output_folder(app), number_or_zero(app.settings.get("unassigned_since", 0)), 0);
    Json out = Json::object();
    out["items"] = items;
    out["count"] = items.size();
    out["older_than_30_days"] = old;
    out["older_count"] = older.total;
    out["parts"] = parts_payload(sizes);
    return core::Response::json(out);
  };
  handlers["api_unassigned_count"] = [&app](core::Request&) {
    // Gives just ids and arrival times and skips the suggestions, so it reads no part files.
    const auto items = list_unassigned_isis(app);
    Json arrivals = Json::array();
    for (const auto& it : items) arrivals.push_back({{"id", get_or(it, "id")}, {"arrived_at", get_text(it, "arrived_at")}});
    return core::Response::json(Json{{"count", items.size()}, {"arrivals", arrivals}});
  };
  handlers["api_unassigned_older"] = [&app](core::Request&) {
    const double since = static_cast<double>(ensure_unassigned_since(app));
    auto older = list_older_unassigned(app, output_folder(app), since, UNASSIGNED_OLDER_CAP);
    const PartSizes sizes = with_suggestions(app, older.items);
    Json out = Json::object();
    out["items"] = older.items;
    // The full number found, which may exceed the number shown when the cap cuts the list.
    out["count"] = older.total;
    out["shown"] = older.items.size();
    out["cap"] = UNASSIGNED_OLDER_CAP;
    out["parts"] = parts_payload(sizes);
    return core::Response::json(out);
  };
  handlers["api_unassigned_send"] = [&app](core::Request& req) {
    const Json body = optional_json_object(req);
    const auto ids = unique_ids(body);
    const std::string part = trim(get_text(body, "part"));
    // The request as a whole is checked before the loop, so a refusal here has moved no file.
    if (ids.empty()) throw core::HttpError(400, "err_no_ids_provided");
    const std::string folder_text =
        part.empty() ? std::string() : get_text(app.settings.get("media_printer_folders", Json::object()), part);
    // Shared by the two checks that end in the same answer: no path set for the part, and no
    // configured folder found under its id.
    const auto no_folder = [&] {
      return core::Response::json(Json{{"error", parts::no_part_folder_message(app, part)}, {"code", "no_folder"}},
                                  400);
    };
    if (folder_text.empty()) return no_folder();
    const std::string folder = platform::local_path(folder_text).string();
    // Checked once up front, so a folder that is away gives one 409 and not the same failure for
    // each id. A remote folder is named by its host, a local one by its path.
    if (!net::folder_ready(app, folder_text)) {
      const bool remote = net::path_is_remote(folder_text);
      const std::string code = remote ? "folder_unreachable" : "folder_missing";
      return core::Response::json(
          Json{{"error", net::net_error_sentence(code, remote ? net::unc_host(folder_text) : folder_text)}, {"code", code}},
          409);
    }
    // The id has the same form as the one send_one gives to the adopted job, so the job is filed
    // under a folder that is really configured.
    if (!net::find_configured_folder(app, "media:" + part)) return no_folder();
    const auto owned = owned_keys(app);
    Json results = Json::array();
    int sent = 0, failures = 0;
    for (const auto& id : ids) {
      Json rec = send_one(app, id, part, folder, owned, req);
      (truthy(get_or(rec, "ok")) ? sent : failures)++;
      results.push_back(std::move(rec));
    }
    // Asked once for the whole request and only if something was sent. An ordinary send makes no
    // request of its own, while send_rerip does.
    if (sent > 0) core::request_report_export(app, "unassigned-send");
    // One failure is enough to make ok false: of three ids with one refused, the reply has sent 2
    // and failed 1, and the results tell which.
    return core::Response::json(Json{{"ok", failures == 0}, {"sent", sent}, {"failed", failures}, {"results", results}});
  };
  handlers["api_unassigned_delete"] = [&app](core::Request& req) {
    const Json body = optional_json_object(req);
    const auto ids = unique_ids(body);
    if (ids.empty()) throw core::HttpError(400, "err_no_ids_provided");
    // Read once and used for all ids of the request, as in the send handler.
    const auto owned = owned_keys(app);
    Json results = Json::array();
    int deleted = 0, failures = 0;
    for (const auto& id : ids) {
      Json rec = delete_one(app, id, owned, req);
      (truthy(get_or(rec, "ok")) ? deleted : failures)++;
      results.push_back(std::move(rec));
    }
    return core::Response::json(
        Json{{"ok", failures == 0}, {"deleted", deleted}, {"failed", failures}, {"results", results}});
  };
}

}  // namespace tollmark::rip
