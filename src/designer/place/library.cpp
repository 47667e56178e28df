/*
 * Builds the JSON the designer shows for files that can be placed: pinned PDFs, the folders they
 * come from and finished uploads. The pinned side joins the art_folders setting with the scanner's
 * stored groups by position, and with the file counts by folder label. The upload side walks the
 * upload folders and reads a record from each. Nothing is kept here between calls.
 */
#include "designer/place/library.hpp"

#include <algorithm>
#include <map>

#include "core/app.hpp"
#include "designer/files.hpp"
#include "designer/place/job_runner.hpp"
#include "designer/place/library_items.hpp"
#include "designer/place/proxy_files.hpp"
#include "designer/place/upload_store.hpp"
#include "jobs/art_folders/art_scanner.hpp"
#include "net/art_paths.hpp"
#include "platform/paths.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace tollmark::designer {
namespace {

std::vector<std::string> art_folders(core::App& app) {
  std::vector<std::string> out;
  const Json v = app.settings.get("art_folders");
  // A setting that is no array gives no folders, and entries that are not strings are skipped.
  if (v.is_array())
    for (const auto& e : v)
      if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// The scanner's stored groups of the folders (null where it holds none yet).
std::vector<Json> stored_groups(core::App& app, const std::vector<std::string>& keys) {
  std::vector<Json> out;
  const Json groups = app.service<jobs::ArtScanner>()->groups(keys);
  // A pending group becomes null instead of being left out, so that position i still belongs to
  // keys[i].
  for (const auto& g : groups) out.push_back(util::get_text(g, "state") == "pending" ? Json(nullptr) : g);
  return out;
}

std::string folder_label(const Json& group, const std::string& key) {
  const std::string name = group.is_object() ? util::get_text(group, "name") : "";
  // A folder without a stored group or name is labelled with its normalized path.
  return name.empty() ? key : name;
}

}  // namespace

Json pinned_item(core::App& app, const PinnedEntry& entry) {
  const Json size = util::get_or(entry.file, "size_bytes");
  const Json modified = util::get_or(entry.file, "modified");
  Json item = Json::object();
  item["id"] = entry.id;
  item["source"] = "pinned";
  item["name"] = util::get_or(entry.file, "name");
  item["kind"] = "pdf";
  // A size that is missing or no number counts as 0 bytes; a fraction is cut off.
  item["bytes"] = size.is_number() ? static_cast<int64_t>(size.get<double>()) : 0;
  item["modified"] = util::format_utc_iso(modified.is_number() ? modified.get<double>() : 0.0);
  item["folder"] = entry.folder;
  if (!entry.subfolder.empty()) item["subfolder"] = entry.subfolder;
  item["pixels"] = nullptr;
  item["ppi"] = nullptr;
  item["pages"] = nullptr;
  const auto version = file_version(app.files(), platform::local_path(util::get_text(entry.file, "path")));
  // The proxy is looked up by id and the file's present version, so one made for another version
  // is not taken for this one. Without a version there is nothing to look up and the state is
  // "failed".
  item["proxy"] = version ? proxy_state(app.files(), proxy_file(app, entry.id, *version)) : "failed";
  return item;
}

Json finished_uploads(core::App& app, Json* unreadable) {
  std::vector<std::pair<std::string, Json>> done;
  const fs::path root = place_uploads_root(app);
  for (const auto& entry : folder_entries(app.files(), root)) {
    const std::string& id = entry.name;
    // Entries not named like an upload id are passed over before any record is read.
    if (!place_hex_id(id)) continue;
    std::optional<Json> meta;
    try {
      meta = read_upload_record(app, id);
    } catch (const FileUnreadable& e) {
      // Without a list to report into, one unreadable record fails the whole call; with one, that
      // upload is noted there under its "u_" id and the others are still returned.
      if (!unreadable) throw;
      log::warning(std::string("Designer: an upload's record could not be read: ") + e.what());
      unreadable->push_back(Json{{"id", "u_" + id}, {"reason", e.reason()}});
      continue;
    }
    if (!meta || meta->empty() || util::get_text(*meta, "state") != "done") continue;
    done.emplace_back(util::get_text(*meta, "finished_at"), upload_item(app, id, *meta));
  }
  // Finish times are compared as text, earliest first, and equal ones keep the order of the folder
  // listing.
  std::stable_sort(done.begin(), done.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::array();
  for (auto& d : done) out.push_back(std::move(d.second));
  return out;
}

Json pinned_folders(core::App& app, const std::vector<PinnedEntry>& files) {
  const auto folders = art_folders(app);
  std::vector<std::string> keys;
  for (const auto& f : folders) keys.push_back(net::normalize_art_path(f));
  const auto groups = stored_groups(app, keys);
  std::map<std::string, size_t> counts;
  // Counted by the folder text in the entry but looked up below by label, so the two must be
  // spelled alike.
  for (const auto& e : files) ++counts[e.folder];
  Json out = Json::array();
  for (size_t i = 0; i < folders.size(); ++i) {
    const std::string label = folder_label(groups[i], keys[i]);
    // A label with no files is added to the map by this lookup and counts 0.
    out.push_back(Json{{"name", label}, {"path", folders[i]}, {"count", counts[label]}});
  }
  return out;
}

}  // namespace tollmark::designer
