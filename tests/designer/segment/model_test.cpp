/*
 * Checks how the model file is found, how the two HTTP routes report and serve it, and how
 * sessions to it are opened and shared. The search goes through the data folder first and then the
 * hub cache, where refs/main names the snapshot to use; the fixture points that cache into the
 * test's own folder. The status route and the file route both follow the result of this search.
 * The last cases turn to the service itself: one session per path, also with two threads asking at
 * once, and no runtime where the library is absent.
 */
#include <thread>

#include "segment_fixture.hpp"

namespace tollmark::test {
namespace {

using designer::designer_segment_weights;
using designer::segment_hf_cache;

// HF_HUB_CACHE is used as it stands, HF_HOME gets "/hub" added, and HOME comes last with the
// default cache path. A variable that is set but empty counts as not set, so the second case falls
// through to /h/hub.
TEST(SegmentHubCache, FolderFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string want;
  };
  const Case cases[] = {
      {{{"HF_HUB_CACHE", "/c/hub-own"}, {"HF_HOME", "/h"}, {"HOME", "/home/u"}}, "/c/hub-own"},
      {{{"HF_HUB_CACHE", ""}, {"HF_HOME", "/h"}, {"HOME", "/home/u"}}, "/h/hub"},
      {{{"HF_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.cache/huggingface/hub"},
      {{{"HF_HOME", "~/hf"}, {"HOME", "/home/u"}}, "~/hf/hub"},  // taken as it is
  };
  for (const auto& c : cases) {
    auto env = c.env;
    // The lookup is passed in as a function, so the cases do not depend on the environment of the
    // test process. It returns nullopt for a missing name and an empty string for an empty one, to
    // keep the two apart.
    const auto got = segment_hf_cache([&env](const char* n) -> std::optional<std::string> {
      auto it = env.find(n);
      return it == env.end() ? std::nullopt : std::optional(it->second);
    });
    EXPECT_EQ(got.string(), c.want);
  }
}

TEST_F(SegmentTest, ModelFileSearchOrder) {
  EXPECT_FALSE(designer_segment_weights(app()));

  // The cache: only the snapshot that refs/main names (its line break stripped).
  put_cached("abc123\n", "abc123", "model.onnx");
  // This decoy has the preferred fp16 name, so a search over all snapshots would pick it instead
  // of abc123's model.onnx.
  put(cache_repo() / "snapshots" / "other" / "onnx" / "model_fp16.onnx");
  EXPECT_EQ(designer_segment_weights(app()), cache_repo() / "snapshots" / "abc123" / "onnx" / "model.onnx");
  put(cache_repo() / "snapshots" / "abc123" / "onnx" / "model_fp16.onnx");
  EXPECT_EQ(designer_segment_weights(app()), cache_repo() / "snapshots" / "abc123" / "onnx" / "model_fp16.onnx");

  // The data folder wins whatever the cache holds; fp16 before the full model.
  put(own_models() / "model.onnx");
  // The cache still holds an fp16 file at this point: the order of the folders counts before the
  // order of the file names.
  EXPECT_EQ(designer_segment_weights(app()), own_models() / "model.onnx");
  put(own_models() / "model_fp16.onnx");
  EXPECT_EQ(designer_segment_weights(app()), own_models() / "model_fp16.onnx");
  // A folder of a model file's name does not count.
  fs::remove(own_models() / "model_fp16.onnx");
  fs::create_directories(own_models() / "model_fp16.onnx");
  EXPECT_EQ(designer_segment_weights(app()), own_models() / "model.onnx");
}

TEST_F(SegmentTest, SnapshotNameMustBeOneFolderName) {
  put(cache_repo() / "snapshots" / "abc" / "onnx" / "model.onnx");
  // From the snapshots folder, "../../escaped" leads exactly here. A model file really exists at
  // the target, so the refusal below must come from the check of the name and not from a missing
  // file.
  put(ta_.base_dir() / "hub" / "escaped" / "onnx" / "model.onnx");
  EXPECT_FALSE(designer_segment_weights(app())) << "no refs/main: no model";
  fs::create_directories(cache_repo() / "refs" / "main");
  EXPECT_FALSE(designer_segment_weights(app())) << "refs/main a folder";
  // The folder has to go before put can write a file of the same name.
  fs::remove(cache_repo() / "refs" / "main");
  // "abc/../abc" would resolve to the existing snapshot and is still refused: the text must be a
  // single folder name, without separators of either kind, and valid as text.
  for (const std::string ref : {"", "../../escaped", "abc/../abc", "..", "a\\b", "\xff\xfe"}) {
    put(cache_repo() / "refs" / "main", ref);
    EXPECT_FALSE(designer_segment_weights(app())) << ref;
  }
  // Blanks and line breaks around the name are stripped, which leaves "abc".
  put(cache_repo() / "refs" / "main", "  abc \r\n");
  EXPECT_TRUE(designer_segment_weights(app()));
}

TEST_F(SegmentTest, ModelRouteReportsWhySegmentationIsUnavailable) {
  start();
  auto r = call("GET", "/api/designer/segment/model");
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body, Json::parse(R"({"available":false,"input_px":1024,"license":"MIT","model":"BiRefNet_lite","reason":"no_weights"})"));
  with_runtime();
  EXPECT_EQ(call("GET", "/api/designer/segment/model").body.value("reason", ""), "no_weights") << "the file is looked for first";

  without_runtime();
  put(own_models() / "model_fp16.onnx", std::string(1234, 'm'));
  r = call("GET", "/api/designer/segment/model");
  EXPECT_EQ(r.body.value("available", true), false);
  EXPECT_EQ(r.body.value("reason", ""), "no_runtime");
  EXPECT_EQ(r.body.value("weights_url", ""), "/designer/models/model_fp16.onnx");
  EXPECT_EQ(r.body.value("weights_bytes", 0), 1234);
  auto file = call("GET", "/designer/models/model_fp16.onnx");
  EXPECT_EQ(file.status, 200) << "the file is served without a runtime too";
  EXPECT_EQ(file.raw, std::string(1234, 'm'));

  with_runtime();
  r = call("GET", "/api/designer/segment/model");
  EXPECT_EQ(r.body.value("available", false), true);
  EXPECT_FALSE(r.body.contains("reason"));
  EXPECT_EQ(record_->opened.size(), 0u) << "the status never opens a session";
}

TEST_F(SegmentTest, ModelFileRoute) {
  put(own_models() / "model_fp16.onnx", "0123456789");
  // This file exists too, but fp16 is the one the search finds, so the route answers 404 for
  // model.onnx below.
  put(own_models() / "model.onnx", "other");
  start();
  auto r = call("GET", "/designer/models/model_fp16.onnx");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.raw, "0123456789");
  EXPECT_EQ(r.headers.find("Content-Type")->second, "application/octet-stream");
  EXPECT_EQ(r.headers.find("Cache-Control")->second, "no-cache");
  EXPECT_EQ(r.headers.count("Content-Disposition"), 0u);
  const std::string etag = r.headers.find("ETag")->second;
  auto again = call("GET", "/designer/models/model_fp16.onnx", "", {{"If-None-Match", etag}});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.raw, "");
  // Both ends of a byte range are included: 2-4 gives three bytes.
  auto part = call("GET", "/designer/models/model_fp16.onnx", "", {{"Range", "bytes=2-4"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.raw, "234");
  // Only the name of the file found now, exactly.
  for (const char* other : {"/designer/models/model.onnx", "/designer/models/MODEL_FP16.onnx",
                            "/designer/models/..%2Fmodel_fp16.onnx", "/designer/models/x"})
    EXPECT_EQ(call("GET", other).status, 404) << other;
}

TEST_F(SegmentTest, DesignerOffHidesBothRoutes) {
  put(own_models() / "model.onnx");
  app().settings.set("dev_features", Json::array());
  start();
  EXPECT_EQ(call("GET", "/api/designer/segment/model").status, 404);
  EXPECT_EQ(call("GET", "/designer/models/model.onnx").status, 404);
  // In a shipped build the route stays hidden even with the designer feature switched on.
  app().shipped_build = true;
  app().settings.set("dev_features", Json::array({"designer"}));
  EXPECT_EQ(call("GET", "/api/designer/segment/model").status, 404);
}

TEST_F(SegmentTest, ModelLoadsOncePerFileWhileOthersWait) {
  auto rt = with_runtime();
  // The slow open makes the two threads overlap, so that the second asks while the first is still
  // opening.
  rt->open_delay = std::chrono::milliseconds(200);
  put(own_models() / "model.onnx");
  const std::string path = (own_models() / "model.onnx").string();
  std::shared_ptr<designer::SegmentSession> a, b;
  std::thread t1([&] { a = service()->session_for(path); });
  std::thread t2([&] { b = service()->session_for(path); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, b);
  EXPECT_EQ(record_->opened.size(), 1u);
  // The highest number of opens in progress at one time: the second thread waited and did not
  // start an open of its own.
  EXPECT_EQ(record_->most_opening.load(), 1);

  // A failed open keeps nothing: the next call tries again.
  rt->fail_open = true;
  EXPECT_THROW(service()->session_for("/other/model.onnx"), designer::SegmentFailure);
  rt->fail_open = false;
  EXPECT_NO_THROW(service()->session_for("/other/model.onnx"));
  // The two are model.onnx and the second try of /other/model.onnx; the failed open is not
  // counted.
  EXPECT_EQ(service()->sessions_opened(), 2u);
}

TEST_F(SegmentTest, WithoutTheRuntimeLibraryTheDefaultFinderFindsNone) {
  service()->set_runtime_finder(designer::onnx_runtime_finder());
  // Where the library is installed the finder rightly returns a runtime, and the case has nothing
  // to check.
  if (service()->runtime()) GTEST_SKIP() << "this PC has the ONNX runtime";
  put(own_models() / "model.onnx");
  EXPECT_EQ(designer::designer_segment_status(app()).reason, "no_runtime");
}

}  // namespace
}  // namespace tollmark::test
