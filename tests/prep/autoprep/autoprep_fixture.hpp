#pragma once
// A served App with the prepress feature on (development build) and the rasteriser in use, plus
// small builders for the images and PDFs the AutoPrep routes take.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "platform/file_writer.hpp"
#include "prep/autoprep/layer_overlays.hpp"
#include "prep/autoprep/working_files.hpp"
#include "prep/raster_io.hpp"
#include "preview/rasteriser.hpp"
#include "support/multipart_client.hpp"
#include "support/pdf_builder.hpp"
#include "support/setup_done.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"
#include "web/languages.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;

// An RGBA image filled with one colour.
inline RgbaRaster solid(int w, int h, std::array<uint8_t, 4> rgba) {
  RgbaRaster r;
  r.width = w;
  r.height = h;
  r.px.resize(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < r.px.size(); i += 4) std::copy(rgba.begin(), rgba.end(), &r.px[i]);
  return r;
}
inline void put(RgbaRaster& r, int x, int y, std::array<uint8_t, 4> rgba) {
  std::copy(rgba.begin(), rgba.end(), &r.px[(static_cast<size_t>(y) * r.width + x) * 4]);
}
inline const uint8_t* pixel(const RgbaRaster& r, int x, int y) {
  return &r.px[(static_cast<size_t>(y) * r.width + x) * 4];
}

// Decodes base64 PNG or JPEG text through a file of the folder.
inline RgbaRaster decode_b64_image(const std::string& b64, const fs::path& dir, const char* name) {
  auto bytes = util::base64_decode(b64);
  if (!bytes) throw std::runtime_error("not base64");
  return decode_rgba(test::write_file(dir / name, *bytes));
}

// A well-formed PNG whose header claims w x h pixels while it carries the data of one row only:
// reading its size is cheap, decoding it is not.
inline std::string png_claiming(uint32_t w, uint32_t h) {
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<uint32_t>(data.size())) + body + be32(crc);
  };
  std::string row(1 + 4 * static_cast<size_t>(w), '\0');
  uLongf size = compressBound(static_cast<uLong>(row.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(row.data()),
           static_cast<uLong>(row.size()));
  packed.resize(size);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", be32(w) + be32(h) + std::string("\x08\x06\x00\x00\x00", 5)) +
         chunk("IDAT", packed) + chunk("IEND", "");
}

class AutoprepTest : public ::testing::Test {
 protected:
  // Runs before start().
  virtual void prepare(core::App&) {}

  void SetUp() override {
    web::load_translations(app());
    test::mark_setup_done(app());
    app().shipped_build = false;
    app().settings.set("dev_features", Json::array({"prepress"}));
    app().rasteriser_available = preview::rasteriser_usable();
    prepare(app());
    t_.start();
  }
  void TearDown() override {
    t_.faults().stop_failing();
    std::error_code ec;
    if (!other_fs_.empty()) fs::remove_all(other_fs_, ec);
  }
  core::App& app() { return t_.app(); }
  const fs::path& base_dir() const { return t_.base_dir(); }
  fs::path work_dir() const { return t_.base_dir() / AUTOPREP_TEMP_DIR; }
  std::string t(const char* key) { return app().i18n.t(key, "en"); }

  test::JsonReply post(const std::string& path, const Json& body) {
    return test::call_json(t_, "POST", path, body.dump(), {{"Content-Type", "application/json"}});
  }
  test::JsonReply upload(const std::string& name, const std::string& bytes,
                         const std::vector<std::pair<std::string, std::string>>& fields = {}) {
    return test::post_multipart(t_, "/api/autoprep/upload", {{"file", name, bytes}}, fields);
  }
  // The files of the working folder, sorted.
  std::vector<std::string> work_files() {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(work_dir(), ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file()) out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Points the folder the server streams uploads into at a folder on another file system
  // (/dev/shm), so that a route takes an upload over by a checked copy instead of a rename. False
  // when this machine has no second file system there.
  bool uploads_on_another_file_system() {
    const fs::path other = fs::path("/dev/shm") / scratch_.path().filename();
    std::error_code ec;
    fs::create_directories(other, ec);
    struct stat a {}, b {};
    if (ec || ::stat(other.c_str(), &a) != 0 || ::stat(base_dir().c_str(), &b) != 0) return false;
    other_fs_ = other;
    if (a.st_dev == b.st_dev) return false;
    fs::remove_all(base_dir() / "_temp", ec);
    fs::create_directory_symlink(other, base_dir() / "_temp", ec);
    return !ec;
  }
  // An upload whose copy into place fails with `error`, and the reply it should get.
  struct FailedCopy {
    const char* name;
    std::string bytes;
    int error, status;
    const char* key;
  };
  // Sends each upload through `send` while its copy into place runs out of room half way (the
  // streamed upload itself fits), checks the translated reply, and that neither `left` (the route's
  // own files) nor the server's upload folder keeps anything.
  void expect_failed_copies_leave_nothing(const std::vector<FailedCopy>& cases,
                                          const std::function<test::JsonReply(const std::string&, const std::string&)>& send,
                                          const std::function<std::vector<std::string>()>& left) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.error));
      t_.faults().fail_writes_after(c.bytes.size() + c.bytes.size() / 2, c.error);
      auto r = send(c.name, c.bytes);
      t_.faults().stop_failing();
      EXPECT_EQ(r.status, c.status) << r.raw;
      EXPECT_EQ(r.body.value("error", ""), t(c.key));
      EXPECT_EQ(left(), std::vector<std::string>{});
      std::error_code ec;
      EXPECT_TRUE(fs::is_empty(base_dir() / "_temp", ec));
    }
  }

  test::TestApp t_;
  test::TempDir scratch_{"autoprep-test"};
  fs::path other_fs_;
};

}  // namespace tollmark::prep
