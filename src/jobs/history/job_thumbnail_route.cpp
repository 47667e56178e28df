#include "jobs/history/job_thumbnail_route.hpp"

#include <system_error>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "db/owned_paths.hpp"
#include "db/schema.hpp"
#include "core/http.hpp"
#include "isi/isi_header.hpp"
#include "jobs/history/kept_read_folders.hpp"
#include "jobs/history/route_body.hpp"
#include "platform/file_reads.hpp"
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

// Reads up to `size` bytes of `file` at `offset` into `out` (cut to what it held).
std::error_code read_bmp_bytes(platform::ReadableFile& file, uint64_t offset, size_t size, std::string& out) {
  out.assign(size, '\0');
  size_t done = 0;
  while (done < size) {
    size_t got = 0;
    if (std::error_code ec = file.read(out.data() + done, size - done, offset + done, got)) return ec;
    if (got == 0) break;
    done += got;
  }
  out.resize(done);
  return {};
}

// The length the BMP the RIP stored at the preview offset declares, read from its head; 0 when the
// file holds none usable there.
uint32_t bmp_length(const std::string& head) {
  if (head.size() != 14 || head[0] != 'B' || head[1] != 'M') return 0;
  const auto* u = reinterpret_cast<const unsigned char*>(head.data());
  const uint32_t length = u[2] | (u[3] << 8) | (u[4] << 16) | (static_cast<uint32_t>(u[5]) << 24);
  return length < BMP_MIN_BYTES || length > BMP_MAX_BYTES ? 0 : length;
}

// The BMP the RIP stored at the preview offset (only its head when `head_only`); empty when there
// is none usable or the file cannot be read (logged).
std::string embedded_bmp(platform::FileSystem& files, const std::optional<fs::path>& isi, bool head_only = false) {
  if (!isi || !platform::is_file(files, *isi)) return {};
  const fs::path& path = *isi;
  std::unique_ptr<platform::ReadableFile> file;
  std::string head, bytes;
  std::error_code ec = files.open_for_reading(path, file);
  if (!ec) ec = read_bmp_bytes(*file, isi::ISI_PREVIEW_OFFSET, 14, head);
  if (ec) {
    log::warning("thumbnail: cannot read the ripped file " + path.string() + ": " + ec.message());
    return {};
  }
  const uint32_t length = bmp_length(head);
  if (length == 0) return {};
  if (head_only) return "BM";
  if ((ec = read_bmp_bytes(*file, isi::ISI_PREVIEW_OFFSET, length, bytes))) {
    log::warning("thumbnail: cannot read the ripped file " + path.string() + ": " + ec.message());
    return {};
  }
  return bytes;
}

// The files a job's picture is drawn from: its PDFs (the source, then the prepared one) and its
// ripped file, each only when it lies inside the program's folders (a row's paths are texts anyone
// able to write the database chose).
struct PictureFiles {
  std::vector<fs::path> pdfs;
  std::optional<fs::path> isi;
};

PictureFiles picture_files(platform::FileSystem& files, const db::OwnedFolders& guard, const Json& row) {
  PictureFiles out;
  for (const char* column : {"source_path", "output_path"}) {
    const std::string text = column_text(row, column);
    if (text.empty()) continue;
    const auto pdf = guard.resolve(text);
    if (pdf && platform::is_file(files, *pdf) && util::to_lower(text).ends_with(".pdf")) out.pdfs.push_back(*pdf);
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
  const PictureFiles files = picture_files(app.files(), db::OwnedFolders(app, db::FileAccess::read), *row);
  for (const auto& pdf : files.pdfs) {
    std::string jpeg = render_pdf_upright(app, pdf);
    if (!jpeg.empty()) return image_reply(std::move(jpeg), "image/jpeg");
  }
  std::string bmp = embedded_bmp(app.files(), files.isi);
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

JobPictures::JobPictures(core::App& app) : files_(app.files()), guard_(app.service<KeptReadFolders>()->guard()) {}

JobPictures::~JobPictures() = default;

bool JobPictures::has_picture(const Json& job) const {
  const PictureFiles files = picture_files(files_, *guard_, job);
  return !files.pdfs.empty() || !embedded_bmp(files_, files.isi, true).empty();
}

void register_job_thumbnail_route(core::App& app, core::HandlerMap& handlers) {
  handlers["job_thumbnail"] = [&app](core::Request& req) { return job_thumbnail(app, req); };
}

}  // namespace tollmark::jobs
