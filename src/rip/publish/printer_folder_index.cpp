/*
 * Lists one printer folder, brings the adopted rows of the jobs table into line with it, and hands
 * that run and the pending-copy summary to the net layer as hooks. A run first loads the owned
 * paths and the folder's adopted rows into memory, then walks the listed files, then marks rows
 * whose file was not met. Files and rows are matched by db::isi_path_key throughout, so both sides
 * must go through it. Folder trouble before the walk comes back as a result with a code, while
 * database errors leave as exceptions.
 */
#include "rip/publish/printer_folder_index.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <system_error>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "isi/ink_correction.hpp"
#include "isi/ink_profiles.hpp"
#include "isi/isi_header.hpp"
#include "isi/isi_naming.hpp"
#include "net/folder_probe.hpp"
#include "net/net_errors.hpp"
#include "net/net_hooks.hpp"
#include "net/publish.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "rip/publish/publish_queue.hpp"
#include "rip/ripped/self_touch.hpp"
#include "rip/ripped/unassigned_store.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;

using util::get_or;
using util::get_text;

// One column list feeds both the UPDATE and the INSERT, so a column added to it reaches new and
// rewritten rows alike. A rewrite overwrites each listed column, including those set to empty text
// here.
std::string db_upsert_adopted_job(core::App& app, const Json& folder, const std::string& path, const FileStat& st,
                                  const Json& header, const std::string& existing_id, core::Connection* conn) {
  // A value of another JSON type is replaced by an empty object, so the lookups and the items()
  // loop below always work on an object.
  const Json ink = get_or(header, "ink_usage_ml", Json::object()).is_object() ? get_or(header, "ink_usage_ml", Json::object())
                                                                             : Json::object();
  const Json drops = get_or(header, "max_drop_sizes", Json::object()).is_object()
                         ? get_or(header, "max_drop_sizes", Json::object())
                         : Json::object();
  // The corrected figures are worked out with the settings of this moment and stored. A file the
  // index later finds unchanged is not rewritten, so its row keeps the figures of its last write.
  const Json corrected = isi::compute_corrected_ink(ink, drops, app.settings);
  bool estimate = false;
  // One drop size of 2 or more is enough: sizes 1, 1, 2 give "estimate", while 1, 1, 1 or no sizes
  // at all give "exact".
  for (const auto& [k, v] : drops.items())
    if (number_or_zero(v) >= 2) estimate = true;
  std::vector<std::pair<std::string, core::Value>> cols = {
      {"timestamp", util::format_local(st.mtime)},
      {"filename", fs::path(path).filename().string()},
      {"category", get_text(folder, "category")},
      {"resolution", get_text(header, "resolution")},
      {"isi_parsed", 1},
      {"isi_image_name", get_text(header, "image_name")},
      {"isi_media_name", get_text(header, "media_name")},
      {"isi_hdpi", number_or_zero(get_or(header, "hdpi", 0))},
      {"isi_vdpi", number_or_zero(get_or(header, "vdpi", 0))},
      {"isi_hdots", static_cast<int64_t>(number_or_zero(get_or(header, "hdots", 0)))},
      {"isi_vdots", static_cast<int64_t>(number_or_zero(get_or(header, "vdots", 0)))},
      {"width_in", number_or_zero(get_or(header, "width_in", 0))},
      {"height_in", number_or_zero(get_or(header, "height_in", 0))},
      {"width_mm", number_or_zero(get_or(header, "width_mm", 0))},
      {"height_mm", number_or_zero(get_or(header, "height_mm", 0))},
      {"max_drop_sizes", drops.dump()},
      {"isi_path", path},
      {"adopted", 1},
      {"printer", isi::printer_display_name(app.settings)},
      {"adopted_path", path},
      {"adopted_folder_id", get_text(folder, "id")},
      {"adopted_mtime", st.mtime},
      {"adopted_size", st.size},
      {"adopted_state", "active"},
      {"source_path", ""},
      {"output_path", ""},
      {"original_path", ""},
      {"preset_name", ""},
      {"scan_code", ""},
      {"rip_token", ""},
      {"pages", 1},
      {"split_page_count", 1},
      {"status", "ok"},
  };
  // Each channel adds two columns, and a channel the header lacks is written as 0, so a rewrite
  // leaves no old figure behind.
  for (auto ch : isi::ALL_INK_DB_CHANNELS) {
    const std::string c(ch);
    cols.emplace_back("ink_" + c + "_ml", number_or_zero(get_or(ink, c, 0)));
    cols.emplace_back("ink_" + c + "_corrected", number_or_zero(get_or(corrected, c, 0)));
  }
  cols.emplace_back("ink_total_ml", number_or_zero(get_or(ink, "total", 0)));
  cols.emplace_back("ink_total_corrected", number_or_zero(get_or(corrected, "total", 0)));
  cols.emplace_back("adopted_ink_state", estimate ? "estimate" : "exact");

  // Declared outside the if, because conn points into it until the statement below has run.
  std::optional<core::Connection> own;
  if (!conn) {
    own.emplace(app.db.open());
    conn = &*own;
  }
  std::vector<core::Value> params;
  std::string id = existing_id;
  if (!id.empty()) {
    std::string sql = "UPDATE jobs SET ";
    for (size_t i = 0; i < cols.size(); ++i) {
      // Column names cannot be bound as parameters, so they are quoted into the text, while the
      // values go through the placeholders in the same order.
      sql += (i ? ", " : "") + core::quote_ident(cols[i].first) + " = ?";
      params.push_back(cols[i].second);
    }
    // Clearing removed_at brings back the row of a file that has returned. The id is pushed last
    // because its placeholder is the last one.
    sql += ", removed_at = NULL WHERE id = ?";
    params.emplace_back(id);
    conn->execute(sql, params);
  } else {
    id = util::new_id12();
    std::string names = "id", marks = "?";
    params.emplace_back(id);
    for (const auto& [name, value] : cols) {
      names += ", " + core::quote_ident(name);
      marks += ", ?";
      params.push_back(value);
    }
    conn->execute("INSERT INTO jobs (" + names + ") VALUES (" + marks + ")", params);
  }
  return id;
}

Json index_printer_folder(core::App& app, const Json& folder, const std::function<void(int, int)>& progress,
                          int max_files) {
  const double start = util::now_epoch();
  const std::string folder_text = get_text(folder, "path");
  // A folder with the id "scan_codes" is refused whatever its role.
  if (get_text(folder, "role") != "printer" || folder_text.empty() || get_text(folder, "id") == "scan_codes")
    return net::empty_folder_index_result(folder, "not_indexable");
  if (!net::folder_ready(app, folder_text)) return net::empty_folder_index_result(folder, "folder_unreachable");
  const fs::path dir = platform::local_path(folder_text);

  struct Entry {
    std::string name;
    std::optional<FileStat> st;
  };
  std::vector<Entry> entries;
  try {
    std::vector<platform::FolderEntry> listed;
    // The error code is thrown so that a failed listing takes the same way out as any other
    // exception here: the catch below turns it into a net error code.
    if (const std::error_code ec = app.files().list_folder(dir, listed))
      throw fs::filesystem_error("directory_iterator::directory_iterator", dir, ec);
    for (const auto& e : listed) {
      const std::string& name = e.name;
      if (name.ends_with(net::PUBLISH_TEMP_SUFFIX) || name.ends_with(net::PUBLISH_CHECK_SUFFIX)) continue;
      // The extension is compared in lower case, so "A.ISI" counts as well.
      if (!util::to_lower(name).ends_with(".isi")) continue;
      // A listed file whose look fails is kept and looked at again below; a link counts when it
      // leads to a file.
      platform::FileStatus st;
      const bool looked = !app.files().status(dir / name, st);
      const bool file = looked && st.kind == platform::FileKind::file;
      // An entry is dropped when neither the look nor the listing calls it a file, as with a
      // directory named "x.isi".
      if (!file && e.kind != platform::FileKind::file) continue;
      Entry en{name, std::nullopt};
      if (file) en.st = FileStat{platform::epoch_seconds(st.write_time), static_cast<int64_t>(st.size)};
      entries.push_back(std::move(en));
    }
  } catch (const std::exception& e) {
    return net::empty_folder_index_result(folder, net::net_error_code(e),
                                          std::round((util::now_epoch() - start) * 1000) / 1000);
  }
  // The cut below keeps the first names, so sorting makes it keep the same files from run to run,
  // whatever order the listing has.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  bool truncated = false;
  if (static_cast<int>(entries.size()) > max_files) {
    // The lower bound of 0 keeps a negative cap from becoming a huge size_t. With a cap of 2 and
    // five files, the first two stay.
    entries.resize(static_cast<size_t>(std::max(max_files, 0)));
    truncated = true;
  }

  struct Adopted {
    std::string id;
    std::string path;
    double mtime;
    int64_t size;
    bool removed;
  };
  std::set<std::string> owned;
  std::map<std::string, Adopted> adopted;
  {
    core::Connection conn = app.db.open();
    owned = db::owned_isi_paths(conn);
    for (const auto& r : conn.query(
             "SELECT id, adopted_path, adopted_mtime, adopted_size, removed_at FROM jobs WHERE adopted = 1 AND "
             "adopted_folder_id = ?",
             {get_text(folder, "id")})) {
      const std::string p = get_text(r, "adopted_path");
      if (p.empty()) continue;
      // If two rows share a key, the later one of the query takes the place in the map.
      adopted[db::isi_path_key(p)] = Adopted{get_text(r, "id"), p, number_or_zero(get_or(r, "adopted_mtime", 0)),
                                         static_cast<int64_t>(number_or_zero(get_or(r, "adopted_size", 0))),
                                         !get_text(r, "removed_at").empty()};
    }
  }

  int added = 0, updated = 0, unchanged = 0, unreadable = 0, skipped_owned = 0, missing = 0;
  std::string oldest, newest;
  std::set<std::string> seen;
  // Counted after the cut, so both the progress total and "scanned" leave out files beyond the
  // cap.
  const int total = static_cast<int>(entries.size());
  {
    core::Connection conn = app.db.open();
    // Started just before the first write, so a run that changes nothing opens no transaction
    // here. Batches already committed stay if a later file ends the run with an exception.
    std::optional<core::Transaction> tx;
    int pending = 0;
    int done = 0;
    for (const auto& en : entries) {
      ++done;
      const std::string path = (fs::path(folder_text) / en.name).lexically_normal().string();
      const std::string key = db::isi_path_key(path);
      // Noted before any of the skips below, so a file that is owned or unreadable still counts as
      // present and its adopted row is not marked as removed.
      seen.insert(key);
      const auto report = [&] {
        if (progress) progress(done, total);
      };
      if (owned.count(key)) {
        ++skipped_owned;
        report();
        continue;
      }
      std::optional<FileStat> st = en.st;
      // The look during the listing failed, so the file gets one more. If that fails too, it
      // counts as unreadable and its row is left alone.
      if (!st) {
        platform::FileStatus look;
        if (app.files().status(dir / en.name, look) || look.kind != platform::FileKind::file) {
          ++unreadable;
          report();
          continue;
        }
        st = FileStat{platform::epoch_seconds(look.write_time), static_cast<int64_t>(look.size)};
      }
      const std::string day = util::format_local(st->mtime, "%Y-%m-%d");
      // Days are compared as text, which works because the year comes first and months and days
      // are zero-padded: month 09 sorts before 10. Files with an unreadable header count towards
      // the range, owned ones do not.
      if (oldest.empty() || day < oldest) oldest = day;
      if (newest.empty() || day > newest) newest = day;
      auto it = adopted.find(key);
      // Time and size must both match exactly. A row marked as removed goes on to the rewrite even
      // when they do, since only that clears removed_at and restores isi_path.
      if (it != adopted.end() && it->second.mtime == st->mtime && it->second.size == st->size && !it->second.removed) {
        ++unchanged;
        report();
        continue;
      }
      const auto header = isi::parse_isi_header(app.files(), dir / en.name, app.settings);
      // The row keeps its old time and size, so a changed file whose header could not be read is
      // tried again on the next run.
      if (!header) {
        ++unreadable;
        report();
        continue;
      }
      if (!tx) tx.emplace(conn);
      db_upsert_adopted_job(app, folder, path, *st, header->to_json(), it != adopted.end() ? it->second.id : "", &conn);
      // Resetting the transaction lets the next changed file begin a new one; the commit after the
      // loop takes the last, partly filled batch.
      if (++pending >= ADOPT_COMMIT_EVERY) {
        tx->commit();
        tx.reset();
        pending = 0;
      }
      (it != adopted.end() ? updated : added)++;
      report();
    }
    if (tx) tx->commit();
  }

  // Rows whose file has gone. When the run was cut at the cap, a row beyond it is only marked when
  // its file is really absent.
  {
    core::Connection conn = app.db.open();
    core::Transaction tx(conn);
    const std::string now = util::now_local();
    for (const auto& [key, a] : adopted) {
      // Rows already marked are passed over, so they keep the time at which their file was first
      // missed.
      if (seen.count(key) || a.removed) continue;
      // With a cap of 2 and files a, b and c, the row of c is not in `seen` though its file
      // exists, so its path is looked at directly.
      if (truncated) {
        // Kept unless surely gone: a look that fails says nothing.
        platform::FileStatus st;
        const std::error_code ec = app.files().status(platform::local_path(a.path), st);
        if (!platform::names_nothing(ec)) continue;
      }
      // adopted_path stays while isi_path is emptied: a later run finds the row by it when the
      // file returns, and rewrites it under the same id.
      conn.execute("UPDATE jobs SET removed_at = ?, isi_path = '' WHERE id = ?", {now, a.id});
      ++missing;
    }
    tx.commit();
  }
  const double end = util::now_epoch();
  Json out = Json::object();
  out["ok"] = true;
  out["code"] = "";
  out["folder_id"] = get_text(folder, "id");
  out["name"] = get_text(folder, "name");
  out["path"] = folder_text;
  out["scanned"] = total;
  out["added"] = added;
  out["updated"] = updated;
  out["unchanged"] = unchanged;
  out["unreadable"] = unreadable;
  out["missing"] = missing;
  out["skipped_owned"] = skipped_owned;
  out["truncated"] = truncated;
  out["oldest"] = oldest;
  out["newest"] = newest;
  // Rounded to milliseconds: 1.23456 becomes 1.235.
  out["elapsed_s"] = std::round((end - start) * 1000) / 1000;
  out["finished_at"] = end;
  return out;
}

// The hooks hold a reference to the app, so it must outlive them. Runs started through the hook
// use the default file cap.
void install_publish_hooks(core::App& app) {
  auto hooks = app.service<net::NetHooks>();
  hooks->set(&net::NetHooks::pending_publish_summary,
             std::function<Json()>([&app] { return pending_publish_summary(app); }));
  hooks->set(&net::NetHooks::index_printer_folder,
             std::function<Json(const Json&, const std::function<void(int, int)>&)>(
                 [&app](const Json& folder, const std::function<void(int, int)>& progress) {
                   return index_printer_folder(app, folder, progress);
                 }));
}

}  // namespace tollmark::rip
