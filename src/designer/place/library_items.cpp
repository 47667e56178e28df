/*
 * Gives artwork items their ids and turns such an id back into a file on disk. Paths are first
 * folded to one spelling, which both the hash behind a pinned id and the test for lying inside a
 * pinned folder use. The list of pinned PDFs joins the folders in the settings with the scanner's
 * groups, and resolving a pinned id searches that list afresh, while an upload id leads straight
 * to its folder and record. Nothing is kept between calls.
 */
#include "designer/place/library_items.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "core/app.hpp"
#include "designer/data_folder.hpp"
#include "designer/files.hpp"
#include "designer/place/job_runner.hpp"
#include "jobs/art_folders/art_scanner.hpp"
#include "isi/media_types.hpp"
#include "platform/paths.hpp"
#include "platform/file_reads.hpp"
#include "net/art_paths.hpp"
#include "util/digest.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tollmark::designer {

namespace fs = std::filesystem;

namespace {

// Letters lower-cased as the root locale does. Bytes that are no UTF-8 (such as a lone
// surrogate's own three bytes) stay as they are, so such names keep keys of their own.
std::string lower_invariant(const std::string& s) {
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return util::to_lower(s);
  std::string out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  int32_t run = 0;  // where the current stretch of valid text began
  auto lower_run = [&](int32_t end) {
    if (end > run) out += util::unicode_lower(s.substr(static_cast<size_t>(run), static_cast<size_t>(end - run)));
  };
  for (int32_t i = 0; i < n;) {
    const int32_t at = i;
    UChar32 c = 0;
    // U8_NEXT moves i past what it read and makes c negative for ill-formed bytes. For the bytes
    // C3 89 FF 41 the walk stops at offset 2, lowers the first two as one stretch, copies FF
    // unchanged, sets run to 3 and leaves 41 to the last lower_run.
    U8_NEXT(bytes, i, n, c);
    if (c < 0) {
      lower_run(at);
      out.append(s, static_cast<size_t>(at), static_cast<size_t>(i - at));
      run = i;
    }
  }
  lower_run(n);
  return out;
}

// A path text compared the Windows way: normalised, backslashes, letters folded.
std::string folded_key(const std::string& text) {
  std::string s = platform::normalize_path(text);
  for (auto& c : s)
    if (c == '/') c = '\\';
  return lower_invariant(s);
}

std::vector<std::string> pinned_folders(core::App& app) {
  std::vector<std::string> out;
  const Json folders = app.settings.get("art_folders");
  if (!folders.is_array()) return out;
  for (const auto& f : folders)
    if (f.is_string()) out.push_back(f.get<std::string>());
  return out;
}

bool is_pdf_name(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".pdf";
}

}  // namespace

fs::path place_uploads_root(core::App& app) { return designer_data_root(app) / "uploads"; }

fs::path place_upload_dir(core::App& app, const std::string& upload_id) { return place_uploads_root(app) / upload_id; }

std::string place_pinned_id(const std::string& path) {
  // Any change to folded_key or to the cut at 32 digits changes the ids, and ones given out
  // earlier stop resolving.
  return "p_" + util::sha256_hex(folded_key(path)).substr(0, 32);
}

bool place_inside_pinned(core::App& app, const std::string& path) {
  const std::string key = folded_key(path);
  for (const auto& folder : pinned_folders(app)) {
    std::string prefix = folded_key(folder);
    while (!prefix.empty() && prefix.back() == '\\') prefix.pop_back();
    prefix += '\\';
    if (key.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

std::vector<PinnedEntry> place_pinned_files(core::App& app) {
  auto scanner = app.service<jobs::ArtScanner>();
  scanner->start();
  std::vector<std::string> keys;
  for (const auto& f : pinned_folders(app)) keys.push_back(jobs::ArtScanner::folder_key(f));
  const Json groups = scanner->groups(keys);
  std::vector<PinnedEntry> out;
  // Group i belongs to key i. The second bound covers an answer shorter than the list of keys, and
  // a folder whose group is empty adds no entries.
  for (size_t i = 0; i < keys.size() && i < groups.size(); ++i) {
    const Json& g = groups[i];
    if (!g.is_object() || g.empty()) continue;
    std::string label = g.value("name", "");
    if (label.empty()) label = keys[i];
    auto add = [&](const Json& files, const std::string& sub) {
      if (!files.is_array()) return;
      for (const auto& f : files) {
        if (!f.is_object() || !is_pdf_name(f.value("name", ""))) continue;
        out.push_back({place_pinned_id(f.value("path", "")), f, label, sub});
      }
    };
    add(g.value("files", Json::array()), "");
    const Json subs = g.value("subfolders", Json::array());
    if (subs.is_array())
      for (const auto& s : subs)
        if (s.is_object()) add(s.value("files", Json::array()), s.value("name", ""));
  }
  return out;
}

std::optional<ResolvedItem> place_resolve(core::App& app, const Json& item_id) {
  if (!item_id.is_string()) return std::nullopt;
  const std::string id = item_id.get<std::string>();
  // The length is tested first, since substr(2) throws on text shorter than two characters. 34 is
  // the two-character prefix plus the 32 digits that place_pinned_id keeps.
  if (id.size() != 34 || !place_hex_id(std::string_view(id).substr(2))) return std::nullopt;
  if (id.rfind("u_", 0) == 0) {
    const fs::path dir = place_upload_dir(app, id.substr(2));
    // A record or a file the disk cannot read is told (FileUnreadable), never taken for no item.
    auto meta = place_read_record(app.files(), dir / "meta.json");
    if (!meta || meta->empty() || meta->value("state", "") != "done") return std::nullopt;
    // Asking with a Json default returns whatever type is stored, so a wrong type ends as no item
    // instead of throwing.
    const Json file = meta->value("file", Json());
    if (!file.is_string()) return std::nullopt;
    const std::string file_name = file.get<std::string>();
    // The finished file lies directly in the upload's folder.
    if (file_name.empty() || file_name.find('/') != std::string::npos || file_name == "." || file_name == "..")
      return std::nullopt;
    const fs::path path = dir / file_name;
    if (!stored_file_at(app.files(), path, false)) return std::nullopt;
    const Json name = meta->value("name", Json(""));
    const Json kind = meta->value("kind", Json(""));
    return ResolvedItem{path, name.is_string() ? name.get<std::string>() : "",
                        kind.is_string() ? kind.get<std::string>() : "", *meta};
  }
  if (id.rfind("p_", 0) == 0) {
    // A hash cannot be turned back into its path, so the id is looked up among the files listed
    // now; a file that was unpinned or has left the scanner's list resolves to nothing.
    for (const auto& e : place_pinned_files(app)) {
      if (e.id != id) continue;
      const std::string text = e.file.value("path", "");
      if (!place_inside_pinned(app, text)) return std::nullopt;
      const fs::path path = platform::local_path(text);
      if (!stored_file_at(app.files(), path)) return std::nullopt;
      // The text lies inside; the file itself must too, links followed.
      if (!net::guarded_art_path(app, text, false)) return std::nullopt;
      return ResolvedItem{path, e.file.value("name", ""), "pdf", e.file};
    }
  }
  return std::nullopt;
}

}  // namespace tollmark::designer
