/*
 * Checks the segment job from the HTTP request to the mask tiles on disk. A test stores a layer as
 * compressed tiles, posts a request, polls the job's record until it is done or failed, and then
 * inflates the mask tiles the job wrote. The request itself is answered early: bad bodies, unknown
 * designs, locks, taken mask layers and a missing model are refused before a job exists, while a
 * missing layer shows up as a failed job. Two cases go below the routes and check the size
 * reduction and the tile reader directly.
 */
#include <chrono>
#include <condition_variable>
#include <thread>

#include "designer/names.hpp"
#include "designer/segment/resample.hpp"
#include "designer/segment/segment_job.hpp"
#include "segment_fixture.hpp"

namespace tollmark::test {
namespace {

// Edge of a tile in pixels. A layer tile inflates to 512 * 512 * 5 = 1310720 bytes, a mask tile,
// with one byte a pixel, to 262144.
constexpr int T = 512;

// Each test gets a running server and a new design, whose id is kept in doc_. No model file and no
// runtime are present until a test asks for them, mostly through ready().
class SegmentJobTest : public SegmentTest {
 protected:
  void SetUp() override {
    // The base sets the hub cache folder and the empty runtime finder first; the server must then
    // run before create() can make the design.
    SegmentTest::SetUp();
    start();
    doc_ = create();
  }
  fs::path doc_dir() { return data_root() / "docs" / doc_; }
  std::string url() { return "/api/designer/docs/" + doc_ + "/segment"; }
  fs::path layer_dir(const std::string& layer) { return doc_dir() / "tiles" / designer::layer_folder_name(layer); }

  // A raster layer of w x h: pixels for which `ink(x, y)` holds are black ink (K 255), the rest
  // without ink; alpha from `alpha(x, y)`.
  void put_layer(const std::string& layer, int w, int h, const std::function<bool(int, int)>& ink,
                 const std::function<uint8_t(int, int)>& alpha = [](int, int) { return 255; }) {
    // The loops go on while a tile's origin is inside the layer, so a part tile at the edge is
    // written too: a width of 600 gives tiles 0 and 1.
    for (int ty = 0; ty * T < h; ++ty)
      for (int tx = 0; tx * T < w; ++tx) {
        // Every tile has its full size. What lies beyond the layer's edge keeps its zeros: no ink
        // and alpha 0.
        std::string raw(static_cast<size_t>(T) * T * 5, '\0');
        for (int r = 0; r < T && ty * T + r < h; ++r)
          for (int c = 0; c < T && tx * T + c < w; ++c) {
            const int x = tx * T + c, y = ty * T + r;
            // Five bytes a pixel: C, M, Y, K and alpha, so index 3 is the black ink and index 4
            // the alpha.
            char* px = &raw[(static_cast<size_t>(r) * T + c) * 5];
            if (ink(x, y)) px[3] = static_cast<char>(255);
            px[4] = static_cast<char>(alpha(x, y));
          }
        // The column comes first in the name: 1_0.z is the second tile of the first row.
        put(layer_dir(layer) / (std::to_string(tx) + "_" + std::to_string(ty) + ".z"), zlib_of(raw));
      }
  }
  // The inflated mask tile.
  std::string mask_tile(const std::string& layer, int tx, int ty) {
    std::ifstream f(layer_dir(layer) / (std::to_string(tx) + "_" + std::to_string(ty) + ".z"), std::ios::binary);
    const std::string z((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // One byte more than a mask tile needs, so that a tile that is one byte too long shows in the
    // returned size, which is cut to what was inflated.
    std::string raw(static_cast<size_t>(T) * T + 1, '\0');
    uLongf size = raw.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &size, reinterpret_cast<const Bytef*>(z.data()), z.size()), Z_OK);
    raw.resize(size);
    return raw;
  }
  JsonReply post(const Json& body, httplib::Headers h = {}) { return call("POST", url(), body.dump(), h); }
  static Json request(const std::string& layer, const std::string& mask, int w, int h, const std::string& action = "subject") {
    return Json{{"layer", layer}, {"mask_layer", mask}, {"pixels", Json::array({w, h})}, {"action", action}};
  }
  // The job's record once it has finished.
  Json finished(const JsonReply& accepted) {
    EXPECT_EQ(accepted.status, 202) << accepted.raw;
    // value() needs an object, so any other body gives an empty id; the 202 check above has then
    // already reported the answer.
    const std::string id = accepted.body.is_object() ? accepted.body.value("job", "") : "";
    // The deadline uses the steady clock, which changes of the system time do not move, and keeps
    // a stuck job from hanging the test run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      auto r = call("GET", "/api/designer/jobs/" + id);
      const std::string state = r.body.is_object() ? r.body.value("state", "") : "";
      if (state == "done" || state == "failed") return r.body;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the job did not finish";
    return nullptr;
  }
  // Puts both things in place that the model check asks for, so that a request can be accepted
  // with 202.
  void ready() {
    put(own_models() / "model.onnx");
    with_runtime();
  }

  std::string doc_;
};

TEST(SegmentReducedSize, LongestSideAtMost1024) {
  using designer::segment_reduced_size;
  // The longer side becomes 1024 and the other follows: 1000 * 1024 / 3000 = 341.3, so 341.
  // Smaller layers are not enlarged, and no side falls below 1: 1 * 1024 / 65536 would round to 0.
  EXPECT_EQ(segment_reduced_size(3000, 1000), std::make_pair(1024, 341));
  EXPECT_EQ(segment_reduced_size(800, 600), std::make_pair(800, 600));
  EXPECT_EQ(segment_reduced_size(1, 1), std::make_pair(1, 1));
  EXPECT_EQ(segment_reduced_size(65536, 1), std::make_pair(1024, 1));
  EXPECT_EQ(segment_reduced_size(2048, 3), std::make_pair(1024, 2));  // 1.5 rounds half to even
}

// Each body has to be refused with the name of the field at fault. Missing and unknown keys count
// against the body as a whole, and with two bad ids the layer is named, as it is checked first.
TEST_F(SegmentJobTest, RequestChecks) {
  struct Case {
    std::string body;
    std::string field;
  };
  const std::string long_id(49, 'a');
  const Case cases[] = {
      {"not json", "body"},
      {"[1,2]", "body"},
      {R"({"layer":"a","mask_layer":"m","pixels":[1,1]})", "body"},
      {R"({"layer":"a","mask_layer":"m","pixels":[1,1],"action":"subject","x":1})", "body"},
      {request(long_id, "m", 1, 1).dump(), "layer"},
      {request("a.b", "m", 1, 1).dump(), "layer"},
      {request("a b", "bad id", 1, 1).dump(), "layer"},
      {request("a", "m.1", 1, 1).dump(), "mask_layer"},
      {R"({"layer":"a","mask_layer":"m","pixels":[0,10],"action":"subject"})", "pixels"},
      {R"({"layer":"a","mask_layer":"m","pixels":[65537,1],"action":"subject"})", "pixels"},
      {R"({"layer":"a","mask_layer":"m","pixels":[10,10.0],"action":"subject"})", "pixels"},
      {R"({"layer":"a","mask_layer":"m","pixels":[true,10],"action":"subject"})", "pixels"},
      {R"({"layer":"a","mask_layer":"m","pixels":[10],"action":"subject"})", "pixels"},
      {R"({"layer":"a","mask_layer":"m","pixels":[10,10,10],"action":"subject"})", "pixels"},
      {R"({"layer":"a","mask_layer":"m","pixels":[20000,10001],"action":"subject"})", "pixels"},
      {request("a", "m", 1, 1, "invert").dump(), "action"},
  };
  for (const auto& c : cases) {
    auto r = call("POST", url(), c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body.value("field", ""), c.field) << c.body;
    EXPECT_EQ(r.body.value("code", ""), "invalid") << c.body;
  }
  // Sizes at the limit pass the body checks (and reach the model check).
  for (auto [w, h] : {std::pair{20000, 10000}, {65536, 3051}})
    EXPECT_EQ(post(request("a", "m", w, h)).status, 503) << w;
  // The body is checked before the design is looked up.
  EXPECT_EQ(call("POST", "/api/designer/docs/" + std::string(32, 'f') + "/segment", "[]").status, 400);
  // The same unknown design with a valid body gives 404, so the 400 above came from the body.
  EXPECT_EQ(call("POST", "/api/designer/docs/" + std::string(32, 'f') + "/segment", request("a", "m", 1, 1).dump()).status, 404);
  EXPECT_EQ(call("POST", "/api/designer/docs/nodoc/segment", request("a", "m", 1, 1).dump()).status, 404);
}

TEST_F(SegmentJobTest, RefusalsForLockExistingLayerAndMissingModel) {
  put_layer("art", 4, 4, [](int, int) { return true; });
  // The model is checked last: a missing one answers 503 with the reason.
  auto r = post(request("art", "m1", 4, 4));
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body.value("code", ""), "model_not_installed");
  EXPECT_EQ(r.body.value("reason", ""), "no_weights");
  put(own_models() / "model.onnx");
  // The fixture starts without a runtime, so the model file alone moves the reason on to the next
  // missing part.
  EXPECT_EQ(post(request("art", "m1", 4, 4)).body.value("reason", ""), "no_runtime");

  // A mask layer folder with any entry in it is taken; an empty one is not.
  fs::create_directories(layer_dir("m1"));
  EXPECT_EQ(post(request("art", "m1", 4, 4)).status, 503);
  // Even a leftover temporary file makes the id taken, so a new mask is not mixed with old
  // contents.
  put(layer_dir("m1") / "0_0.z.tmp", "left over");
  r = post(request("art", "m1", 4, 4));
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body.value("code", ""), "layer_exists");
  EXPECT_EQ(r.body.value("field", ""), "mask_layer");
  // A layer cannot be its own mask: its folder already holds tiles.
  EXPECT_EQ(post(request("art", "art", 4, 4)).body.value("code", ""), "layer_exists");

  // Another device's live edit lock: 409 "locked", also for a caller without a device.
  ASSERT_EQ(call("POST", "/api/designer/docs/" + doc_ + "/lock", Json{{"device", "device-A1"}}.dump()).status, 200);
  for (const auto& h : {httplib::Headers{}, device("device-B1")}) {
    // m2 has no folder, so the lock is the only thing here that can refuse the request with 409.
    r = post(request("art", "m2", 4, 4), h);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body.value("code", ""), "locked");
    EXPECT_EQ(r.body["lock"].value("device", ""), "device-A1");
  }
  // 503 is the answer of the last check, the model, so the lock check let this device through.
  EXPECT_EQ(post(request("art", "m2", 4, 4), device("device-A1")).status, 503) << "the holder passes";
  EXPECT_FALSE(fs::exists(layer_dir("m2"))) << "a refusal leaves nothing behind";
}

TEST_F(SegmentJobTest, SubjectMaskTilesResultAndAlphaLimit) {
  ready();
  // 600 x 300: ink on the left half; the rightmost ink columns half transparent.
  put_layer("art", 600, 300, [](int x, int) { return x < 300; }, [](int x, int) -> uint8_t { return x >= 250 ? 100 : 255; });
  const Json job = finished(post(request("art", "m1", 600, 300)));
  ASSERT_EQ(job.value("state", ""), "done") << job.dump();
  EXPECT_EQ(job["progress"], 1.0);
  // Parsing both sides into nlohmann::json, which sorts the keys, makes the order of the keys
  // irrelevant. Coverage is 250 / 600 = 0.4167: the 50 columns that the alpha holds down to 100 do
  // not count. The grid is 2 x 1 because 600 needs two tiles of 512 and 300 needs one.
  EXPECT_EQ(nlohmann::json::parse(job["result"].dump()),
            nlohmann::json::parse(R"({"mask_layer":"m1","pixels":[600,300],"tiles":[2,1],"action":"subject",)"
                                  R"("model":"BiRefNet_lite","coverage":0.4167})"));
  // Only the two tiles of the grid, in the folder named by the id's hex (m1 -> 6d31).
  ASSERT_TRUE(fs::is_directory(doc_dir() / "tiles" / "6d31"));
  EXPECT_EQ(std::distance(fs::directory_iterator(layer_dir("m1")), fs::directory_iterator()), 2);
  const std::string left = mask_tile("m1", 0, 0), right = mask_tile("m1", 1, 0);
  ASSERT_EQ(left.size(), static_cast<size_t>(T) * T);
  ASSERT_EQ(right.size(), static_cast<size_t>(T) * T);
  // Four samples of the first tile: solid ink, ink under alpha 100, no ink at column 400, and row
  // 400, past the layer's 300 rows.
  EXPECT_EQ(static_cast<uint8_t>(left[10 * T + 10]), 255);
  EXPECT_EQ(static_cast<uint8_t>(left[10 * T + 260]), 100) << "limited by the alpha";
  EXPECT_EQ(static_cast<uint8_t>(left[10 * T + 400]), 0);
  EXPECT_EQ(static_cast<uint8_t>(left[400 * T + 10]), 0) << "below the layer";
  // In tile 1_0 nothing beyond the layer's 88 columns and 300 rows.
  for (int r = 0; r < T; ++r)
    for (int c = 0; c < T; ++c)
      if (r >= 300 || c >= 88) {
        ASSERT_EQ(right[static_cast<size_t>(r) * T + c], 0) << r << "," << c;
      }

  // "background" writes the same tiles and reports its action.
  const Json bg = finished(post(request("art", "m2", 600, 300, "background")));
  ASSERT_EQ(bg.value("state", ""), "done") << bg.dump();
  EXPECT_EQ(bg["result"].value("action", ""), "background");
  // Comparing inside EXPECT_TRUE keeps two strings of 262144 bytes out of the output when they
  // differ.
  EXPECT_TRUE(mask_tile("m2", 0, 0) == left);
  EXPECT_TRUE(mask_tile("m2", 1, 0) == right);
  // The design's row was touched; no staging folder is left.
  for (const auto& e : fs::directory_iterator(doc_dir() / "tiles"))
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

TEST_F(SegmentJobTest, TransparentAndMissingLayers) {
  ready();
  // Full ink with alpha 0 everywhere: the job still succeeds, and the alpha limit brings the mask
  // down to 0.
  put_layer("clear", 40, 30, [](int, int) { return true; }, [](int, int) -> uint8_t { return 0; });
  const Json clear = finished(post(request("clear", "m1", 40, 30)));
  ASSERT_EQ(clear.value("state", ""), "done") << clear.dump();
  EXPECT_EQ(clear["result"]["coverage"], 0.0);
  EXPECT_TRUE(mask_tile("m1", 0, 0) == std::string(static_cast<size_t>(T) * T, '\0'));

  // No tile of the layer within the grid: not_found, nothing written, and the id free again.
  put_layer("far", 1100, 10, [](int, int) { return true; });
  // A width of 1100 gave three tiles. With the first two removed, tile 2_0 is left, but the
  // request for 1000 columns covers only tiles 0 and 1, so the job finds nothing of the layer.
  fs::remove(layer_dir("far") / "0_0.z");
  fs::remove(layer_dir("far") / "1_0.z");
  const Json missing = finished(post(request("far", "m2", 1000, 10)));
  EXPECT_EQ(missing.value("state", ""), "failed");
  EXPECT_EQ(missing["error"], Json::parse(R"({"code":"not_found","field":"layer"})"));
  EXPECT_FALSE(fs::exists(layer_dir("m2")));
  // This request uses m2 again and has to be accepted, which shows that the failed job gave the id
  // back. A layer that was never stored fails with the same error.
  const Json nolayer = finished(post(request("nothing", "m2", 1, 1)));
  EXPECT_EQ(nolayer["error"], Json::parse(R"({"code":"not_found","field":"layer"})"));

  // Grid positions without a tile read as transparent: 0 in the mask.
  put_layer("part", 1100, 10, [](int, int) { return true; });
  fs::remove(layer_dir("part") / "1_0.z");
  const Json part = finished(post(request("part", "m3", 1100, 10)));
  ASSERT_EQ(part.value("state", ""), "done") << part.dump();
  EXPECT_EQ(static_cast<uint8_t>(mask_tile("m3", 0, 0)[5]), 255);
  EXPECT_TRUE(mask_tile("m3", 1, 0) == std::string(static_cast<size_t>(T) * T, '\0'));
  // Tile 2 holds the last 1100 - 1024 = 76 columns. Its mask is in place, so the gap at tile 1
  // does not shift or stop what follows.
  EXPECT_EQ(static_cast<uint8_t>(mask_tile("m3", 2, 0)[5]), 255);
}

// Reads a layer of noise through read_segment_layer and compares it with the same pixels converted
// and reduced in one piece. The reduced height is 700 * 1024 / 1500 = 477.9, so 478, and each
// reduced pixel covers about 1.46 source pixels, which makes boxes cross the tile borders.
TEST_F(SegmentJobTest, LayerReadTileByTileMatchesTheWholeLayerReduced) {
  // 1500 x 700 in 3 x 2 tiles, one of them missing; reduced to 1024 x 478 (fractional boxes).
  const int w = 1500, h = 700;
  // A fixed seed gives the same noise in every run, so a failure can be repeated.
  uint32_t seed = 7;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  std::vector<uint8_t> whole(static_cast<size_t>(w) * h * 5, 0);
  for (int ty = 0; ty < 2; ++ty)
    for (int tx = 0; tx < 3; ++tx) {
      std::string raw(static_cast<size_t>(T) * T * 5, '\0');
      for (int r = 0; r < T; ++r)
        for (int c = 0; c < T; ++c)
          for (int k = 0; k < 5; ++k) {
            // The top byte is taken because the low bits of such a generator repeat in short
            // cycles.
            const uint8_t v = static_cast<uint8_t>(next() >> 24);
            raw[(static_cast<size_t>(r) * T + c) * 5 + k] = static_cast<char>(v);
            const int x = tx * T + c, y = ty * T + r;
            // Noise is also written past the layer's edge in the tiles but not in the whole
            // picture, so a reader that lets padding into the result is caught. The missing tile
            // stays 0 here, which is how it should read: no ink and transparent.
            if (x < w && y < h && !(tx == 1 && ty == 1)) whole[(static_cast<size_t>(y) * w + x) * 5 + k] = v;
          }
      if (tx == 1 && ty == 1) continue;
      put(layer_dir("art") / (std::to_string(tx) + "_" + std::to_string(ty) + ".z"), zlib_of(raw));
    }
  designer::SegmentJob job;
  job.doc_id = doc_;
  job.folder = doc_dir();
  job.layer = "art";
  job.width = w;
  job.height = h;
  const designer::SegmentLayer read = designer::read_segment_layer(app().files(), job);
  ASSERT_EQ(read.reduced.width, 1024);
  ASSERT_EQ(read.reduced.height, 478);
  // The order matters for the comparison: first to screen colours at full size, then the
  // reduction.
  const designer::Picture screen = designer::segment_rgb(whole.data(), w, h, 5);
  const std::vector<uint8_t> want = designer::resize_pixels(screen.pixels.data(), w, h, 3, designer::box_taps(w, 1024),
                                                            designer::box_taps(h, 478));
  ASSERT_EQ(read.reduced.pixels.size(), want.size());
  int worst = 0;
  for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(read.reduced.pixels[i] - want[i]));
  // One step of difference is allowed for rounding between the two ways of computing.
  EXPECT_LE(worst, 1);
  // The alpha is kept at the layer's full size and must match exactly. The loop stops at the first
  // difference, as there are 1500 * 700 = 1050000 values to compare.
  for (size_t i = 0; i < read.alpha.size(); ++i)
    if (read.alpha[i] != whole[i * 5 + 4]) {
      ADD_FAILURE() << "alpha differs at " << i;
      break;
    }
}

TEST_F(SegmentJobTest, MaskLayerClaimedWhileTheJobRunsAndFreedWhenItFails) {
  ready();
  // Replaces the stub that ready() installed, as this test needs the pointer to set on_run.
  auto rt = with_runtime();
  std::mutex mu;
  std::condition_variable cv;
  bool running = false, go = false;
  // Holds the job inside the model run until the test sets go, then makes it fail. The wait
  // releases mu, so the test can read running and set go meanwhile.
  rt->on_run = [&] {
    std::unique_lock lk(mu);
    running = true;
    cv.notify_all();
    cv.wait(lk, [&] { return go; });
    throw designer::SegmentFailure("the model broke");
  };
  put_layer("art", 8, 8, [](int, int) { return true; });
  auto first = post(request("art", "m1", 8, 8));
  ASSERT_EQ(first.status, 202) << first.raw;
  {
    std::unique_lock lk(mu);
    // From here on the job is known to be inside the run, so the second request surely meets an
    // unfinished one.
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return running; }));
  }
  // The first job is still waiting for its mask, so this refusal rests on the claim taken for the
  // id and not on finished tiles.
  auto second = post(request("art", "m1", 8, 8));
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(second.body.value("code", ""), "layer_exists");
  {
    // go changes under the mutex so that the waiting job cannot miss it between its check and its
    // wait.
    std::lock_guard lk(mu);
    go = true;
  }
  cv.notify_all();
  const Json failed = finished(first);
  // The record carries the general code alone; the text of the exception is not in it.
  EXPECT_EQ(failed["error"], Json::parse(R"({"code":"failed"})"));
  EXPECT_FALSE(fs::exists(layer_dir("m1")));
  // The hook is cleared once the first job has finished. The retry takes the same mask id, which
  // works only because the failure released it.
  rt->on_run = nullptr;
  const Json retry = finished(post(request("art", "m1", 8, 8)));
  EXPECT_EQ(retry.value("state", ""), "done") << retry.dump();
}

}  // namespace
}  // namespace tollmark::test
