// Uploading, listing, fetching and deleting the tiles of a design.

#include <cerrno>

#include "core/app.hpp"
#include "designer/files.hpp"
#include "designer/names.hpp"
#include "designer/documents/routes.hpp"
#include "designer/shell.hpp"
#include "designer/documents/store.hpp"
#include "designer/documents/tiles.hpp"
#include "platform/file_names.hpp"
#include "util/log.hpp"
#include "platform/file_reads.hpp"
#include "web/stored_share.hpp"

namespace tollmark::designer {
namespace {

fs::path tile_path_or_404(const core::Request& req) {
  auto rel = tile_rel(req.param("layer"), req.param("tile"));
  if (!rel) not_found("tile");
  return *rel;
}

core::Response tile_reply(const core::Request& req, size_t bytes) {
  return designer_json(Json{{"layer", req.param("layer")}, {"tile", req.param("tile")}, {"bytes", bytes}});
}

core::Response too_large(core::App& app, const core::Request& req) {
  return designer_error(app, req, 413, "err_invalid_field", "tile", Json{{"code", "too_large"}});
}

// A tile's name among the things callers store.
std::string stored_tile_name(const std::string& doc_id, const fs::path& rel) {
  return "designer-tile:" + doc_id + "/" + rel.generic_string();
}

core::Response put_tile(core::App& app, core::Request& req) {
  const fs::path rel = tile_path_or_404(req);
  if (declared_length(req) > DESIGNER_TILE_MAX_BYTES || req.body.size() > DESIGNER_TILE_MAX_BYTES)
    return too_large(app, req);
  if (req.body.empty() || !tile_inflates(req.body))
    return designer_error(app, req, 400, "err_invalid_field", "tile", Json{{"code", "invalid"}});
  const std::string doc_id = req.param("doc_id");
  const std::string device = request_device(req);
  OpenDesign d = open_design(app, doc_id);
  if (auto refused = locked_out(app, req, d.row, device)) return std::move(*refused);
  const size_t bytes = req.body.size();
  // What the tile adds to the design counts for the caller (a replaced tile its growth); tiles are
  // parts of the design, which counted as a thing of its own.
  const std::optional<uint64_t> former = platform::file_size(app.files(), d.folder / rel);
  web::reserve_stored(app, req, former ? (bytes > *former ? bytes - *former : 0) : bytes, d.folder, false,
                      stored_tile_name(doc_id, rel));
  StagedFile staged(app.files(), d.folder / rel, req.body);
  std::string().swap(req.body);
  {
    auto guard = lock_design(app, doc_id);
    // The edit lock may have passed to another device while the tile was written.
    if (auto refused = locked_out(app, req, *design_row(d.conn, doc_id), device)) return std::move(*refused);
    staged.commit();
    touch(d.conn, doc_id, device);
  }
  return tile_reply(req, bytes);
}

core::Response delete_tile(core::App& app, core::Request& req) {
  const fs::path rel = tile_path_or_404(req);
  const std::string doc_id = req.param("doc_id");
  const std::string device = request_device(req);
  OpenDesign d = open_design(app, doc_id);
  if (auto refused = locked_out(app, req, d.row, device)) return std::move(*refused);
  {
    auto guard = lock_design(app, doc_id);
    // The tile is set aside until the row is touched, and put back when that fails: a refused
    // delete leaves the design as it was.
    const fs::path tile = d.folder / rel;
    // A folder standing in the tile's place is none of the design's: told, and left where it is.
    platform::FileStatus st;
    if (!app.files().link_status(tile, st) && st.kind == platform::FileKind::folder)
      throw FileUnreadable(tile, std::make_error_code(std::errc::is_a_directory));
    const fs::path aside = temp_name_for(tile);
    const platform::WriteError moved = platform::rename_file(app.files(), tile, aside);
    if (moved && moved.code != std::errc::no_such_file_or_directory) platform::throw_if_failed(moved);
    try {
      touch(d.conn, doc_id, device);
    } catch (...) {
      if (!moved) {
        if (const platform::WriteError back = platform::rename_file(app.files(), aside, tile))
          log::error("Designer: a tile set aside for a refused delete could not be put back: " + back.describe());
      }
      throw;
    }
    // The tile is gone from the design either way; one left aside by a failing disk goes at the
    // next start's sweep of temporary files. The removal's sync keeps the setting aside too (one
    // folder): a delete told is not undone by a power cut.
    if (!moved) platform::throw_if_failed(platform::remove_durably(app.files(), aside));
  }
  web::forget_stored(app, stored_tile_name(doc_id, rel));  // what its writes counted goes back
  return tile_reply(req, 0);
}

core::Response get_tile(core::App& app, core::Request& req) {
  const fs::path rel = tile_path_or_404(req);
  OpenDesign d = open_design(app, req.param("doc_id"));
  d.conn.close();
  auto r = send_tile(app.files(), req, d.folder / rel);
  if (!r) not_found("tile");
  return std::move(*r);
}

core::Response list_tiles(core::App& app, core::Request& req) {
  OpenDesign d = open_design(app, req.param("doc_id"));
  d.conn.close();
  return designer_json(Json{{"tile_px", DESIGNER_TILE_PX}, {"tiles", tile_list(app.files(), d.folder)}});
}

}  // namespace

void add_tile_handlers(core::App& app, core::HandlerMap& handlers) {
  handlers["api_designer_tiles_list"] = designer_route(app, [&app](core::Request& req) { return list_tiles(app, req); });
  handlers["api_designer_tile_put"] = designer_route(app, [&app](core::Request& req) { return put_tile(app, req); });
  handlers["api_designer_tile_delete"] = designer_route(app, [&app](core::Request& req) { return delete_tile(app, req); });
  handlers["api_designer_tile_get"] = designer_route(app, [&app](core::Request& req) { return get_tile(app, req); });
}

}  // namespace tollmark::designer
