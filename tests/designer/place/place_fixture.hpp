#pragma once
// What the placement tests share: finished uploads written straight into the uploads folder,
// a small TIFF writer (striped or tiled, raw or PackBits), and waiting on a job through its route.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../designer_fixture.hpp"
#include "designer/place/library_items.hpp"
#include "platform/atomic_file.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"

namespace tollmark::test {

// A TIFF's first directory, little-endian: each tag one or more whole numbers (SHORT when they
// all fit, else LONG), with each piece's bytes (`pieces`) placed after the header at the offsets
// that StripOffsets or TileOffsets name; `icc`, when not empty, as an embedded ICC profile.
struct TiffSpec {
  std::map<uint16_t, std::vector<uint32_t>> tags;
  std::vector<std::string> pieces;  // stored bytes of each strip or tile, in order
  bool tiled = false;
  std::string icc{};
};
std::string tiff_file(TiffSpec spec);

// A TIFF of w x h pixels of `samples` 8-bit channels (1 grey, 3 RGB) from a tiny file of any
// height: one strip of one row, the later rows reading as zero; or, with `every_strip`, strips of
// 2048 rows each listed (as other readers want) with 16 stored bytes.
std::string tall_tiff(uint32_t w, uint32_t h, int samples, bool every_strip = false);

// PackBits of one row (runs of equal bytes packed, others literal).
std::string packbits(const std::string& row);

class PlaceTest : public DesignerTest {
 protected:
  // A finished upload holding `bytes` as its file; its library item id.
  std::string upload(const std::string& bytes, const std::string& name, const std::string& kind) {
    const std::string id = util::uuid4_hex();
    const auto dir = designer::place_upload_dir(app(), id);
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(platform::write_file_atomic(app().files(), dir / "data", bytes).ok());
    Json meta = {{"state", "done"}, {"name", name}, {"kind", kind}, {"bytes", bytes.size()},
                 {"created_at", "2026-01-01T00:00:00Z"}, {"finished_at", "2026-01-01T00:00:00Z"}, {"file", "data"}};
    EXPECT_TRUE(platform::write_file_atomic(app().files(), dir / "meta.json", meta.dump()).ok());
    return "u_" + id;
  }
  JsonReply place(const std::string& doc, const Json& body, const std::string& dev = "device-one") {
    return call("POST", "/api/designer/docs/" + doc + "/place", body.dump(), device(dev));
  }
  // The job's final record (state "done" or "failed"), or the last one seen after 60 s.
  Json wait_job(const std::string& id) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    Json last;
    while (std::chrono::steady_clock::now() < deadline) {
      auto r = call("GET", "/api/designer/jobs/" + id);
      last = r.body;
      if (r.status == 200 && (last["state"] == "done" || last["state"] == "failed")) return last;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "job " << id << " did not end: " << last.dump();
    return last;
  }
  // Places and waits; the job's final record.
  Json place_done(const std::string& doc, const Json& body) {
    auto r = place(doc, body);
    EXPECT_EQ(r.status, 202) << r.raw;
    return r.status == 202 ? wait_job(r.body["job"].get<std::string>()) : Json();
  }
  // The raw bytes of a stored tile, inflated.
  std::string tile(const std::string& doc, const std::string& layer, int tx, int ty);
};

}  // namespace tollmark::test
