/*
 * Maps an item id to a file by its prefix: u_ ids go through the upload's stored metadata, p_ ids
 * through the list of pinned files. Both paths end by checking that a regular file is there, and a
 * failed check gives nullopt without saying which one failed.
 */
#include "designer/place/resolve.hpp"

#include "core/app.hpp"
#include "designer/place/job_runner.hpp"
#include "designer/place/library.hpp"
#include "designer/place/upload_store.hpp"
#include "rip/submit/art_paths.hpp"

namespace tollmark::designer {

std::optional<ResolvedItem> place_resolve(core::App& app, const Json& item_id) {
  if (!item_id.is_string()) return std::nullopt;
  const std::string id = item_id.get<std::string>();
  const std::string rest = id.size() > 2 ? id.substr(2) : "";
  // Passing ec makes is_regular_file answer false on a file system error instead of throwing.
  std::error_code ec;
  if (id.rfind("u_", 0) == 0 && place_hex_id(rest)) {
    const auto meta = read_upload_meta(app, rest);
    if (!meta || meta->empty() || util::get_text(*meta, "state") != "done") return std::nullopt;
    const fs::path path = upload_dir(app, rest) / util::get_text(*meta, "file");
    if (util::get_text(*meta, "file").empty() || !fs::is_regular_file(path, ec)) return std::nullopt;
    return ResolvedItem{path, util::get_text(*meta, "name"), util::get_text(*meta, "kind"), upload_item(app, rest, *meta)};
  }
  if (id.rfind("p_", 0) == 0 && place_hex_id(rest)) {
    for (const auto& entry : pinned_files(app)) {
      // The whole id is compared, prefix included. The first match decides: if a check below
      // fails, no later entry is tried.
      if (entry.id != id) continue;
      const std::string path = util::get_text(entry.file, "path");
      if (!inside_pinned(app, path)) return std::nullopt;
      // The text is inside; the file itself must be too, links followed.
      const auto real = jobs::guarded_art_path(app, path, false);
      if (!real || !fs::is_regular_file(*real, ec)) return std::nullopt;
      return ResolvedItem{*real, util::get_text(entry.file, "name"), "pdf", pinned_item(app, entry)};
    }
  }
  return std::nullopt;
}

}  // namespace tollmark::designer
