#pragma once
// The served designer with a segmentation environment of its own: a hub cache folder inside the
// test's program folder (no process environment is read) and, when asked, the stub runtime.
#include <fstream>
#include <map>

#include "designer/designer_fixture.hpp"
#include "designer/segment/segment_model.hpp"
#include "designer/segment/segment_runtime.hpp"
#include "designer/segment/onnx_runtime.hpp"
#include "stub_runtime.hpp"

namespace tollmark::test {

class SegmentTest : public DesignerTest {
 protected:
  void SetUp() override {
    DesignerTest::SetUp();
    env_["HF_HUB_CACHE"] = (ta_.base_dir() / "hub").string();
    auto env = env_;
    service()->set_env([env](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
    without_runtime();
  }
  std::shared_ptr<designer::SegmentService> service() { return app().service<designer::SegmentService>(); }

  std::shared_ptr<StubRuntime> with_runtime() {
    auto rt = std::make_shared<StubRuntime>(record_);
    service()->set_runtime_finder([rt] { return rt; });
    return rt;
  }
  void without_runtime() {
    service()->set_runtime_finder([] { return std::shared_ptr<designer::SegmentRuntime>(); });
  }

  fs::path own_models() { return data_root() / "models" / "BiRefNet_lite"; }
  fs::path cache_repo() { return ta_.base_dir() / "hub" / "models--onnx-community--BiRefNet_lite-ONNX"; }
  // A model file of `bytes` bytes at `path`.
  static void put(const fs::path& path, const std::string& bytes = "onnx-model") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // The cache's snapshot `name` holding `file`, with refs/main holding `ref`.
  void put_cached(const std::string& ref, const std::string& name, const std::string& file) {
    put(cache_repo() / "refs" / "main", ref);
    put(cache_repo() / "snapshots" / name / "onnx" / file);
  }

  std::map<std::string, std::string> env_;
  std::shared_ptr<StubRecord> record_ = std::make_shared<StubRecord>();
};

}  // namespace tollmark::test
