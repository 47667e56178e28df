#pragma once
// The segmentation model: where its file is found (the designer's data folder first, then the
// Hugging Face model cache of the PC, only ever read), whether segmentation can run (a model file
// and a runtime), and the facts the editor reads about it. Nothing here is cached: every call
// looks again, so a model file or runtime added or removed counts from the next call on.
// Safe from any thread; takes no lock.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "designer/segment/segment_runtime.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

namespace fs = std::filesystem;

constexpr const char* DESIGNER_SEGMENT_MODEL = "BiRefNet_lite";
constexpr const char* SEGMENT_LICENSE = "MIT";
constexpr const char* SEGMENT_REPO = "onnx-community/BiRefNet_lite-ONNX";
// The model file names, in the order they are tried.
constexpr const char* SEGMENT_FILES[] = {"model_fp16.onnx", "model.onnx"};
constexpr int SEGMENT_PX = 1024;                       // side of the square model input, pixels
constexpr float SEGMENT_MEAN[3] = {0.485f, 0.456f, 0.406f};  // per channel R, G, B
constexpr float SEGMENT_STD[3] = {0.229f, 0.224f, 0.225f};
constexpr int64_t SEGMENT_MAX_PIXELS = 200000000;      // largest layer (w x h) the route accepts

// The Hugging Face hub cache folder: HF_HUB_CACHE when set and not empty; else HF_HOME/hub when
// HF_HOME is set and not empty; else <home>/.cache/huggingface/hub. Values are taken as they are.
fs::path segment_hf_cache(const EnvLookup& env);

// The model file to use, or nullopt: <data folder>/models/BiRefNet_lite/<name> for each name in
// order, then the cache's snapshot that refs/main names (a single path segment, else none).
std::optional<fs::path> designer_segment_weights(core::App& app);

struct SegmentStatus {
  bool ok = false;
  std::string reason;               // "no_weights", "no_runtime", or empty when ok
  std::optional<fs::path> weights;  // the model file found
};
// No model file: no_weights (whatever the runtime); a file but no runtime: no_runtime. Never
// throws for a missing file or runtime, never opens a session.
SegmentStatus designer_segment_status(core::App& app);

// The reply of the model route: available, model, license, input_px, and weights_url and
// weights_bytes when a file is found, reason when unavailable. Throws when the found file's size
// cannot be read (removed meanwhile).
Json segment_model_facts(core::App& app);

}  // namespace tollmark::designer
