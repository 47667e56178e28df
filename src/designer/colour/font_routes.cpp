#include "designer/colour/font_routes.hpp"


#include <algorithm>
#include <cerrno>
#include <tuple>

#include "core/app.hpp"
#include "core/http.hpp"
#include "designer/colour/font_catalogue.hpp"
#include "designer/colour/font_reader.hpp"
#include "designer/files.hpp"
#include "designer/shell.hpp"
#include "isi/media_types.hpp"
#include "net/net_errors.hpp"
#include "net/publish.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "util/digest.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"
#include "util/scope_guard.hpp"
#include "web/conditional_file.hpp"
#include "web/stored_share.hpp"

namespace tollmark::designer {
namespace {

core::Response invalid_font(core::App& app, const core::Request& req, int status, const char* code) {
  return designer_error(app, req, status, "err_invalid_field", "font", Json{{"code", code}});
}

core::Response not_embeddable(core::App& app, const core::Request& req, const std::string& embedding) {
  return designer_error(app, req, 403, "err_not_found", std::nullopt,
                        Json{{"code", "not_embeddable"}, {"embedding", embedding}});
}

core::Response list_fonts(core::App& app, core::Request& req) {
  const std::string source = req.query_arg("source");
  std::vector<Json> fonts;
  std::vector<UnreadableFont> failed;
  for (auto& f : designer_fonts(app, &failed))
    if (source.empty() || f.entry.value("source", "") == source) fonts.push_back(std::move(f.entry));
  // A font file or folder the disk could not read is named (below its source, never its path),
  // never left out as if it were not there.
  Json unreadable = Json::array();
  for (const auto& u : failed) {
    if (!source.empty() && u.source != source) continue;
    log::warning("Designer: a font could not be read: " + u.path.string() + ": " + u.error.message());
    unreadable.push_back(Json{{"source", u.source}, {"name", u.name}, {"reason", u.error.message()}});
  }
  auto key = [](const Json& e) {
    return std::make_tuple(util::unicode_lower(e.value("family", "")), e.value("weight", 0), e.value("italic", false),
                           util::unicode_lower(e.value("style", "")), e.value("id", ""));
  };
  std::stable_sort(fonts.begin(), fonts.end(), [&](const Json& a, const Json& b) { return key(a) < key(b); });
  Json out{{"fonts", fonts}};
  if (!unreadable.empty()) out["unreadable"] = std::move(unreadable);
  return designer_json(out);
}

bool is_font_id(const std::string& id) {
  return id.size() == 16 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

core::Response font_file(core::App& app, core::Request& req) {
  const std::string id = req.param("font_id");
  if (!is_font_id(id)) not_found();
  std::vector<UnreadableFont> failed;
  for (const auto& f : designer_fonts(app, &failed)) {
    if (f.entry.value("id", "") != id) continue;
    if (!f.entry.value("available", false)) return not_embeddable(app, req, f.entry.value("embedding", ""));
    if (!stored_file_at(app.files(), f.path)) not_found();  // gone since the walk
    auto reply = web::send_file_conditional(app.files(), req, f.path, font_mime(f.entry.value("format", "")));
    if (!reply) not_found();
    reply->set_header("Cache-Control", "no-cache");
    return std::move(*reply);
  }
  // A font the disk could not read now has no faces to name it: its id is one of its file's.
  for (const auto& u : failed)
    for (size_t index = 0; index < FONT_COLLECTION_MAX; ++index)
      if (font_id(u.source, u.path.string(), static_cast<int>(index)) == id) throw FileUnreadable(u.path, u.error);
  not_found();
}

// The stored name's stem: the PostScript name (else the full name) in safe characters, at most 64.
std::string upload_stem(const FontFace& face) {
  std::string stem = face.postscript_name.empty() ? face.full_name : face.postscript_name;
  // Each character (not byte) outside the safe set becomes one "_".
  std::string out;
  for (size_t i = 0; i < stem.size();) {
    const auto c = static_cast<unsigned char>(stem[i]);
    const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const bool safe = n == 1 && (std::isalnum(c) || c == '_' || c == '-');
    out += safe ? static_cast<char>(c) : '_';
    i += n;
  }
  if (out.size() > 64) out.resize(64);
  return out.empty() ? "font" : out;
}

// Writes `data` under the program's temporary name beside `target`, synced, then renames it to
// `target` unless `target` exists already (then the other writer's whole file stays: false).
bool store_new(platform::FileSystem& files, const fs::path& target, std::string_view data) {
  const fs::path temp = platform::temporary_name(target);
  platform::throw_if_failed(platform::write_whole_file(files, temp, data, platform::OpenOptions{0644, true}));
  try {
    net::place_new_durably(files, temp, target);
  } catch (const net::OsError& e) {
    // Never read as a font (not its name's form); one a failing disk keeps only takes room.
    if (const platform::WriteError err = platform::remove_file(files, temp))
      log::warning("Designer: could not remove the temporary file of a font upload: " + err.describe());
    if (e.err_no != EEXIST) throw;
    return false;
  }
  return true;
}

core::Response upload_font(core::App& app, core::Request& req) {
  if (declared_length(req) > FONT_UPLOAD_MAX || req.body.size() > FONT_UPLOAD_MAX)
    return invalid_font(app, req, 413, "too_large");
  const std::string_view sig = std::string_view(req.body).substr(0, 4);
  std::optional<FontFace> face;
  if (sig == std::string_view("\0\1\0\0", 4) || sig == "OTTO" || sig == "true") {
    MemorySource src(req.body);
    try {
      face = font_face(src, 0, 0, "sfnt");
    } catch (const FontFormatError&) {
      face.reset();
    }
  }
  if (!face) return invalid_font(app, req, 400, "invalid");
  if (!face->available) return not_embeddable(app, req, face->embedding);
  if (!face->postscript_name.empty())
    for (auto& f : designer_fonts(app))
      if (f.entry.value("postscript_name", "") == face->postscript_name && f.entry.value("available", false))
        return designer_json(Json{{"font", f.entry}, {"stored", false}});
  const fs::path folder = fonts_folder(app) / FONT_UPLOAD_DIR;
  const std::string name = upload_stem(*face) + "-" + util::sha256_hex(req.body).substr(0, 8) + "." +
                           (face->format == "otf" ? "otf" : "ttf");
  const fs::path target = folder / name;
  platform::FileStatus stored;
  const std::error_code looked = app.files().status(target, stored);
  if (looked && looked != std::errc::no_such_file_or_directory) throw fs::filesystem_error("cannot look at", target, looked);
  bool stored_now = false;
  uint64_t counted = 0;
  if (looked) {
    // A font not stored yet is a new thing of the caller's: counted before its folder or file is
    // made, and given back when another upload stored the same file first or the write fails.
    counted = web::reserve_stored(app, req, req.body.size(), folder);
    util::ScopeGuard give_back([&app, &req, counted] { web::give_back_stored(app, req, counted); });
    platform::throw_if_failed(platform::make_folders(app.files(), folder));
    if (store_new(app.files(), target, req.body)) {
      give_back.dismiss();
      stored_now = true;
    }
  }
  std::vector<UnreadableFont> unreadable;
  for (auto& f : designer_fonts(app, &unreadable))
    if (f.path == target) return designer_json(Json{{"font", f.entry}, {"stored", true}});
  // The font was read from the request, so one the catalogue does not show was not read back: what
  // this upload stored goes (a refused upload leaves nothing), and a read the disk failed is told
  // as such, never as a font that is not valid.
  if (stored_now) {
    if (const platform::WriteError err = platform::remove_durably(app.files(), target))
      log::warning("Designer: an uploaded font not read back could not be removed: " + err.describe());
    else
      web::give_back_stored(app, req, counted);
  }
  if (!unreadable.empty())
    throw core::HttpError(503, "err_could_not_read_file", "file_unreadable", Json{{"e", unreadable.front().error.message()}});
  return invalid_font(app, req, 400, "invalid");
}

}  // namespace

void add_font_handlers(core::App& app, core::HandlerMap& handlers) {
  handlers["api_designer_fonts"] = designer_route(app, [&app](core::Request& r) { return list_fonts(app, r); });
  handlers["api_designer_font_file"] = designer_route(app, [&app](core::Request& r) { return font_file(app, r); });
  handlers["api_designer_font_upload"] = designer_route(app, [&app](core::Request& r) { return upload_font(app, r); });
}

void register_font_body_limits(core::App& app) {
  app.router.set_body_limit("api_designer_font_upload", FONT_UPLOAD_MAX, designer_route(app, [&app](core::Request& r) {
                              return invalid_font(app, r, 413, "too_large");
                            }));
}

}  // namespace tollmark::designer
