// Segmentation through the ONNX runtime's C interface, on the stand-in of its library that the
// build makes (tools/fake-onnxruntime): the real program finds it by the runtime's own name on
// the library path, serves the model file and cuts a layer's subject with it, and refuses a model
// file that is none; in the program's own process, what the program made of the runtime is
// released once its App ends.
#include <dlfcn.h>

#include "designer/segment/inference.hpp"
#include "designer/segment/onnx_runtime.hpp"
#include "designer/segment/segment_model.hpp"
#include "designer/segment/segment_runtime.hpp"
#include "stand_in_model.hpp"
#include "designer/designer_fixture.hpp"
#include "support/eventually.hpp"
#include "support/server_args.hpp"
#include "support/server_process.hpp"

namespace tollmark::test {
namespace {

constexpr int TILE_PX = 512;

std::string stand_in_folder() { return std::string(TOLLMARK_BUILD_DIR) + "/stand-ins"; }
std::string stand_in_library() { return stand_in_folder() + "/libonnxruntime.so"; }

fs::path models_of(const fs::path& data_root) { return data_root / "models" / designer::DESIGNER_SEGMENT_MODEL; }

void put_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// One tile of a w x h layer, black ink (K 255) left of column `ink_below_x`, opaque throughout.
std::string ink_tile(int w, int h, int ink_below_x) {
  std::string raw(static_cast<size_t>(TILE_PX) * TILE_PX * 5, '\0');
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      char* px = &raw[(static_cast<size_t>(y) * TILE_PX + x) * 5];
      if (x < ink_below_x) px[3] = static_cast<char>(255);
      px[4] = static_cast<char>(255);
    }
  return zlib_of(raw);
}

std::string inflated(const std::string& z, size_t at_most) {
  std::string raw(at_most + 1, '\0');
  uLongf size = raw.size();
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &size, reinterpret_cast<const Bytef*>(z.data()), z.size()) != Z_OK)
    return "";
  raw.resize(size);
  return raw;
}

// The real program on a program folder of the test's, with the designer on and the stand-in first
// on its library path.
class StandInProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    put_file(dir_.path() / "tollmark_config.json",
             Json{{"onyx_root", "/srv/onyx"}, {"dev_features", Json::array({"designer"})}}.dump());
    put_file(models() / "model.onnx", stand_in::stand_in_model_bytes());
  }
  void start() {
    port_ = free_port();
    server_ = std::make_unique<ServerProcess>(
        dir_.path(), server_args(port_),
        std::map<std::string, std::string>{{"LD_LIBRARY_PATH", stand_in_folder()}, {"HF_HUB_CACHE", (dir_.path() / "hub").string()}});
    ASSERT_TRUE(server_->wait_ready(port_)) << server_->output();
  }
  fs::path models() { return models_of(dir_.path() / "designer-data"); }

  JsonReply call(const std::string& method, const std::string& path, const std::string& body = "",
                 const std::string& content_type = "application/json") {
    auto c = client(port_);
    c->set_read_timeout(30, 0);
    const httplib::Headers h{{"Origin", "http://127.0.0.1:" + std::to_string(port_)}};
    auto r = method == "GET" ? c->Get(path, h) : method == "PUT" ? c->Put(path, h, body, content_type) : c->Post(path, h, body, content_type);
    return to_reply(r);
  }
  // The job's view once it has ended (queued and running are waited out, for at most 60 s).
  Json ended(const JsonReply& accepted) {
    EXPECT_EQ(accepted.status, 202) << accepted.raw;
    const std::string id = accepted.body.is_object() ? accepted.body.value("job", "") : "";
    Json view;
    const bool ended = !id.empty() && eventually([&] {
      view = call("GET", "/api/designer/jobs/" + id).body;
      const std::string state = view.is_object() ? view.value("state", "") : "";
      return state != "queued" && state != "running";
    }, 60);
    if (ended) return view;
    ADD_FAILURE() << "the job " << id << " did not end";
    return nullptr;
  }
  static Json segment(const std::string& mask) {
    return Json{{"layer", "art"}, {"mask_layer", mask}, {"pixels", Json::array({200, 100})}, {"action", "subject"}};
  }

  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(StandInProgram, ModelServedAndLayerCutThroughTheRuntimeLibrary) {
  start();
  const std::string model = stand_in::stand_in_model_bytes();
  JsonReply facts = call("GET", "/api/designer/segment/model");
  ASSERT_EQ(facts.status, 200) << facts.raw;
  EXPECT_EQ(facts.body.value("available", false), true) << facts.raw;
  EXPECT_EQ(facts.body.value("weights_url", ""), "/designer/models/model.onnx");
  EXPECT_EQ(facts.body.value("weights_bytes", 0), static_cast<int64_t>(model.size()));
  const JsonReply file = call("GET", "/designer/models/model.onnx");
  EXPECT_EQ(file.status, 200);
  EXPECT_TRUE(file.raw == model);

  const JsonReply made = call("POST", "/api/designer/docs", Json{{"doc", {{"schemaVersion", 1}, {"name", "Cut"}, {"partId", ""}}}}.dump());
  ASSERT_EQ(made.status, 201) << made.raw;
  const std::string doc = made.body.value("id", "");
  const std::string docs = "/api/designer/docs/" + doc;
  // 200 x 100, black ink on the left half.
  ASSERT_EQ(call("PUT", docs + "/tiles/art/0_0", ink_tile(200, 100, 100), "application/octet-stream").status, 200);
  const Json cut = ended(call("POST", docs + "/segment", segment("cut").dump()));
  ASSERT_EQ(cut.value("state", ""), "done") << cut.dump();
  EXPECT_EQ(cut["result"]["tiles"], Json::array({1, 1}));
  EXPECT_NEAR(cut["result"].value("coverage", 0.0), 0.5, 0.01) << cut.dump();
  const JsonReply tile = call("GET", docs + "/tiles/cut/0_0");
  ASSERT_EQ(tile.status, 200);
  const std::string mask = inflated(tile.raw, static_cast<size_t>(TILE_PX) * TILE_PX);
  ASSERT_EQ(mask.size(), static_cast<size_t>(TILE_PX) * TILE_PX);
  struct Sample {
    int x, y, want;
  };
  for (const Sample& s : {Sample{5, 5, 255}, Sample{90, 50, 255}, Sample{110, 50, 0}, Sample{195, 95, 0}, Sample{50, 150, 0}, Sample{300, 50, 0}}) {
    SCOPED_TRACE(std::to_string(s.x) + "," + std::to_string(s.y));
    EXPECT_EQ(static_cast<uint8_t>(mask[static_cast<size_t>(s.y) * TILE_PX + s.x]), s.want);
  }

  // A model file the runtime cannot open: found first, served, and its job fails with a code,
  // leaving no mask layer and the runtime's reason in the log.
  const std::string not_a_model = "not a model of any runtime";
  put_file(models() / "model_fp16.onnx", not_a_model);
  facts = call("GET", "/api/designer/segment/model");
  EXPECT_EQ(facts.body.value("weights_url", ""), "/designer/models/model_fp16.onnx");
  EXPECT_EQ(call("GET", "/designer/models/model_fp16.onnx").raw, not_a_model);
  EXPECT_EQ(call("GET", "/designer/models/model.onnx").status, 404) << "only the file the search finds is served";
  const Json refused = ended(call("POST", docs + "/segment", segment("cut2").dump()));
  EXPECT_EQ(refused.value("state", ""), "failed") << refused.dump();
  EXPECT_EQ(refused["error"], Json::parse(R"({"code":"failed"})")) << refused.dump();
  EXPECT_EQ(call("GET", docs + "/tiles/cut2/0_0").status, 404);
  // The runtime's reason is the operator's to read in the log (the job's error is only its code).
  EXPECT_NE(server_->log_text().find("could not be parsed (not a model of this runtime)"), std::string::npos) << server_->log_text();
  EXPECT_TRUE(server_->running()) << server_->output();
}

// In the program's own process: everything the program made through the interface (its
// environment, sessions, tensors, statuses, names) is released by the time its App ends, a model
// that does not open included.
TEST(StandInRuntime, WhatTheProgramMadeIsReleasedWithItsApp) {
  void* lib = dlopen(stand_in_library().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(lib) << dlerror();
  const auto live = reinterpret_cast<int64_t (*)()>(dlsym(lib, "FakeOrtLiveObjects"));
  ASSERT_TRUE(live);
  const int64_t before = live();
  {
    TestApp t;
    db::init_db(t.app());
    auto service = t.app().service<designer::SegmentService>();
    const std::string hub = (t.base_dir() / "hub").string();
    service->set_env([hub](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "HF_HUB_CACHE") return hub;
      return std::nullopt;
    });
    service->set_runtime_finder(designer::onnx_runtime_finder({stand_in_library()}));
    const fs::path models = models_of(designer::designer_data_root(t.app()));
    put_file(models / "model.onnx", stand_in::stand_in_model_bytes());

    designer::Picture p;  // 8 x 4, black on the left half, white on the right
    p.width = 8;
    p.height = 4;
    p.pixels.assign(8 * 4 * 3, 255);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 3; ++c) p.pixels[(y * 8 + x) * 3 + c] = 0;
    const designer::Picture mask = designer::designer_segment(t.app(), p);
    ASSERT_EQ(mask.pixels.size(), 32u);
    EXPECT_EQ(mask.pixels[1 * 8 + 1], 255);
    EXPECT_EQ(mask.pixels[1 * 8 + 6], 0);

    put_file(models / "model_fp16.onnx", "not a model");
    try {
      designer::designer_segment(t.app(), p);
      ADD_FAILURE() << "a file without the stand-in's mark opened as a model";
    } catch (const designer::SegmentFailure& e) {
      EXPECT_NE(std::string(e.what()).find("could not be parsed"), std::string::npos) << e.what();
    }
    EXPECT_GT(live(), before) << "the runtime's environment and the open session live while the App does";
  }
  EXPECT_EQ(live(), before);
  dlclose(lib);
}

}  // namespace
}  // namespace tollmark::test
