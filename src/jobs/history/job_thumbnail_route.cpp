#include "jobs/history/job_thumbnail_route.hpp"

#include <fstream>
#include <system_error>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "db/owned_paths.hpp"
#include "db/schema.hpp"
#include "core/http.hpp"
#include "isi/isi_header.hpp"
#include "jobs/history/route_body.hpp"
#include "platform/paths.hpp"
#include "preview/render/image_codec.hpp"
#include "preview/render/upright_page.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::jobs {

namespace fs = std::filesystem;

namespace {

constexpr double THUMB_HEIGHT = 400;
constexpr int THUMB_QUALITY = 85;
constexpr uint32_t BMP_MIN_BYTES = 54;
constexpr uint32_t BMP_MAX_BYTES = 10485760;

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The length the BMP the RIP stored at the preview offset declares, read from its head; 0 when the
// stream holds none usable there.
uint32_t bmp_length(std::istream& in) {
  in.seekg(static_cast<std::streamoff>(isi::ISI_PREVIEW_OFFSET));
  char head[14];
  in.read(head, sizeof head);
  if (in.gcount() != 14 || head[0] != 'B' || head[1] != 'M') return 0;
  const auto* u = reinterpret_cast<const unsigned char*>(head);
  const uint32_t length = u[2] | (u[3] << 8) | (u[4] << 16) | (static_cast<uint32_t>(u[5]) << 24);
  return length < BMP_MIN_BYTES || length > BMP_MAX_BYTES ? 0 : length;
}

// The BMP the RIP stored at the preview offset (only its head when `head_only`); empty when there
// is none usable.
std::string embedded_bmp(const std::optional<fs::path>& isi, bool head_only = false) {
  if (!isi || !regular_file(*isi)) return {};
  const fs::path& path = *isi;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), "cannot open");
    in.exceptions(std::ios::badbit);
    const uint32_t length = bmp_length(in);
    if (length == 0) return {};
    if (head_only) return "BM";
    in.clear();
    in.seekg(static_cast<std::streamoff>(isi::ISI_PREVIEW_OFFSET));
    std::string bytes(length, '\0');
    in.read(bytes.data(), length);
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
  } catch (const std::exception& e) {
    log::debug("thumbnail ISI BMP extract failed for " + path.string() + ": " + e.what());
    return {};
  }
}

// The files a job's picture is drawn from: its PDFs (the source, then the prepared one) and its
// ripped file, each only when it lies inside the program's folders (a row's paths are texts anyone
// able to write the database chose).
struct PictureFiles {
  std::vector<fs::path> pdfs;
  std::optional<fs::path> isi;
};

PictureFiles picture_files(const db::OwnedFolders& guard, const Json& row) {
  PictureFiles out;
  for (const char* column : {"source_path", "output_path"}) {
    const std::string text = column_text(row, column);
    if (text.empty()) continue;
    const auto pdf = guard.resolve(text);
    if (pdf && regular_file(*pdf) && util::to_lower(text).ends_with(".pdf")) out.pdfs.push_back(*pdf);
  }
  if (const std::string isi = column_text(row, "isi_path"); !isi.empty()) out.isi = guard.resolve(isi);
  return out;
}

core::Response image_reply(std::string bytes, const char* type) {
  core::Response r;
  r.status = 200;
  r.body = std::move(bytes);
  r.set_header("Content-Type", type);
  return r;
}

core::Response job_thumbnail(core::App& app, core::Request& req) {
  std::optional<Json> row;
  {
    core::Connection conn = db::get_db(app);
    row = conn.query_one("SELECT source_path, output_path, isi_path FROM jobs WHERE id = ?", {req.param("job_id")});
  }
  if (!row) return error_reply(app, req, 404, "err_job_not_found");
  const PictureFiles files = picture_files(db::OwnedFolders(app, db::FileAccess::read), *row);
  for (const auto& pdf : files.pdfs) {
    std::string jpeg = render_pdf_upright(app, pdf);
    if (!jpeg.empty()) return image_reply(std::move(jpeg), "image/jpeg");
  }
  std::string bmp = embedded_bmp(files.isi);
  if (!bmp.empty()) return image_reply(std::move(bmp), "image/bmp");
  return error_reply(app, req, 404, "err_no_preview_available");
}

}  // namespace

std::string render_pdf_upright(core::App& app, const fs::path& pdf_path) {
  try {
    return preview::encode_jpeg(preview::render_page_upright(app, pdf_path, 0, THUMB_HEIGHT), THUMB_QUALITY);
  } catch (const std::exception& e) {
    log::debug("_render_pdf_upright failed for " + pdf_path.string() + ": " + e.what());
    return {};
  }
}

JobPictures::JobPictures(core::App& app) : guard_(std::make_unique<db::OwnedFolders>(app, db::FileAccess::read)) {}

JobPictures::~JobPictures() = default;

bool JobPictures::has_picture(const Json& job) const {
  const PictureFiles files = picture_files(*guard_, job);
  return !files.pdfs.empty() || !embedded_bmp(files.isi, true).empty();
}

void register_job_thumbnail_route(core::App& app, core::HandlerMap& handlers) {
  handlers["job_thumbnail"] = [&app](core::Request& req) { return job_thumbnail(app, req); };
}

}  // namespace tollmark::jobs
