// The real model runtime, the library that the test set installs into the source tree: a small
// model written here (the mean of the three input channels as the logit map) loads, runs and
// gives the mask its logits say. Skipped, saying why, where the install could not fetch it.
#include <filesystem>
#include <string>

#include "designer/segment/inference.hpp"
#include "segment_fixture.hpp"

namespace tollmark::test {
namespace {

// Protocol buffer fields, as the model file format writes them.
std::string varint(uint64_t v) {
  std::string out;
  do {
    uint8_t b = v & 0x7f;
    v >>= 7;
    out += static_cast<char>(v ? b | 0x80 : b);
  } while (v);
  return out;
}
std::string field_int(int n, uint64_t v) { return varint(static_cast<uint64_t>(n) << 3) + varint(v); }
std::string field_bytes(int n, const std::string& v) { return varint(static_cast<uint64_t>(n) << 3 | 2) + varint(v.size()) + v; }

std::string tensor_info(const std::string& name, std::initializer_list<int> dims) {
  std::string shape;
  for (int d : dims) shape += field_bytes(1, field_int(1, static_cast<uint64_t>(d)));
  const std::string tensor = field_int(1, 1) + field_bytes(2, shape);  // float, shape
  return field_bytes(1, name) + field_bytes(2, field_bytes(1, tensor));
}

// A model of one ReduceMean over the channels (opset 13): input "pixels" 1x3x1024x1024, output
// "logits" 1x1x1024x1024.
std::string channel_mean_model() {
  const std::string axes = field_bytes(1, "axes") + field_int(8, 1) + field_int(20, 7);
  const std::string keep = field_bytes(1, "keepdims") + field_int(3, 1) + field_int(20, 2);
  const std::string node = field_bytes(1, "pixels") + field_bytes(2, "logits") + field_bytes(4, "ReduceMean") +
                           field_bytes(5, axes) + field_bytes(5, keep);
  const std::string graph = field_bytes(1, node) + field_bytes(2, "mean") + field_bytes(11, tensor_info("pixels", {1, 3, 1024, 1024})) +
                            field_bytes(12, tensor_info("logits", {1, 1, 1024, 1024}));
  return field_int(1, 8) + field_bytes(7, graph) + field_bytes(8, field_bytes(1, "") + field_int(2, 13));
}

// The runtime library that scripts/install-deps.sh test fetches into the source tree.
std::string fetched_runtime() { return std::string(TOLLMARK_SOURCE_DIR) + "/.deps/onnxruntime/libonnxruntime.so.1"; }

TEST_F(SegmentTest, RealRuntimeRunsASmallModel) {
  if (!std::filesystem::exists(fetched_runtime()))
    GTEST_SKIP() << "no ONNX runtime library at " << fetched_runtime()
                 << ": scripts/install-deps.sh test could not fetch it (see its output)";
  service()->set_runtime_finder(designer::onnx_runtime_finder({fetched_runtime()}));
  ASSERT_TRUE(service()->runtime()) << fetched_runtime() << " does not load as the ONNX runtime";
  put(own_models() / "model.onnx", channel_mean_model());

  // Left half black, right half white.
  designer::Picture p;
  p.width = 64;
  p.height = 8;
  p.pixels.assign(64 * 8 * 3, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 32; x < 64; ++x)
      for (int c = 0; c < 3; ++c) p.pixels[(y * 64 + x) * 3 + c] = 255;
  const designer::Picture mask = designer::designer_segment(app(), p);
  ASSERT_EQ(mask.width, 64);
  ASSERT_EQ(mask.height, 8);
  auto mean_logit = [](float v) {
    float sum = 0;
    for (int c = 0; c < 3; ++c) sum += (v - designer::SEGMENT_MEAN[c]) / designer::SEGMENT_STD[c];
    return sum / 3;
  };
  EXPECT_NEAR(mask.pixels[4 * 64 + 2], designer::logit_sample(mean_logit(0.0f)), 1);
  EXPECT_NEAR(mask.pixels[4 * 64 + 60], designer::logit_sample(mean_logit(1.0f)), 1);

  // An unreadable model file is a runtime failure, and nothing of it is kept.
  put(own_models() / "model_fp16.onnx", "not a model");
  EXPECT_THROW(designer::designer_segment(app(), p), designer::SegmentFailure);
  EXPECT_EQ(service()->sessions_opened(), 1u);
}

}  // namespace
}  // namespace tollmark::test
